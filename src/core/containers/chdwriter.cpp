/*
 * Turns a disc image into a CHD in one forward pass. encodeChd checks the settings, writes a
 * provisional header and metadata entry, then moves batches of hunks through three stages: a
 * reader that also hashes the image, a thread pool that finds repeats and compresses the rest, and
 * a writer that appends the result. The map is filled as hunks get their file positions, so it
 * goes out after the last hunk, and the header is then written over with its final values. The
 * codec functions translate between names and the codec list these settings carry.
 */
#include "core/containers/chdwriter.h"

#include "core/containers/blockpool.h"
#include "core/containers/bytestreams.h"
#include "core/containers/chdcodecs.h"
#include "core/containers/chdformat.h"
#include "core/containers/chdmap.h"
#include "core/containers/pipeline.h"
#include "core/containers/sha1.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// Divided by the hunk size to give the hunks of a batch: 2048 hunks of 2048 bytes, or 4 hunks of 1
// MiB.
constexpr std::size_t kBatchBytes = 4u << 20;
constexpr std::uint32_t kHunksPerTask = 4;
// Batches read ahead of the one compressed (and written behind it).
constexpr int kBatchesAhead = 3;

// `hunks` has room for a full batch even when `count` is smaller, so go by `count` and not by the
// vector's size.
struct HunkBatch {
    std::uint64_t first = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> hunks;
};

// Finds an earlier hunk with the same bytes by the SHA-1 of each: an open
// addressing table of the first hunk of each content.
class HunkIndex
{
public:
    // The earlier hunk with `digest`, or `hunk` itself after noting it.
    std::uint32_t findOrAdd(const Sha1::Digest &digest, std::uint32_t hunk)
    {
        // Grows before the table would be more than half full, so a probe always meets an empty
        // slot and the loop ends. The first call finds no slots and makes 1024; the 513th content
        // makes 2048.
        if ((m_count + 1) * 2 > m_slots.size())
            grow();
        const std::size_t mask = m_slots.size() - 1;
        // Linear probing from the digest's own place, wrapping at the end. The mask works because
        // the table's size is a power of two.
        for (std::size_t at = key(digest) & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = m_slots[at];
            if (slot == kEmpty) {
                // The slot holds a position in m_digests and m_hunks, not a hunk number.
                m_slots[at] = std::uint32_t(m_digests.size());
                m_digests.push_back(digest);
                m_hunks.push_back(hunk);
                ++m_count;
                return hunk;
            }
            // The whole digest is compared, since different digests can share a slot or even a
            // key.
            if (m_digests[slot] == digest)
                return m_hunks[slot];
        }
    }

private:
    static constexpr std::uint32_t kEmpty = ~std::uint32_t(0);
    // The first eight bytes of the digest, which are already evenly spread. Host byte order
    // changes where an entry lands, not what is found.
    static std::uint64_t key(const Sha1::Digest &digest)
    {
        std::uint64_t k;
        std::memcpy(&k, digest.data(), sizeof k);
        return k;
    }
    void grow()
    {
        std::vector<std::uint32_t> old(std::max<std::size_t>(1024, m_slots.size() * 2), kEmpty);
        // After the swap `old` holds the previous slots and m_slots the larger, empty table.
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (std::uint32_t slot : old) {
            if (slot == kEmpty)
                continue;
            // The entries are all different, so placing them again needs no digest comparison,
            // just a free slot.
            std::size_t at = key(m_digests[slot]) & mask;
            while (m_slots[at] != kEmpty)
                at = (at + 1) & mask;
            m_slots[at] = slot;
        }
    }

    std::vector<std::uint32_t> m_slots;
    // Grows in step with m_hunks: the same index gives a content's digest and the first hunk that
    // had it.
    std::vector<Sha1::Digest> m_digests;
    std::vector<std::uint32_t> m_hunks;
    std::size_t m_count = 0;
};

struct CodecName {
    const char *name;
    std::uint32_t codec;
};
constexpr CodecName kCodecNames[] = {{"zlib", ChdCodec::kZlib},
                                     {"lzma", ChdCodec::kLzma},
                                     {"huff", ChdCodec::kHuff},
                                     {"flac", ChdCodec::kFlac},
                                     {"zstd", ChdCodec::kZstd}};

