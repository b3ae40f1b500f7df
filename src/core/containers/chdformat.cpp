/*
 * Decodes and encodes the fixed CHD header, walks the chain of metadata entries, and works out
 * from both where a disc image lies in the data. The calls build on each other: readChdHeader
 * gives the offset at which readChdMetadata starts, and the entries it collects feed both
 * chdOverallSha1 and chdDiscLayout. The two readers report failure as false with an error text,
 * while a file of the wrong kind is a normal layout that carries a reason. Apart from the CRC
 * tables, built once and then read, no state outlives a call.
 */
#include "core/containers/chdformat.h"

#include "core/containers/bytestreams.h"
#include "core/containers/sha1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace
{
// All the metadata of one file that is read and hashed; real files have a few
// hundred bytes.
constexpr std::uint64_t kMaxMetadataBytes = 16u << 20;

// Sets the problem and returns the text together, so a caller needs one assignment for both.
// `problem` may be null.
std::string corruptHeader(ChdProblem *problem)
{
    if (problem)
        *problem = ChdProblem::Damaged;
    return "corrupt CHD header";
}

// The fields of a track's metadata ("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:300 ...").
struct TrackFields {
    // -1 means the field was not seen, which parseTrack refuses for `number` and `frames`. A
    // missing pregap counts as 0.
    long number = -1;
    std::string type;
    long frames = -1;
    long pregap = 0;
    std::string pregapType;
};

// Cuts the text at spaces and each piece at its first colon. Pieces without a colon, such as the
// empty ones between two spaces, and unknown keys are skipped; a repeated key takes its last
// value.
bool parseTrack(const std::string &text, TrackFields *track)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // The last field has no space after it: find then returns npos, which the minimum turns
        // into the end of the text, and `at` moves past it and ends the loop.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string field = text.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = field.substr(0, colon);
        const std::string value = field.substr(colon + 1);
        const auto number = [&value](long *out) {
            // Nine digits reach 999999999 at most, which fits even a 32-bit long, so std::stol
            // cannot throw. The digit test also refuses signs.
            if (value.empty() || value.size() > 9 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            *out = std::stol(value);
            return true;
        };
        if (key == "TRACK" && !number(&track->number))
            return false;
        if (key == "FRAMES" && !number(&track->frames))
            return false;
        if (key == "PREGAP" && !number(&track->pregap))
            return false;
        if (key == "TYPE")
            track->type = value;
        if (key == "PGTYPE")
            track->pregapType = value;
    }
    return track->number >= 0 && track->frames >= 0 && !track->type.empty();
}

// Where the 2048 user bytes lie in a frame of each data track type; false for
// types whose sectors hold something else.
bool userDataOffset(const std::string &type, std::uint32_t *offset)
{
    // A raw sector starts with 12 sync bytes and a 4-byte header, hence 16; a raw mode 2 sector
    // has 8 bytes of subheader after these, hence 24. The types at 8 start with the subheader
    // itself.
    static const struct {
        const char *type;
        std::uint32_t offset;
    } kTypes[] = {{"MODE1", 0}, {"MODE1_RAW", 16},     {"MODE2_FORM1", 0},
                  {"MODE2", 8}, {"MODE2_FORM_MIX", 8}, {"MODE2_RAW", 24}};
    for (const auto &known : kTypes) {
        if (type == known.type) {
            *offset = known.offset;
            return true;
        }
    }
    return false;
}

ChdDiscLayout notPsp(const std::string &reason)
{
    ChdDiscLayout layout;
    layout.kind = ChdDiscLayout::Kind::NotPspDisc;
    layout.notPspReason = reason;
    return layout;
}

// No UMD holds an image that large.
ChdDiscLayout tooLarge(ChdDiscLayout layout)
{
    // An empty text means the size is acceptable. Otherwise kind and reason are replaced, but the
    // size and the CD fields stay as computed.
    const std::string problem = imageSizeProblem(layout.imageBytes);
    if (problem.empty())
        return layout;
    layout.kind = ChdDiscLayout::Kind::NotPspDisc;
    layout.notPspReason = problem;
    return layout;
}

