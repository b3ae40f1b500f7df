#pragma once

// The on-disk layout shared by CSO and 7SO images: a 24-byte little-endian
// header, an index of block offsets, then the blocks. GUI-free.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class ByteSource;

enum class ContainerFormat { Cso, SevenSo };

constexpr std::uint32_t kCsoBlockSize = 2048;
constexpr std::uint32_t k7soBlockSize = 8192;
constexpr std::uint32_t kHeaderBytes = 24;
constexpr std::uint32_t kIndexRawFlag = 0x80000000u; // CSO v1 and 7SO: block stored as is
constexpr std::uint32_t kIndexOffsetMask = 0x7FFFFFFFu;
constexpr std::uint32_t kLzmaExtremeFlag = 0x80000000u; // liblzma's LZMA_PRESET_EXTREME
// Index offsets hold 31 bits and the writer never aligns, so no image may reach 2 GiB.
constexpr std::uint64_t kMaxSourceBytes = 0x80000000ull;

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

const char *containerMagic(ContainerFormat format);
const char *containerName(ContainerFormat format); // "CSO" / "7SO"
std::uint32_t containerBlockSize(ContainerFormat format);

// Fill the header for an ISO of the source's size and the block count the
// writer uses (a tail shorter than a block is one more block in both formats).
// Return the size, or -1 when it cannot be determined.
std::int64_t prepareCsoHeader(const ByteSource &source, std::uint32_t *blockCount,
                              ImageContainerHeader *header);
std::int64_t prepare7soHeader(const ByteSource &source, std::uint32_t *blockCount,
                              ImageContainerHeader *header);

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