// The entry's own SHA-1 is kept with it because the header's overall SHA-1 is computed from the
// metadata too. `length` must agree with the size of `data`.
ChdMetadata dvdMetadata()
{
    ChdMetadata entry;
    entry.tag = ChdMetaTag::kDvd;
    entry.flags = kChdMetadataChecksumFlag;
    entry.length = 1;
    entry.data = {0};
    entry.sha1.bytes = Sha1::of(entry.data.data(), entry.data.size());
    return entry;
}
} // namespace

// The order counts: it becomes the order of the codec slots in the header, and a compressed hunk
// names its codec by slot.
std::vector<std::uint32_t> defaultChdCodecs()
{
    return {ChdCodec::kLzma, ChdCodec::kZlib, ChdCodec::kHuff, ChdCodec::kFlac};
}

// Clears `codecs` first; after a failure it may hold the names read before the bad one.
bool parseChdCodecs(const std::string &list, std::vector<std::uint32_t> *codecs, std::string *error)
{
    codecs->clear();
    std::size_t at = 0;
    // `<=` lets an empty name at the end be seen, so "" and "lzma," are refused as unknown codecs.
    while (at <= list.size()) {
        // Without a further comma the name runs to the end of the list. For "lzma,zlib" `end` is
        // 4, then 9, and `at` becomes 10, which ends the loop.
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, end - at);
        at = end + 1;
        const auto known = std::find_if(std::begin(kCodecNames), std::end(kCodecNames),
                                        [&name](const CodecName &c) { return name == c.name; });
        if (known == std::end(kCodecNames)) {
            *error = "unknown CHD codec '" + name + "' (zlib, lzma, huff, flac or zstd)";
            return false;
        }
        if (std::find(codecs->begin(), codecs->end(), known->codec) != codecs->end()) {
            *error = "CHD codec '" + name + "' given twice";
            return false;
        }
        codecs->push_back(known->codec);
    }
    if (codecs->size() > 4) {
        *error = "a CHD takes at most four codecs";
        return false;
    }
    return true;
}

std::string chdCodecsText(const std::vector<std::uint32_t> &codecs)
{
    std::string text;
    for (std::uint32_t codec : codecs)
        text += (text.empty() ? "" : ", ") + chdTagText(codec);
    return text;
}

// 4096 passes, 3000 is no whole number of sectors, and 0 fails the lower bound.
bool isChdHunkSize(std::uint32_t bytes)
{
    return bytes >= kChdDiscSectorBytes && bytes <= kChdLargestWrittenHunk &&
           bytes % kChdDiscSectorBytes == 0;
}

