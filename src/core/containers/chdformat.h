#pragma once

// The CHD ("compressed hunks of data") layout, version 5, as far as a disc image
// needs it: the header, the metadata chain, and where the image of a DVD-style,
// raw or CD-style file lies in its hunks. Every number in the file is big-endian.
// Nothing read here is trusted: each field is checked before it is used, and
// nothing is sized from a header value alone. GUI-free.

#include "core/containers/imagecontainer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteSource;

constexpr std::uint32_t kChdHeaderBytes = 124;
constexpr std::uint32_t kChdVersion = 5;
constexpr char kChdSignature[] = "MComprHD";
// Larger hunks are refused (chdman's largest are far smaller): one hunk is
// the unit every reader allocates.
constexpr std::uint32_t kChdMaxHunkBytes = 1u << 20;
constexpr std::uint32_t kChdMetadataHeaderBytes = 16;
// A metadata chain longer than this is taken for a loop.
constexpr std::uint32_t kChdMaxMetadataEntries = 256;
// Metadata entries at most this long are kept in memory (track and disc
// descriptions are a few dozen bytes); longer ones are only hashed.
constexpr std::uint32_t kChdKeptMetadataBytes = 4096;
constexpr std::uint8_t kChdMetadataChecksumFlag = 0x01;

// CD frames: 2352 bytes of sector and 96 of subcode.
constexpr std::uint32_t kCdSectorBytes = 2352;
constexpr std::uint32_t kCdSubcodeBytes = 96;
constexpr std::uint32_t kCdFrameBytes = kCdSectorBytes + kCdSubcodeBytes;
// The sectors of the disc image (a UMD's, as an ISO file holds them).
constexpr std::uint32_t kChdDiscSectorBytes = 2048;

constexpr std::uint32_t chdTag(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16 |
           std::uint32_t(std::uint8_t(c)) << 8 | std::uint32_t(std::uint8_t(d));
}

// The codecs, by their four-character tags.
namespace ChdCodec
{
constexpr std::uint32_t kNone = 0;
constexpr std::uint32_t kZlib = chdTag('z', 'l', 'i', 'b');
constexpr std::uint32_t kLzma = chdTag('l', 'z', 'm', 'a');
constexpr std::uint32_t kHuff = chdTag('h', 'u', 'f', 'f');
constexpr std::uint32_t kFlac = chdTag('f', 'l', 'a', 'c');
constexpr std::uint32_t kZstd = chdTag('z', 's', 't', 'd');
constexpr std::uint32_t kCdZlib = chdTag('c', 'd', 'z', 'l');
constexpr std::uint32_t kCdLzma = chdTag('c', 'd', 'l', 'z');
constexpr std::uint32_t kCdFlac = chdTag('c', 'd', 'f', 'l');
constexpr std::uint32_t kCdZstd = chdTag('c', 'd', 'z', 's');
} // namespace ChdCodec

namespace ChdMetaTag
{
constexpr std::uint32_t kDvd = chdTag('D', 'V', 'D', ' ');
constexpr std::uint32_t kCdTrack = chdTag('C', 'H', 'T', 'R');
constexpr std::uint32_t kCdTrack2 = chdTag('C', 'H', 'T', '2');
constexpr std::uint32_t kCdOld = chdTag('C', 'H', 'C', 'D');
constexpr std::uint32_t kGdTrack = chdTag('C', 'H', 'G', 'T');
constexpr std::uint32_t kGdTrack2 = chdTag('C', 'H', 'G', 'D');
constexpr std::uint32_t kHardDisk = chdTag('G', 'D', 'D', 'D');
constexpr std::uint32_t kAv = chdTag('A', 'V', 'A', 'V');
constexpr std::uint32_t kAvLaserdisc = chdTag('A', 'V', 'L', 'D');
} // namespace ChdMetaTag

// The CRC-16 that checks the map and each hunk (CCITT, from 0xFFFF, not reflected).
std::uint16_t chdCrc16(const void *data, std::size_t length, std::uint16_t crc = 0xffff);

// "zlib", or the tag in hex when it is not printable.
std::string chdTagText(std::uint32_t tag);

