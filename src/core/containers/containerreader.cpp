/*
 * Reads block containers: checks their header and index, then restores the image in order.
 * ContainerLayout validates the whole index once and afterwards tells where each block is stored
 * and how it is packed. ContainerDecoder reads batches of stored blocks ahead, decodes them on a
 * pool and hands out contiguous output. DecodedImageSource offers that as a sequential source, and
 * decodeContainer drives it into a sink. Batches must be taken in order, and one thread at a time
 * may look up index entries.
 */
#include "core/containers/containerreader.h"

#include <algorithm>
#include <memory>

namespace
{
// Output bytes decoded per round of the pool: large enough to keep every core
// busy, small enough to keep the memory flat.
constexpr std::size_t kBatchOutputBytes = 4u << 20;
// A batch of 40 blocks makes three tasks, of 16, 16 and 8 blocks.
constexpr std::uint32_t kBlocksPerTask = 16;
// Batches read ahead of the one decoded (and written behind it).
constexpr int kBatchesAhead = 3;
// Index entries read at a time (256 KiB).
constexpr std::uint64_t kIndexWindow = 64 * 1024;
} // namespace

std::string corruptBlockText(std::uint32_t block)
{
    return "corrupt block " + std::to_string(block);
}

// Keeps a pointer to `source` for later index reads, so the source must outlive the layout's use.
bool ContainerLayout::read(ByteSource &source, ContainerFormat expected, std::string *error)
{
    m_source = &source;
    m_format = expected;
    // Entries of an earlier file must not answer for this one.
    m_window.clear();
    const std::string notThis = std::string("not a ") + containerName(expected) + " file";
    const std::int64_t size = source.size();
    if (!isBlockContainer(expected) || size < std::int64_t(kHeaderBytes)) {
        *error = notThis;
        return false;
    }
    m_sourceSize = std::uint64_t(size);
    std::uint8_t raw[kHeaderBytes];
    if (!source.readAt(0, raw, kHeaderBytes, error))
        return false;
    m_header = ImageContainerHeader::parse(raw);
    if (!m_header.hasMagic(expected)) {
        *error = notThis;
        // Names the container the signature does belong to, so that a wrongly labelled file is
        // easy to recognise.
        for (ContainerFormat other : {ContainerFormat::Cso, ContainerFormat::Zso, ContainerFormat::SevenSo}) {
            if (other != expected && m_header.hasMagic(other))
                *error += std::string(" (it is a ") + containerName(other) + " file)";
        }
        return false;
    }
    // The block count is found by dividing by blockSize, so zero has to be refused before that.
    if (m_header.blockSize == 0 || m_header.totalBytes == 0) {
        *error = "corrupt header";
        return false;
    }
    const std::string tooLarge = imageSizeProblem(m_header.totalBytes);
    if (!tooLarge.empty()) {
        *error = tooLarge;
        return false;
    }
    // Buffers are sized by the block size and offsets shifted by alignShift, so both are bounded
    // before use.
    if (m_header.blockSize > kMaxBlockSize) {
        *error = "unsupported block size " + std::to_string(m_header.blockSize);
        return false;
    }
    if (m_header.alignShift > kMaxAlignShift) {
        *error = "unsupported alignment " + std::to_string(m_header.alignShift);
        return false;
    }
    // Version 2 CSO files mark LZ4 blocks with bit 31 instead of raw ones.
    m_csoV2 = expected == ContainerFormat::Cso && m_header.version == 2;
    return chooseBlockCount(error);
}

// Although const, a call may replace the cached window, so two threads must not look up entries at
// once. After open, ContainerDecoder does so from its reading callback alone.
bool ContainerLayout::entryOffset(std::uint64_t entry, std::uint64_t *offset, std::uint32_t *raw) const
{
    if (entry < m_windowFirst || entry >= m_windowFirst + m_window.size()) {
        // Windows start at the entry asked for: a walk forward reads each byte once.
        const std::uint64_t entries = (m_sourceSize - kHeaderBytes) / 4;
        if (entry >= entries)
            return false;
        const std::uint64_t n = std::min(kIndexWindow, entries - entry);
        std::vector<std::uint8_t> bytes(std::size_t(n) * 4);
        std::string ignored;
        if (!m_source->readAt(kHeaderBytes + 4 * entry, bytes.data(), bytes.size(), &ignored))
            return false;
        // Replaced after the read has succeeded, so a failed read leaves the old window and its
        // first entry matching.
        m_window.resize(std::size_t(n));
        for (std::size_t k = 0; k < m_window.size(); ++k)
            m_window[k] = readLe32(bytes.data() + 4 * k);
        m_windowFirst = entry;
    }
    // The masked value counts aligned units: 16 with a shift of 2 is offset 64. The whole entry is
    // returned too, for its flag bit.
    const std::uint32_t value = m_window[std::size_t(entry - m_windowFirst)];
    *offset = std::uint64_t(value & kIndexOffsetMask) << m_header.alignShift;
    *raw = value;
    return true;
}

