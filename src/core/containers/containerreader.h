#pragma once

// Reads CSO and 7SO images without trusting them: every header field and index
// entry is checked before it is used, so a damaged or forged file stops with a
// reason and never makes the reader touch memory outside its buffers. Nothing is
// sized from header values alone: the index is read and checked a window at a
// time, so a forged header that claims a huge index costs no memory.

#include "core/containers/blockcodecs.h"
#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <string>
#include <vector>

class ByteSink;
class ByteSource;

constexpr std::uint32_t kMaxBlockSize = 1u << 20;
constexpr std::uint8_t kMaxAlignShift = 16;

struct BlockSpan {
    std::uint64_t offset = 0;
    std::uint64_t storedLength = 0; // bytes to read at offset
    BlockKind kind = BlockKind::Raw;
    std::uint32_t outLength = 0; // bytes of the restored image this block gives
};

class ContainerLayout
{
public:
    // `source` must outlive the layout: index entries are read from it as needed.
    bool read(ByteSource &source, ContainerFormat expected, std::string *error);

    const ImageContainerHeader &header() const { return m_header; }
    std::uint32_t blockCount() const { return m_blockCount; }
    std::uint64_t outputBytes() const { return m_outputBytes; }
    bool span(std::uint32_t block, BlockSpan *span, std::string *error) const;
    // Whether a decoded length is what `block` must restore to.
    bool acceptsDecoded(std::uint32_t block, const BlockSpan &span, std::size_t decoded) const;

private:
    bool chooseBlockCount(std::string *error);
    // Walks the whole index for `count` blocks, a window at a time; false at the
    // first bad entry, with what is wrong in `problem`.
    bool indexIsSound(std::uint64_t count, std::uint64_t outputBytes, std::string *problem);
    bool entryOffset(std::uint64_t entry, std::uint64_t *offset, std::uint32_t *raw) const;
    bool isRawEntry(std::uint32_t entry, std::uint64_t indexed) const;

    ByteSource *m_source = nullptr;
    ContainerFormat m_format = ContainerFormat::Cso;
    ImageContainerHeader m_header;
    std::uint64_t m_sourceSize = 0;
    std::uint32_t m_blockCount = 0;
    std::uint64_t m_outputBytes = 0;
    bool m_csoV2 = false;
    // The entries [m_windowFirst, m_windowFirst + size) of the index.
    mutable std::vector<std::uint32_t> m_window;
    mutable std::uint64_t m_windowFirst = 0;
};

// The reason given for a block that cannot be restored.
std::string corruptBlockText(std::uint32_t block);

// Restores the plain image of a CSO or 7SO container into `sink`. `threads` <= 0
// uses every core; the output is the same for any number of threads. A set
// `cancel` flag stops it between batches with kCancelledText.
bool decodeContainer(ByteSource &source, ContainerFormat format, ByteSink &sink, int threads,
                     const ProgressFn &progress, std::string *error, const CancelFlag *cancel = nullptr);
