// The ZSO reader on arbitrary bytes.
#include "containerfuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return ContainerFuzzing::decode(data, size, ContainerFormat::Zso);
}
