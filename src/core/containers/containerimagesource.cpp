/*
 * Serves random reads of a container's restored image. readAt cuts the range into blocks and asks
 * decodedBlock for each, which answers from a small cache or reads and decodes the block into the
 * slot used longest ago. The cache, the clock that orders it and the decoder are shared by all
 * reads, so calls must not overlap.
 */
#include "core/containers/containerimagesource.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::size_t kCachedBlocks = 4;
} // namespace

bool ContainerImageSource::open(ByteSource &container, ContainerFormat format, std::string *error)
{
    // Cleared before the new layout is read: if that fails, size() gives -1 and readAt refuses,
    // and no block of an earlier container can be served.
    m_container = nullptr;
    m_cache.clear();
    m_useClock = 0;
    if (!m_layout.read(container, format, error))
        return false;
    m_container = &container;
    m_cache.resize(kCachedBlocks);
    return true;
}

std::int64_t ContainerImageSource::size() const
{
    return m_container ? std::int64_t(m_layout.outputBytes()) : -1;
}

// The result points into the cache and holds until the next call, which may reuse its slot.
const ContainerImageSource::CachedBlock *ContainerImageSource::decodedBlock(std::uint32_t block,
                                                                            std::string *error)
{
    // Finds the slot with the lowest lastUse along the way. Empty slots have 0, so they are taken
    // before a block is pushed out.
    CachedBlock *slot = &m_cache.front();
    for (CachedBlock &cached : m_cache) {
        if (cached.lastUse && cached.block == block) {
            cached.lastUse = ++m_useClock;
            return &cached;
        }
        if (cached.lastUse < slot->lastUse)
            slot = &cached;
    }

    BlockSpan span;
    if (!m_layout.span(block, &span, error))
        return nullptr;
    m_stored.resize(std::size_t(span.storedLength));
    if (!m_container->readAt(span.offset, m_stored.data(), m_stored.size(), error))
        return nullptr;
    // The slot is reused only once it holds the new block: a failure leaves it empty.
    slot->lastUse = 0;
    const std::uint32_t blockSize = m_layout.header().blockSize;
    // Room for a whole block, since a short last block may decode to its padded size; it is cut to
    // outLength below.
    slot->bytes.resize(blockSize);
    std::size_t decoded = 0;
    if (!m_decoder.decode(span.kind, m_stored.data(), m_stored.size(), slot->bytes.data(), blockSize,
                          &decoded) ||
        !m_layout.acceptsDecoded(block, span, decoded)) {
        *error = corruptBlockText(block);
        if (m_decoder.hitMemoryLimit())
            *error += ": needs more memory than allowed";
        return nullptr;
    }
    slot->bytes.resize(span.outLength);
    slot->block = block;
    slot->lastUse = ++m_useClock;
    return slot;
}

bool ContainerImageSource::readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error)
{
    if (!m_container) {
        *error = "no image open";
        return false;
    }
    const std::uint64_t total = m_layout.outputBytes();
    // Compared by subtraction, because offset + length could overflow.
    if (offset > total || length > total - offset) {
        *error = "read past the end of the image";
        return false;
    }
    const std::uint64_t blockSize = m_layout.header().blockSize;
    auto *out = static_cast<std::uint8_t *>(buffer);
    // With 2048-byte blocks, 3000 bytes from offset 1000 take 1048 from block 0 and 1952 from
    // block 1.
    while (length > 0) {
        const std::uint32_t block = std::uint32_t(offset / blockSize);
        const CachedBlock *cached = decodedBlock(block, error);
        if (!cached)
            return false;
        const std::size_t within = std::size_t(offset - std::uint64_t(block) * blockSize);
        // Keeps the subtraction below from wrapping and makes each round copy at least one byte.
        if (within >= cached->bytes.size()) {
            *error = corruptBlockText(block);
            return false;
        }
        const std::size_t n = std::min(length, cached->bytes.size() - within);
        std::memcpy(out, cached->bytes.data() + within, n);
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}
