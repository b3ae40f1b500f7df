#include "core/containers/chdcodecs.h"

#include "core/containers/chdhuffman.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr std::size_t kSyncBytes = 12;
constexpr std::uint8_t kSyncPattern[kSyncBytes] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                   0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
constexpr std::size_t kEccPOffset = 2076; // 86 + 86 bytes of P parity
constexpr std::size_t kEccQOffset = 2248; // 52 + 52 bytes of Q parity
constexpr std::size_t kModeOffset = 15;
constexpr std::uint32_t kFlacSampleRate = 44100;
constexpr unsigned kFlacLevel = 8;
constexpr int kZstdLevel = 22;
// Deflate at libdeflate's level 9 is as small as zlib's strongest at a seventh of
// the time; level 12 gains a little more and is run where deflate may win.
constexpr int kDeflateLevel = 9;
constexpr int kStrongDeflateLevel = 12;
// The shares of a hunk left by the quick deflate between which the strong one
// gains (about 8 bytes a hunk on code, text and pictures; below, on hunks of
// zeros, and above, on sound and noise, next to nothing).
constexpr double kStrongDeflateFrom = 0.15, kStrongDeflateBelow = 0.85;
// A hunk whose FLAC guess is below this share of its quick deflate is sound.
constexpr double kSoundShare = 0.8;
constexpr std::uint32_t kHuffCodes = 256;
constexpr int kHuffMaxBits = 16;

// GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1: `times2` multiplies by
// x, `fold` solves the last step of a parity pair.
struct EccTables {
    std::uint8_t times2[256];
    std::uint8_t fold[256];
    EccTables()
    {
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned j = (i << 1) ^ (i & 0x80 ? 0x11d : 0);
            times2[i] = std::uint8_t(j);
            fold[i ^ j] = std::uint8_t(i);
        }
    }
};

const EccTables &eccTables()
{
    static const EccTables tables;
    return tables;
}

// The bytes the parity covers start with the header; a mode 2 header counts as zeros.
std::uint8_t eccSource(const std::uint8_t *sector, std::size_t offset)
{
    return sector[kModeOffset] == 2 && offset < 4 ? 0 : sector[kSyncBytes + offset];
}

// One parity pass: `vectors` byte vectors of `length` bytes each, vector v
// starting at (v / 2) * vectorStep + v % 2 and going on by `step`, wrapping at
// `area`. Writes the two parity bytes of each vector to `a` and `b` (or
// compares them when `check` is set).
bool eccPass(std::uint8_t *sector, std::size_t vectors, std::size_t length, std::size_t vectorStep,
             std::size_t step, std::size_t parityAt, bool check)
{
    const EccTables &t = eccTables();
    const std::size_t area = vectors * length;
    for (std::size_t v = 0; v < vectors; ++v) {
        std::size_t index = (v >> 1) * vectorStep + (v & 1);
        std::uint8_t a = 0, b = 0;
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint8_t byte = eccSource(sector, index);
            index += step;
            if (index >= area)
                index -= area;
            a ^= byte;
            b ^= byte;
            a = t.times2[a];
        }
        a = t.fold[t.times2[a] ^ b];
        b ^= a;
        if (check) {
            if (sector[parityAt + v] != a || sector[parityAt + vectors + v] != b)
                return false;
        } else {
            sector[parityAt + v] = a;
            sector[parityAt + vectors + v] = b;
        }
    }
    return true;
}

// FLAC frames of 16-bit stereo without the stream's header: the header a
// decoder needs is made up in front of them, as the format prescribes.
class FlacFrameDecoder
{
public:
    FlacFrameDecoder()
        : m_decoder(FLAC__stream_decoder_new())
    {
    }
    ~FlacFrameDecoder()
    {
        if (m_decoder)
            FLAC__stream_decoder_delete(m_decoder);
    }
    FlacFrameDecoder(const FlacFrameDecoder &) = delete;
    FlacFrameDecoder &operator=(const FlacFrameDecoder &) = delete;

