/*
 * Turns the stored map of a CHD into one entry per hunk, writes such a map back, and checks
 * decoded entries against the file. A compressed map is taken in two passes over one bit stream:
 * first the Huffman-coded kind of every hunk, then the fields each kind calls for, while a running
 * offset gives the place of hunks that store data. Decoder and encoder feed the same records to a
 * CRC kept in the map's header, so they must step alike. Decoding does not hold entries against
 * the file, so checkChdMap has to follow before they are used.
 */
#include "core/containers/chdmap.h"

#include "core/containers/chdhuffman.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
// The kinds as the compressed map codes them; 7 and up are only in the map.
enum MapCode : std::uint8_t {
    // Codes 0 to 6 have the same numbers as the first seven ChdHunkKind values, and the code casts
    // between the two, so neither list can be reordered alone.
    kCodec0 = 0,
    kCodec3 = 3,
    kStored = 4,
    kSelf = 5,
    kParent = 6,
    kRunSmall = 7,    // the previous kind 3 + n more times (n in 4 bits)
    kRunLarge = 8,    // 19 + n more times (n in 8 bits, two codes)
    kSelfSame = 9,    // the same hunk as the previous self reference
    kSelfNext = 10,   // the hunk after it
    kParentHere = 11, // the parent's units at this hunk's own place
    kParentSame = 12,
    kParentNext = 13,
};
// Sixteen symbols are enough for the four-bit digits of run counts, which go through the same
// tree; 14 and 15 are therefore valid as digits but refused as kinds.
constexpr int kMapCodes = 16;
constexpr int kMapCodeBits = 8;
constexpr int kRunSmallMax = 3 + 15;
constexpr int kRunLargeMax = 3 + 16 + 255;
constexpr std::size_t kRecordBytes = 12;
constexpr std::size_t kPrefaultBytes = 1u << 20;

// Counts how often the value can be halved before it is 0: 5 takes 3 bits and 0 takes none, so a
// field whose values are all 0 costs nothing in the stream.
int bitsFor(std::uint64_t value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

std::string corruptMap(const char *why)
{
    return std::string("corrupt CHD map (") + why + ")";
}

// The map's CRC covers each entry as 12 bytes: kind, length (24 bits), offset
// (48 bits) and CRC, in the base kinds.
class RecordCrc
{
public:
    // Puts one record in the buffer. Up to 512 records are summed together, and since the buffer
    // is a whole number of records it is full exactly at a record's end.
    void add(std::uint8_t kind, std::uint32_t length, std::uint64_t offset, std::uint16_t crc)
    {
        std::uint8_t *r = m_buffer + m_used;
        r[0] = kind;
        writeBe(r + 1, length, 3);
        writeBe(r + 4, offset, 6);
        writeBe(r + 10, crc, 2);
        m_used += kRecordBytes;
        if (m_used == sizeof m_buffer)
            drain();
    }
    std::uint16_t finish()
    {
        drain();
        return m_crc;
    }

private:
    void drain()
    {
        m_crc = chdCrc16(m_buffer, m_used, m_crc);
        m_used = 0;
    }
    std::uint8_t m_buffer[kRecordBytes * 512];
    std::size_t m_used = 0;
    std::uint16_t m_crc = 0xffff;
};
} // namespace

void *chdMapAllocate(std::size_t bytes)
{
    if (bytes < kPrefaultBytes)
        return ::operator new(bytes);
    void *p =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    // Out of memory ends the program, as it would through std::allocator.
    if (p == MAP_FAILED)
        std::abort();
    return p;
}

// `bytes` has to be the size given to chdMapAllocate: it picks the way to free the block and is
// the length munmap needs. ChdMapAllocator meets this because a vector hands back the count it
// allocated.
void chdMapFree(void *p, std::size_t bytes)
{
    if (bytes < kPrefaultBytes)
        ::operator delete(p);
    else
        ::munmap(p, bytes);
}

