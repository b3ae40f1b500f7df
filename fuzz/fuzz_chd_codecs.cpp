// The CHD hunk codecs on arbitrary stored bytes: the first byte picks the codec
// and the hunk size (a DVD sector's or eight CD frames), the rest is a stored
// hunk. Decoding must fail or fill the hunk, never more.
#include "core/containers/chdcodecs.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const std::uint32_t kCodecs[] = {ChdCodec::kZlib,   ChdCodec::kLzma,   ChdCodec::kHuff,
                                            ChdCodec::kFlac,   ChdCodec::kZstd,   ChdCodec::kCdZlib,
                                            ChdCodec::kCdLzma, ChdCodec::kCdFlac, ChdCodec::kCdZstd};
    const std::uint32_t codec = kCodecs[data[0] % (sizeof kCodecs / sizeof kCodecs[0])];
    const bool cd = codec == ChdCodec::kCdZlib || codec == ChdCodec::kCdLzma || codec == ChdCodec::kCdFlac ||
                    codec == ChdCodec::kCdZstd;
    const std::uint32_t hunkBytes = cd ? 8 * kCdFrameBytes : (data[0] & 0x80 ? 4096 : 2048);
    ChdHunkDecoder decoder;
    std::string error;
    if (!decoder.init({codec, 0, 0, 0}, hunkBytes, &error))
        __builtin_trap();
    // Guard bytes after the hunk show a write past it.
    std::vector<std::uint8_t> out(hunkBytes + 64, 0xEE);
    decoder.decode(0, data + 1, size - 1, out.data());
    for (std::size_t k = hunkBytes; k < out.size(); ++k) {
        if (out[k] != 0xEE)
            __builtin_trap();
    }
    return 0;
}
