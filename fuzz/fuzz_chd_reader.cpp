// The CHD reader on arbitrary bytes: the header, metadata and map are checked,
// then the image is read at random (a few sectors, as a disc's identity is)
// and as a whole stream. It must refuse with a reason or give an image of the
// size its layout says, never touch memory outside its buffers.
#include "containerfuzzing.h"

#include "core/containers/chdreader.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    MemorySource source(data, size);
    ChdFile file;
    std::string error;
    if (!file.open(source, &error))
        return 0;
    ChdImageSource image;
    if (image.open(file, &error) && image.size() > 0) {
        std::vector<std::uint8_t> sector(2048);
        const std::uint64_t total = std::uint64_t(image.size());
        for (std::uint64_t at : {std::uint64_t(0), total / 2, total - 1}) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(sector.size(), total - at));
            image.readAt(at, sector.data(), n, &error);
        }
    }
    ContainerFuzzing::CountingSink sink;
    if (decodeChdImage(file, sink, 1, ProgressFn(), &error) && sink.written != file.layout().imageBytes)
        __builtin_trap();
    return 0;
}