// On failure this returns false with a text in `error`, and `map` may hold the entries decoded up
// to then.
bool decodeChdMap(const std::uint8_t *data, std::size_t length, const ChdHeader &header, ChdMap *map,
                  std::string *error)
{
    if (length < kChdMapHeaderBytes) {
        *error = corruptMap("past the end of the file");
        return false;
    }
    const std::uint64_t mapBytes = readBe(data, 4);
    const std::uint64_t firstOffset = readBe(data + 4, 6);
    const std::uint16_t expectedCrc = std::uint16_t(readBe(data + 10, 2));
    const int lengthBits = data[12], selfBits = data[13], parentBits = data[14];
    if (mapBytes > length - kChdMapHeaderBytes) {
        *error = corruptMap("past the end of the file");
        return false;
    }
    // Lengths go into a 24-bit field of ChdMapEntry, and ChdBitReader hands out at most 32 bits at
    // a time, so wider fields cannot be taken.
    if (lengthBits > 24 || selfBits > 32 || parentBits > 32) {
        *error = corruptMap("field sizes");
        return false;
    }
    ChdBitReader bits(data + kChdMapHeaderBytes, std::size_t(mapBytes));
    ChdHuffmanDecoder codes(kMapCodes, kMapCodeBits);
    if (!codes.importTreeRle(bits)) {
        *error = corruptMap("code tree");
        return false;
    }
    const std::uint64_t count = header.hunkCount;
    // Each entry is written once (filling the map first costs as much as decoding it).
    std::vector<std::uint8_t, ChdMapAllocator<std::uint8_t>> kinds;
    kinds.reserve(static_cast<std::size_t>(count));
    std::uint8_t last = kCodec0;
    std::uint32_t repeat = 0;
    // `repeat` counts the hunks still to get `last` without reading the stream. A run that goes on
    // past the last hunk is simply cut off there.
    for (std::uint64_t h = 0; h < count; ++h) {
        if (repeat > 0) {
            kinds.push_back(last);
            --repeat;
            continue;
        }
        const std::uint32_t code = codes.decode(bits);
        if (code == kRunSmall) {
            // The run code stands for this hunk too, so the count left is one less: digit 5 means
            // 3 + 5 = 8 hunks, this one and 7 more.
            repeat = 2 + codes.decode(bits);
            kinds.push_back(last);
        } else if (code == kRunLarge) {
            repeat = 2 + 16 + (codes.decode(bits) << 4);
            repeat += codes.decode(bits);
            kinds.push_back(last);
        } else {
            // Short forms are remembered as they are, so a run of kSelfNext moves the reference on
            // by one hunk each time in the second pass.
            last = std::uint8_t(code);
            kinds.push_back(last);
        }
        if (bits.overran()) {
            *error = corruptMap("past its end");
            return false;
        }
    }

    map->clear();
    map->reserve(static_cast<std::size_t>(count));
    RecordCrc crc;
    std::uint64_t next = firstOffset;
    std::uint64_t lastSelf = 0, lastParent = 0;
    const std::uint64_t unitsPerHunk = header.hunkBytes / header.unitBytes;
    for (std::uint64_t h = 0; h < count; ++h) {
        ChdMapEntry e;
        std::uint8_t base = kinds[std::size_t(h)];
        switch (base) {
        case kStored:
            e.kind = ChdHunkKind::Stored;
            e.offset = next;
            e.length = header.hunkBytes;
            e.crc = std::uint16_t(bits.read(16));
            next += header.hunkBytes;
            break;
        case kSelf:
            e.kind = ChdHunkKind::Self;
            e.offset = lastSelf = bits.read(selfBits);
            break;
        case kParent:
            e.kind = ChdHunkKind::Parent;
            e.offset = lastParent = bits.read(parentBits);
            break;
        case kSelfNext:
            // The step is taken before use: after a reference to hunk 40 this one names 41. `base`
            // then becomes the plain kind, since the CRC is made over plain kinds.
            ++lastSelf;
            [[fallthrough]];
        case kSelfSame:
            base = kSelf;
            e.kind = ChdHunkKind::Self;
            e.offset = lastSelf;
            break;
        case kParentHere:
            base = kParent;
            e.kind = ChdHunkKind::Parent;
            // Turns a hunk number into units: hunk 3 with 4096-byte hunks and 2048-byte units
            // begins at unit 6. It is also what a later kParentSame or kParentNext starts from.
            e.offset = lastParent = h * header.hunkBytes / header.unitBytes;
            break;
        case kParentNext:
            lastParent += unitsPerHunk;
            [[fallthrough]];
        case kParentSame:
            base = kParent;
            e.kind = ChdHunkKind::Parent;
            e.offset = lastParent;
            break;
        default:
            if (base > kCodec3) {
                *error = corruptMap("unknown hunk kind");
                return false;
            }
            e.kind = ChdHunkKind(base);
            e.offset = next;
            e.length = bits.read(lengthBits);
            e.crc = std::uint16_t(bits.read(16));
            next += e.length;
            break;
        }
        // Offsets have 48 bits in both the entry and the CRC record. Checking after each entry
        // means the offset of the next one is known to fit before it is stored.
        if (next >> 48) {
            *error = corruptMap("past the end of the file");
            return false;
        }
        // The stored entries keep their length; references have none in the record.
        const bool stored = base <= kStored;
        crc.add(base, stored ? e.length : 0, e.offset, stored ? e.crc : 0);
        map->push_back(e);
    }
    if (bits.overran()) {
        *error = corruptMap("past its end");
        return false;
    }
    if (crc.finish() != expectedCrc) {
        *error = corruptMap("its CRC does not match");
        return false;
    }
    return true;
}

