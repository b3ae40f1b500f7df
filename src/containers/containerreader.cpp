/*
 * Decodes a block-compressed disc image into a sink. ContainerLayout validates the header and the
 * index, and span() then tells where a block's stored bytes lie, how they are encoded and how much
 * output they give. decodeContainer() groups consecutive spans into batches, reads each batch in
 * one call, decodes its blocks on a pool, and checks and writes the results in order. After a
 * failure the batches already written remain in the sink, so the caller has to drop the output.
 */
#include "containers/containerreader.h"

#include "containers/blockpool.h"
#include "containers/bytestreams.h"

#include <algorithm>
#include <memory>

namespace
{
// Output bytes decoded per round of the pool: large enough to keep every core
// busy, small enough to keep the memory flat.
constexpr std::size_t kBatchOutputBytes = 4u << 20;
constexpr std::uint32_t kBlocksPerTask = 16;

std::string corruptBlock(std::uint32_t block)
{
    return "corrupt block " + std::to_string(block);
}
} // namespace

bool ContainerLayout::read(ByteSource &source, ContainerFormat expected, std::string *error)
{
    m_format = expected;
    const std::string notThis = std::string("not a ") + containerName(expected) + " file";
    const std::int64_t size = source.size();
    // Compared while still signed, so a negative size is refused too, before the cast below.
    if (size < std::int64_t(kHeaderBytes)) {
        *error = notThis;
        return false;
    }
    m_sourceSize = std::uint64_t(size);
    std::uint8_t raw[kHeaderBytes];
    if (!source.readAt(0, raw, kHeaderBytes, error))
        return false;
    m_header = ImageContainerHeader::parse(raw);
    if (!m_header.hasMagic(expected)) {
        const ContainerFormat other =
            expected == ContainerFormat::Cso ? ContainerFormat::SevenSo : ContainerFormat::Cso;
        *error =
            m_header.hasMagic(other) ? notThis + " (it is a " + containerName(other) + " file)" : notThis;
        return false;
    }
    // A zero block size would be a divisor in chooseBlockCount().
    if (m_header.blockSize == 0 || m_header.totalBytes == 0) {
        *error = "corrupt header";
        return false;
    }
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
    return chooseBlockCount(source, error);
}

std::uint64_t ContainerLayout::entryOffset(std::uint32_t entry) const
{
    // Widened to 64 bits before the shift, so large files do not overflow. A masked entry of 0x100
    // with a shift of 3 is offset 0x800.
    return std::uint64_t(m_index[entry] & kIndexOffsetMask) << m_header.alignShift;
}

// Finds the block count and loads the index, which has one entry more than there are blocks, the
// last one marking the end. An image of 5000 bytes in blocks of 2048 has a floor count of 2 and a
// ceiling count of 3.
bool ContainerLayout::chooseBlockCount(ByteSource &source, std::string *error)
{
    const std::uint64_t bs = m_header.blockSize;
    const std::uint64_t total = m_header.totalBytes;
    const std::uint64_t floorCount = total / bs;
    const std::uint64_t ceilCount = floorCount + (total % bs ? 1 : 0);
    // read() has made sure the file holds a header, so this cannot wrap. The limit also keeps a
    // header's claimed size from allocating an index larger than the file.
    const std::uint64_t maxEntries = (m_sourceSize - kHeaderBytes) / 4;

    auto loadIndex = [&](std::uint64_t count) {
        if (count + 1 > maxEntries)
            return false;
        m_index.assign(std::size_t(count + 1), 0);
        std::vector<std::uint8_t> bytes(m_index.size() * 4);
        // A failed read is not reported by itself; the caller tries the other layout or answers
        // "corrupt index".
        std::string ignored;
        if (!source.readAt(kHeaderBytes, bytes.data(), bytes.size(), &ignored))
            return false;
        for (std::size_t k = 0; k < m_index.size(); ++k)
            m_index[k] = readLe32(bytes.data() + 4 * k);
        m_blockCount = std::uint32_t(count);
        return true;
    };
    auto indexIsSound = [&] {
        const std::uint64_t indexEnd = kHeaderBytes + 4ull * m_index.size();
        // Block data cannot begin inside the header or the index.
        if (entryOffset(0) < indexEnd)
            return false;
        for (std::uint32_t k = 0; k < m_blockCount; ++k) {
            // Offsets must not decrease, because span() subtracts neighbours as unsigned numbers.
            if ((m_index[k] & kIndexOffsetMask) > (m_index[k + 1] & kIndexOffsetMask))
                return false;
        }
        return true;
    };

    // A CSO whose tail is stored has one more entry than the older layout, which
    // dropped the tail; the index itself tells which layout the file has.
    const bool csoTail = m_format == ContainerFormat::Cso && ceilCount != floorCount;
    // The layout with a stored tail is tried first. If the extra entry does not fit a sound index,
    // the shorter layout is loaded and the output ends at the last whole block.
    if (ceilCount <= kIndexOffsetMask && loadIndex(ceilCount) && (!csoTail || indexIsSound())) {
        m_outputBytes = total;
    } else if (csoTail && loadIndex(floorCount)) {
        m_outputBytes = floorCount * bs;
    } else {
        *error = "corrupt index";
        return false;
    }
    // Covers the cases the condition above let through unchecked: the shorter layout, and files
    // without a CSO tail.
    if (!indexIsSound()) {
        *error = "corrupt index";
        return false;
    }
    return true;
}

