/*
 * Compresses a plain image into a CSO, ZSO or 7SO container, one batch of blocks at a time. A
 * prefetch callback reads a batch, pool workers compress its blocks into fixed slots, and the
 * calling thread lays the results out in block order, fills the index and hands the bytes to a
 * writer running behind it. The index sits before the data but is known only at the end, so zeros
 * hold its place until the writer has finished. The sink must therefore accept a write at an
 * earlier offset.
 */
#include "core/containers/containerwriter.h"

#include "core/containers/blockcodecs.h"
#include "core/containers/blockpool.h"
#include "core/containers/bytestreams.h"
#include "core/containers/pipeline.h"

#include <algorithm>
#include <memory>
#include <vector>
#include <zlib.h>

namespace
{
constexpr std::size_t kBatchInputBytes = 4u << 20;
constexpr std::uint32_t kBlocksPerTask = 4;
// Batches read ahead of the one compressed (and written behind it).
constexpr int kBatchesAhead = 3;

struct SourceBatch {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::size_t bytes = 0; // read from the source; the rest of the last batch is padding
    // Sized for a full batch even when fewer bytes are read, which leaves room to pad the tail to
    // a whole block.
    std::vector<std::uint8_t> data;
};

// The codec state of one thread.
class BlockEncoder
{
public:
    // Sets up just the codec that `format` needs and remembers the choice, so encode() must follow
    // a successful init(). Whatever is neither CSO nor ZSO goes to xz; encodeImage turns Chd away
    // before it gets here.
    bool init(ContainerFormat format, std::uint32_t level, std::uint32_t blockSize, std::string *error)
    {
        m_format = format;
        if (format == ContainerFormat::Cso)
            return m_deflate.init(int(level), error);
        if (format == ContainerFormat::Zso)
            return m_lz4.init(level, error);
        return m_xz.init(level, blockSize, error);
    }
    bool encode(const std::uint8_t *in, std::size_t length, std::uint8_t *out, std::size_t capacity,
                std::size_t *outLength, std::string *error)
    {
        if (m_format == ContainerFormat::Cso)
            return m_deflate.encode(in, length, out, capacity, outLength, error);
        if (m_format == ContainerFormat::Zso)
            return m_lz4.encode(in, length, out, capacity, outLength, error);
        return m_xz.encode(in, length, out, capacity, outLength, error);
    }

private:
    ContainerFormat m_format = ContainerFormat::Cso;
    DeflateBlockEncoder m_deflate;
    Lz4BlockEncoder m_lz4;
    XzBlockEncoder m_xz;
};

// Worst-case room for one encoded block, used as the slot size in the batch's output buffer. Chd
// would get the xz figure, but encodeImage rejects that format first.
std::size_t outputCapacity(ContainerFormat format, std::uint32_t blockSize)
{
    switch (format) {
    case ContainerFormat::Cso:
        return deflateOutputCapacity(blockSize);
    case ContainerFormat::Zso:
        return lz4OutputCapacity(blockSize);
    case ContainerFormat::SevenSo:
    case ContainerFormat::Chd:
        break;
    }
    return xzOutputCapacity(blockSize);
}
} // namespace

// blockSize stays 0, which the other overload replaces with the format's own, and sourceCrc stays
// null, so no CRC is taken.
bool encodeImage(ByteSource &source, ContainerFormat format, std::uint32_t level, ByteSink &sink, int threads,
                 const ProgressFn &report, std::string *error, const CancelFlag *cancel)
{
    EncodeSettings settings;
    settings.format = format;
    settings.level = level;
    settings.threads = threads;
    settings.progress = report;
    settings.cancel = cancel;
    return encodeImage(source, settings, sink, error);
}