bool ContainerLayout::isRawEntry(std::uint32_t entry, std::uint64_t indexed) const
{
    // In version 2 a raw block is known by its size: no flag, and at least a whole block up to the
    // next entry. With the flag it is LZ4, whatever its size.
    if (m_csoV2)
        return !(entry & kIndexRawFlag) && indexed >= m_header.blockSize;
    return entry & kIndexRawFlag;
}

// Checks that the file fits a layout of `count` blocks restoring `outputBytes`. Leaves in
// `problem` the reason for a failure, or nothing on success.
bool ContainerLayout::indexIsSound(std::uint64_t count, std::uint64_t outputBytes, std::string *problem)
{
    const std::uint64_t bs = m_header.blockSize;
    const std::uint64_t unit = 1ull << m_header.alignShift;
    // One entry more than there are blocks, since a block ends where the next entry begins: 3
    // blocks need 16 bytes of index.
    const std::uint64_t indexEnd = kHeaderBytes + 4 * (count + 1);
    *problem = "corrupt index";
    if (indexEnd > m_sourceSize)
        return false;
    std::uint64_t offset = 0;
    std::uint32_t entry = 0;
    // The first block can't start inside the index itself.
    if (!entryOffset(0, &offset, &entry) || offset < indexEnd)
        return false;
    for (std::uint64_t k = 0; k < count; ++k) {
        std::uint64_t next = 0;
        std::uint32_t nextEntry = 0;
        // Offsets may not go back, so the length computed from them below can't wrap. The general
        // text is set again because the previous round left a block's text in `problem`.
        if (!entryOffset(k + 1, &next, &nextEntry) || next < offset) {
            *problem = "corrupt index";
            return false;
        }
        *problem = corruptBlockText(std::uint32_t(k));
        const bool last = k + 1 == count;
        // The end of the data may be rounded up to the alignment past a file not padded to it.
        if (next > m_sourceSize + (last ? unit - 1 : 0))
            return false;
        const std::uint64_t indexed = next - offset;
        const std::uint64_t restored = std::min(bs, outputBytes - k * bs);
        if (isRawEntry(entry, indexed)) {
            // A raw block leaves room for itself: before the next block, or before
            // the end of the file for the last one.
            const std::uint64_t room = last ? m_sourceSize - std::min(offset, m_sourceSize) : indexed;
            if (room < restored)
                return false;
        } else if (indexed == 0 || indexed > 2 * bs + unit - 1) {
            // A compressed block can't be empty, nor take more than two blocks plus padding: with
            // 2048-byte blocks and a unit of 4, at most 4099 bytes.
            return false;
        }
        offset = next;
        entry = nextEntry;
    }
    problem->clear();
    return true;
}

// For 5000 bytes in blocks of 2048, the full layout has 3 blocks. If the index doesn't fit that,
// the older layout of 2 blocks and 4096 bytes is tried.
bool ContainerLayout::chooseBlockCount(std::string *error)
{
    const std::uint64_t bs = m_header.blockSize;
    const std::uint64_t total = m_header.totalBytes;
    const std::uint64_t floorCount = total / bs;
    const std::uint64_t ceilCount = floorCount + (total % bs ? 1 : 0);

    // A CSO (or ZSO) whose tail is stored has one more entry than the older
    // layout, which dropped the tail; the index itself tells which layout the file has.
    const bool csoTail = m_format != ContainerFormat::SevenSo && ceilCount != floorCount;
    std::string problem = "corrupt index";
    // The limit on the count also keeps the cast to 32 bits exact.
    if (ceilCount <= kIndexOffsetMask && indexIsSound(ceilCount, total, &problem)) {
        m_blockCount = std::uint32_t(ceilCount);
        m_outputBytes = total;
        return true;
    }
    // Kept apart from `problem`: when neither layout fits, the reason given is the one for the
    // full layout.
    std::string olderProblem;
    if (csoTail && indexIsSound(floorCount, floorCount * bs, &olderProblem)) {
        m_blockCount = std::uint32_t(floorCount);
        m_outputBytes = floorCount * bs;
        return true;
    }
    *error = problem;
    return false;
}

