#pragma once

// Feeds arbitrary bytes to a container reader: it must stop with a reason or
// restore an image of the size its header gives, never touch memory outside
// its buffers.
#include "core/containers/bytestreams.h"
#include "core/containers/containerreader.h"

#include <cstdint>
#include <string>

namespace ContainerFuzzing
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

inline int decode(const std::uint8_t *data, std::size_t size, ContainerFormat format)
{
    MemorySource source(data, size);
    CountingSink sink;
    std::string error;
    if (decodeContainer(source, format, sink, 1, ProgressFn(), &error)) {
        ContainerLayout layout;
        MemorySource again(data, size);
        if (!layout.read(again, format, &error) || sink.written != layout.outputBytes())
            __builtin_trap();
    }
    return 0;
}

} // namespace ContainerFuzzing
