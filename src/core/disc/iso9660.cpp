/*
 * Finds files in an ISO 9660 image and reads them through a ByteSource. open() must succeed first:
 * it checks the volume descriptors and keeps the image, its size and the root entry, which the
 * other methods rely on. lookup() then walks from the root one name at a time, with findIn()
 * scanning the records of each directory, and readEntry() loads the bytes of the entry found.
 * readFile() joins these two steps. Directories and file data are checked against the image size
 * before they are read, and errors come back as text.
 */
#include "core/disc/iso9660.h"

#include "core/containers/bytestreams.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::uint32_t kFirstDescriptorSector = 16;
// Real images have two to four descriptors; a forged one may have no terminator.
constexpr std::uint32_t kMaxDescriptors = 32;
constexpr std::uint8_t kPrimaryDescriptor = 1;
constexpr std::uint8_t kTerminator = 255;
constexpr std::size_t kRootRecordAt = 156;
constexpr std::size_t kRecordHeaderBytes = 33; // the fixed fields, before the name

constexpr std::uint8_t kFlagDirectory = 0x02;
constexpr std::uint8_t kFlagAssociated = 0x04;
constexpr std::uint8_t kFlagMultiExtent = 0x80;

std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

struct Record {
    std::size_t length = 0;
    std::string name;
    std::uint8_t flags = 0;
    bool interleaved = false;
    IsoEntry entry;
};

// Parses the directory record at `p`, which has `room` bytes before the end of
// its sector or extent; false when it does not fit or its name overruns it.
bool parseRecord(const std::uint8_t *p, std::size_t room, Record *record)
{
    // The shortest record has a one-byte name, 34 bytes in all. Checking this first also makes
    // p[32] readable.
    if (room < kRecordHeaderBytes + 1)
        return false;
    const std::size_t length = p[0];
    const std::size_t nameLength = p[32];
    // A 12-character name needs 45 bytes, so a record claiming 44 is refused. An accepted length
    // is at least 34, which is what lets findIn() move forward with every record.
    if (length > room || nameLength == 0 || kRecordHeaderBytes + nameLength > length)
        return false;
    record->length = length;
    record->name.assign(reinterpret_cast<const char *>(p + kRecordHeaderBytes), nameLength);
    record->flags = p[25];
    record->interleaved = p[26] != 0 || p[27] != 0;
    // Data follows the extended attribute record, when there is one.
    record->entry.offset = (std::uint64_t(le32(p + 2)) + p[1]) * kIsoSectorBytes;
    // Both the extent and the size are stored in two byte orders, the little-endian copy first.
    // The offset is computed in 64 bits and stays below 2^44, so adding a 32-bit size to it later
    // cannot wrap.
    record->entry.size = le32(p + 10);
    record->entry.directory = record->flags & kFlagDirectory;
    return true;
}

bool isSelfOrParent(const std::string &name)
{
    return name.size() == 1 && (name[0] == '\0' || name[0] == '\1');
}

// A name as compared: without the ";N" version, without the "." left before it
// by a name without extension, in upper case.
std::string comparable(std::string name)
{
    // "ICON0.PNG;1" becomes "ICON0.PNG" and "README.;1" becomes "README". The version has to go
    // first, or the dot would not be the last character.
    const std::size_t version = name.find(';');
    if (version != std::string::npos)
        name.erase(version);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    for (char &c : name) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return name;
}

std::string directoryText(const std::string &name)
{
    return name.empty() ? std::string("the root directory") : "directory " + name;
}
} // namespace

bool IsoFileSystem::open(ByteSource &image, std::string *error)
{
    // Cleared first, so that after a failed open() the other methods report that no image is open
    // instead of using the previous one.
    m_image = nullptr;
    const std::int64_t size = image.size();
    if (size < std::int64_t(kFirstDescriptorSector + 1) * kIsoSectorBytes) {
        *error = "not an ISO 9660 image (too small)";
        return false;
    }
    std::uint8_t descriptor[kIsoSectorBytes];
    std::uint8_t primary[kIsoSectorBytes];
    bool found = false;
    for (std::uint32_t k = 0; k < kMaxDescriptors; ++k) {
        const std::uint64_t at = std::uint64_t(kFirstDescriptorSector + k) * kIsoSectorBytes;
        if (at + kIsoSectorBytes > std::uint64_t(size))
            break;
        if (!image.readAt(at, descriptor, kIsoSectorBytes, error))
            return false;
        // Only the first descriptor has to carry the signature. A later sector without it just
        // ends the list, and a primary descriptor found before it is still used.
        if (std::memcmp(descriptor + 1, "CD001", 5) != 0) {
            if (k == 0) {
                *error = "not an ISO 9660 image";
                return false;
            }
            break;
        }
        if (descriptor[0] == kTerminator)
            break;
        if (descriptor[0] == kPrimaryDescriptor && !found) {
            std::memcpy(primary, descriptor, kIsoSectorBytes);
            found = true;
        }
    }
    if (!found) {
        *error = "no primary volume descriptor";
        return false;
    }
    const std::uint32_t blockSize = std::uint32_t(primary[128]) | std::uint32_t(primary[129]) << 8;
    if (blockSize != kIsoSectorBytes) {
        *error = "unsupported logical block size " + std::to_string(blockSize);
        return false;
    }
    Record root;
    // The root record has a fixed 34-byte slot in the descriptor, so that is all the room it gets;
    // a longer claimed length counts as damage.
    if (!parseRecord(primary + kRootRecordAt, kRecordHeaderBytes + 1, &root) || !root.entry.directory) {
        *error = "damaged root directory record";
        return false;
    }
    if (root.entry.size > kIsoMaxDirectoryBytes) {
        *error = "the root directory is too large (" + std::to_string(root.entry.size) + " bytes)";
        return false;
    }
    if (root.entry.offset + root.entry.size > std::uint64_t(size)) {
        *error = "the root directory lies past the end of the image";
        return false;
    }
    m_image = &image;
    m_imageSize = std::uint64_t(size);
    m_root = root.entry;
    return true;
}