// Entries are read again here, perhaps from the file, so the checks of indexIsSound are repeated
// for this block rather than assumed.
bool ContainerLayout::span(std::uint32_t block, BlockSpan *span, std::string *error) const
{
    const std::uint32_t bs = m_header.blockSize;
    std::uint64_t offset = 0, next = 0;
    std::uint32_t entry = 0, nextEntry = 0;
    if (block >= m_blockCount || !entryOffset(block, &offset, &entry) ||
        !entryOffset(std::uint64_t(block) + 1, &next, &nextEntry) || next < offset) {
        *error = corruptBlockText(block);
        return false;
    }
    const std::uint64_t indexed = next - offset;
    const std::uint64_t restored = m_outputBytes - std::uint64_t(block) * bs;
    span->offset = offset;
    span->outLength = std::uint32_t(std::min<std::uint64_t>(restored, bs));

    const bool raw = isRawEntry(entry, indexed);
    // The format fixes the codec of a block that isn't raw, except in version 2 CSO files, where
    // the flag chooses LZ4 and its absence means deflate, or raw by size.
    if (m_format == ContainerFormat::SevenSo)
        span->kind = raw ? BlockKind::Raw : BlockKind::Xz;
    else if (m_format == ContainerFormat::Zso)
        span->kind = raw ? BlockKind::Raw : BlockKind::Lz4;
    else if (m_csoV2)
        span->kind = entry & kIndexRawFlag ? BlockKind::Lz4 : raw ? BlockKind::Raw : BlockKind::Deflate;
    else
        span->kind = raw ? BlockKind::Raw : BlockKind::Deflate;

    if (raw) {
        // A raw block is a whole block, or shorter when the file ends there.
        const std::uint64_t left = offset < m_sourceSize ? m_sourceSize - offset : 0;
        // A raw last block may be stored whole, so this can be more than outLength; acceptsDecoded
        // allows for the excess.
        span->storedLength = std::min<std::uint64_t>(bs, left);
        // Blocks follow each other: a raw block other than the last must end
        // before the next begins (else a small file could claim a huge image).
        const bool overlapsNext = block + 1 < m_blockCount && next < offset + span->storedLength;
        if (span->storedLength < span->outLength || overlapsNext) {
            *error = corruptBlockText(block);
            return false;
        }
        return true;
    }
    const std::uint64_t padding = (1ull << m_header.alignShift) - 1;
    if (indexed == 0 || indexed > 2ull * bs + padding || next > m_sourceSize + padding) {
        *error = corruptBlockText(block);
        return false;
    }
    // An end rounded up past an unpadded file holds only padding beyond the file.
    span->storedLength = std::min(indexed, m_sourceSize - offset);
    return true;
}

// For 5000 bytes in blocks of 2048, the last block restores 904 bytes. It may decode to 904 or to
// a padded 2048; a compressed block before it must give exactly 2048.
bool ContainerLayout::acceptsDecoded(std::uint32_t block, const BlockSpan &span, std::size_t decoded) const
{
    if (decoded == span.outLength)
        return true;
    if (span.kind == BlockKind::Raw)
        return decoded >= span.outLength;
    // A last block may have been padded to a whole block before compression.
    return block + 1 == m_blockCount && decoded == m_header.blockSize;
}

// The decoders run side by side, so the memory budget for xz is divided among them: with 8 threads
// each gets an eighth. decodeBatch can give it all to one later.
ContainerDecoder::ContainerDecoder(int threads)
    : m_pool(threads)
{
    for (int w = 0; w < m_pool.threadCount(); ++w) {
        m_decoders.push_back(std::make_unique<BlockDecoder>());
        m_decoders.back()->setXzMemoryLimit(kXzDecodeBudget / std::uint64_t(m_pool.threadCount()));
    }
}

ContainerDecoder::~ContainerDecoder() = default;

bool ContainerDecoder::open(ByteSource &source, ContainerFormat format, std::string *error)
{
    // The old reader's callback uses the source and the layout, so it has to go before either
    // changes.
    m_reader.reset();
    m_source = nullptr;
    if (!m_layout.read(source, format, error))
        return false;
    m_source = &source;
    m_next = 0;
    m_toRead = 0;
    const std::uint32_t bs = m_layout.header().blockSize;
    const std::uint32_t count = m_layout.blockCount();
    // 2048 blocks of 2048 bytes fill a batch. The lower limit of 1 covers blocks larger than a
    // whole batch.
    m_perBatch = std::max<std::uint32_t>(1, std::min(count, std::uint32_t(kBatchOutputBytes / bs)));
    // Bounds the stored bytes read for a batch: twice its output plus one alignment unit. A batch
    // may thus end before it has m_perBatch blocks.
    m_regionLimit = std::uint64_t(m_perBatch) * bs * 2 + (1ull << m_layout.header().alignShift);
    m_decoded.resize(m_perBatch);
    m_ok.resize(m_perBatch);
    // Created last, since readBatch relies on m_toRead, m_perBatch and m_regionLimit being set.
    m_reader = std::make_unique<Prefetch<StoredBatch>>(
        kBatchesAhead, overlapped(),
        [this](StoredBatch &batch, std::string *failure) { return readBatch(batch, failure); });
    return true;
}

