/*
 * Compresses and restores single blocks with deflate, xz and LZ4. Each encoder is set up once by
 * init() and then takes blocks through encode(), which restarts the kept codec state so that no
 * stream depends on an earlier block. The deflate encoder is the only one that may try several
 * compressors: the best stream so far stays in the caller's buffer, and a candidate from a
 * separate buffer replaces it only when shorter. The decoder picks its codec by block kind and
 * reports failure by returning false.
 */
#include "core/containers/blockcodecs.h"

#include "core/containers/imagecontainer.h"

#include <algorithm>
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include <cstdlib>

std::size_t deflateOutputCapacity(std::uint32_t blockSize)
{
    // Leaves room for deflate to finish in one call even when the data grows: a block of 2048
    // bytes gets 4160. Widening comes before doubling, so a 64-bit size_t cannot overflow here.
    return std::size_t(blockSize) * 2 + 64;
}

std::size_t xzOutputCapacity(std::uint32_t blockSize)
{
    return lzma_stream_buffer_bound(blockSize);
}

std::size_t lz4OutputCapacity(std::uint32_t blockSize)
{
    // LZ4_compressBound gives 0 for a size above LZ4's input limit.
    return std::size_t(LZ4_compressBound(int(blockSize)));
}

namespace
{
constexpr int kHighestZlibLevel = 9;

// Where an LZ4 block ends when zeros follow it: after a run of literals
// with nothing but zeros behind it (a sequence never has the offset 0).
std::size_t lz4StreamLength(const std::uint8_t *in, std::size_t length)
{
    // After this loop `zeros` is the index just past the last byte that is not zero. For 10 41 00
    // 00 00 it is 2: the token announces one literal, the walk reaches 2 and the stream is 2 bytes
    // long. A result equal to `length` means that no shorter stream was found.
    std::size_t zeros = length;
    while (zeros > 0 && in[zeros - 1] == 0)
        --zeros;
    std::size_t at = 0;
    // Adds length bytes up to and including the first below 255: a nibble of 15 followed by 255
    // and 10 makes 280. False means the input ended before such a byte.
    const auto extend = [&](std::size_t *count) {
        std::uint8_t b = 255;
        while (b == 255 && at < length) {
            b = in[at++];
            *count += b;
        }
        return b != 255;
    };
    while (at < length) {
        const std::uint8_t token = in[at++];
        std::size_t literals = token >> 4;
        if (literals == 15 && !extend(&literals))
            return length;
        if (literals > length - at)
            return length;
        at += literals;
        // The comparison is not for equality, because the last literals may be zeros themselves
        // and carry `at` past that index.
        if (at >= zeros)
            return at;
        std::size_t match = token & 15;
        if (length - at < 2)
            return length;
        // The two offset bytes stand before the match's extra length bytes, so they are skipped
        // first. Matches are only stepped over; nothing is decoded here.
        at += 2;
        if (match == 15 && !extend(&match))
            return length;
    }
    return length;
}
constexpr int kBestOfBothLevel = 12;
constexpr int kSmallestLevel = 13;
// Level 13 also uses libdeflate at this level; what it adds are the trials afterwards.
constexpr int kStrongestLibdeflateLevel = 12;
// Level 13's trials run on blocks libdeflate left between these shares of the block.
constexpr double kTrialsFrom = 0.8, kTrialsBelow = 0.955;
constexpr std::size_t kLargestZopfliBlock = 4096;

// A zopfli stream of one block (no block splitting, one iteration: on small
// blocks more of either gained a few bytes a thousand at several times the cost).
struct ZopfliStream {
    // ZopfliDeflate allocates and grows this buffer with the C allocator, so it has to start null
    // with length 0 and be released with std::free.
    unsigned char *bytes = nullptr;
    std::size_t length = 0;
    ZopfliStream(const std::uint8_t *in, std::size_t inLength)
    {
        ZopfliOptions options;
        ZopfliInitOptions(&options);
        options.numiterations = 1;
        options.blocksplitting = 0;
        unsigned char bit = 0;
        // Type 2 permits dynamic Huffman tables, and the 1 marks the block as final, without which
        // a decoder would expect another block.
        ZopfliDeflate(&options, 2, 1, in, inLength, &bit, &bytes, &length);
    }
    ~ZopfliStream() { std::free(bytes); }
    // A copy would free the same buffer a second time.
    ZopfliStream(const ZopfliStream &) = delete;
    ZopfliStream &operator=(const ZopfliStream &) = delete;
};
} // namespace

void DeflateBlockEncoder::CompressorDeleter::operator()(libdeflate_compressor *c) const
{
    libdeflate_free_compressor(c);
}