bool ContainerLayout::span(std::uint32_t block, BlockSpan *span, std::string *error) const
{
    const std::uint32_t bs = m_header.blockSize;
    const std::uint32_t entry = m_index[block];
    const std::uint64_t offset = entryOffset(block);
    const std::uint64_t next = entryOffset(block + 1);
    const std::uint64_t indexed = next - offset; // entries never go backwards
    // The output still to come from this block on. For 5000 bytes in blocks of 2048, block 2 has
    // 5000 - 4096 = 904 left, so its outLength is 904.
    const std::uint64_t restored = m_outputBytes - std::uint64_t(block) * bs;
    span->offset = offset;
    span->outLength = std::uint32_t(std::min<std::uint64_t>(restored, bs));

    bool raw;
    if (m_format == ContainerFormat::SevenSo) {
        raw = entry & kIndexRawFlag;
        span->kind = raw ? BlockKind::Raw : BlockKind::Xz;
    } else if (m_csoV2) {
        // With bit 31 taken by LZ4, raw blocks are told by their size: an unflagged block whose
        // index distance reaches a whole block was not compressed.
        raw = !(entry & kIndexRawFlag) && indexed >= bs;
        span->kind = entry & kIndexRawFlag ? BlockKind::Lz4 : raw ? BlockKind::Raw : BlockKind::Deflate;
    } else {
        raw = entry & kIndexRawFlag;
        span->kind = raw ? BlockKind::Raw : BlockKind::Deflate;
    }

    if (raw) {
        // A raw block is a whole block, or shorter when the file ends there.
        const std::uint64_t left = offset < m_sourceSize ? m_sourceSize - offset : 0;
        span->storedLength = std::min<std::uint64_t>(bs, left);
        // Blocks follow each other: a raw block other than the last must end
        // before the next begins (else a small file could claim a huge image).
        const bool overlapsNext = block + 1 < m_blockCount && next < offset + span->storedLength;
        if (span->storedLength < span->outLength || overlapsNext) {
            *error = corruptBlock(block);
            return false;
        }
        return true;
    }
    // Alignment can put filler between blocks, up to 7 bytes for a shift of 3. The index distance
    // includes it, so the limit of two blocks is raised by that much.
    const std::uint64_t padding = (1ull << m_header.alignShift) - 1;
    if (indexed == 0 || indexed > 2ull * bs + padding || next > m_sourceSize) {
        *error = corruptBlock(block);
        return false;
    }
    span->storedLength = indexed;
    return true;
}

bool ContainerLayout::acceptsDecoded(std::uint32_t block, const BlockSpan &span, std::size_t decoded) const
{
    // The exact length is accepted for each kind. A raw block may also be longer than the output
    // needs, since span() stores a whole block where the file has one.
    if (decoded == span.outLength)
        return true;
    if (span.kind == BlockKind::Raw)
        return decoded >= span.outLength;
    // A last block may have been padded to a whole block before compression.
    return block + 1 == m_blockCount && decoded == m_header.blockSize;
}