// On the reading thread: the index entries of the next batch and its stored bytes.
Prefetch<ContainerDecoder::StoredBatch>::Made ContainerDecoder::readBatch(StoredBatch &batch,
                                                                          std::string *error)
{
    using Made = Prefetch<StoredBatch>::Made;
    const std::uint32_t count = m_layout.blockCount();
    batch.first = m_toRead;
    batch.spans.clear();
    std::uint64_t regionEnd = 0;
    for (std::uint32_t b = batch.first; b < count && batch.spans.size() < m_perBatch; ++b) {
        BlockSpan s;
        if (!m_layout.span(b, &s, error))
            return Made::Failed;
        // The region starts at the first block's offset, and decodeOne finds the others relative
        // to it.
        if (batch.spans.empty())
            batch.regionStart = regionEnd = s.offset;
        const std::uint64_t end = std::max(regionEnd, s.offset + s.storedLength);
        // A block that would stretch the region too far is left for the next batch. The first one
        // is taken regardless, so each batch moves forward.
        if (!batch.spans.empty() && end - batch.regionStart > m_regionLimit)
            break;
        regionEnd = end;
        batch.spans.push_back(s);
    }
    // A single read fetches the blocks together with the gaps between them.
    batch.stored.resize(std::size_t(regionEnd - batch.regionStart));
    if (!m_source->readAt(batch.regionStart, batch.stored.data(), batch.stored.size(), error))
        return Made::Failed;
    m_toRead = batch.first + std::uint32_t(batch.spans.size());
    return m_toRead < count ? Made::More : Made::Last;
}

// Block k goes to k * bs in the output, so workers never write to the same place. Each gets room
// for a whole block, which a padded last block needs.
void ContainerDecoder::decodeOne(BlockDecoder &decoder, const StoredBatch &batch, std::uint32_t k,
                                 std::uint8_t *output)
{
    const std::uint32_t bs = m_layout.header().blockSize;
    const BlockSpan &s = batch.spans[k];
    m_ok[k] = decoder.decode(s.kind, batch.stored.data() + (s.offset - batch.regionStart),
                             std::size_t(s.storedLength), output + std::size_t(k) * bs, bs, &m_decoded[k]);
}

// `data` points into a buffer of the decoder and holds until the next call.
bool ContainerDecoder::next(const std::uint8_t **data, std::size_t *length, std::string *error,
                            const CancelFlag *cancel)
{
    m_output.resize(std::size_t(m_perBatch) * m_layout.header().blockSize);
    if (!decodeBatch(m_output.data(), length, error, cancel))
        return false;
    *data = m_output.data();
    return true;
}

bool ContainerDecoder::next(std::vector<std::uint8_t> *into, std::string *error, const CancelFlag *cancel)
{
    // Sized for a full batch before decoding, because blocks are placed by their number, then cut
    // to the bytes restored.
    into->resize(std::size_t(m_perBatch) * m_layout.header().blockSize);
    std::size_t length = 0;
    if (!decodeBatch(into->data(), &length, error, cancel))
        return false;
    into->resize(length);
    return true;
}

