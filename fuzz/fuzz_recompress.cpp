// Recompression on arbitrary bytes: a container is read as a stream
// (DecodedImageSource) and written again as a CSO or a 7SO, never as an ISO in
// between. The first byte picks the formats, the CSO block size and level; the
// rest is the container. What comes out must restore to exactly what the input
// restores to, and an input that cannot be restored must not recompress.
#include "containerfuzzing.h"

#include "core/containers/containerwriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Larger images only make each run slow: the code paths are the same.
constexpr std::uint64_t kLargestFuzzedImage = 8u << 20;

class CrcSink : public ByteSink
{
public:
    bool write(const void *data, std::size_t length, std::string *) override
    {
        crc = crc32_z(crc, static_cast<const Bytef *>(data), length);
        bytes += length;
        return true;
    }
    bool writeAt(std::uint64_t, const void *, std::size_t, std::string *) override { return false; }
    uLong crc = crc32_z(0, nullptr, 0);
    std::uint64_t bytes = 0;
};

class VectorSink : public ByteSink
{
public:
    bool write(const void *data, std::size_t length, std::string *) override
    {
        const auto *p = static_cast<const std::uint8_t *>(data);
        bytes.insert(bytes.end(), p, p + length);
        return true;
    }
    bool writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *) override
    {
        if (offset + length > bytes.size())
            bytes.resize(offset + length);
        const auto *p = static_cast<const std::uint8_t *>(data);
        std::copy(p, p + length, bytes.begin() + std::ptrdiff_t(offset));
        return true;
    }
    std::vector<std::uint8_t> bytes;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    const ContainerFormat from = (choice & 1) ? ContainerFormat::SevenSo : ContainerFormat::Cso;
    const ContainerFormat to = (choice & 2) ? ContainerFormat::SevenSo : ContainerFormat::Cso;
    std::vector<std::uint8_t> bytes(data + 1, data + size);

    MemorySource probe(bytes.data(), bytes.size());
    ContainerLayout layout;
    std::string error;
    if (layout.read(probe, from, &error) && layout.outputBytes() > kLargestFuzzedImage)
        return 0;

    // What the input restores to, read the plain way.
    MemorySource direct(bytes.data(), bytes.size());
    CrcSink expected;
    const bool restores = decodeContainer(direct, from, expected, 1, ProgressFn(), &error);

    MemorySource input(bytes.data(), bytes.size());
    DecodedImageSource image(1, nullptr);
    EncodeSettings settings;
    settings.format = to;
    settings.threads = 1;
    if (to == ContainerFormat::Cso) {
        static const std::uint32_t kBlocks[] = {0, 4096, 16384, 65536};
        settings.blockSize = kBlocks[(choice >> 2) & 3];
        settings.level = (choice & 16) ? 10 : 1;
    } else {
        settings.level = 0;
    }
    VectorSink output;
    const bool recompressed = image.open(input, from, &error) && encodeImage(image, settings, output, &error);
    if (!restores) {
        if (recompressed)
            __builtin_trap(); // a damaged container made into a sound one
        return 0;
    }
    if (!recompressed)
        return 0; // an image the writer refuses (an empty one, one no index can hold)

    MemorySource result(output.bytes.data(), output.bytes.size());
    CrcSink restored;
    if (!decodeContainer(result, to, restored, 1, ProgressFn(), &error) || restored.crc != expected.crc ||
        restored.bytes != expected.bytes)
        __builtin_trap();
    return 0;
}
