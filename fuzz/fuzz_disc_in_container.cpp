// The disc reader on an image inside a CSO or 7SO container made of arbitrary
// bytes, as the scan reads a compressed image: the first byte picks the format,
// the rest is the container, and only the blocks the ISO 9660 reader asks for
// are restored (ContainerImageSource).
#include "core/containers/bytestreams.h"
#include "core/containers/containerimagesource.h"
#include "core/disc/discfiles.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const ContainerFormat format = (data[0] & 1) ? ContainerFormat::SevenSo : ContainerFormat::Cso;
    // An exact-size copy lets AddressSanitizer catch a read one byte past the end.
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    MemorySource container(bytes.data(), bytes.size());
    ContainerImageSource image;
    std::string error;
    if (!image.open(container, format, &error))
        return 0;
    const DiscFiles files = readDiscFiles(image);
    if (files.paramSfo.size() > kParamSfoMaxBytes || files.icon0.size() > kDiscPictureMaxBytes ||
        files.pic1.size() > kDiscPictureMaxBytes || files.discIdFromUmdData.size() > 9)
        __builtin_trap();
    return 0;
}