bool ContainerDecoder::decodeBatch(std::uint8_t *output, std::size_t *length, std::string *error,
                                   const CancelFlag *cancel)
{
    if (!m_source || !m_reader) {
        *error = "no container open";
        return false;
    }
    if (isCancelled(cancel)) {
        *error = kCancelledText;
        return false;
    }
    StoredBatch *batch = m_reader->next(error);
    if (!batch) {
        // No batch and no reason: the caller asked for more after the last one.
        if (error->empty())
            *error = "read past the end of the image";
        return false;
    }
    const std::uint32_t first = batch->first;
    const std::uint32_t n = std::uint32_t(batch->spans.size());
    // Once a batch has needed it, the later ones are decoded by the first decoder alone too.
    if (m_serial) {
        for (std::uint32_t k = 0; k < n && !isCancelled(cancel); ++k)
            decodeOne(*m_decoders[0], *batch, k, output);
    } else {
        const int tasks = int((n + kBlocksPerTask - 1) / kBlocksPerTask);
        m_pool.run(tasks, [&](int worker, int task) {
            const std::uint32_t end = std::min(n, std::uint32_t(task + 1) * kBlocksPerTask);
            for (std::uint32_t k = std::uint32_t(task) * kBlocksPerTask; k < end && !isCancelled(cancel); ++k)
                decodeOne(*m_decoders[std::size_t(worker)], *batch, k, output);
        });
        // A block may fail just because each decoder had a share of the budget. Such a batch is
        // tried again with one decoder that has the whole.
        bool needsMemory = false;
        for (const auto &decoder : m_decoders)
            needsMemory = needsMemory || decoder->hitMemoryLimit();
        if (needsMemory && !isCancelled(cancel)) {
            m_serial = true;
            // The memory the decoders hold is released first; otherwise the full limit would come
            // on top of it.
            for (const auto &decoder : m_decoders)
                decoder->releaseXz();
            m_decoders[0]->setXzMemoryLimit(kXzDecodeBudget);
            for (std::uint32_t k = 0; k < n && !isCancelled(cancel); ++k) {
                // Blocks already decoded keep their output; the failed ones alone are repeated.
                if (!m_ok[k])
                    decodeOne(*m_decoders[0], *batch, k, output);
            }
        }
    }
    // A cancel leaves blocks undecoded and their m_ok from an earlier batch, so the results must
    // not be looked at.
    if (isCancelled(cancel)) {
        m_reader->recycle(batch);
        *error = kCancelledText;
        return false;
    }

    std::size_t bytes = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (!m_ok[k] || !m_layout.acceptsDecoded(first + k, batch->spans[k], m_decoded[k])) {
            *error = corruptBlockText(first + k);
            // The first decoder made the last attempt when memory ran short, so its state tells
            // whether that was the cause.
            if (!m_ok[k] && m_decoders[0]->hitMemoryLimit())
                *error += ": needs more memory than allowed";
            m_reader->recycle(batch);
            return false;
        }
        bytes += batch->spans[k].outLength; // only a last block is short, so the batch is contiguous
    }
    // Moves on after the whole batch has been accepted, so a failed batch isn't counted as done.
    m_next = first + n;
    m_reader->recycle(batch);
    *length = bytes;
    return true;
}

bool DecodedImageSource::open(ByteSource &container, ContainerFormat format, std::string *error)
{
    if (!m_decoder.open(container, format, error))
        return false;
    m_size = std::int64_t(m_decoder.layout().outputBytes());
    return true;
}

// The decoder can't go back, so each read must start where the last one ended. What a read leaves
// of a batch waits in m_data and m_length for the next.
bool DecodedImageSource::readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error)
{
    if (offset != m_position || m_size < 0) {
        *error = "out-of-order read";
        return false;
    }
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (length > 0) {
        if (m_length == 0) {
            // Asked before decoding, so that reading too far gives this message.
            if (m_decoder.nextBlock() >= m_decoder.layout().blockCount()) {
                *error = "read past the end of the image";
                return false;
            }
            if (!m_decoder.next(&m_data, &m_length, error, m_cancel))
                return false;
        }
        // Limited by both sides: a 4 MiB batch serves four reads of 1 MiB, and a longer read
        // continues with the next batch.
        const std::size_t n = std::min(length, m_length);
        std::copy(m_data, m_data + n, out);
        out += n;
        m_data += n;
        m_length -= n;
        m_position += n;
        length -= n;
    }
    return true;
}

bool decodeContainer(ByteSource &source, ContainerFormat format, ByteSink &sink, int threads,
                     const ProgressFn &report, std::string *error, const CancelFlag *cancel)
{
    ContainerDecoder decoder(threads);
    if (!decoder.open(source, format, error))
        return false;
    // Batch n is written (and hashed, by a hashing sink) while n + 1 is decoded.
    WriteBehind writer(sink, kBatchesAhead, decoder.overlapped());
    const std::uint32_t count = decoder.layout().blockCount();
    ConversionProgress progress(count, report);
    progress.start();
    while (decoder.nextBlock() < count) {
        // Noted before next() moves the count on, so that progress can be reported for exactly the
        // blocks of this batch.
        const std::uint32_t first = decoder.nextBlock();
        std::vector<std::uint8_t> out = writer.take();
        if (!decoder.next(&out, error, cancel))
            return false;
        for (std::uint32_t k = first; k < decoder.nextBlock(); ++k)
            progress.beforeBlock(k);
        if (!writer.put(std::move(out), error))
            return false;
    }
    // Batches may still be waiting to be written here, so success depends on this call as well.
    if (!writer.finish(error))
        return false;
    progress.finish();
    return true;
}