// Accepts one data track in whole CD frames and turns its frame counts into an image size. The
// checks run before the arithmetic that relies on them.
ChdDiscLayout cdLayout(const ChdHeader &header, const std::vector<const ChdMetadata *> &tracks)
{
    if (tracks.size() != 1)
        return notPsp("a CD image with " + std::to_string(tracks.size()) + " tracks");
    TrackFields track;
    if (!parseTrack(tracks.front()->text(), &track))
        return notPsp("a CD image whose track cannot be read");
    if (track.type == "AUDIO")
        return notPsp("an audio CD image");
    std::uint32_t offset = 0;
    if (!userDataOffset(track.type, &offset))
        return notPsp("a CD image of " + track.type + " sectors");
    // With whole frames in each hunk, a frame never straddles two hunks, and `cdUserOffset` can be
    // counted from the frame's start.
    if (header.unitBytes != kCdFrameBytes || header.hunkBytes % kCdFrameBytes != 0)
        return notPsp("a CD image of unusual frames");
    // A pregap whose type starts with V is stored ahead of the track's data.
    const bool storedPregap = track.pregap > 0 && !track.pregapType.empty() && track.pregapType[0] == 'V';
    // FRAMES includes a stored pregap, so it is skipped and taken off the size: FRAMES:300
    // PREGAP:150 PGTYPE:VMODE1 starts at frame 150 and leaves 150 x 2048 = 307200 bytes.
    const std::uint64_t first = storedPregap ? std::uint64_t(track.pregap) : 0;
    // Keeps the subtraction below from wrapping around, and refuses a track of 0 frames as well.
    if (first >= std::uint64_t(track.frames))
        return notPsp("a CD image with an empty track");
    if (std::uint64_t(track.frames) * kCdFrameBytes > header.logicalBytes)
        return notPsp("a CD image whose track does not fit its data");
    ChdDiscLayout layout;
    layout.kind = ChdDiscLayout::Kind::Cd;
    layout.cdFirstFrame = first;
    layout.cdUserOffset = offset;
    layout.cdTrackType = track.type;
    layout.imageBytes = (std::uint64_t(track.frames) - first) * kChdDiscSectorBytes;
    return tooLarge(layout);
}
// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes.
struct Crc16Tables {
    std::uint16_t t[8][256];
    Crc16Tables()
    {
        for (unsigned x = 0; x < 256; ++x) {
            // The byte enters at the top of the register and is shifted out bit by bit, so x = 1
            // ends as 0x1021, the polynomial itself.
            std::uint16_t crc = std::uint16_t(x << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
            t[0][x] = crc;
        }
        // Each table comes from the one before by running one more zero byte through table 0, so
        // they must be filled in rising order of k.
        for (int k = 1; k < 8; ++k) {
            for (unsigned x = 0; x < 256; ++x)
                t[k][x] = std::uint16_t(t[k - 1][x] << 8 ^ t[0][t[k - 1][x] >> 8]);
        }
    }
};
} // namespace

std::uint16_t chdCrc16(const void *data, std::size_t length, std::uint16_t crc)
{
    // Built on the first call; C++ makes this initialization happen once even when several threads
    // arrive together.
    static const Crc16Tables tables;
    const auto *p = static_cast<const std::uint8_t *>(data);
    while (length >= 8) {
        // The 16 bits of the running CRC affect just the first two bytes, so they are mixed in
        // there. The first byte has seven more behind it and uses table 7, the last has none and
        // uses table 0.
        crc = std::uint16_t(tables.t[7][(crc >> 8) ^ p[0]] ^ tables.t[6][(crc & 0xff) ^ p[1]] ^
                            tables.t[5][p[2]] ^ tables.t[4][p[3]] ^ tables.t[3][p[4]] ^ tables.t[2][p[5]] ^
                            tables.t[1][p[6]] ^ tables.t[0][p[7]]);
        p += 8;
        length -= 8;
    }
    // The up to seven bytes left over go one at a time, with the same result as the wide step
    // would give.
    while (length-- > 0)
        crc = std::uint16_t(crc << 8 ^ tables.t[0][(crc >> 8) ^ *p++]);
    return crc;
}