    // Decodes `samples` stereo samples into `out` in the given byte order; sets
    // how many bytes of `in` their frames took.
    bool decode(const std::uint8_t *in, std::size_t length, std::uint32_t blockSize, std::uint8_t *out,
                std::size_t samples, bool bigEndian, std::size_t *used)
    {
        if (!m_decoder || blockSize < 16 || blockSize > 65535)
            return false;
        static const std::uint8_t kTemplate[kHeaderBytes] = {
            'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22,       // STREAMINFO, the last metadata block
            0,    0,    0,    0,    0,    0,    0,    0,    0, 0, // block sizes; frame sizes unknown
            0x0a, 0xc4, 0x42, 0xf0, 0,    0,    0,    0,          // 44100 Hz, 2 channels, 16 bits
            0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(m_header, kTemplate, sizeof m_header);
        m_header[8] = m_header[10] = std::uint8_t(blockSize >> 8);
        m_header[9] = m_header[11] = std::uint8_t(blockSize);
        m_in = in;
        m_inLength = length;
        m_position = 0;
        m_out = out;
        m_samples = samples;
        m_done = 0;
        m_bigEndian = bigEndian;
        m_failed = false;
        if (FLAC__stream_decoder_init_stream(m_decoder, readCallback, nullptr, tellCallback, nullptr, nullptr,
                                             writeCallback, nullptr, errorCallback,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        bool ok = FLAC__stream_decoder_process_until_end_of_metadata(m_decoder);
        while (ok && m_done < m_samples && !m_failed) {
            const std::size_t before = m_done;
            ok = FLAC__stream_decoder_process_single(m_decoder);
            const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(m_decoder);
            if (m_done == before && state >= FLAC__STREAM_DECODER_END_OF_STREAM)
                ok = false;
        }
        FLAC__uint64 position = 0;
        ok = ok && !m_failed && m_done == m_samples &&
             FLAC__stream_decoder_get_decode_position(m_decoder, &position) && position >= kHeaderBytes &&
             position - kHeaderBytes <= length;
        if (ok)
            *used = std::size_t(position - kHeaderBytes);
        FLAC__stream_decoder_finish(m_decoder);
        return ok;
    }

private:
    static constexpr std::size_t kHeaderBytes = 42;

    static FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                                      size_t *bytes, void *data)
    {
        auto *self = static_cast<FlacFrameDecoder *>(data);
        const std::size_t total = kHeaderBytes + self->m_inLength;
        if (self->m_position >= total) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        std::size_t n = 0;
        while (n < *bytes && self->m_position < total) {
            const std::size_t at = self->m_position;
            const std::size_t take = at < kHeaderBytes ? std::min(*bytes - n, kHeaderBytes - at)
                                                       : std::min(*bytes - n, total - at);
            std::memcpy(buffer + n,
                        at < kHeaderBytes ? self->m_header + at : self->m_in + (at - kHeaderBytes), take);
            n += take;
            self->m_position += take;
        }
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderTellStatus tellCallback(const FLAC__StreamDecoder *, FLAC__uint64 *offset,
                                                      void *data)
    {
        *offset = static_cast<FlacFrameDecoder *>(data)->m_position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                        const FLAC__int32 *const channels[], void *data)
    {
        auto *self = static_cast<FlacFrameDecoder *>(data);
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
            self->m_failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const std::size_t n = std::min<std::size_t>(frame->header.blocksize, self->m_samples - self->m_done);
        std::uint8_t *out = self->m_out + self->m_done * 4;
        for (std::size_t s = 0; s < n; ++s) {
            for (int c = 0; c < 2; ++c) {
                const std::uint16_t v = std::uint16_t(channels[c][s]);
                out[0] = std::uint8_t(self->m_bigEndian ? v >> 8 : v);
                out[1] = std::uint8_t(self->m_bigEndian ? v : v >> 8);
                out += 2;
            }
        }
        self->m_done += n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void errorCallback(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *data)
    {
        static_cast<FlacFrameDecoder *>(data)->m_failed = true;
    }

    FLAC__StreamDecoder *m_decoder;
    std::uint8_t m_header[kHeaderBytes];
    const std::uint8_t *m_in = nullptr;
    std::size_t m_inLength = 0;
    std::size_t m_position = 0;
    std::uint8_t *m_out = nullptr;
    std::size_t m_samples = 0;
    std::size_t m_done = 0;
    bool m_bigEndian = false;
    bool m_failed = false;
};

// FLAC frames as the format stores them: the stream's signature and metadata
// blocks are left out.
class FlacFrameEncoder
{
public:
    FlacFrameEncoder()
        : m_encoder(FLAC__stream_encoder_new())
    {
    }
    ~FlacFrameEncoder()
    {
        if (m_encoder)
            FLAC__stream_encoder_delete(m_encoder);
    }
    FlacFrameEncoder(const FlacFrameEncoder &) = delete;
    FlacFrameEncoder &operator=(const FlacFrameEncoder &) = delete;

    // Encodes `bytes` of 16-bit stereo samples in the given byte order; false
    // when the frames need more than `capacity`.
    bool encode(const std::uint8_t *in, std::size_t bytes, bool bigEndian, std::uint32_t blockSize,
                std::uint8_t *out, std::size_t capacity, std::size_t *length)
    {
        if (!m_encoder)
            return false;
        FLAC__stream_encoder_set_verify(m_encoder, false);
        FLAC__stream_encoder_set_compression_level(m_encoder, kFlacLevel);
        FLAC__stream_encoder_set_channels(m_encoder, 2);
        FLAC__stream_encoder_set_bits_per_sample(m_encoder, 16);
        FLAC__stream_encoder_set_sample_rate(m_encoder, kFlacSampleRate);
        FLAC__stream_encoder_set_total_samples_estimate(m_encoder, 0);
        FLAC__stream_encoder_set_streamable_subset(m_encoder, false);
        FLAC__stream_encoder_set_blocksize(m_encoder, blockSize);
        m_out = out;
        m_capacity = capacity;
        m_written = 0;
        m_skip = 4; // "fLaC"
        m_inMetadata = true;
        m_lastBlock = false;
        m_headerAt = 0;
        if (FLAC__stream_encoder_init_stream(m_encoder, writeCallback, nullptr, nullptr, nullptr, this) !=
            FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            return false;
        const std::size_t samples = bytes / 4;
        m_samples.resize(samples * 2);
        for (std::size_t k = 0; k < samples * 2; ++k) {
            const std::uint8_t *p = in + 2 * k;
            m_samples[k] = std::int16_t(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
        }
        const bool ok =
            FLAC__stream_encoder_process_interleaved(m_encoder, m_samples.data(), unsigned(samples));
        const bool finished = FLAC__stream_encoder_finish(m_encoder);
        *length = m_written;
        return ok && finished && m_written <= m_capacity;
    }

private:
    static FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder *,
                                                        const FLAC__byte buffer[], size_t bytes, unsigned,
                                                        unsigned, void *data)
    {
        auto *self = static_cast<FlacFrameEncoder *>(data);
        for (std::size_t at = 0; at < bytes;) {
            if (self->m_skip > 0) {
                const std::size_t n = std::min(self->m_skip, bytes - at);
                self->m_skip -= n;
                at += n;
            } else if (self->m_inMetadata && self->m_lastBlock) {
                self->m_inMetadata = false;
            } else if (self->m_inMetadata) {
                // A metadata block's header: the last-block flag and 24 bits of length.
                self->m_blockHeader[self->m_headerAt++] = buffer[at++];
                if (self->m_headerAt == 4) {
                    self->m_headerAt = 0;
                    self->m_lastBlock = self->m_blockHeader[0] & 0x80;
                    self->m_skip = std::size_t(self->m_blockHeader[1]) << 16 |
                                   std::size_t(self->m_blockHeader[2]) << 8 | self->m_blockHeader[3];
                }
            } else {
                const std::size_t n = bytes - at;
                if (self->m_written + n <= self->m_capacity)
                    std::memcpy(self->m_out + self->m_written, buffer + at, n);
                self->m_written += n;
                at += n;
            }
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    FLAC__StreamEncoder *m_encoder;
    std::vector<FLAC__int32> m_samples;
    std::uint8_t *m_out = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_written = 0;
    std::size_t m_skip = 0;
    bool m_inMetadata = true;
    bool m_lastBlock = false;
    std::uint8_t m_blockHeader[4] = {};
    int m_headerAt = 0;
};

struct DeflaterDeleter {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
struct InflaterDeleter {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};
struct ZstdDecoderDeleter {
    void operator()(ZSTD_DCtx *d) const { ZSTD_freeDCtx(d); }
};
struct ZstdEncoderDeleter {
    void operator()(ZSTD_CCtx *c) const { ZSTD_freeCCtx(c); }
};

// The properties every CHD's LZMA hunks are written with: the defaults of the
// encoder the format was made with; the dictionary spans the hunk.
lzma_options_lzma chdLzmaOptions(std::uint32_t bytes)
{
    lzma_options_lzma options{};
    // The extreme preset gains 0.04% on 2 KiB hunks for a third more time.
    lzma_lzma_preset(&options, 9);
    options.dict_size = std::max<std::uint32_t>(bytes, LZMA_DICT_SIZE_MIN);
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    return options;
}

bool isCdCodec(std::uint32_t codec)
{
    return codec == ChdCodec::kCdZlib || codec == ChdCodec::kCdLzma || codec == ChdCodec::kCdFlac ||
           codec == ChdCodec::kCdZstd;
}
} // namespace

std::uint32_t chdFlacBlockSize(std::uint32_t bytes)
{
    std::uint32_t samples = bytes / 4;
    while (samples > 2048)
        samples /= 2;
    return samples;
}

std::uint32_t chdCdFlacBlockSize(std::uint32_t bytes)
{
    std::uint32_t samples = bytes / 4;
    while (samples > kCdSectorBytes)
        samples /= 2;
    return samples;
}

bool isChdDecodableCodec(std::uint32_t codec)
{
    return isChdWritableCodec(codec) || isCdCodec(codec);
}

bool isChdWritableCodec(std::uint32_t codec)
{
    return codec == ChdCodec::kZlib || codec == ChdCodec::kLzma || codec == ChdCodec::kHuff ||
           codec == ChdCodec::kFlac || codec == ChdCodec::kZstd;
}

void cdSectorEccGenerate(std::uint8_t *sector)
{
    eccPass(sector, 86, 24, 2, 86, kEccPOffset, false);
    eccPass(sector, 52, 43, 86, 88, kEccQOffset, false);
}

bool cdSectorEccMatches(const std::uint8_t *sector)
{
    auto *s = const_cast<std::uint8_t *>(sector); // only read when checking
    return eccPass(s, 86, 24, 2, 86, kEccPOffset, true) && eccPass(s, 52, 43, 86, 88, kEccQOffset, true);
}

struct ChdHunkDecoder::State {
    std::array<std::uint32_t, 4> codecs{};
    std::uint32_t hunkBytes = 0;
    std::unique_ptr<libdeflate_decompressor, InflaterDeleter> inflater{libdeflate_alloc_decompressor()};
    std::unique_ptr<ZSTD_DCtx, ZstdDecoderDeleter> zstd{ZSTD_createDCtx()};
    lzma_stream lzma = LZMA_STREAM_INIT;
    ChdHuffmanDecoder huff{kHuffCodes, kHuffMaxBits};
    FlacFrameDecoder flac;
    std::vector<std::uint8_t> cd; // sectors, then subcode

    ~State() { lzma_end(&lzma); }

    bool inflate(const std::uint8_t *in, std::size_t length, std::uint8_t *out, std::size_t outLength)
    {
        return inflater && libdeflate_deflate_decompress(inflater.get(), in, length, out, outLength,
                                                         nullptr) == LIBDEFLATE_SUCCESS;
    }

    bool unlzma(const std::uint8_t *in, std::size_t length, std::uint8_t *out, std::size_t outLength)
    {
        lzma_options_lzma options = chdLzmaOptions(std::uint32_t(outLength));
        // The end marker may follow the data; the decoder knows the size either way.
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(options, outLength);
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_decoder(&lzma, filters) != LZMA_OK)
            return false;
        lzma.next_in = in;
        lzma.avail_in = length;
        lzma.next_out = out;
        lzma.avail_out = outLength;
        return lzma_code(&lzma, LZMA_FINISH) == LZMA_STREAM_END && lzma.total_out == outLength;
    }

    bool unzstd(const std::uint8_t *in, std::size_t length, std::uint8_t *out, std::size_t outLength)
    {
        if (!zstd)
            return false;
        const std::size_t n = ZSTD_decompressDCtx(zstd.get(), out, outLength, in, length);
        return !ZSTD_isError(n) && n == outLength;
    }

    bool unhuff(const std::uint8_t *in, std::size_t length, std::uint8_t *out, std::size_t outLength)
    {
        ChdBitReader bits(in, length);
        if (!huff.importTreeHuffman(bits))
            return false;
        for (std::size_t k = 0; k < outLength; ++k)
            out[k] = std::uint8_t(huff.decode(bits));
        return !bits.overran();
    }

    bool unflac(const std::uint8_t *in, std::size_t length, std::uint8_t *out, std::size_t outLength)
    {
        if (length < 1 || (in[0] != 'L' && in[0] != 'B'))
            return false;
        std::size_t used = 0;
        std::fill(out + outLength / 4 * 4, out + outLength, 0);
        return flac.decode(in + 1, length - 1, chdFlacBlockSize(std::uint32_t(outLength)), out, outLength / 4,
                           in[0] == 'B', &used);
    }

    bool base(std::uint32_t codec, const std::uint8_t *in, std::size_t length, std::uint8_t *out,
              std::size_t outLength)
    {
        switch (codec) {
        case ChdCodec::kZlib:
            return inflate(in, length, out, outLength);
        case ChdCodec::kLzma:
            return unlzma(in, length, out, outLength);
        case ChdCodec::kZstd:
            return unzstd(in, length, out, outLength);
        case ChdCodec::kHuff:
            return unhuff(in, length, out, outLength);
        case ChdCodec::kFlac:
            return unflac(in, length, out, outLength);
        default:
            return false;
        }
    }

    // Puts the sectors and the subcode back into frames; frames flagged in
    // `eccFlags` get their sync and ECC back.
    void reassemble(std::size_t frames, const std::uint8_t *eccFlags, std::uint8_t *out)
    {
        for (std::size_t f = 0; f < frames; ++f) {
            std::uint8_t *frame = out + f * kCdFrameBytes;
            std::memcpy(frame, cd.data() + f * kCdSectorBytes, kCdSectorBytes);
            std::memcpy(frame + kCdSectorBytes, cd.data() + frames * kCdSectorBytes + f * kCdSubcodeBytes,
                        kCdSubcodeBytes);
            if (eccFlags && (eccFlags[f / 8] & (1u << (f % 8)))) {
                std::memcpy(frame, kSyncPattern, kSyncBytes);
                cdSectorEccGenerate(frame);
            }
        }
    }

    bool cdHunk(std::uint32_t sectorCodec, std::uint32_t subcodeCodec, const std::uint8_t *in,
                std::size_t length, std::uint8_t *out)
    {
        const std::size_t frames = hunkBytes / kCdFrameBytes;
        const std::size_t lengthBytes = hunkBytes < 65536 ? 2 : 3;
        const std::size_t eccBytes = (frames + 7) / 8;
        const std::size_t headerBytes = eccBytes + lengthBytes;
        if (length < headerBytes)
            return false;
        const std::size_t sectorLength = std::size_t(readBe(in + eccBytes, int(lengthBytes)));
        if (sectorLength > length - headerBytes)
            return false;
        if (!base(sectorCodec, in + headerBytes, sectorLength, cd.data(), frames * kCdSectorBytes) ||
            !base(subcodeCodec, in + headerBytes + sectorLength, length - headerBytes - sectorLength,
                  cd.data() + frames * kCdSectorBytes, frames * kCdSubcodeBytes))
            return false;
        reassemble(frames, in, out);
        return true;
    }

    bool cdFlacHunk(const std::uint8_t *in, std::size_t length, std::uint8_t *out)
    {
        const std::size_t frames = hunkBytes / kCdFrameBytes;
        const std::size_t sectorBytes = frames * kCdSectorBytes;
        std::size_t used = 0;
        // CD audio is stored big-endian.
        if (!flac.decode(in, length, chdCdFlacBlockSize(std::uint32_t(sectorBytes)), cd.data(),
                         sectorBytes / 4, true, &used) ||
            !inflate(in + used, length - used, cd.data() + sectorBytes, frames * kCdSubcodeBytes))
            return false;
        reassemble(frames, nullptr, out);
        return true;
    }
};

ChdHunkDecoder::ChdHunkDecoder()
    : m_state(std::make_unique<State>())
{
}

ChdHunkDecoder::~ChdHunkDecoder() = default;

bool ChdHunkDecoder::init(const std::array<std::uint32_t, 4> &codecs, std::uint32_t hunkBytes,
                          std::string *error)
{
    m_state->codecs = codecs;
    m_state->hunkBytes = hunkBytes;
    bool cd = false;
    for (std::uint32_t codec : codecs) {
        if (codec != ChdCodec::kNone && !isChdDecodableCodec(codec)) {
            *error = "unsupported CHD codec " + chdTagText(codec);
            return false;
        }
        cd = cd || isCdCodec(codec);
    }
    if (cd && (hunkBytes % kCdFrameBytes != 0)) {
        *error = "corrupt CHD header (CD hunks of part frames)";
        return false;
    }
    if (cd)
        m_state->cd.resize(std::size_t(hunkBytes) / kCdFrameBytes * (kCdSectorBytes + kCdSubcodeBytes));
    return true;
}

bool ChdHunkDecoder::decode(int slot, const std::uint8_t *in, std::size_t length, std::uint8_t *out)
{
    if (slot < 0 || slot > 3)
        return false;
    State &s = *m_state;
    const std::uint32_t codec = s.codecs[std::size_t(slot)];
    switch (codec) {
    case ChdCodec::kCdZlib:
        return s.cdHunk(ChdCodec::kZlib, ChdCodec::kZlib, in, length, out);
    case ChdCodec::kCdLzma:
        return s.cdHunk(ChdCodec::kLzma, ChdCodec::kZlib, in, length, out);
    case ChdCodec::kCdZstd:
        return s.cdHunk(ChdCodec::kZstd, ChdCodec::kZstd, in, length, out);
    case ChdCodec::kCdFlac:
        return s.cdFlacHunk(in, length, out);
    default:
        return s.base(codec, in, length, out, s.hunkBytes);
    }
}

namespace
{
// A guess at the FLAC frames of 16-bit stereo samples in the given byte order:
// per channel, the best of FLAC's fixed predictors (orders 0 to 4) with its
// residuals Rice-coded at their mean size. FLAC's own predictors do better on
// sound, so the guess errs long; constant channels cost a few bytes.
std::size_t flacSizeGuess(const std::uint8_t *in, std::size_t bytes, bool bigEndian, std::uint32_t blockSize)
{
    const std::size_t samples = bytes / 4;
    if (samples < 5)
        return bytes;
    double bits = 0;
    for (int channel = 0; channel < 2; ++channel) {
        const auto sample = [&](std::size_t k) {
            const std::uint8_t *p = in + 4 * k + 2 * channel;
            return int(std::int16_t(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]));
        };
        // d[0] is the sample, d[n] its n-th difference.
        std::uint64_t sums[5] = {0, 0, 0, 0, 0};
        int previous[4] = {0, 0, 0, 0};
        bool constant = true;
        const int first = sample(0);
        for (std::size_t k = 0; k < samples; ++k) {
            int d = sample(k);
            constant = constant && d == first;
            for (int order = 0; order <= 4; ++order) {
                if (k >= std::size_t(order))
                    sums[order] += std::uint64_t(std::abs(d));
                if (order == 4)
                    break;
                const int next = d - previous[order];
                previous[order] = d;
                d = next;
            }
        }
        if (constant) {
            bits += 24.0 * double((samples + blockSize - 1) / blockSize);
            continue;
        }
        const double mean = double(*std::min_element(sums, sums + 5)) / double(samples - 4);
        bits += double(samples) * (mean < 1 ? 1.5 : std::log2(mean) + 2.0);
    }
    // Frame headers and footers.
    return std::size_t(bits / 8) + 10 * ((samples + blockSize - 1) / blockSize);
}

// No Huffman code of the bytes is shorter than their entropy.
std::size_t huffmanSizeBound(const std::uint8_t *in, std::size_t bytes)
{
    std::uint32_t counts[256] = {};
    for (std::size_t k = 0; k < bytes; ++k)
        ++counts[in[k]];
    double bits = 0;
    for (std::uint32_t count : counts) {
        if (count)
            bits -= double(count) * std::log2(double(count) / double(bytes));
    }
    return std::size_t(bits / 8);
}
} // namespace

struct ChdHunkEncoder::State {
    std::vector<std::uint32_t> codecs;
    std::uint32_t hunkBytes = 0;
    std::unique_ptr<libdeflate_compressor, DeflaterDeleter> deflater;
    std::unique_ptr<libdeflate_compressor, DeflaterDeleter> strongDeflater;
    std::unique_ptr<ZSTD_CCtx, ZstdEncoderDeleter> zstd;
    lzma_stream lzma = LZMA_STREAM_INIT;
    lzma_options_lzma lzmaOptions{};
    ChdHuffmanEncoder huff{kHuffCodes, kHuffMaxBits};
    FlacFrameEncoder flac;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> best;

    ~State() { lzma_end(&lzma); }

    bool deflate(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length, bool strong = true)
    {
        // The stronger level only keeps what is smaller than the quick one's.
        std::size_t n = libdeflate_deflate_compress(deflater.get(), hunk, hunkBytes, out, hunkBytes - 1);
        scratch.resize(hunkBytes);
        std::size_t better = 0;
        if (strong && n > 0 && strongDeflate(hunk, scratch.data(), n - 1, &better)) {
            std::memcpy(out, scratch.data(), better);
            n = better;
        }
        *length = n;
        return n > 0;
    }

    // The strong level alone, when it needs less than `room`.
    bool strongDeflate(const std::uint8_t *hunk, std::uint8_t *out, std::size_t room, std::size_t *length)
    {
        const std::size_t n = libdeflate_deflate_compress(strongDeflater.get(), hunk, hunkBytes, out, room);
        *length = n;
        return n > 0;
    }

    bool lzmaEncode(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length)
    {
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &lzmaOptions}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_encoder(&lzma, filters) != LZMA_OK)
            return false;
        lzma.next_in = hunk;
        lzma.avail_in = hunkBytes;
        lzma.next_out = out;
        lzma.avail_out = hunkBytes - 1;
        if (lzma_code(&lzma, LZMA_FINISH) != LZMA_STREAM_END)
            return false;
        *length = std::size_t(lzma.total_out);
        return true;
    }

    bool huffEncode(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length)
    {
        std::uint32_t histogram[kHuffCodes] = {};
        for (std::uint32_t k = 0; k < hunkBytes; ++k)
            ++histogram[hunk[k]];
        huff.build(histogram);
        ChdBitWriter bits(out, hunkBytes - 1);
        huff.exportTreeHuffman(bits);
        for (std::uint32_t k = 0; k < hunkBytes; ++k)
            huff.encode(bits, hunk[k]);
        *length = bits.flush();
        return !bits.overflowed();
    }

    // The smaller of the two byte orders, behind its mark; only the order a
    // guess favours when the other is clearly worse.
    bool flacEncode(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length, bool both = true)
    {
        const std::uint32_t blockSize = chdFlacBlockSize(hunkBytes);
        const std::size_t room = hunkBytes - 2;
        const std::size_t guessLittle = flacSizeGuess(hunk, hunkBytes, false, blockSize);
        const std::size_t guessBig = flacSizeGuess(hunk, hunkBytes, true, blockSize);
        const bool tryLittle = both || guessLittle <= guessBig + guessBig / 4;
        const bool tryBig = both || guessBig <= guessLittle + guessLittle / 4;
        std::size_t little = 0, big = 0;
        const bool haveLittle =
            tryLittle && flac.encode(hunk, hunkBytes, false, blockSize, out + 1, room, &little);
        scratch.resize(hunkBytes);
        const bool haveBig =
            tryBig && flac.encode(hunk, hunkBytes, true, blockSize, scratch.data() + 1, room, &big);
        if (!haveLittle && !haveBig)
            return false;
        if (haveLittle && (!haveBig || little <= big)) {
            out[0] = 'L';
            *length = little + 1;
        } else {
            out[0] = 'B';
            std::memcpy(out + 1, scratch.data() + 1, big);
            *length = big + 1;
        }
        return true;
    }

    bool zstdEncode(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length)
    {
        // The hunk size is known to every reader: the frame need not carry it
        // (a byte saved on each hunk, as chdman's streamed frames do).
        ZSTD_CCtx_reset(zstd.get(), ZSTD_reset_session_and_parameters);
        ZSTD_CCtx_setParameter(zstd.get(), ZSTD_c_compressionLevel, kZstdLevel);
        ZSTD_CCtx_setParameter(zstd.get(), ZSTD_c_contentSizeFlag, 0);
        const std::size_t n = ZSTD_compress2(zstd.get(), out, hunkBytes - 1, hunk, hunkBytes);
        *length = n;
        return !ZSTD_isError(n);
    }
};

ChdHunkEncoder::ChdHunkEncoder()
    : m_state(std::make_unique<State>())
{
}

ChdHunkEncoder::~ChdHunkEncoder() = default;

bool ChdHunkEncoder::init(const std::vector<std::uint32_t> &codecs, std::uint32_t hunkBytes,
                          std::string *error)
{
    State &s = *m_state;
    if (codecs.empty() || codecs.size() > 4) {
        *error = "a CHD takes one to four codecs";
        return false;
    }
    for (std::uint32_t codec : codecs) {
        if (!isChdWritableCodec(codec)) {
            *error = "cannot write CHD codec " + chdTagText(codec);
            return false;
        }
    }
    s.codecs = codecs;
    s.hunkBytes = hunkBytes;
    s.deflater.reset(libdeflate_alloc_compressor(kDeflateLevel));
    s.strongDeflater.reset(libdeflate_alloc_compressor(kStrongDeflateLevel));
    s.zstd.reset(ZSTD_createCCtx());
    s.lzmaOptions = chdLzmaOptions(hunkBytes);
    s.best.resize(hunkBytes);
    s.scratch.resize(hunkBytes);
    if (!s.deflater || !s.strongDeflater || !s.zstd) {
        *error = "out of memory";
        return false;
    }
    return true;
}

bool ChdHunkEncoder::encodeWith(std::uint32_t codec, const std::uint8_t *hunk, std::uint8_t *out,
                                std::size_t *length)
{
    State &s = *m_state;
    bool ok = false;
    switch (codec) {
    case ChdCodec::kZlib:
        ok = s.deflate(hunk, out, length);
        break;
    case ChdCodec::kLzma:
        ok = s.lzmaEncode(hunk, out, length);
        break;
    case ChdCodec::kHuff:
        ok = s.huffEncode(hunk, out, length);
        break;
    case ChdCodec::kFlac:
        ok = s.flacEncode(hunk, out, length);
        break;
    case ChdCodec::kZstd:
        ok = s.zstdEncode(hunk, out, length);
        break;
    default:
        break;
    }
    return ok && *length < s.hunkBytes;
}

int ChdHunkEncoder::encodeTryingAll(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length)
{
    State &s = *m_state;
    int bestSlot = -1;
    std::size_t bestLength = s.hunkBytes;
    std::vector<std::uint8_t> attempt(s.hunkBytes);
    for (std::size_t slot = 0; slot < s.codecs.size(); ++slot) {
        std::size_t n = 0;
        if (encodeWith(s.codecs[slot], hunk, attempt.data(), &n) && n < bestLength) {
            bestLength = n;
            bestSlot = int(slot);
            std::memcpy(out, attempt.data(), n);
        }
    }
    *length = bestLength;
    return bestSlot;
}

int ChdHunkEncoder::encode(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length)
{
    State &s = *m_state;
    int bestSlot = -1;
    std::size_t bestLength = s.hunkBytes;
    const auto slotOf = [&s](std::uint32_t codec) {
        const auto it = std::find(s.codecs.begin(), s.codecs.end(), codec);
        return it == s.codecs.end() ? -1 : int(it - s.codecs.begin());
    };
    const auto keep = [&](int slot, const std::uint8_t *data, std::size_t n) {
        if (n >= bestLength)
            return;
        bestLength = n;
        bestSlot = slot;
        std::memcpy(out, data, n);
    };
    std::vector<std::uint8_t> &attempt = s.best;
    std::size_t n = 0;

    // A quick deflate first: it says whether the hunk compresses at all. Noise,
    // or media compressed already, does not, and the slower codecs would gain a
    // few bytes a thousand hunks on it.
    const int zlib = slotOf(ChdCodec::kZlib);
    const bool deflates = s.deflate(hunk, attempt.data(), &n, false);
    const std::size_t quickDeflate = deflates ? n : s.hunkBytes;
    if (deflates && zlib >= 0)
        keep(zlib, attempt.data(), n);
    // Sound: FLAC's frames beat the byte-oriented codecs by far; lzma, the
    // slowest of them, cannot win such a hunk.
    const int flac = slotOf(ChdCodec::kFlac);
    const std::uint32_t flacBlock = chdFlacBlockSize(s.hunkBytes);
    const std::size_t flacGuess = flac < 0 ? s.hunkBytes
                                           : std::min(flacSizeGuess(hunk, s.hunkBytes, false, flacBlock),
                                                      flacSizeGuess(hunk, s.hunkBytes, true, flacBlock));
    const bool sound = double(flacGuess) < kSoundShare * double(quickDeflate);
    const int lzma = slotOf(ChdCodec::kLzma);
    if (lzma >= 0 && deflates && !sound && s.lzmaEncode(hunk, attempt.data(), &n))
        keep(lzma, attempt.data(), n);
    const int zstd = slotOf(ChdCodec::kZstd);
    // Zstd gives up on noise at once, and gains a few bytes where deflate could not.
    if (zstd >= 0 && s.zstdEncode(hunk, attempt.data(), &n))
        keep(zstd, attempt.data(), n);
    // The strong deflate only where deflate comes close to the best, and on
    // hunks it makes smaller: those the quick one left between a seventh and
    // most of their size (on the rest it gained next to nothing).
    const double quickShare = double(quickDeflate) / double(s.hunkBytes);
    if (zlib >= 0 && deflates && quickShare >= kStrongDeflateFrom && quickShare < kStrongDeflateBelow &&
        quickDeflate <= bestLength + bestLength / 16 + 8 &&
        s.strongDeflate(hunk, attempt.data(), std::min(quickDeflate, bestLength) - 1, &n))
        keep(zlib, attempt.data(), n);
    const int huff = slotOf(ChdCodec::kHuff);
    // Its tree takes some bytes more than the entropy.
    if (huff >= 0 && huffmanSizeBound(hunk, s.hunkBytes) + 24 < bestLength &&
        s.huffEncode(hunk, attempt.data(), &n))
        keep(huff, attempt.data(), n);
    // FLAC wins on sound and on hunks of one value; a guess keeps it off the rest.
    if (flac >= 0 && flacGuess < s.hunkBytes && flacGuess < bestLength + bestLength / 4 &&
        s.flacEncode(hunk, attempt.data(), &n, false))
        keep(flac, attempt.data(), n);
    *length = bestLength;
    return bestSlot;
}
