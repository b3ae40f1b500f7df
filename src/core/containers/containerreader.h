#pragma once

// Reads CSO, ZSO and 7SO images without trusting them: every header field and index
// entry is checked before it is used, so a damaged or forged file stops with a
// reason and never makes the reader touch memory outside its buffers. Nothing is
// sized from header values alone: the index is read and checked a window at a
// time, so a forged header that claims a huge index costs no memory.

#include "core/containers/blockcodecs.h"
#include "core/containers/imagecontainer.h"

#include "core/containers/blockpool.h"
#include "core/containers/bytestreams.h"
#include "core/containers/pipeline.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr std::uint32_t kMaxBlockSize = 1u << 20;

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

// Restores the image of a container batch by batch, in order, the blocks of a
// batch decoded on every core while the stored bytes of the next are read on a
// thread of their own (with more than one thread).
class ContainerDecoder
{
public:
    // `threads` <= 0 uses every core.
    explicit ContainerDecoder(int threads);
    ~ContainerDecoder();
    ContainerDecoder(const ContainerDecoder &) = delete;
    ContainerDecoder &operator=(const ContainerDecoder &) = delete;

    // `source` must outlive the decoder.
    bool open(ByteSource &source, ContainerFormat format, std::string *error);
    const ContainerLayout &layout() const { return m_layout; }
    // The first block the next batch restores; blockCount() once all are done.
    std::uint32_t nextBlock() const { return m_next; }
    // Restores the next batch of blocks; `data` stays valid until the next call.
    // A set `cancel` stops it with kCancelledText.
    bool next(const std::uint8_t **data, std::size_t *length, std::string *error,
              const CancelFlag *cancel = nullptr);
    // The same into `into`, whose buffer the caller keeps (to write it elsewhere).
    bool next(std::vector<std::uint8_t> *into, std::string *error, const CancelFlag *cancel = nullptr);
    bool overlapped() const { return m_pool.threadCount() > 1; }

private:
    // The stored bytes of one batch, read ahead.
    struct StoredBatch {
        std::uint32_t first = 0;
        std::vector<BlockSpan> spans;
        std::uint64_t regionStart = 0;
        std::vector<std::uint8_t> stored;
    };
    Prefetch<StoredBatch>::Made readBatch(StoredBatch &batch, std::string *error);
    bool decodeBatch(std::uint8_t *output, std::size_t *length, std::string *error, const CancelFlag *cancel);
    void decodeOne(BlockDecoder &decoder, const StoredBatch &batch, std::uint32_t k, std::uint8_t *output);

    ByteSource *m_source = nullptr;
    ContainerLayout m_layout;
    BlockPool m_pool;
    std::vector<std::unique_ptr<BlockDecoder>> m_decoders;
    // Blocks that need more memory than a share of the budget are decoded one at
    // a time with all of it, from then on.
    bool m_serial = false;
    std::uint32_t m_next = 0;
    std::uint32_t m_toRead = 0; // of the reading thread
    std::uint32_t m_perBatch = 0;
    std::uint64_t m_regionLimit = 0;
    std::unique_ptr<Prefetch<StoredBatch>> m_reader;
    std::vector<std::uint8_t> m_output;
    std::vector<std::size_t> m_decoded;
    std::vector<char> m_ok;
};

// The restored image of a container as a source that is read from start to end
// (as the writer reads): recompression never writes the image anywhere.
class DecodedImageSource : public ByteSource
{
public:
    DecodedImageSource(int threads, const CancelFlag *cancel)
        : m_decoder(threads)
        , m_cancel(cancel)
    {
    }
    bool open(ByteSource &container, ContainerFormat format, std::string *error);
    std::int64_t size() const override { return m_size; }
    // Only the next bytes in order can be read.
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) override;

private:
    ContainerDecoder m_decoder;
    const CancelFlag *m_cancel;
    std::int64_t m_size = -1;
    std::uint64_t m_position = 0; // image offset of m_data[0]
    const std::uint8_t *m_data = nullptr;
    std::size_t m_length = 0;
};

// Restores the plain image of a CSO, ZSO or 7SO container into `sink`. `threads` <= 0
// uses every core; the output is the same for any number of threads. A set
// `cancel` flag stops it between batches with kCancelledText.
bool decodeContainer(ByteSource &source, ContainerFormat format, ByteSink &sink, int threads,
                     const ProgressFn &progress, std::string *error, const CancelFlag *cancel = nullptr);