bool decodeContainer(ByteSource &source, ContainerFormat format, ByteSink &sink, int threads,
                     const ProgressFn &report, std::string *error)
{
    ContainerLayout layout;
    if (!layout.read(source, format, error))
        return false;
    const std::uint32_t bs = layout.header().blockSize;
    const std::uint32_t count = layout.blockCount();
    // As many blocks as fit the batch size, for example 2048 blocks of 2048 bytes in 4 MiB. The
    // minimum of 1 covers blocks larger than a batch.
    const std::uint32_t perBatch =
        std::max<std::uint32_t>(1, std::min(count, std::uint32_t(kBatchOutputBytes / bs)));
    // Bounds the bytes read per batch, because index offsets may lie far apart even when few
    // blocks are involved.
    const std::uint64_t regionLimit = std::uint64_t(perBatch) * bs * 2 + (1ull << layout.header().alignShift);

    BlockPool pool(threads);
    std::vector<std::unique_ptr<BlockDecoder>> decoders;
    // One decoder per worker, so no two threads share a decoder's state.
    for (int w = 0; w < pool.threadCount(); ++w)
        decoders.push_back(std::make_unique<BlockDecoder>());

    std::vector<BlockSpan> spans;
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> output(std::size_t(perBatch) * bs);
    std::vector<std::size_t> decoded(perBatch);
    // Not vector<bool>: that packs its elements into shared words, and workers setting
    // neighbouring results would race.
    std::vector<char> ok(perBatch);

    ConversionProgress progress(count, report);
    progress.start();
    for (std::uint32_t first = 0; first < count;) {
        spans.clear();
        std::uint64_t regionStart = 0, regionEnd = 0;
        for (std::uint32_t b = first; b < count && spans.size() < perBatch; ++b) {
            BlockSpan s;
            if (!layout.span(b, &s, error))
                return false;
            if (spans.empty())
                regionStart = regionEnd = s.offset;
            // The maximum keeps the region covering the longest block met so far. The first block
            // is taken whatever its size, so each round makes progress.
            const std::uint64_t end = std::max(regionEnd, s.offset + s.storedLength);
            if (!spans.empty() && end - regionStart > regionLimit)
                break;
            regionEnd = end;
            spans.push_back(s);
        }
        stored.resize(std::size_t(regionEnd - regionStart));
        if (!source.readAt(regionStart, stored.data(), stored.size(), error))
            return false;

        const std::uint32_t n = std::uint32_t(spans.size());
        // Rounded up, so 33 blocks make 3 tasks, the last with a single block.
        const int tasks = int((n + kBlocksPerTask - 1) / kBlocksPerTask);
        pool.run(tasks, [&](int worker, int task) {
            const std::uint32_t end = std::min(n, std::uint32_t(task + 1) * kBlocksPerTask);
            // Block k writes only its own slot of the output and its own result entries, so the
            // workers need no lock. Spans and stored bytes are just read here.
            for (std::uint32_t k = std::uint32_t(task) * kBlocksPerTask; k < end; ++k) {
                const BlockSpan &s = spans[k];
                ok[k] = decoders[std::size_t(worker)]->decode(
                    s.kind, stored.data() + (s.offset - regionStart), std::size_t(s.storedLength),
                    output.data() + std::size_t(k) * bs, bs, &decoded[k]);
            }
        });

        std::size_t bytes = 0;
        // Results are checked after the pool has run and in block order, so the error names the
        // first bad block of the batch, whichever worker finished first. Nothing of a batch is
        // written before all its blocks have passed.
        for (std::uint32_t k = 0; k < n; ++k) {
            progress.beforeBlock(first + k);
            if (!ok[k] || !layout.acceptsDecoded(first + k, spans[k], decoded[k])) {
                *error = corruptBlock(first + k);
                return false;
            }
            bytes += spans[k].outLength; // only a last block is short, so the batch is contiguous
        }
        if (!sink.write(output.data(), bytes, error))
            return false;
        // Advances by the blocks really taken, which are fewer than perBatch when the region limit
        // ended the batch early.
        first += n;
    }
    progress.finish();
    return true;
}