// A block number counts in whole hunks from the start of the file: block 5 with 4096-byte hunks
// lies at byte 20480. Number 0 cannot be data, as the file's start holds the header, and marks a
// hunk that is not stored.
bool decodeChdRawMap(const std::uint8_t *data, std::size_t length, const ChdHeader &header, ChdMap *map,
                     std::string *error)
{
    if (length / 4 < header.hunkCount) {
        *error = corruptMap("past the end of the file");
        return false;
    }
    map->assign(std::size_t(header.hunkCount), ChdMapEntry());
    for (std::size_t h = 0; h < map->size(); ++h) {
        ChdMapEntry &e = (*map)[h];
        const std::uint64_t block = readBe(data + 4 * h, 4);
        if (block == 0) {
            // Not stored: the parent's hunk, or zeros.
            e.kind = header.hasParent() ? ChdHunkKind::Parent : ChdHunkKind::Zero;
            e.offset = header.hasParent() ? h * header.hunkBytes / header.unitBytes : 0;
        } else {
            if ((block * header.hunkBytes) >> 48) {
                *error = corruptMap("past the end of the file");
                return false;
            }
            e.kind = ChdHunkKind::StoredNoCrc;
            e.offset = block * header.hunkBytes;
            e.length = header.hunkBytes;
        }
    }
    return true;
}

// Goes over the map to choose kinds and field widths, codes the kinds, then writes the fields in
// hunk order as decodeChdMap reads them. Parent references go out in full; their short forms are
// not used.
std::vector<std::uint8_t> encodeChdMap(const ChdMap &map, const ChdHeader &header)
{
    // The kinds with self references in their short forms, then run-length coded.
    std::vector<std::uint8_t> kinds(map.size());
    std::uint64_t lastSelf = 0, firstOffset = 0, longest = 0, farthestSelf = 0, farthestParent = 0;
    bool haveFirst = false;
    for (std::size_t h = 0; h < map.size(); ++h) {
        const ChdMapEntry &e = map[h];
        if (e.kind == ChdHunkKind::Self) {
            // `lastSelf` starts at 0 and moves as in the decoder, so a first reference to hunk 0
            // is already kSelfSame. References to 7, 8, 9 become kSelf, kSelfNext, kSelfNext, and
            // equal kinds are what the runs below shorten.
            kinds[h] = e.offset == lastSelf ? kSelfSame : e.offset == lastSelf + 1 ? kSelfNext : kSelf;
            if (kinds[h] == kSelf)
                farthestSelf = std::max(farthestSelf, e.offset);
            lastSelf = e.offset;
            continue;
        }
        kinds[h] = std::uint8_t(e.kind);
        if (e.kind == ChdHunkKind::Parent) {
            farthestParent = std::max(farthestParent, e.offset);
            continue;
        }
        if (!haveFirst) {
            firstOffset = e.offset;
            haveFirst = true;
        }
        if (e.kind != ChdHunkKind::Stored)
            longest = std::max<std::uint64_t>(longest, e.length);
    }
    std::vector<std::uint8_t> codes;
    for (std::size_t h = 0; h < kinds.size();) {
        std::size_t run = 1;
        while (h + run < kinds.size() && kinds[h + run] == kinds[h])
            ++run;
        codes.push_back(kinds[h]);
        // `left` is the repeats after the first. With 25 equal kinds it is 24: kRunLarge and the
        // digits 0 and 5, as 24 - 19 = 5. One or two repeats are written as plain codes, since a
        // run code cannot say fewer than 3.
        for (std::size_t left = run - 1; left > 0;) {
            if (left < 3) {
                codes.push_back(kinds[h]);
                --left;
            } else if (left <= std::size_t(kRunSmallMax)) {
                codes.push_back(kRunSmall);
                codes.push_back(std::uint8_t(left - 3));
                left = 0;
            } else {
                const std::size_t part = std::min(left, std::size_t(kRunLargeMax));
                codes.push_back(kRunLarge);
                codes.push_back(std::uint8_t((part - 3 - 16) >> 4));
                codes.push_back(std::uint8_t((part - 3 - 16) & 15));
                left -= part;
            }
        }
        h += run;
    }
    std::uint32_t histogram[kMapCodes] = {};
    for (std::uint8_t code : codes)
        ++histogram[code];
    ChdHuffmanEncoder tree(kMapCodes, kMapCodeBits);
    tree.build(histogram);

    const int lengthBits = bitsFor(longest), selfBits = bitsFor(farthestSelf);
    const int parentBits = bitsFor(farthestParent);
    // Generous room: a few bits per hunk at worst.
    std::vector<std::uint8_t> out(kChdMapHeaderBytes + map.size() * 10 + 64);
    ChdBitWriter bits(out.data() + kChdMapHeaderBytes, out.size() - kChdMapHeaderBytes);
    tree.exportTreeRle(bits);
    for (std::uint8_t code : codes)
        tree.encode(bits, code);
    // Stored hunks lie one after the other from the first: their offsets are
    // implied, and the CRC covers them as a reader works them out.
    RecordCrc crc;
    std::uint64_t next = firstOffset;
    for (std::size_t h = 0; h < map.size(); ++h) {
        const ChdMapEntry &e = map[h];
        const std::uint8_t base = std::uint8_t(e.kind);
        if (e.kind == ChdHunkKind::Self) {
            if (kinds[h] == kSelf)
                bits.write(std::uint32_t(e.offset), selfBits);
            crc.add(base, 0, e.offset, 0);
            continue;
        }
        if (e.kind == ChdHunkKind::Parent) {
            bits.write(std::uint32_t(e.offset), parentBits);
            crc.add(base, 0, e.offset, 0);
            continue;
        }
        if (e.kind != ChdHunkKind::Stored)
            bits.write(e.length, lengthBits);
        bits.write(e.crc, 16);
        const std::uint32_t length = e.kind == ChdHunkKind::Stored ? header.hunkBytes : e.length;
        crc.add(base, length, next, e.crc);
        next += length;
    }
    const std::size_t mapBytes = bits.flush();
    out.resize(kChdMapHeaderBytes + mapBytes);
    writeBe(out.data(), mapBytes, 4);
    writeBe(out.data() + 4, firstOffset, 6);
    writeBe(out.data() + 10, crc.finish(), 2);
    out[12] = std::uint8_t(lengthBits);
    out[13] = std::uint8_t(selfBits);
    out[14] = std::uint8_t(parentBits);
    out[15] = 0;
    return out;
}

