#pragma once

// The map of a CHD: for every hunk, how it is stored. A compressed file keeps
// it compressed at the end of the file (the kinds Huffman-coded with runs,
// then the lengths, CRCs and references as bit fields); an uncompressed file
// keeps a plain table of hunk numbers.

#include "core/containers/chdformat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ChdHunkKind : std::uint8_t {
    Codec0, // compressed with the header's codec 0..3
    Codec1,
    Codec2,
    Codec3,
    Stored,      // as it is, `offset` in the file, with a CRC
    Self,        // the same as hunk `offset` of this file
    Parent,      // the hunk's worth of the parent's data from unit `offset`
    StoredNoCrc, // as it is, in an uncompressed file (no CRC there)
    Zero,        // not stored in an uncompressed file without a parent
};

// Twelve bytes an entry: a UMD's map at 2048-byte hunks is 11 MB.
#pragma pack(push, 4)
struct ChdMapEntry {
    std::uint64_t offset : 48;
    std::uint64_t crc : 16;    // CRC-16 of the hunk's data (Codec0..3 and Stored)
    std::uint32_t length : 24; // stored bytes of a compressed hunk
    ChdHunkKind kind : 8;

    ChdMapEntry()
        : offset(0)
        , crc(0)
        , length(0)
        , kind(ChdHunkKind::Zero)
    {
    }
};
#pragma pack(pop)
static_assert(sizeof(ChdMapEntry) == 12, "map entries are twelve bytes");

constexpr std::uint32_t kChdMapHeaderBytes = 16;

// Maps of large files are mapped into memory whole at once: taken page by
// page, the first touch of each page costs more than decoding the map.
void *chdMapAllocate(std::size_t bytes);
void chdMapFree(void *p, std::size_t bytes);

template <typename T> struct ChdMapAllocator {
    using value_type = T;
    ChdMapAllocator() = default;
    template <typename U> ChdMapAllocator(const ChdMapAllocator<U> &) {}
    T *allocate(std::size_t n) { return static_cast<T *>(chdMapAllocate(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) { chdMapFree(p, n * sizeof(T)); }
    bool operator==(const ChdMapAllocator &) const { return true; }
    bool operator!=(const ChdMapAllocator &) const { return false; }
};

using ChdMap = std::vector<ChdMapEntry, ChdMapAllocator<ChdMapEntry>>;

// Decodes a compressed map (its 16-byte header first) for `header`'s hunks and
// checks it against its CRC. Every field is bounded; entries are not checked
// against the file here (see checkChdMap).
bool decodeChdMap(const std::uint8_t *data, std::size_t length, const ChdHeader &header, ChdMap *map,
                  std::string *error);

// The map of an uncompressed file: `hunkCount` big-endian hunk numbers.
bool decodeChdRawMap(const std::uint8_t *data, std::size_t length, const ChdHeader &header, ChdMap *map,
                     std::string *error);

// Compresses a map (Codec0..3, Stored, Self and Parent entries) the way the
// format decodes it, header included.
std::vector<std::uint8_t> encodeChdMap(const ChdMap &map, const ChdHeader &header);

// Checks that every entry stays inside a file of `fileSize` bytes, names a
// codec the header has and refers to a hunk there is, and points every self
// reference straight at the hunk that holds the data (refusing loops).
bool checkChdMap(ChdMap *map, const ChdHeader &header, std::uint64_t fileSize, std::string *error);