// One unprintable byte discards the characters gathered so far and gives the whole tag in hex, so
// tag 0 becomes "0x00000000". Bytes from 0x80 up fail one of the two comparisons whether char is
// signed or not.
std::string chdTagText(std::uint32_t tag)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(tag >> shift);
        if (c < 0x20 || c > 0x7e) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", tag);
            return hex;
        }
        text += c;
    }
    return text;
}

bool ChdSha1::isNull() const
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string ChdSha1::hex() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Takes digits of either case. The bytes are stored as they are decoded, so after false `sha1` may
// be partly overwritten and must not be used.
bool ChdSha1::fromHex(const std::string &text, ChdSha1 *sha1)
{
    if (text.size() != 40)
        return false;
    const auto nibble = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t k = 0; k < 20; ++k) {
        const int high = nibble(text[2 * k]), low = nibble(text[2 * k + 1]);
        if (high < 0 || low < 0)
            return false;
        sha1->bytes[k] = std::uint8_t(high << 4 | low);
    }
    return true;
}

// The mirror of readChdHeader: an offset changed here must change there too. `hunkCount` has no
// place in the file because the reader derives it from the sizes.
void ChdHeader::serialize(std::uint8_t out[kChdHeaderBytes]) const
{
    std::memset(out, 0, kChdHeaderBytes);
    std::memcpy(out, kChdSignature, 8);
    writeBe(out + 8, kChdHeaderBytes, 4);
    writeBe(out + 12, version, 4);
    for (int k = 0; k < 4; ++k)
        writeBe(out + 16 + 4 * k, codecs[std::size_t(k)], 4);
    writeBe(out + 32, logicalBytes, 8);
    writeBe(out + 40, mapOffset, 8);
    writeBe(out + 48, metaOffset, 8);
    writeBe(out + 56, hunkBytes, 4);
    writeBe(out + 60, unitBytes, 4);
    std::memcpy(out + 64, rawSha1.bytes.data(), 20);
    std::memcpy(out + 84, sha1.bytes.data(), 20);
    std::memcpy(out + 104, parentSha1.bytes.data(), 20);
}

bool hasChdSignature(const std::uint8_t *bytes, std::size_t length)
{
    return length >= 8 && std::memcmp(bytes, kChdSignature, 8) == 0;
}

