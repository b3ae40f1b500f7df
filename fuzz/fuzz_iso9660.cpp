// The ISO 9660 reader on arbitrary bytes, through readDiscFiles. The bytes
// start at sector 16: the system area before it is never read, and leaving it
// out keeps the inputs small enough for the fuzzer to reach the directories.
#include "core/containers/bytestreams.h"
#include "core/disc/discfiles.h"
#include "core/disc/iso9660.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr std::size_t systemArea = 16 * kIsoSectorBytes;
    // An exact-size copy lets AddressSanitizer catch a read one byte past the end.
    std::vector<std::uint8_t> image(systemArea + size);
    if (size)
        std::memcpy(image.data() + systemArea, data, size);
    MemorySource source(image.data(), image.size());
    const DiscFiles files = readDiscFiles(source);
    if (files.paramSfo.size() > kParamSfoMaxBytes || files.icon0.size() > kDiscPictureMaxBytes ||
        files.pic1.size() > kDiscPictureMaxBytes || files.discIdFromUmdData.size() > 9)
        __builtin_trap();
    return 0;
}