struct ChdSha1 {
    std::array<std::uint8_t, 20> bytes{};

    bool isNull() const;
    std::string hex() const; // 40 lower-case digits
    static bool fromHex(const std::string &text, ChdSha1 *sha1);
    bool operator==(const ChdSha1 &other) const { return bytes == other.bytes; }
    bool operator!=(const ChdSha1 &other) const { return bytes != other.bytes; }
};

struct ChdHeader {
    std::uint32_t version = 0;
    std::array<std::uint32_t, 4> codecs{};
    std::uint64_t logicalBytes = 0;
    std::uint64_t mapOffset = 0;
    std::uint64_t metaOffset = 0;
    std::uint32_t hunkBytes = 0;
    std::uint32_t unitBytes = 0;
    ChdSha1 rawSha1;    // of the data
    ChdSha1 sha1;       // of the data and the checksummed metadata
    ChdSha1 parentSha1; // null without a parent
    std::uint64_t hunkCount = 0;

    bool compressed() const { return codecs[0] != ChdCodec::kNone; }
    bool hasParent() const { return !parentSha1.isNull(); }
    void serialize(std::uint8_t out[kChdHeaderBytes]) const;
};

// Why a CHD cannot be read as a PSP disc, for the callers that treat them apart.
enum class ChdProblem { None, NotChd, Unsupported, NotPspDisc, NeedsParent, Damaged, Unreadable, Cancelled };

// Whether the first bytes of a file are a CHD's signature.
bool hasChdSignature(const std::uint8_t *bytes, std::size_t length);

// Reads and checks the header: version 5 only (others are refused by name),
// plausible hunk and unit sizes. The map and the codecs are checked where
// they are used.
bool readChdHeader(ByteSource &file, ChdHeader *header, std::string *error, ChdProblem *problem = nullptr);

struct ChdMetadata {
    std::uint32_t tag = 0;
    std::uint8_t flags = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data; // kept when at most kChdKeptMetadataBytes long
    ChdSha1 sha1;                   // of the whole entry's data

    std::string text() const; // the data up to its first NUL
};

// Walks the metadata chain, bounded in length and refusing loops and entries
// past the end of the file.
bool readChdMetadata(ByteSource &file, const ChdHeader &header, std::vector<ChdMetadata> *entries,
                     std::string *error);

// The header's overall SHA-1 as chdman computes it: the data SHA-1 followed by
// the (tag, SHA-1) of every checksummed metadata entry, in byte order.
ChdSha1 chdOverallSha1(const ChdSha1 &rawSha1, const std::vector<ChdMetadata> &entries);

// Where the 2048-byte sectors of the disc image lie in the CHD's data.
struct ChdDiscLayout {
    enum class Kind { Dvd, Raw, Cd, NotPspDisc };
    Kind kind = Kind::NotPspDisc;
    std::string notPspReason; // what the file holds instead
    // Also set for an image refused as too large (see kMaxImageBytes).
    std::uint64_t imageBytes = 0;
    // CD-style: sector s is the `cdUserOffset` bytes into frame `cdFirstFrame` + s.
    std::uint64_t cdFirstFrame = 0;
    std::uint32_t cdUserOffset = 0;
    std::string cdTrackType; // "MODE1", "MODE1_RAW", ...
};

// DVD-style ("DVD " metadata) and raw files of 2048-byte units hold the image
// as their data; a CD-style file with one data track holds it as the user data
// of each frame, FRAMES x 2048 bytes long (the padding of the track is not
// part of it). Anything else is no PSP disc, with the reason, and so is an
// image larger than kMaxImageBytes (whose map is then never read: a forged
// header costs no memory).
ChdDiscLayout chdDiscLayout(const ChdHeader &header, const std::vector<ChdMetadata> &entries);

inline std::uint64_t readBe(const std::uint8_t *p, int bytes)
{
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k)
        value = value << 8 | p[k];
    return value;
}

inline void writeBe(std::uint8_t *p, std::uint64_t value, int bytes)
{
    for (int k = bytes - 1; k >= 0; --k) {
        p[k] = std::uint8_t(value);
        value >>= 8;
    }
}