// Runs in two passes: the first bounds each entry by itself, and the second can then follow
// references without testing their indexes. The map is changed only by the second pass.
bool checkChdMap(ChdMap *entries, const ChdHeader &header, std::uint64_t fileSize, std::string *error)
{
    ChdMap &map = *entries;
    const auto hunkText = [](std::size_t h) { return "corrupt CHD map (hunk " + std::to_string(h) + ")"; };
    for (std::size_t h = 0; h < map.size(); ++h) {
        const ChdMapEntry &e = map[h];
        switch (e.kind) {
        case ChdHunkKind::Codec0:
        case ChdHunkKind::Codec1:
        case ChdHunkKind::Codec2:
        case ChdHunkKind::Codec3:
            // The offset is compared first, then the length with the bytes left after it; the sum
            // of the two is not formed, so it cannot wrap.
            if (header.codecs[std::size_t(e.kind)] == ChdCodec::kNone || e.length == 0 ||
                e.length > header.hunkBytes || e.offset > fileSize || fileSize - e.offset < e.length) {
                *error = hunkText(h) + (e.offset > fileSize || fileSize - e.offset < e.length
                                            ? ": past the end of the file"
                                            : "");
                return false;
            }
            break;
        case ChdHunkKind::Stored:
        case ChdHunkKind::StoredNoCrc:
            if (e.offset > fileSize || fileSize - e.offset < header.hunkBytes) {
                *error = hunkText(h) + ": past the end of the file";
                return false;
            }
            break;
        case ChdHunkKind::Self:
            if (e.offset >= map.size() || e.offset == h) {
                *error = hunkText(h) + ": refers to no hunk";
                return false;
            }
            break;
        case ChdHunkKind::Parent:
            if (!header.hasParent()) {
                *error = hunkText(h) + ": refers to a parent the file does not have";
                return false;
            }
            break;
        case ChdHunkKind::Zero:
            break;
        }
    }
    // Each reference then names the stored hunk at the end of its chain; a chain
    // longer than the map goes round in a loop.
    std::vector<std::size_t> path;
    // References may chain: if 5 names 3, 3 names 1 and 1 is stored, both 5 and 3 end up naming 1.
    // The end may also be a parent reference. Chains met later stop sooner, because hunks already
    // done point straight at their end.
    for (std::size_t h = 0; h < map.size(); ++h) {
        if (map[h].kind != ChdHunkKind::Self)
            continue;
        path.clear();
        std::size_t at = h;
        while (map[at].kind == ChdHunkKind::Self) {
            path.push_back(at);
            at = std::size_t(map[at].offset);
            if (path.size() > map.size()) {
                *error = hunkText(h) + ": its references go round in a loop";
                return false;
            }
        }
        for (std::size_t step : path)
            map[step].offset = at;
    }
    return true;
}