// On failure the sink may already hold part of a file, with a header that has neither map offset
// nor SHA-1s.
bool encodeChd(ByteSource &source, const ChdWriteSettings &settings, ByteSink &sink, std::string *error)
{
    const CancelFlag *cancel = settings.cancel;
    const std::uint32_t hunkBytes = settings.hunkBytes ? settings.hunkBytes : kChdDefaultHunkBytes;
    if (!isChdHunkSize(hunkBytes)) {
        *error = "unsupported CHD hunk size " + std::to_string(hunkBytes);
        return false;
    }
    const std::vector<std::uint32_t> codecs = settings.codecs.empty() ? defaultChdCodecs() : settings.codecs;
    const std::int64_t size = source.size();
    if (size < 0) {
        *error = "cannot determine the source size";
        return false;
    }
    // Must come before the hunk count, whose subtraction would wrap at zero.
    if (size == 0) {
        *error = "source is empty";
        return false;
    }
    const std::string tooLarge = imageSizeProblem(std::uint64_t(size));
    if (!tooLarge.empty()) {
        *error = tooLarge;
        return false;
    }
    // Rounds up: 5000 bytes in hunks of 2048 give 4999 / 2048 + 1 = 3.
    const std::uint64_t hunkCount = (std::uint64_t(size) - 1) / hunkBytes + 1;

    BlockPool pool(settings.threads);
    // One encoder for each worker, picked by worker number in the compressing pass, so no two
    // threads share one.
    std::vector<std::unique_ptr<ChdHunkEncoder>> encoders;
    for (int w = 0; w < pool.threadCount(); ++w) {
        encoders.push_back(std::make_unique<ChdHunkEncoder>());
        if (!encoders.back()->init(codecs, hunkBytes, error))
            return false;
    }

    ChdHeader header;
    header.version = kChdVersion;
    for (std::size_t k = 0; k < codecs.size(); ++k)
        header.codecs[k] = codecs[k];
    header.logicalBytes = std::uint64_t(size);
    header.hunkBytes = hunkBytes;
    header.unitBytes = kChdDiscSectorBytes;
    header.hunkCount = hunkCount;
    header.metaOffset = kChdHeaderBytes;

    // The header is written again last, once its SHA-1s and the map's place are
    // known; meanwhile its signature says what the file is becoming.
    const ChdMetadata dvd = dvdMetadata();
    // Header, metadata entry header and metadata in a single write. Bytes not set below stay zero,
    // among them the offset of a next entry: zero ends the list.
    std::vector<std::uint8_t> lead(kChdHeaderBytes + kChdMetadataHeaderBytes, 0);
    header.serialize(lead.data());
    writeBe(lead.data() + kChdHeaderBytes, dvd.tag, 4);
    lead[kChdHeaderBytes + 4] = dvd.flags;
    writeBe(lead.data() + kChdHeaderBytes + 5, dvd.length, 3);
    lead.insert(lead.end(), dvd.data.begin(), dvd.data.end());
    if (!sink.write(lead.data(), lead.size(), error))
        return false;
    // File offset for the next hunk's data. It is counted here rather than asked of the sink,
    // because writes may lag behind.
    std::uint64_t position = lead.size();

    const std::uint32_t perBatch = std::uint32_t(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(hunkCount, kBatchBytes / hunkBytes)));
    // Each hunk of a batch has its own place here and in the vectors below, indexed by its
    // position in the batch, so workers can fill them without locks.
    std::vector<std::uint8_t> packed(std::size_t(perBatch) * hunkBytes);
    std::vector<std::size_t> packedLength(perBatch);
    std::vector<int> slot(perBatch);
    std::vector<Sha1::Digest> digest(perBatch);
    std::vector<std::uint16_t> crc(perBatch);
    std::vector<char> unique(perBatch);
    ChdMap map(static_cast<std::size_t>(hunkCount));
    HunkIndex index;
    Sha1 dataSha1;
    std::uint32_t sourceCrc = libdeflate_crc32(0, nullptr, 0);

    // The next batch is read (and hashed) while this one is compressed, and the
    // one before written.
    const bool overlapped = pool.threadCount() > 1;
    // This count, dataSha1 and sourceCrc belong to the reading callback while batches are being
    // made; the code below uses the two sums after the last batch. They are declared before the
    // reader, so they outlive it on an early return.
    std::uint64_t toRead = 0;
    Prefetch<HunkBatch> reader(kBatchesAhead, overlapped, [&](HunkBatch &batch, std::string *failure) {
        using Made = Prefetch<HunkBatch>::Made;
        if (isCancelled(cancel)) {
            *failure = kCancelledText;
            return Made::Failed;
        }
        batch.first = toRead;
        batch.count = std::uint32_t(std::min<std::uint64_t>(perBatch, hunkCount - toRead));
        const std::uint64_t start = toRead * hunkBytes;
        // The image may end inside the last hunk: 5000 bytes in 3 hunks of 2048 read 5000 bytes
        // and leave 1144 to fill.
        const std::size_t bytes = std::size_t(
            std::min<std::uint64_t>(std::uint64_t(batch.count) * hunkBytes, std::uint64_t(size) - start));
        // A recycled buffer still holds an older batch, so the tail has to be zeroed explicitly
        // below.
        batch.hunks.resize(std::size_t(perBatch) * hunkBytes);
        if (!source.readAt(start, batch.hunks.data(), bytes, failure))
            return Made::Failed;
        // The last hunk is filled up with zeros, as readers restore it.
        std::fill(batch.hunks.begin() + std::ptrdiff_t(bytes),
                  batch.hunks.begin() + std::ptrdiff_t(batch.count) * hunkBytes, 0);
        // The image's SHA-1 and CRC-32 cover its real bytes without the zero fill, while the
        // digests and CRC-16s of hunks include it.
        dataSha1.update(batch.hunks.data(), bytes);
        if (settings.sourceCrc)
            sourceCrc = libdeflate_crc32(sourceCrc, batch.hunks.data(), bytes);
        toRead += batch.count;
        return toRead < hunkCount ? Made::More : Made::Last;
    });
    WriteBehind writer(sink, kBatchesAhead, overlapped);

    ConversionProgress progress(std::uint32_t(hunkCount), settings.progress);
    progress.start();
    for (std::uint64_t first = 0; first < hunkCount;) {
        if (isCancelled(cancel)) {
            *error = kCancelledText;
            return false;
        }
        // The reader made its batches in order, so this one starts at hunk `first`.
        HunkBatch *batch = reader.next(error);
        if (!batch)
            return false;
        const std::uint32_t n = batch->count;
        const int tasks = int((n + kHunksPerTask - 1) / kHunksPerTask);
        const auto hunkAt = [&](std::uint32_t k) { return batch->hunks.data() + std::size_t(k) * hunkBytes; };
        // First parallel pass: digest and CRC of each hunk. The digests must all be there before
        // repeats are looked up.
        pool.run(tasks, [&](int, int task) {
            const std::uint32_t end = std::min(n, std::uint32_t(task + 1) * kHunksPerTask);
            for (std::uint32_t k = std::uint32_t(task) * kHunksPerTask; k < end; ++k) {
                digest[k] = Sha1::of(hunkAt(k), hunkBytes);
                crc[k] = chdCrc16(hunkAt(k), hunkBytes);
            }
        });
        // In order: a hunk may only refer to one before it.
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t h = std::uint32_t(first + k);
            const std::uint32_t earlier = index.findOrAdd(digest[k], h);
            unique[k] = earlier == h;
            if (!unique[k]) {
                map[h].kind = ChdHunkKind::Self;
                // For a Self entry the offset is a hunk number, not a place in the file.
                map[h].offset = earlier;
            }
        }
        pool.run(tasks, [&](int worker, int task) {
            const std::uint32_t end = std::min(n, std::uint32_t(task + 1) * kHunksPerTask);
            for (std::uint32_t k = std::uint32_t(task) * kHunksPerTask; k < end; ++k) {
                // A cancel is seen within a few hunks.
                if (!unique[k] || isCancelled(cancel))
                    continue;
                slot[k] = encoders[std::size_t(worker)]->encode(
                    hunkAt(k), packed.data() + std::size_t(k) * hunkBytes, &packedLength[k]);
            }
        });
        // A cancelled pass skips hunks and leaves old values in `slot` and `packedLength`, so
        // nothing may be used from it.
        if (isCancelled(cancel)) {
            *error = kCancelledText;
            return false;
        }

        std::vector<std::uint8_t> out = writer.take();
        out.clear();
        out.reserve(std::size_t(n) * hunkBytes);
        // Positions are given out in hunk order on this thread, which keeps the file independent
        // of which worker finished first.
        for (std::uint32_t k = 0; k < n; ++k) {
            // Called for repeated hunks as well, so progress counts the whole image.
            progress.beforeBlock(std::uint32_t(first + k));
            if (!unique[k])
                continue;
            ChdMapEntry &e = map[std::size_t(first + k)];
            e.offset = position;
            e.crc = crc[k];
            const std::uint8_t *data = hunkAt(k);
            std::size_t length = hunkBytes;
            // A negative slot means no codec made the hunk smaller: its bytes then come from the
            // batch itself instead of `packed`.
            if (slot[k] < 0) {
                e.kind = ChdHunkKind::Stored;
                e.length = hunkBytes;
            } else {
                e.kind = ChdHunkKind(slot[k]);
                data = packed.data() + std::size_t(k) * hunkBytes;
                length = packedLength[k];
                e.length = std::uint32_t(length);
            }
            out.insert(out.end(), data, data + length);
            position += length;
        }
        // Stored hunks were copied out of the batch above, so its buffer can be reused from here
        // on.
        reader.recycle(batch);
        if (!writer.put(std::move(out), error))
            return false;
        first += n;
    }
    // The queued hunks must be in the sink before the map is written to it directly, or the map
    // would not land at `position`.
    if (!writer.finish(error))
        return false;

    // Set before the map is encoded, since encodeChdMap is given this header.
    header.mapOffset = position;
    const std::vector<std::uint8_t> mapBytes = encodeChdMap(map, header);
    if (!sink.write(mapBytes.data(), mapBytes.size(), error))
        return false;
    header.rawSha1.bytes = dataSha1.finish();
    // Combines the SHA-1 of the image with the metadata entry, so it needs the finished sum from
    // the line above.
    header.sha1 = chdOverallSha1(header.rawSha1, {dvd});
    std::uint8_t raw[kChdHeaderBytes];
    header.serialize(raw);
    if (!sink.writeAt(0, raw, sizeof raw, error))
        return false;
    // Handed over after the last write has succeeded; a failed run leaves the caller's value as it
    // was.
    if (settings.sourceCrc)
        *settings.sourceCrc = sourceCrc;
    progress.finish();
    return true;
}
