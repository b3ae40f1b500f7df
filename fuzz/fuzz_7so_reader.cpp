// Feeds arbitrary bytes to the 7SO reader: it must stop with a reason or
// restore an image, never touch memory outside its buffers.
#include "containers/bytestreams.h"
#include "containers/containerreader.h"

#include <cstdint>
#include <string>

namespace
{
class CountingSink : public ByteSink
{
public:
    bool write(const void *, std::size_t length, std::string *) override
    {
        written += length;
        return true;
    }
    bool writeAt(std::uint64_t, const void *, std::size_t, std::string *) override { return true; }
    std::uint64_t written = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    MemorySource source(data, size);
    CountingSink sink;
    std::string error;
    if (decodeContainer(source, ContainerFormat::SevenSo, sink, 1, ProgressFn(), &error)) {
        ContainerLayout layout;
        MemorySource again(data, size);
        if (!layout.read(again, ContainerFormat::SevenSo, &error) || sink.written != layout.outputBytes())
            __builtin_trap();
    }
    return 0;
}
