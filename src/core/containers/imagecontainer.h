#pragma once

// The on-disk layout shared by the block containers CSO, ZSO and 7SO: a 24-byte
// little-endian header, an index of block offsets, then the blocks. CHD
// (chdformat.h) is a container of another kind; it is named here so that every
// conversion can name every format. GUI-free.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class ByteSource;

// ZSO is the CSO v1 layout with LZ4 blocks.
enum class ContainerFormat { Cso, SevenSo, Zso, Chd };

constexpr std::uint32_t kCsoBlockSize = 2048;
constexpr std::uint32_t k7soBlockSize = 8192;
constexpr std::uint32_t kHeaderBytes = 24;
constexpr std::uint32_t kIndexRawFlag = 0x80000000u; // CSO v1 and 7SO: block stored as is
constexpr std::uint32_t kIndexOffsetMask = 0x7FFFFFFFu;
constexpr std::uint32_t kLzmaExtremeFlag = 0x80000000u; // liblzma's LZMA_PRESET_EXTREME
// The CSO block sizes the writer takes: powers of two from kCsoBlockSize up.
// PSP hardware and older readers expect 2048; emulators read them all.
constexpr std::uint32_t kCsoLargestBlockSize = 65536;
// CSO levels 0-9 are zlib's; 10-13 the stronger encoders (see blockcodecs.h).
constexpr std::uint32_t kCsoHighestLevel = 13;
constexpr std::uint32_t k7soHighestLevel = 9;
// ZSO levels: LZ4 ("fast") and LZ4HC at its strongest ("high"); both decode as fast.
constexpr std::uint32_t kZsoLevelFast = 0;
constexpr std::uint32_t kZsoLevelHigh = 1;
// The largest disc image that any container is read or written with, CHD
// included: the largest UMD (dual-layer) holds 1,812,725,760 bytes, 1.7 GiB.
// A header that claims more is refused before its index or map is read, and
// a larger image is refused before anything of it is written.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t(2) << 30;
// Empty for an image of at most kMaxImageBytes, else "an image too large for a
// UMD: 4.1 GiB, at most 2.0 GiB".
std::string imageSizeProblem(std::uint64_t imageBytes);
// The largest alignment shift the readers take: an index entry addresses 2^31 units of 2^shift bytes.
constexpr std::uint8_t kMaxAlignShift = 16;

struct ImageContainerHeader {
    char magic[4] = {0, 0, 0, 0};
    std::uint32_t headerSize = 0;
    std::uint64_t totalBytes = 0;
    std::uint32_t blockSize = 0;
    std::uint8_t version = 0;
    std::uint8_t alignShift = 0;
    std::uint16_t reserved = 0;

    void serialize(std::uint8_t out[kHeaderBytes]) const;
    static ImageContainerHeader parse(const std::uint8_t in[kHeaderBytes]);
    bool hasMagic(ContainerFormat format) const;
};

// CSO, ZSO and 7SO; not CHD.
bool isBlockContainer(ContainerFormat format);
// The block containers' four signature bytes ("CISO", "ZISO", "C7SO"); empty for CHD.
const char *containerMagic(ContainerFormat format);
const char *containerName(ContainerFormat format); // "CSO", "7SO", "ZSO", "CHD"
// The extension of a converted file: ".cso", ".7so", ".zso", ".chd".
const char *containerExtension(ContainerFormat format);
// The block size a format is written with unless told otherwise.
std::uint32_t containerBlockSize(ContainerFormat format);
// Whether the CSO writer takes `size`: a power of two from 2048 to 65536.
bool isCsoBlockSize(std::uint32_t size);
// Whether `level` is one the writer takes for `format` (for 7SO without the
// extreme bit); CHD has codecs instead and takes only 0.
bool isContainerLevel(ContainerFormat format, std::uint32_t level);

// The header and block count for an image of `imageBytes` in blocks of
// `blockSize` (a tail shorter than a block is one more block in both formats).
// The alignment shift is the smallest that lets the 31-bit index address the
// output even if no block shrinks (0 below about 2 GiB, so such files stay as
// every reader knows them); 7SO is never aligned. False with the reason when
// no index can hold the image.
bool planContainer(ContainerFormat format, std::uint64_t imageBytes, std::uint32_t blockSize,
                   ImageContainerHeader *header, std::uint32_t *blockCount, std::string *error);

// Called with 0..100 on the thread that runs the conversion.
using ProgressFn = std::function<void(int percent)>;

// Set from another thread (or a signal handler: it is lock-free) to stop a
// conversion; it is looked at between small batches of blocks.
using CancelFlag = std::atomic<bool>;
inline bool isCancelled(const CancelFlag *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}
// The error text of a conversion stopped by its cancel flag.
constexpr const char *kCancelledText = "cancelled";

// About a hundred reports per image: at blocks 0, step, 2 x step, ... (step =
// blocks / 100, at least 1) and 100 at the end. Below 100 blocks the value is the
// block number, otherwise the percentage done.
class ConversionProgress
{
public:
    ConversionProgress(std::uint32_t blockCount, ProgressFn report);
    void start();
    void beforeBlock(std::uint32_t block);
    void finish();

private:
    void emitValue(int value);

    ProgressFn m_report;
    std::uint32_t m_blockCount;
    std::int64_t m_step;
    std::int64_t m_countdown = 0;
};

inline std::uint32_t readLe32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void writeLe32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