// Fills `header` on success alone. `error` must not be null, while `problem` may be; it starts as
// NotChd and is narrowed as the checks get further.
bool readChdHeader(ByteSource &file, ChdHeader *header, std::string *error, ChdProblem *problem)
{
    if (problem)
        *problem = ChdProblem::NotChd;
    std::uint8_t raw[kChdHeaderBytes];
    const std::int64_t size = file.size();
    // Sixteen bytes are enough for the signature and the version, so a file of another version is
    // named as such before the full header length is demanded.
    if (size < 16 || !file.readAt(0, raw, 16, error) || !hasChdSignature(raw, 16)) {
        *error = "not a CHD file";
        return false;
    }
    const std::uint32_t version = std::uint32_t(readBe(raw + 12, 4));
    if (version != kChdVersion) {
        if (problem)
            *problem = ChdProblem::Unsupported;
        *error = "CHD version " + std::to_string(version) + " is not supported, only version 5" +
                 (version >= 1 && version <= 4 ? " (chdman copy makes a version 5 file of it)" : "");
        return false;
    }
    if (size < std::int64_t(kChdHeaderBytes) || !file.readAt(0, raw, kChdHeaderBytes, error) ||
        readBe(raw + 8, 4) != kChdHeaderBytes) {
        *error = corruptHeader(problem);
        return false;
    }
    ChdHeader h;
    h.version = version;
    for (int k = 0; k < 4; ++k)
        h.codecs[std::size_t(k)] = std::uint32_t(readBe(raw + 16 + 4 * k, 4));
    h.logicalBytes = readBe(raw + 32, 8);
    h.mapOffset = readBe(raw + 40, 8);
    h.metaOffset = readBe(raw + 48, 8);
    h.hunkBytes = std::uint32_t(readBe(raw + 56, 4));
    h.unitBytes = std::uint32_t(readBe(raw + 60, 4));
    std::memcpy(h.rawSha1.bytes.data(), raw + 64, 20);
    std::memcpy(h.sha1.bytes.data(), raw + 84, 20);
    std::memcpy(h.parentSha1.bytes.data(), raw + 104, 20);
    // The zero tests come first because the remainder would otherwise divide by zero. Units must
    // fill a hunk exactly.
    if (h.hunkBytes == 0 || h.unitBytes == 0 || h.unitBytes > h.hunkBytes || h.hunkBytes % h.unitBytes != 0) {
        *error = corruptHeader(problem);
        return false;
    }
    if (h.hunkBytes > kChdMaxHunkBytes) {
        if (problem)
            *problem = ChdProblem::Unsupported;
        *error = "unsupported CHD hunk size " + std::to_string(h.hunkBytes);
        return false;
    }
    if (h.logicalBytes == 0) {
        if (problem)
            *problem = ChdProblem::NotPspDisc;
        *error = "the CHD holds no data";
        return false;
    }
    // Rounds up without adding to `logicalBytes`, which could overflow: 5000 bytes in hunks of
    // 2048 give 4999 / 2048 + 1 = 3. A size of 0 would wrap around here and was refused above.
    h.hunkCount = (h.logicalBytes - 1) / h.hunkBytes + 1;
    *header = h;
    if (problem)
        *problem = ChdProblem::None;
    return true;
}

std::string ChdMetadata::text() const
{
    const auto end = std::find(data.begin(), data.end(), std::uint8_t(0));
    return std::string(data.begin(), end);
}

// Follows the offsets from entry to entry until one is 0; a header whose `metaOffset` is 0 thus
// gives an empty list and success. After a failure `entries` still holds those read before it.
bool readChdMetadata(ByteSource &file, const ChdHeader &header, std::vector<ChdMetadata> *entries,
                     std::string *error)
{
    entries->clear();
    const std::uint64_t fileSize = std::uint64_t(std::max<std::int64_t>(file.size(), 0));
    std::set<std::uint64_t> visited;
    std::uint64_t hashed = 0;
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t offset = header.metaOffset; offset != 0;) {
        if (entries->size() >= kChdMaxMetadataEntries || !visited.insert(offset).second) {
            *error = "corrupt CHD metadata (a loop)";
            return false;
        }
        std::uint8_t raw[kChdMetadataHeaderBytes];
        // The comparison with `fileSize` must precede the subtraction, which is unsigned and would
        // wrap around for an offset past the end.
        if (offset < kChdHeaderBytes || offset > fileSize || fileSize - offset < kChdMetadataHeaderBytes ||
            !file.readAt(offset, raw, sizeof raw, error)) {
            *error = "corrupt CHD metadata (past the end of the file)";
            return false;
        }
        ChdMetadata entry;
        entry.tag = std::uint32_t(readBe(raw, 4));
        entry.flags = raw[4];
        entry.length = std::uint32_t(readBe(raw + 5, 3));
        const std::uint64_t dataAt = offset + kChdMetadataHeaderBytes;
        // The total runs over the whole chain, so many entries that share the same stretch of the
        // file cannot add up to unbounded hashing.
        hashed += entry.length;
        if (fileSize - dataAt < entry.length || hashed > kMaxMetadataBytes) {
            *error = "corrupt CHD metadata (past the end of the file)";
            return false;
        }
        Sha1 sha1;
        // Large entries pass through in pieces of at most 64 KiB. An entry of length 0 skips the
        // loop and gets the hash of empty input.
        chunk.resize(std::min<std::size_t>(entry.length, 1u << 16));
        for (std::uint64_t done = 0; done < entry.length;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), entry.length - done));
            if (!file.readAt(dataAt + done, chunk.data(), n, error))
                return false;
            sha1.update(chunk.data(), n);
            // A longer entry keeps its `length` and hash but has empty `data`, so its text() is
            // empty as well.
            if (entry.length <= kChdKeptMetadataBytes)
                entry.data.insert(entry.data.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(n));
            done += n;
        }
        entry.sha1.bytes = sha1.finish();
        entries->push_back(std::move(entry));
        // The offset is taken from `raw`, as `entry` has just been moved away.
        offset = readBe(raw + 8, 8);
    }
    return true;
}