IsoFileSystem::Lookup IsoFileSystem::findIn(const IsoEntry &directory, const std::string &directoryName,
                                            const std::string &name, IsoEntry *entry, std::string *error)
{
    const std::string wanted = comparable(name);
    std::uint8_t sector[kIsoSectorBytes];
    // Callers have already held the directory to kIsoMaxDirectoryBytes and to the image, so the
    // counter cannot wrap. A directory of 5000 bytes is read as 2048, 2048 and 904.
    for (std::uint32_t done = 0; done < directory.size; done += kIsoSectorBytes) {
        const std::size_t length = std::min<std::uint32_t>(kIsoSectorBytes, directory.size - done);
        if (!m_image->readAt(directory.offset + done, sector, length, error))
            return Lookup::Failed;
        // Records never cross a sector; a zero length pads the rest of it.
        for (std::size_t at = 0; at < length && sector[at] != 0;) {
            Record record;
            if (!parseRecord(sector + at, length - at, &record)) {
                *error = "damaged directory record in " + directoryText(directoryName);
                return Lookup::Failed;
            }
            // Advanced before the tests below, since their continue would otherwise read the same
            // record again.
            at += record.length;
            if (isSelfOrParent(record.name) || (record.flags & kFlagAssociated) ||
                comparable(record.name) != wanted)
                continue;
            // Refused only for the name asked for; other files of the directory may be stored this
            // way without failing the lookup.
            if (record.flags & kFlagMultiExtent) {
                *error = name + " is stored in several extents, which is not supported";
                return Lookup::Failed;
            }
            if (record.interleaved) {
                *error = name + " is stored interleaved, which is not supported";
                return Lookup::Failed;
            }
            *entry = record.entry;
            return Lookup::Found;
        }
    }
    return Lookup::Missing;
}

IsoFileSystem::Lookup IsoFileSystem::lookup(const std::string &path, IsoEntry *entry, std::string *error)
{
    if (!m_image) {
        *error = "no image open";
        return Lookup::Failed;
    }
    std::vector<std::string> names;
    for (std::size_t begin = 0; begin <= path.size();) {
        // Without a further slash, find() gives npos and the minimum is the end of the path, which
        // makes this the last round. Empty parts are dropped, so "/PSP_GAME//PARAM.SFO" has two
        // names, and an empty path yields the root itself.
        const std::size_t end = std::min(path.find('/', begin), path.size());
        if (end > begin)
            names.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    if (names.size() > kIsoMaxPathDepth) {
        *error = "path too deep: " + path;
        return Lookup::Failed;
    }

    IsoEntry current = m_root;
    std::string walked;
    // The directories walked through: one of them named again is a loop.
    std::vector<std::uint64_t> above{m_root.offset};
    for (std::size_t k = 0; k < names.size(); ++k) {
        // A file in the middle of the path means the wanted one does not exist; the image is not
        // damaged.
        if (!current.directory)
            return Lookup::Missing;
        IsoEntry next;
        const Lookup found = findIn(current, walked, names[k], &next, error);
        if (found != Lookup::Found)
            return found;
        walked += (walked.empty() ? "" : "/") + names[k];
        // Only a directory about to be scanned is checked here. The last entry is returned as
        // recorded, and readEntry() does its own checks.
        if (next.directory && k + 1 < names.size()) {
            if (next.size > kIsoMaxDirectoryBytes) {
                *error = directoryText(walked) + " is too large (" + std::to_string(next.size) + " bytes)";
                return Lookup::Failed;
            }
            if (next.offset + next.size > m_imageSize) {
                *error = directoryText(walked) + " lies past the end of the image";
                return Lookup::Failed;
            }
            if (std::find(above.begin(), above.end(), next.offset) != above.end()) {
                *error = directoryText(walked) + " loops back to a directory above it";
                return Lookup::Failed;
            }
            above.push_back(next.offset);
        }
        current = next;
    }
    *entry = current;
    return Lookup::Found;
}

bool IsoFileSystem::readEntry(const IsoEntry &entry, std::size_t maxBytes, std::vector<std::uint8_t> *out,
                              std::string *error)
{
    out->clear();
    if (!m_image) {
        *error = "no image open";
        return false;
    }
    if (entry.directory) {
        *error = "is a directory";
        return false;
    }
    if (entry.size > maxBytes) {
        *error = "too large (" + std::to_string(entry.size) + " bytes, at most " + std::to_string(maxBytes) +
                 " are read)";
        return false;
    }
    if (entry.offset + entry.size > m_imageSize) {
        *error = "lies past the end of the image";
        return false;
    }
    // Allocated only after the size has passed both limits, so a forged size cannot ask for more
    // than maxBytes.
    out->resize(entry.size);
    if (!m_image->readAt(entry.offset, out->data(), out->size(), error)) {
        out->clear();
        return false;
    }
    return true;
}

bool IsoFileSystem::readFile(const std::string &path, std::size_t maxBytes, std::vector<std::uint8_t> *out,
                             std::string *error)
{
    out->clear();
    IsoEntry entry;
    switch (lookup(path, &entry, error)) {
    case Lookup::Failed:
        return false;
    // The bool result cannot tell missing from failed, so the error text is set here; lookup()
    // leaves it alone in this case.
    case Lookup::Missing:
        *error = path + ": not found";
        return false;
    case Lookup::Found:
        break;
    }
    if (!readEntry(entry, maxBytes, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}
