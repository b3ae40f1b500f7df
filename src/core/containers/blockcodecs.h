#pragma once

// Per-block codecs. Each object keeps its codec state for the blocks of one
// thread: resetting a stream is far cheaper than creating one per block, and
// every block still comes out as a stream of its own.

#include <cstddef>
#include <cstdint>
#include <lzma.h>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

struct libdeflate_compressor;
struct libdeflate_decompressor;

// Raw deflate, one stream per block.
// Levels 0-9: zlib at that level, the bytes a fresh deflateInit2 per block would
// give, as CSO files have always been written.
// Levels 10 and 11: libdeflate's optimal parsing at its levels 10 and 11.
// Level 12: libdeflate 12; on 2 KiB blocks that it left nearly whole or nearly
// empty zlib 9 is tried too and the smaller stream kept. Those are the blocks
// where zlib was seen to win; on larger blocks its wins were worth a few hundred
// bytes in 60 MB for a fifth more time (bench_containers --encoders).
// Level 13, the smallest: level 12, then trials only where they can win. On the
// blocks libdeflate left between four fifths and nearly whole (sound,
// pictures, code: many literals, where the Huffman tables and their header
// weigh most) zopfli's optimal parse and tables, at blocks of up to 4 KiB
// (on larger blocks it needs its block splitting to win, at a tenth of the
// speed), and zlib's filtered, RLE and Huffman-only strategies on larger ones.
class DeflateBlockEncoder
{
public:
    DeflateBlockEncoder() = default;
    ~DeflateBlockEncoder();
    DeflateBlockEncoder(const DeflateBlockEncoder &) = delete;
    DeflateBlockEncoder &operator=(const DeflateBlockEncoder &) = delete;

    bool init(int level, std::string *error);
    // Compresses `inLength` bytes into `out` (room for `outCapacity`); sets the length.
    // A length of at least `inLength` means the block does not shrink (the bytes in
    // `out` are then not to be used).
    bool encode(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out, std::size_t outCapacity,
                std::size_t *outLength, std::string *error);

private:
    bool encodeZlib(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out, std::size_t outCapacity,
                    std::size_t *outLength, std::string *error);
    // Level 13's trials on a block libdeflate made `*outLength` long; keeps the smallest.
    bool trySmaller(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out, std::size_t outCapacity,
                    std::size_t *outLength, bool *zopfliRan, std::string *error);
    void keepIfSmaller(const std::uint8_t *stream, std::size_t length, std::uint8_t *out, std::size_t outCapacity,
                       std::size_t *outLength);

    struct CompressorDeleter {
        void operator()(libdeflate_compressor *c) const;
    };
    z_stream m_stream{};
    bool m_ready = false;
    int m_level = 0;
    int m_strategy = Z_DEFAULT_STRATEGY;
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> m_strong;
    std::vector<std::uint8_t> m_other; // the zlib attempt of level 12
};

// One complete .xz stream (LZMA2, CRC64) per block, the dictionary capped at the
// block size: a block never refers further back than itself, so the compressed
// bytes are the preset's and readers need no large dictionary.
class XzBlockEncoder
{
public:
    XzBlockEncoder() = default;
    ~XzBlockEncoder();
    XzBlockEncoder(const XzBlockEncoder &) = delete;
    XzBlockEncoder &operator=(const XzBlockEncoder &) = delete;

    // `preset` is a level 0-9, optionally OR-ed with kLzmaExtremeFlag.
    bool init(std::uint32_t preset, std::uint32_t blockSize, std::string *error);
    bool encode(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out, std::size_t outCapacity,
                std::size_t *outLength, std::string *error);

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    lzma_options_lzma m_options{};
    lzma_filter m_filters[2]{};
};

// One LZ4 block per block (no frame): LZ4 for kZsoLevelFast, LZ4HC at its
// strongest for kZsoLevelHigh. The state lives as long as the encoder.
class Lz4BlockEncoder
{
public:
    bool init(std::uint32_t level, std::string *error);
    bool encode(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out, std::size_t outCapacity,
                std::size_t *outLength, std::string *error);

private:
    bool m_high = false;
    std::vector<char> m_state;
};

enum class BlockKind { Raw, Deflate, Lz4, Xz };

// Decodes stored blocks of any kind; one per thread.
class BlockDecoder
{
public:
    BlockDecoder();
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder &) = delete;
    BlockDecoder &operator=(const BlockDecoder &) = delete;

    // Decodes into `out` (room for `outCapacity`) and sets the decoded length; a
    // stream that does not end within that room is corrupt.
    bool decode(BlockKind kind, const std::uint8_t *in, std::size_t inLength, std::uint8_t *out,
                std::size_t outCapacity, std::size_t *outLength);

    // The memory one xz block may take (the dictionary of its preset, mostly); a
    // block that needs more fails and hitMemoryLimit() tells why.
    void setXzMemoryLimit(std::uint64_t bytes) { m_xzMemoryLimit = bytes; }
    bool hitMemoryLimit() const { return m_hitMemoryLimit; }
    // Gives the xz decoder's memory back; the next xz block makes it again.
    void releaseXz();

private:
    bool decodeXz(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out, std::size_t outCapacity,
                  std::size_t *outLength);

    struct DeflateDeleter {
        void operator()(libdeflate_decompressor *d) const;
    };
    std::unique_ptr<libdeflate_decompressor, DeflateDeleter> m_inflater;
    lzma_stream m_xz = LZMA_STREAM_INIT;
    std::uint64_t m_xzMemoryLimit;
    bool m_hitMemoryLimit = false;
};

// What the xz decoders of one conversion may take together. Files written with
// a preset's own dictionary (up to 64 MiB at level 9) stay readable, one block
// at a time when need be, and no input makes a conversion pass 128 MB.
constexpr std::uint64_t kXzDecodeBudget = 96ull << 20;

// Compressed-output room a block of `blockSize` bytes needs in one call.
std::size_t deflateOutputCapacity(std::uint32_t blockSize);
std::size_t xzOutputCapacity(std::uint32_t blockSize);
std::size_t lz4OutputCapacity(std::uint32_t blockSize);