// Builds one 24-byte record per flagged entry, the big-endian tag followed by its hash, and hashes
// the records after the raw data's hash.
ChdSha1 chdOverallSha1(const ChdSha1 &rawSha1, const std::vector<ChdMetadata> &entries)
{
    std::vector<std::array<std::uint8_t, 24>> hashes;
    for (const ChdMetadata &entry : entries) {
        if (!(entry.flags & kChdMetadataChecksumFlag))
            continue;
        std::array<std::uint8_t, 24> item{};
        writeBe(item.data(), entry.tag, 4);
        std::copy(entry.sha1.bytes.begin(), entry.sha1.bytes.end(), item.begin() + 4);
        hashes.push_back(item);
    }
    // Sorting makes the result independent of the order of the chain. Equal records are all kept
    // and all hashed.
    std::sort(hashes.begin(), hashes.end());
    Sha1 overall;
    overall.update(rawSha1.bytes.data(), rawSha1.bytes.size());
    for (const auto &item : hashes)
        overall.update(item.data(), item.size());
    ChdSha1 result;
    result.bytes = overall.finish();
    return result;
}

// The first tag of a foreign medium settles the answer at once; track and DVD tags are gathered
// until the end, and unknown tags have no influence.
ChdDiscLayout chdDiscLayout(const ChdHeader &header, const std::vector<ChdMetadata> &entries)
{
    std::vector<const ChdMetadata *> tracks;
    bool dvd = false;
    for (const ChdMetadata &entry : entries) {
        switch (entry.tag) {
        case ChdMetaTag::kCdTrack:
        case ChdMetaTag::kCdTrack2:
            tracks.push_back(&entry);
            break;
        case ChdMetaTag::kDvd:
            dvd = true;
            break;
        case ChdMetaTag::kGdTrack:
        case ChdMetaTag::kGdTrack2:
            return notPsp("a GD-ROM image");
        case ChdMetaTag::kCdOld:
            return notPsp("a CD image in an old layout");
        case ChdMetaTag::kHardDisk:
            return notPsp("a hard disk image");
        case ChdMetaTag::kAv:
        case ChdMetaTag::kAvLaserdisc:
            return notPsp("a LaserDisc image");
        default:
            break;
        }
    }
    // Track entries take precedence over a DVD tag when a file has both.
    if (!tracks.empty())
        return cdLayout(header, tracks);
    ChdDiscLayout layout;
    layout.imageBytes = header.logicalBytes;
    if (dvd) {
        layout.kind = ChdDiscLayout::Kind::Dvd;
        return tooLarge(layout);
    }
    // Without a tag the unit size is the one hint left, so it must match the disc's sectors; a DVD
    // tag is accepted without this test.
    if (header.unitBytes != kChdDiscSectorBytes)
        return notPsp("a raw image of " + std::to_string(header.unitBytes) + "-byte units");
    layout.kind = ChdDiscLayout::Kind::Raw;
    return tooLarge(layout);
}