// `error` must not be null, as failures write to it unchecked. A failure after the header is
// written leaves a partial container with a zeroed index in the sink, and `sourceCrc` is set only
// on success.
bool encodeImage(ByteSource &source, const EncodeSettings &settings, ByteSink &sink, std::string *error)
{
    const ContainerFormat format = settings.format;
    const CancelFlag *cancel = settings.cancel;
    if (!isBlockContainer(format)) {
        *error = "not a block container";
        return false;
    }
    const std::uint32_t bs = settings.blockSize ? settings.blockSize : containerBlockSize(format);
    const bool blockSizeTaken =
        format == ContainerFormat::Cso ? isCsoBlockSize(bs) : bs == containerBlockSize(format);
    if (!blockSizeTaken) {
        *error = "unsupported block size " + std::to_string(bs);
        return false;
    }
    const std::int64_t size = source.size();
    if (size < 0) {
        *error = "cannot determine the source size";
        return false;
    }
    if (size == 0) {
        *error = "source is empty";
        return false;
    }
    const std::string tooLarge = imageSizeProblem(std::uint64_t(size));
    if (!tooLarge.empty()) {
        *error = tooLarge;
        return false;
    }
    ImageContainerHeader header;
    std::uint32_t count = 0;
    if (!planContainer(format, std::uint64_t(size), bs, &header, &count, error))
        return false;

    BlockPool pool(settings.threads);
    // One encoder per worker, because codec state is reused from block to block; the worker number
    // given by the pool selects it.
    std::vector<std::unique_ptr<BlockEncoder>> encoders;
    for (int w = 0; w < pool.threadCount(); ++w) {
        encoders.push_back(std::make_unique<BlockEncoder>());
        if (!encoders.back()->init(format, settings.level, bs, error))
            return false;
    }

    const std::uint64_t unit = 1ull << header.alignShift;
    // One entry more than there are blocks: the last marks where the final block ends.
    std::vector<std::uint32_t> index(std::size_t(count) + 1, 0);
    std::vector<std::uint8_t> indexBytes(index.size() * 4, 0);
    std::uint8_t rawHeader[kHeaderBytes];
    header.serialize(rawHeader);
    if (!sink.write(rawHeader, kHeaderBytes, error) ||
        !sink.write(indexBytes.data(), indexBytes.size(), error))
        return false;
    std::uint64_t position = kHeaderBytes + indexBytes.size();

    // With 2048-byte blocks a batch holds 4194304 / 2048 = 2048 of them, or `count` if the image
    // has fewer.
    const std::uint32_t perBatch =
        std::max<std::uint32_t>(1, std::min(count, std::uint32_t(kBatchInputBytes / bs)));
    const std::size_t capacity = outputCapacity(format, bs);
    // Each block owns a slot of `capacity` bytes, so workers never write to the same place and the
    // order in which they finish does not matter.
    std::vector<std::uint8_t> encoded(std::size_t(perBatch) * capacity);
    std::vector<std::size_t> encodedLength(perBatch);
    // Not vector<bool>: its elements share bytes, so workers setting neighbouring flags would
    // race.
    std::vector<char> ok(perBatch);
    std::vector<std::string> failures(pool.threadCount());
    uLong crc = crc32_z(0, nullptr, 0);

    // The next batch is read (and its CRC taken) while this one is compressed,
    // and the one before written.
    const bool overlapped = pool.threadCount() > 1;
    // Belongs to the reading callback alone; the main loop counts with `first` instead.
    std::uint32_t toRead = 0;
    Prefetch<SourceBatch> reader(kBatchesAhead, overlapped, [&](SourceBatch &batch, std::string *failure) {
        using Made = Prefetch<SourceBatch>::Made;
        if (isCancelled(cancel)) {
            *failure = kCancelledText;
            return Made::Failed;
        }
        batch.first = toRead;
        batch.count = std::min(perBatch, count - toRead);
        const std::uint64_t start = std::uint64_t(toRead) * bs;
        // The last batch stops at the end of the image: 5000 bytes in 2048-byte blocks make 3
        // blocks, but 5000 bytes are read, not 6144.
        batch.bytes = std::size_t(
            std::min<std::uint64_t>(std::uint64_t(batch.count) * bs, std::uint64_t(size) - start));
        batch.data.resize(std::size_t(perBatch) * bs);
        if (!source.readAt(start, batch.data.data(), batch.bytes, failure))
            return Made::Failed;
        // Taken before the tail is padded and over `bytes` only, so the CRC covers the image and
        // not the zeros.
        if (settings.sourceCrc)
            crc = crc32_z(crc, batch.data.data(), batch.bytes);
        toRead += batch.count;
        return toRead < count ? Made::More : Made::Last;
    });
    WriteBehind writer(sink, kBatchesAhead, overlapped);

    ConversionProgress progress(count, settings.progress);
    progress.start();
    for (std::uint32_t first = 0; first < count;) {
        if (isCancelled(cancel)) {
            *error = kCancelledText;
            return false;
        }
        SourceBatch *batch = reader.next(error);
        if (!batch)
            return false;
        const std::uint32_t n = batch->count;
        const std::size_t bytes = batch->bytes;
        std::vector<std::uint8_t> &input = batch->data;
        // A CSO or ZSO tail is compressed as a whole block padded with zeros (the
        // readers on a PSP take whole blocks only); a 7SO tail is a shorter block.
        std::size_t lastLength = bytes - std::size_t(n - 1) * bs;
        // For those 5000 bytes the tail is 5000 - 2 * 2048 = 904 bytes long, and bytes 5000 to
        // 6143 are cleared. The fill is needed because a reused buffer can still hold an earlier
        // batch's data there.
        if (format != ContainerFormat::SevenSo && lastLength < bs) {
            std::fill(input.begin() + std::ptrdiff_t(bytes),
                      input.begin() + std::ptrdiff_t(std::size_t(n) * bs), 0);
            lastLength = bs;
        }

        // Rounded up so that a partial group gets a task: 10 blocks give 3 tasks, covering blocks
        // 0-3, 4-7 and 8-9.
        const int tasks = int((n + kBlocksPerTask - 1) / kBlocksPerTask);
        pool.run(tasks, [&](int worker, int task) {
            const std::uint32_t end = std::min(n, std::uint32_t(task + 1) * kBlocksPerTask);
            for (std::uint32_t k = std::uint32_t(task) * kBlocksPerTask; k < end; ++k) {
                // A cancel is seen within a few blocks, even at the slowest preset.
                if (isCancelled(cancel))
                    return;
                const std::size_t length = k + 1 == n ? lastLength : bs;
                ok[k] = encoders[std::size_t(worker)]->encode(
                    input.data() + std::size_t(k) * bs, length, encoded.data() + std::size_t(k) * capacity,
                    capacity, &encodedLength[k], &failures[std::size_t(worker)]);
            }
        });

        // Must come before the results are used: workers that stopped early leave `ok` and
        // `encodedLength` as an earlier batch set them.
        if (isCancelled(cancel)) {
            *error = kCancelledText;
            return false;
        }
        std::vector<std::uint8_t> out = writer.take();
        out.clear();
        out.reserve(input.size() + 4096);
        for (std::uint32_t k = 0; k < n; ++k) {
            // Called here rather than in the workers, so progress is reported from one thread and
            // in block order.
            progress.beforeBlock(first + k);
            if (!ok[k]) {
                *error = "cannot compress block " + std::to_string(first + k);
                // The codec's own words, when a worker left some.
                for (const std::string &failure : failures) {
                    if (!failure.empty()) {
                        *error += ": " + failure;
                        break;
                    }
                }
                return false;
            }
            const std::size_t length = k + 1 == n ? lastLength : bs;
            const std::uint8_t *data = encoded.data() + std::size_t(k) * capacity;
            std::size_t stored = encodedLength[k];
            // Blocks start on the alignment unit; the index counts in units.
            const std::uint64_t aligned = (position + unit - 1) / unit * unit;
            // With a unit of 8, position 1005 gets 3 zero bytes, the block starts at 1008 and its
            // entry is 126.
            out.insert(out.end(), std::size_t(aligned - position), 0);
            position = aligned;
            std::uint32_t entry = std::uint32_t(position >> header.alignShift);
            // A block that does not shrink is kept as it is.
            if (stored >= bs) {
                // The test is against the full block size, not `length`: a 100-byte 7SO tail whose
                // stream takes 130 bytes stays compressed. A raw block is copied from the padded
                // input, so a raw CSO or ZSO tail fills a whole block.
                data = input.data() + std::size_t(k) * bs;
                stored = length;
                entry |= kIndexRawFlag;
            }
            index[first + k] = entry;
            out.insert(out.end(), data, data + stored);
            position += stored;
            if ((position >> header.alignShift) > kIndexOffsetMask) { // planContainer rules it out
                *error = "image too large for the index";
                return false;
            }
        }
        // The closing entry also counts in units, so the data must end on one or the shift would
        // drop the low bits of its end.
        if (first + n == count) {
            const std::uint64_t end = (position + unit - 1) / unit * unit;
            out.insert(out.end(), std::size_t(end - position), 0);
            position = end;
        }
        // Only now may the batch be reused, since raw blocks were copied out of `input` above.
        reader.recycle(batch);
        if (!writer.put(std::move(out), error))
            return false;
        first += n;
    }
    // All data has to be through the writer before the sink is used directly again.
    if (!writer.finish(error))
        return false;
    index[count] = std::uint32_t(position >> header.alignShift);
    for (std::size_t k = 0; k < index.size(); ++k)
        writeLe32(indexBytes.data() + 4 * k, index[k]);
    // Replaces the zeros written right behind the header at the start.
    if (!sink.writeAt(kHeaderBytes, indexBytes.data(), indexBytes.size(), error))
        return false;
    if (settings.sourceCrc)
        *settings.sourceCrc = std::uint32_t(crc);
    progress.finish();
    return true;
}
