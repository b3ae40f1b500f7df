#pragma once

// The hunk codecs of CHD files, on Debian's libraries: zlib (raw deflate:
// libdeflate decodes it, libdeflate or zlib encodes it), lzma (raw LZMA with
// the properties the hunk size implies: liblzma), huff (chdhuffman), flac
// (16-bit stereo frames without a stream header: libFLAC), zstd (libzstd),
// and the CD codecs that run one of them over the sectors and another over
// the subcode, regenerating the sectors' sync and ECC. One object per thread.

#include "core/containers/chdformat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct libdeflate_compressor;
struct libdeflate_decompressor;

// Whether this reader decodes hunks of `codec`.
bool isChdDecodableCodec(std::uint32_t codec);
// Whether the writer stores hunks with `codec` (zlib, lzma, huff, flac, zstd).
bool isChdWritableCodec(std::uint32_t codec);

// Fills in the sync pattern's ECC (P and Q parity) of a raw 2352-byte sector,
// the header counting as zeros in mode 2, as CD-ROM sectors carry it.
void cdSectorEccGenerate(std::uint8_t *sector);
// Whether a sector's ECC is what cdSectorEccGenerate would write.
bool cdSectorEccMatches(const std::uint8_t *sector);

class ChdHunkDecoder
{
public:
    ChdHunkDecoder();
    ~ChdHunkDecoder();
    ChdHunkDecoder(const ChdHunkDecoder &) = delete;
    ChdHunkDecoder &operator=(const ChdHunkDecoder &) = delete;

    // For a file's four codec slots and its hunk size; false with the reason
    // for a codec this reader does not know.
    bool init(const std::array<std::uint32_t, 4> &codecs, std::uint32_t hunkBytes, std::string *error);
    // Decodes a hunk stored with codec `slot` into `out` (one hunk); false when
    // the stored bytes do not restore to exactly one hunk.
    bool decode(int slot, const std::uint8_t *in, std::size_t length, std::uint8_t *out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class ChdHunkEncoder
{
public:
    ChdHunkEncoder();
    ~ChdHunkEncoder();
    ChdHunkEncoder(const ChdHunkEncoder &) = delete;
    ChdHunkEncoder &operator=(const ChdHunkEncoder &) = delete;

    // `codecs` (one to four of zlib, lzma, huff, flac, zstd) are the file's
    // slots in order.
    bool init(const std::vector<std::uint32_t> &codecs, std::uint32_t hunkBytes, std::string *error);
    // The smallest way to store `hunk` with the codecs: the slot and the bytes in
    // `out` (room for a hunk), or -1 when no codec makes it smaller than a hunk.
    // Codecs that cannot beat the best so far are not run.
    int encode(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length);
    // The same, trying every codec: what the tests compare the shortcuts with.
    int encodeTryingAll(const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length);

    // One codec alone; false when it cannot make the hunk smaller.
    bool encodeWith(std::uint32_t codec, const std::uint8_t *hunk, std::uint8_t *out, std::size_t *length);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// FLAC's block size for a hunk of `bytes`, as the format fixes it.
std::uint32_t chdFlacBlockSize(std::uint32_t bytes);
std::uint32_t chdCdFlacBlockSize(std::uint32_t bytes);
