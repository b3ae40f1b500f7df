#pragma once

// The restored image of a CSO, ZSO or 7SO container as a ByteSource: a read decodes
// only the blocks it touches, so looking at a few sectors of a disc costs a few
// blocks, not a conversion. One reader at a time: reads share the decoder and
// the cache of decoded blocks.

#include "core/containers/blockcodecs.h"
#include "core/containers/bytestreams.h"
#include "core/containers/containerreader.h"

#include <cstdint>
#include <string>
#include <vector>

class ContainerImageSource : public ByteSource
{
public:
    ContainerImageSource() = default;
    ContainerImageSource(const ContainerImageSource &) = delete;
    ContainerImageSource &operator=(const ContainerImageSource &) = delete;

    // `container` must outlive this source; its header and index are checked here.
    bool open(ByteSource &container, ContainerFormat format, std::string *error);
    // The restored image size; -1 before a successful open.
    std::int64_t size() const override;
    // Fails past the end of the image and on a damaged block, with the reader's reason.
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) override;

private:
    struct CachedBlock {
        std::uint32_t block = 0;
        std::uint64_t lastUse = 0; // 0: empty
        std::vector<std::uint8_t> bytes;
    };
    const CachedBlock *decodedBlock(std::uint32_t block, std::string *error);

    ByteSource *m_container = nullptr;
    ContainerLayout m_layout;
    BlockDecoder m_decoder;
    std::vector<std::uint8_t> m_stored;
    // Sector-by-sector reads come back to the same block, and a directory and
    // the file it names are often neighbours: a few blocks are enough.
    std::vector<CachedBlock> m_cache;
    std::uint64_t m_useClock = 0;
};