DeflateBlockEncoder::~DeflateBlockEncoder()
{
    // Levels 10 and 11 never start the zlib stream, and a failed init() leaves it unstarted too.
    if (m_ready)
        deflateEnd(&m_stream);
}

bool DeflateBlockEncoder::init(int level, std::string *error)
{
    *error = "invalid compression level " + std::to_string(level);
    if (level < 0 || level > int(kCsoHighestLevel))
        return false;
    m_level = level;
    const int zlibLevel = level > kHighestZlibLevel ? kHighestZlibLevel : level;
    // Zlib is needed alone up to level 9 and as the second opinion from level 12; levels 10 and 11
    // do without it. The window bits of -15 select a 32 KiB window and raw deflate, with no zlib
    // header or checksum.
    if (level <= kHighestZlibLevel || level >= kBestOfBothLevel) {
        if (deflateInit2(&m_stream, zlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        m_ready = true;
    }
    if (level > kHighestZlibLevel) {
        m_strong.reset(libdeflate_alloc_compressor(std::min(level, kStrongestLibdeflateLevel)));
        if (!m_strong) {
            *error = "out of memory";
            return false;
        }
    }
    error->clear();
    return true;
}

bool DeflateBlockEncoder::encodeZlib(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out,
                                     std::size_t outCapacity, std::size_t *outLength, std::string *error)
{
    // Level 13 changes strategy between calls, so m_strategy must be set before this method is
    // called. The reset comes first: a stream that has taken no input has nothing to flush when
    // its parameters change. Other levels keep the strategy given in init().
    if (deflateReset(&m_stream) != Z_OK ||
        (m_level == kSmallestLevel && deflateParams(&m_stream, kHighestZlibLevel, m_strategy) != Z_OK)) {
        *error = "deflate failed";
        return false;
    }
    m_stream.next_in = const_cast<Bytef *>(in);
    m_stream.avail_in = uInt(inLength);
    m_stream.next_out = out;
    m_stream.avail_out = uInt(outCapacity);
    // The whole block is passed in one call, so any result but Z_STREAM_END, such as a full output
    // buffer, counts as failure.
    if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END) {
        *error = "deflate failed";
        return false;
    }
    *outLength = outCapacity - m_stream.avail_out;
    return true;
}

bool DeflateBlockEncoder::encode(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out,
                                 std::size_t outCapacity, std::size_t *outLength, std::string *error)
{
    if (!m_strong)
        return encodeZlib(in, inLength, out, outCapacity, outLength, error);
    // Only a stream shorter than the block is of use: libdeflate stops early
    // once that room is full.
    const std::size_t room = std::min(outCapacity, inLength > 0 ? inLength - 1 : 0);
    std::size_t strong = libdeflate_deflate_compress(m_strong.get(), in, inLength, out, room);
    // Zero means the stream did not fit. Recording the block's own length tells the caller that it
    // did not shrink, and makes any later candidate beat that length to be kept.
    if (strong == 0)
        strong = inLength;
    *outLength = strong;
    // Integer forms of "at least 80 percent" and "under 10 percent": for 2048 bytes, nearly whole
    // starts at 1639 and nearly nothing ends at 204.
    const bool nearlyWhole = strong * 5 >= inLength * 4, nearlyNothing = strong * 10 < inLength;
    bool zopfliRan = false;
    if (m_level == kSmallestLevel && !trySmaller(in, inLength, out, outCapacity, outLength, &zopfliRan, error))
        return false;
    // Zopfli beats zlib nearly always; nothing does better on what libdeflate cannot shrink.
    if (m_level == kSmallestLevel && (zopfliRan || strong >= inLength))
        return true;
    if (m_level < kBestOfBothLevel || inLength > kCsoBlockSize || !(nearlyWhole || nearlyNothing))
        return true;
    // Trials on an earlier, larger block may have left this at Z_HUFFMAN_ONLY.
    m_strategy = Z_DEFAULT_STRATEGY;
    m_other.resize(deflateOutputCapacity(std::uint32_t(inLength)));
    std::size_t other = 0;
    if (!encodeZlib(in, inLength, m_other.data(), m_other.size(), &other, error))
        return false;
    keepIfSmaller(m_other.data(), other, out, outCapacity, outLength);
    return true;
}

void DeflateBlockEncoder::keepIfSmaller(const std::uint8_t *stream, std::size_t length, std::uint8_t *out,
                                        std::size_t outCapacity, std::size_t *outLength)
{
    // On a tie the stream already in `out` stays. `*outLength` is both the length to beat and the
    // result, so candidates can be offered one after another.
    if (length < *outLength && length <= outCapacity) {
        std::copy(stream, stream + length, out);
        *outLength = length;
    }
}

bool DeflateBlockEncoder::trySmaller(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out,
                                     std::size_t outCapacity, std::size_t *outLength, bool *zopfliRan,
                                     std::string *error)
{
    const double share = double(*outLength) / double(inLength);
    // For a block of 2048 bytes the trials run when libdeflate left 1639 to 1955 bytes.
    if (share < kTrialsFrom || share >= kTrialsBelow)
        return true;
    // The flag lets encode() skip its own zlib attempt. It is set even if zopfli returns no
    // buffer, in which case the earlier result stands.
    if (inLength <= kLargestZopfliBlock) {
        *zopfliRan = true;
        const ZopfliStream zopfli(in, inLength);
        if (zopfli.bytes)
            keepIfSmaller(zopfli.bytes, zopfli.length, out, outCapacity, outLength);
        return true;
    }
    m_other.resize(deflateOutputCapacity(std::uint32_t(inLength)));
    // Each candidate overwrites m_other, while the smallest stream so far is in `out`.
    for (int strategy : {Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY}) {
        m_strategy = strategy;
        std::size_t other = 0;
        if (!encodeZlib(in, inLength, m_other.data(), m_other.size(), &other, error))
            return false;
        keepIfSmaller(m_other.data(), other, out, outCapacity, outLength);
    }
    return true;
}

XzBlockEncoder::~XzBlockEncoder()
{
    lzma_end(&m_stream);
}

bool XzBlockEncoder::init(std::uint32_t preset, std::uint32_t blockSize, std::string *error)
{
    // lzma_lzma_preset returns true on failure. The extreme flag is masked out so that only the
    // level itself is compared with 9.
    if ((preset & ~kLzmaExtremeFlag) > 9 || lzma_lzma_preset(&m_options, preset)) {
        *error = "invalid compression level " + std::to_string(preset & ~kLzmaExtremeFlag);
        return false;
    }
    // A preset asking for 8 MiB gets 1 MiB on blocks of 1 MiB. Very small blocks stop at liblzma's
    // minimum, since it refuses a smaller dictionary.
    if (m_options.dict_size > blockSize)
        m_options.dict_size = blockSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : blockSize;
    m_filters[0].id = LZMA_FILTER_LZMA2;
    // The filter points into this object, so a copied encoder would refer to the options of the
    // original.
    m_filters[0].options = &m_options;
    // This id ends the filter list; liblzma reads entries until it meets it.
    m_filters[1].id = LZMA_VLI_UNKNOWN;
    m_filters[1].options = nullptr;
    return true;
}

bool XzBlockEncoder::encode(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out,
                            std::size_t outCapacity, std::size_t *outLength, std::string *error)
{
    // Re-initialising without lzma_end keeps the match finder's memory.
    if (lzma_stream_encoder(&m_stream, m_filters, LZMA_CHECK_CRC64) != LZMA_OK) {
        *error = "cannot start the xz encoder";
        return false;
    }
    m_stream.next_in = in;
    m_stream.avail_in = inLength;
    m_stream.next_out = out;
    m_stream.avail_out = outCapacity;
    // The output must hold the complete stream: LZMA_OK here would mean that it is unfinished, and
    // is treated as an error.
    if (lzma_code(&m_stream, LZMA_FINISH) != LZMA_STREAM_END) {
        *error = "xz encoding failed";
        return false;
    }
    *outLength = std::size_t(m_stream.total_out);
    return true;
}

bool Lz4BlockEncoder::init(std::uint32_t level, std::string *error)
{
    if (level > kZsoLevelHigh) {
        *error = "invalid compression level " + std::to_string(level);
        return false;
    }
    m_high = level == kZsoLevelHigh;
    // The two compressors need states of different sizes, so the level is fixed here, before the
    // first encode().
    m_state.resize(std::size_t(m_high ? LZ4_sizeofStateHC() : LZ4_sizeofState()));
    return true;
}

bool Lz4BlockEncoder::encode(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out,
                             std::size_t outCapacity, std::size_t *outLength, std::string *error)
{
    // This has to precede the casts to int below.
    if (inLength > std::size_t(LZ4_MAX_INPUT_SIZE)) {
        *error = "block too large for LZ4";
        return false;
    }
    const auto *source = reinterpret_cast<const char *>(in);
    auto *target = reinterpret_cast<char *>(out);
    // Capping the room at LZ4's worst case keeps it within int. For 2048 bytes that is 2072; a
    // smaller output buffer makes the call fail instead of writing past its end.
    const int room = int(std::min<std::size_t>(outCapacity, std::size_t(LZ4_compressBound(int(inLength)))));
    const int n = m_high ? LZ4_compress_HC_extStateHC(m_state.data(), source, target, int(inLength), room,
                                                      LZ4HC_CLEVEL_MAX)
                         : LZ4_compress_fast_extState(m_state.data(), source, target, int(inLength), room, 1);
    if (n <= 0) {
        *error = "LZ4 compression failed";
        return false;
    }
    *outLength = std::size_t(n);
    return true;
}

void BlockDecoder::DeflateDeleter::operator()(libdeflate_decompressor *d) const
{
    libdeflate_free_decompressor(d);
}

// A failed allocation is not reported here: m_inflater stays null and decode() refuses deflate
// blocks, while the other kinds still work.
BlockDecoder::BlockDecoder()
    : m_inflater(libdeflate_alloc_decompressor())
    , m_xzMemoryLimit(kXzDecodeBudget)
{
}

BlockDecoder::~BlockDecoder()
{
    lzma_end(&m_xz);
}

void BlockDecoder::releaseXz()
{
    lzma_end(&m_xz);
    // Back to the initial state, so decodeXz() can start over on the same member. The memory limit
    // is kept.
    m_xz = LZMA_STREAM_INIT;
}

bool BlockDecoder::decode(BlockKind kind, const std::uint8_t *in, std::size_t inLength, std::uint8_t *out,
                          std::size_t outCapacity, std::size_t *outLength)
{
    switch (kind) {
    case BlockKind::Raw: {
        // A raw block longer than the room is cut to it and still succeeds, so the caller has to
        // look at the length.
        const std::size_t n = inLength < outCapacity ? inLength : outCapacity;
        std::copy(in, in + n, out);
        *outLength = n;
        return true;
    }
    case BlockKind::Deflate: {
        if (!m_inflater)
            return false;
        // Alignment padding may follow the stream; only the stream itself counts.
        std::size_t used = 0;
        // Passing `outLength` allows a block to restore to fewer bytes than the room; with null,
        // libdeflate would demand an exact fit.
        return libdeflate_deflate_decompress_ex(m_inflater.get(), in, inLength, out, outCapacity, &used,
                                                outLength) == LIBDEFLATE_SUCCESS;
    }
    case BlockKind::Lz4: {
        // LZ4 takes both sizes as int, so larger ones are turned away before the casts.
        if (inLength > std::size_t(LZ4_MAX_INPUT_SIZE) || outCapacity >= std::size_t(LZ4_MAX_INPUT_SIZE))
            return false;
        const auto *source = reinterpret_cast<const char *>(in);
        auto *target = reinterpret_cast<char *>(out);
        // A block that restores to more than the room fails here.
        int n = LZ4_decompress_safe(source, target, int(inLength), int(outCapacity));
        if (n < 0) {
            // Alignment padding after the stream is not LZ4 data: the stream alone.
            const std::size_t end = lz4StreamLength(in, inLength);
            // With no shorter end to try, a second attempt would only repeat the failure.
            if (end == inLength)
                return false;
            n = LZ4_decompress_safe(source, target, int(end), int(outCapacity));
        }
        if (n < 0)
            return false;
        *outLength = std::size_t(n);
        return true;
    }
    case BlockKind::Xz:
        return decodeXz(in, inLength, out, outCapacity, outLength);
    }
    return false;
}

bool BlockDecoder::decodeXz(const std::uint8_t *in, std::size_t inLength, std::uint8_t *out,
                            std::size_t outCapacity, std::size_t *outLength)
{
    // Cleared for each xz block, so the answer concerns the latest one; blocks of other kinds
    // leave it alone.
    m_hitMemoryLimit = false;
    // Starting again on the same stream object lets liblzma reuse its memory. Without flags,
    // decoding ends after one .xz stream.
    if (lzma_stream_decoder(&m_xz, m_xzMemoryLimit, 0) != LZMA_OK)
        return false;
    m_xz.next_in = in;
    m_xz.avail_in = inLength;
    m_xz.next_out = out;
    m_xz.avail_out = outCapacity;
    lzma_ret ret = LZMA_OK;
    // With the output full, the stream's index and footer may still be ahead:
    // go on while the decoder makes progress.
    while (ret == LZMA_OK) {
        // The sum falls with every byte read or written. If a call leaves it unchanged, input has
        // run out or the output is full, and the block fails below.
        const std::size_t before = m_xz.avail_in + m_xz.avail_out;
        ret = lzma_code(&m_xz, LZMA_FINISH);
        if (ret == LZMA_OK && m_xz.avail_in + m_xz.avail_out == before)
            break;
    }
    if (ret != LZMA_STREAM_END) {
        m_hitMemoryLimit = ret == LZMA_MEMLIMIT_ERROR;
        return false;
    }
    *outLength = std::size_t(m_xz.total_out);
    return true;
}
