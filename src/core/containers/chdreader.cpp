/*
 * Opens CHD files with the chain of parents they depend on and gives their disc image back, at
 * random offsets or front to back. ChdFile brings in header, metadata and map; ChdFileChain links
 * files to the parents they name; ChdHunkReader turns one map entry into data, going to the
 * parent's reader where the entry says so. ChdImageSource answers scattered reads through a small
 * cache, while ChdImageStream decodes batches on a pool, one ahead of the caller, and compares the
 * data with the header's SHA-1 at the end. Both keep a pointer to the ChdFile, which must outlive
 * them.
 */
#include "core/containers/chdreader.h"

#include "core/containers/pipeline.h"
#include "core/containers/sha1.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace
{
// Hunks decoded per round of the pool, and per task of a round.
constexpr std::size_t kBatchBytes = 4u << 20;
constexpr std::uint32_t kHunksPerTask = 16;
// The most data a CHD of a UMD holds: the largest image as CD frames, whose
// 2048 bytes of image take 2448 bytes of data.
constexpr std::uint64_t kMaxDataBytes = kMaxImageBytes / kChdDiscSectorBytes * kCdFrameBytes;
// The largest map a file may have (about 14 MiB in memory).
constexpr std::uint64_t kMaxHunks = kMaxDataBytes / kChdDiscSectorBytes;
// Batches a restore writes behind the one being decoded.
constexpr int kBatchesBehind = 3;
// A compressed map spends at most this many bytes per hunk (kind, length,
// CRC and a reference fit in far less).
constexpr std::uint64_t kMaxMapBytesPerHunk = 8;
constexpr std::size_t kCachedHunks = 4;

// Relies on the order of ChdHunkKind: the codec kinds and Stored come first, while StoredNoCrc
// stands apart behind the references.
bool isStoredHere(ChdHunkKind kind)
{
    return kind <= ChdHunkKind::Stored || kind == ChdHunkKind::StoredNoCrc;
}

std::uint64_t storedLength(const ChdMapEntry &e, std::uint32_t hunkBytes)
{
    return e.kind <= ChdHunkKind::Codec3 ? e.length : hunkBytes;
}
} // namespace

std::string damagedHunkText(std::uint64_t hunk, const char *why)
{
    return "damaged hunk " + std::to_string(hunk) + " (" + why + ")";
}

// The hunk count is limited before the map is read, so a header cannot ask for a huge map. The
// source is kept as a pointer, not owned, and has to live as long as this file is read. After a
// failure m_problem tells the kind of trouble and `error` the words for it.
bool ChdFile::open(ByteSource &source, std::string *error)
{
    m_source = &source;
    m_parent = nullptr;
    m_map.clear();
    if (!readChdHeader(source, &m_header, error, &m_problem))
        return false;
    if (!readChdMetadata(source, m_header, &m_metadata, error)) {
        m_problem = ChdProblem::Damaged;
        return false;
    }
    m_layout = chdDiscLayout(m_header, m_metadata);
    if (m_layout.kind == ChdDiscLayout::Kind::NotPspDisc || m_header.logicalBytes > kMaxDataBytes ||
        m_header.hunkCount > kMaxHunks) {
        m_problem = ChdProblem::NotPspDisc;
        const std::string why = m_layout.kind == ChdDiscLayout::Kind::NotPspDisc ? m_layout.notPspReason
                                : m_header.logicalBytes > kMaxDataBytes
                                    ? imageSizeProblem(m_header.logicalBytes)
                                    : "more hunks than a UMD needs: " + std::to_string(m_header.hunkCount);
        *error = "not a PSP disc (" + why + ")";
        return false;
    }
    for (std::uint32_t codec : m_header.codecs) {
        if (codec != ChdCodec::kNone && !isChdDecodableCodec(codec)) {
            m_problem = ChdProblem::Unsupported;
            *error = "unsupported CHD codec " + chdTagText(codec);
            return false;
        }
    }
    if (!readMap(error)) {
        m_problem = ChdProblem::Damaged;
        return false;
    }
    m_problem = ChdProblem::None;
    return true;
}

bool ChdFile::readMap(std::string *error)
{
    const std::uint64_t fileSize = std::uint64_t(std::max<std::int64_t>(m_source->size(), 0));
    const std::uint64_t offset = m_header.mapOffset;
    const std::string pastTheEnd = "corrupt CHD map (past the end of the file)";
    std::vector<std::uint8_t> raw;
    if (m_header.compressed()) {
        std::uint8_t head[kChdMapHeaderBytes];
        if (offset > fileSize || fileSize - offset < kChdMapHeaderBytes ||
            !m_source->readAt(offset, head, sizeof head, error)) {
            *error = pastTheEnd;
            return false;
        }
        const std::uint64_t mapBytes = readBe(head, 4);
        if (mapBytes > fileSize - offset - kChdMapHeaderBytes) {
            *error = pastTheEnd;
            return false;
        }
        // Bounds the buffer before it is allocated: 100 hunks may have 100 * 8 + 1024 = 1824
        // bytes. The fixed part leaves room when there are few hunks.
        if (mapBytes > m_header.hunkCount * kMaxMapBytesPerHunk + 1024) {
            *error = "corrupt CHD map (longer than its hunks need)";
            return false;
        }
        raw.resize(std::size_t(kChdMapHeaderBytes + mapBytes));
        if (!m_source->readAt(offset, raw.data(), raw.size(), error) ||
            !decodeChdMap(raw.data(), raw.size(), m_header, &m_map, error))
            return false;
    } else {
        const std::uint64_t mapBytes = m_header.hunkCount * 4;
        if (offset > fileSize || fileSize - offset < mapBytes) {
            *error = pastTheEnd;
            return false;
        }
        raw.resize(std::size_t(mapBytes));
        if (!m_source->readAt(offset, raw.data(), raw.size(), error) ||
            !decodeChdRawMap(raw.data(), raw.size(), m_header, &m_map, error))
            return false;
    }
    return checkChdMap(&m_map, m_header, fileSize, error);
}

// Tests only what headers and metadata can show; the parent's data is not read here. Hunk sizes
// may differ, since references count in units and fromParent reads across the parent's hunks.
bool ChdFile::acceptsParent(const ChdFile &parent, std::string *error) const
{
    if (!m_header.hasParent() || parent.header().sha1 != m_header.parentSha1) {
        *error = "the parent's SHA-1 is not the one the CHD names";
        return false;
    }
    if (parent.header().unitBytes != m_header.unitBytes) {
        *error = "the parent's units differ from the CHD's";
        return false;
    }
    // The SHA-1 a child names its parent by covers the parent's data and
    // metadata: a header whose SHA-1 does not follow from its own parts only
    // claims to be that parent.
    const ChdHeader &header = parent.header();
    if (header.compressed() && chdOverallSha1(header.rawSha1, parent.metadata()) != header.sha1) {
        *error = "damaged: the metadata does not match the SHA-1 in the CHD's header";
        return false;
    }
    return true;
}

// Only links the two: the parent must stay alive as long as this file is read, which ChdFileChain
// sees to by holding both.
bool ChdFile::setParent(const ChdFile *parent, std::string *error)
{
    if (!acceptsParent(*parent, error))
        return false;
    m_parent = parent;
    return true;
}

namespace
{
// The full order takes in size and time, so a file with a new size or time counts as another one
// among the checked parents. file() leaves them out and only answers whether two paths lead to the
// same file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator<(const FileIdentity &o) const
    {
        return std::tie(device, inode, size, modifiedNs) < std::tie(o.device, o.inode, o.size, o.modifiedNs);
    }
    std::pair<std::uint64_t, std::uint64_t> file() const
    {
        return {std::uint64_t(device), std::uint64_t(inode)};
    }
};

FileIdentity identityOf(const FileSource &source)
{
    FileIdentity identity;
    struct stat st;
    if (::fstat(source.fd(), &st) == 0) {
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
        identity.size = st.st_size;
        identity.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return identity;
}

// Parents whose whole data was checked against their SHA-1, as they were then:
// a child with several candidates opened again does not read them again.
std::mutex g_checkedMutex;
std::map<FileIdentity, std::string> g_checkedParents; // the reason it failed, empty when sound
} // namespace

bool ChdFileChain::open(const std::string &path, const ChdParentResolver &resolver, std::string *error,
                        const ChdOpenOptions &options)
{
    m_sources.clear();
    auto source = std::make_unique<FileSource>();
    if (!source->open(path, error)) {
        m_files.clear();
        m_problem = ChdProblem::Unreadable;
        return false;
    }
    FileSource &file = *source;
    m_sources.push_back(std::move(source));
    return openFrom(file, resolver, error, options);
}

// Leaves `file` with the caller, who must keep it open while the chain is used; m_sources then
// holds only the parents' sources.
bool ChdFileChain::open(FileSource &file, const ChdParentResolver &resolver, std::string *error,
                        const ChdOpenOptions &options)
{
    m_sources.clear();
    return openFrom(file, resolver, error, options);
}

std::uint64_t ChdFileChain::storedBytes() const
{
    std::uint64_t bytes = 0;
    for (const auto &file : m_files)
        bytes += std::uint64_t(std::max<std::int64_t>(file->source().size(), 0));
    return bytes;
}

// Builds m_files from the child upwards: index 0 is the file asked for and each next one is the
// parent of the one before. The loop ends at the first file that names no parent, or fails at the
// first link that cannot be made.
bool ChdFileChain::openFrom(FileSource &child, const ChdParentResolver &resolver, std::string *error,
                            const ChdOpenOptions &options)
{
    m_files.clear();
    m_inChain.clear();
    m_problem = ChdProblem::None;
    auto file = std::make_unique<ChdFile>();
    if (!file->open(child, error)) {
        m_problem = file->problem();
        return false;
    }
    m_files.push_back(std::move(file));
    m_inChain.push_back(identityOf(child).file());
    while (m_files.back()->header().hasParent()) {
        // m_files counts the child too, so the chain is refused when it already has
        // kChdMaxParentDepth parents and the last still names another.
        if (m_files.size() > std::size_t(kChdMaxParentDepth)) {
            m_problem = ChdProblem::Damaged;
            *error = "its parents are more than " + std::to_string(kChdMaxParentDepth) + " deep";
            return false;
        }
        if (!addParent(resolver, error, options))
            return false;
    }
    return true;
}

// Opens every file the resolver offers for the SHA-1, keeps those that fit, then links one of
// them. A candidate that fails does not stop the search; its reason is shown only when nothing
// fits, and then the last reason wins.
bool ChdFileChain::addParent(const ChdParentResolver &resolver, std::string *error,
                             const ChdOpenOptions &options)
{
    const ChdFile &child = *m_files.back();
    const std::string sha1 = child.header().parentSha1.hex();
    const std::vector<std::string> candidates = resolver ? resolver(sha1) : std::vector<std::string>();
    // The ChdFile points at its FileSource, so the two travel together. Both sit behind
    // unique_ptr, so moving a Fit leaves the objects where they are and the pointer between them
    // good.
    struct Fit {
        std::string path;
        std::unique_ptr<FileSource> source;
        std::unique_ptr<ChdFile> file;
    };
    std::vector<Fit> fits;
    std::string problem;
    bool loop = false;
    for (const std::string &path : candidates) {
        Fit fit{path, std::make_unique<FileSource>(), std::make_unique<ChdFile>()};
        std::string why;
        if (!fit.source->open(path, &why)) {
            problem = "its parent " + path + " cannot be read: " + why;
            continue;
        }
        if (!fit.file->open(*fit.source, &why) || !child.acceptsParent(*fit.file, &why)) {
            problem = "its parent " + path + ": " + why;
            continue;
        }
        const auto file = identityOf(*fit.source).file();
        // The same device and inode as a file already in the chain would make the chain go round.
        if (std::find(m_inChain.begin(), m_inChain.end(), file) != m_inChain.end()) {
            loop = true;
            continue;
        }
        // One file offered twice (under two spellings of its folder) is no rival of itself.
        if (std::none_of(fits.begin(), fits.end(),
                         [&file](const Fit &other) { return identityOf(*other.source).file() == file; }))
            fits.push_back(std::move(fit));
    }
    if (fits.empty()) {
        if (loop && problem.empty()) {
            m_problem = ChdProblem::Damaged;
            *error = "its parents go round in a loop";
        } else {
            m_problem = ChdProblem::NeedsParent;
            *error = !problem.empty() ? problem
                                      : std::string(m_files.size() == 1 ? "needs its parent"
                                                                        : "its parent needs its own parent") +
                                            " (a CHD with SHA-1 " + sha1 + ")";
        }
        return false;
    }
    // Several files claim to be the parent (copies, or a file made to look like
    // it): the first whose data is what its header says is the one.
    std::size_t chosen = 0;
    if (fits.size() > 1 && options.checkRivalParents) {
        std::string firstFailure;
        for (chosen = 0; chosen < fits.size(); ++chosen) {
            const std::string failure = checkedData(*fits[chosen].source, resolver, options);
            if (isCancelled(options.cancel)) {
                m_problem = ChdProblem::Cancelled;
                *error = kCancelledText;
                return false;
            }
            if (failure.empty())
                break;
            if (firstFailure.empty())
                firstFailure = "its parent " + fits[chosen].path + ": " + failure;
        }
        if (chosen == fits.size()) {
            m_problem = ChdProblem::NeedsParent;
            *error = firstFailure;
            return false;
        }
    }
    Fit &parent = fits[chosen];
    m_files.back()->setParent(parent.file.get(), error);
    m_inChain.push_back(identityOf(*parent.source).file());
    m_sources.push_back(std::move(parent.source));
    m_files.push_back(std::move(parent.file));
    return true;
}

// Decodes the whole image into a sink that drops it and lets the SHA-1 test at its end judge it.
// Returns the reason it failed, empty when sound. The lock is not held while decoding, so threads
// can check different files at the same time.
std::string ChdFileChain::checkedData(FileSource &source, const ChdParentResolver &resolver,
                                      const ChdOpenOptions &options)
{
    const FileIdentity identity = identityOf(source);
    {
        std::lock_guard<std::mutex> lock(g_checkedMutex);
        const auto known = g_checkedParents.find(identity);
        if (known != g_checkedParents.end())
            return known->second;
    }
    // One level of rivals is told apart; rivals of rivals would multiply the work.
    ChdOpenOptions inner = options;
    inner.checkRivalParents = false;
    ChdFileChain chain;
    std::string failure;
    if (!chain.open(source, resolver, &failure, inner))
        return failure; // not kept: its own parent may turn up
    DiscardingSink sink;
    if (decodeChdImage(chain.file(), sink, options.threads, ProgressFn(), &failure, options.cancel))
        failure.clear();
    // A cancelled decode says nothing about the data, so its result must not be remembered.
    if (!isCancelled(options.cancel)) {
        std::lock_guard<std::mutex> lock(g_checkedMutex);
        g_checkedParents[identity] = failure;
    }
    return failure;
}

// A decoder that cannot be set up is not an error yet: the reason is kept and given out by
// decode() when a compressed hunk comes up, so files with only plain hunks still read.
ChdHunkReader::ChdHunkReader(const ChdFile &file)
    : m_file(file)
{
    if (!m_decoder.init(file.header().codecs, file.header().hunkBytes, &m_decoderProblem) &&
        m_decoderProblem.empty())
        m_decoderProblem = "cannot decode the CHD's codecs";
}

ChdHunkReader::~ChdHunkReader() = default;

// Gives one hunk of data whatever its kind. Stored bytes are fetched here and passed to decode(),
// which unpacks and checks them; the other kinds are settled here. The buffers and the decoder
// belong to the reader, so one reader serves one thread at a time.
bool ChdHunkReader::read(std::uint64_t hunk, std::uint8_t *out, std::string *error)
{
    const ChdHeader &header = m_file.header();
    if (hunk >= m_file.map().size()) {
        *error = damagedHunkText(hunk, "not in the map");
        return false;
    }
    const ChdMapEntry &e = m_file.map()[std::size_t(hunk)];
    switch (e.kind) {
    case ChdHunkKind::Self: {
        // The map points every reference at the hunk that holds the data.
        if (e.offset != m_lastHunk) {
            m_last.resize(header.hunkBytes);
            // Marked as empty first: if the read fails, the half-filled buffer must not pass for a
            // hunk later. No hunk has this number, as anything past the map is refused.
            m_lastHunk = ~std::uint64_t(0);
            if (!read(e.offset, m_last.data(), error))
                return false;
            m_lastHunk = e.offset;
        }
        std::memcpy(out, m_last.data(), header.hunkBytes);
        return true;
    }
    case ChdHunkKind::Parent:
        return fromParent(hunk, e.offset, out, error);
    case ChdHunkKind::Zero:
        std::memset(out, 0, header.hunkBytes);
        return true;
    case ChdHunkKind::Stored:
    case ChdHunkKind::StoredNoCrc:
        if (!m_file.source().readAt(e.offset, out, header.hunkBytes, error)) {
            *error = damagedHunkText(hunk, error->c_str());
            return false;
        }
        // The bytes were read straight into place; decode() sees equal pointers and leaves out the
        // copy, but still checks the CRC of a Stored hunk.
        return decode(hunk, out, out, error);
    default:
        m_stored.resize(e.length);
        if (!m_file.source().readAt(e.offset, m_stored.data(), e.length, error)) {
            *error = damagedHunkText(hunk, error->c_str());
            return false;
        }
        return decode(hunk, m_stored.data(), out, error);
    }
}

// Takes bytes already in memory, which lets ChdImageStream read many hunks at once and hand them
// over. Kinds without stored bytes ignore `stored` and go back to read(), which settles them
// itself, so the two do not call each other round and round.
bool ChdHunkReader::decode(std::uint64_t hunk, const std::uint8_t *stored, std::uint8_t *out,
                           std::string *error)
{
    const ChdHeader &header = m_file.header();
    const ChdMapEntry &e = m_file.map()[std::size_t(hunk)];
    switch (e.kind) {
    case ChdHunkKind::Codec0:
    case ChdHunkKind::Codec1:
    case ChdHunkKind::Codec2:
    case ChdHunkKind::Codec3:
        if (!m_decoderProblem.empty()) {
            *error = m_decoderProblem;
            return false;
        }
        if (!m_decoder.decode(int(e.kind), stored, e.length, out)) {
            *error = damagedHunkText(hunk, "it cannot be decoded");
            return false;
        }
        break;
    case ChdHunkKind::Stored:
    case ChdHunkKind::StoredNoCrc:
        if (out != stored)
            std::memcpy(out, stored, header.hunkBytes);
        if (e.kind == ChdHunkKind::StoredNoCrc)
            return true;
        break;
    default:
        return read(hunk, out, error);
    }
    if (chdCrc16(out, header.hunkBytes) != e.crc) {
        *error = damagedHunkText(hunk, "its CRC does not match");
        return false;
    }
    return true;
}

// Cuts a byte range into pieces that each lie in one hunk. With 4096-byte hunks, 4096 bytes from
// 6144 are the second half of hunk 1 and the first half of hunk 2, both by way of m_last; whole
// hunks are decoded straight into `out`.
bool ChdHunkReader::readData(std::uint64_t offset, std::uint8_t *out, std::size_t length, std::string *error)
{
    const std::uint32_t hunkBytes = m_file.header().hunkBytes;
    while (length > 0) {
        const std::uint64_t hunk = offset / hunkBytes;
        const std::size_t within = std::size_t(offset % hunkBytes);
        const std::size_t n = std::min<std::size_t>(length, hunkBytes - within);
        if (within == 0 && n == hunkBytes) {
            if (!read(hunk, out, error))
                return false;
        } else {
            // A partial hunk goes through the cache self references use.
            if (hunk != m_lastHunk) {
                m_last.resize(hunkBytes);
                m_lastHunk = ~std::uint64_t(0);
                if (!read(hunk, m_last.data(), error))
                    return false;
                m_lastHunk = hunk;
            }
            std::memcpy(out, m_last.data() + within, n);
        }
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

// Finds the data by unit and reads one child hunk's worth, which may span several of the parent's
// hunks. The parent's reader does the same for its own parent, so a deep chain is followed level
// by level, each adding its prefix to an error.
bool ChdHunkReader::fromParent(std::uint64_t hunk, std::uint64_t unit, std::uint8_t *out, std::string *error)
{
    const ChdFile *parent = m_file.parent();
    if (!parent) {
        *error = "needs its parent (a CHD with SHA-1 " + m_file.header().parentSha1.hex() + ")";
        return false;
    }
    const ChdHeader &ph = parent->header();
    const std::uint64_t hunkBytes = m_file.header().hunkBytes;
    const std::uint64_t parentBytes = ph.hunkCount * ph.hunkBytes;
    // The unit is bounded by a division first, so the product after it cannot wrap. The limit
    // counts the parent's last hunk in full, padding included.
    if (parentBytes < hunkBytes || unit > parentBytes / ph.unitBytes ||
        unit * ph.unitBytes > parentBytes - hunkBytes) {
        *error = damagedHunkText(hunk, "it refers past the end of its parent");
        return false;
    }
    if (!m_parent)
        m_parent = std::make_unique<ChdHunkReader>(*parent);
    if (!m_parent->readData(unit * ph.unitBytes, out, std::size_t(hunkBytes), error)) {
        *error = "its parent: " + *error;
        return false;
    }
    return true;
}

bool ChdImageSource::open(const ChdFile &file, std::string *error)
{
    (void)error;
    m_file = &file;
    m_reader = std::make_unique<ChdHunkReader>(file);
    m_cache.assign(kCachedHunks, CachedHunk());
    m_useClock = 0;
    return true;
}

std::int64_t ChdImageSource::size() const
{
    return m_file ? std::int64_t(m_file->layout().imageBytes) : -1;
}

// Finds the hunk among the slots or decodes it into the one used longest ago; lastUse 0 stands for
// an empty slot and so is taken first. The pointer returned holds only until a later call reuses
// the slot.
const std::uint8_t *ChdImageSource::hunkData(std::uint64_t hunk, std::string *error)
{
    CachedHunk *slot = &m_cache.front();
    for (CachedHunk &cached : m_cache) {
        if (cached.lastUse && cached.hunk == hunk) {
            cached.lastUse = ++m_useClock;
            return cached.bytes.data();
        }
        if (cached.lastUse < slot->lastUse)
            slot = &cached;
    }
    // Empties the slot before it is overwritten, so after a failed read its old number cannot
    // vouch for the new bytes.
    slot->lastUse = 0;
    slot->bytes.resize(m_file->header().hunkBytes);
    if (!m_reader->read(hunk, slot->bytes.data(), error))
        return nullptr;
    slot->hunk = hunk;
    slot->lastUse = ++m_useClock;
    return slot->bytes.data();
}

bool ChdImageSource::readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error)
{
    if (!m_file) {
        *error = "no image open";
        return false;
    }
    const ChdDiscLayout &layout = m_file->layout();
    if (offset > layout.imageBytes || length > layout.imageBytes - offset) {
        *error = "read past the end of the image";
        return false;
    }
    const bool cd = layout.kind == ChdDiscLayout::Kind::Cd;
    const std::uint32_t hunkBytes = m_file->header().hunkBytes;
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (length > 0) {
        std::uint64_t at = offset;
        std::size_t span = length;
        if (cd) {
            const std::uint64_t sector = offset / kChdDiscSectorBytes;
            const std::size_t within = std::size_t(offset % kChdDiscSectorBytes);
            // Image sectors lie apart on a CD, one in each 2448-byte frame. Offset 5000 is byte
            // 904 of sector 2; with first frame and user offset 0 that is data byte 2 * 2448 + 904
            // = 5800, and 1144 bytes can be taken before the sector ends.
            at = (layout.cdFirstFrame + sector) * kCdFrameBytes + layout.cdUserOffset + within;
            span = kChdDiscSectorBytes - within;
        }
        const std::size_t inHunk = std::size_t(at % hunkBytes);
        const std::size_t n = std::min({length, span, std::size_t(hunkBytes - inHunk)});
        const std::uint8_t *data = hunkData(at / hunkBytes, error);
        if (!data)
            return false;
        std::memcpy(out, data + inHunk, n);
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

struct ChdImageStream::Hash {
    Sha1 sha1;
};

ChdImageStream::ChdImageStream(int threads)
    : m_pool(threads)
    , m_hash(std::make_unique<Hash>())
{
}

// The thread writes into members of this object, and destroying a std::thread that was not joined
// ends the program.
ChdImageStream::~ChdImageStream()
{
    waitForAhead();
}

void ChdImageStream::waitForAhead()
{
    if (m_ahead.joinable())
        m_ahead.join();
}

bool ChdImageStream::open(const ChdFile &file, std::string *error)
{
    (void)error;
    // A thread from an earlier image may still be using the readers and batches replaced below.
    waitForAhead();
    m_file = &file;
    m_next = 0;
    m_current = 0;
    m_started = false;
    m_readers.clear();
    for (int w = 0; w < m_pool.threadCount(); ++w)
        m_readers.push_back(std::make_unique<ChdHunkReader>(file));
    const std::uint32_t hunkBytes = file.header().hunkBytes;
    // About 4 MiB a batch: up to 2048 hunks of 2048 bytes, or 214 of 19584. Hunks larger than that
    // still go one at a time.
    m_perBatch = std::uint32_t(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(file.header().hunkCount, kBatchBytes / hunkBytes)));
    for (Batch &batch : m_batches) {
        batch.hunks.resize(std::size_t(m_perBatch) * hunkBytes);
        batch.failures.assign(m_perBatch, std::string());
        batch.ok.assign(m_perBatch, 0);
    }
    m_hash = std::make_unique<Hash>();
    return true;
}

// Fills one batch from hunk `first`, leaving errors in the batch for next() to report, because it
// may run on the thread m_ahead. It touches neither the other batch nor m_next and m_current,
// which next() changes in the meantime.
void ChdImageStream::decode(Batch &batch, std::uint64_t first, const CancelFlag *cancel)
{
    const ChdHeader &header = m_file->header();
    const std::uint32_t hunkBytes = header.hunkBytes;
    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(m_perBatch, header.hunkCount - first));
    batch.first = first;
    batch.count = n;
    batch.readError.clear();

    // The batch's own stored hunks are read in one go when they lie together.
    const ChdMap &map = m_file->map();
    std::uint64_t low = ~std::uint64_t(0), high = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const ChdMapEntry &e = map[std::size_t(first + k)];
        if (!isStoredHere(e.kind))
            continue;
        low = std::min(low, e.offset);
        high = std::max(high, e.offset + storedLength(e, hunkBytes));
    }
    // A span up to twice the batch is read whole, gaps included: 8 MiB for a 4 MiB batch. If the
    // hunks lie wider apart, or none is stored here and `high` stays 0, each hunk goes through
    // read() instead.
    const bool together = high > low && high - low <= std::uint64_t(batch.hunks.size()) * 2;
    if (together) {
        batch.stored.resize(std::size_t(high - low));
        if (!m_file->source().readAt(low, batch.stored.data(), batch.stored.size(), &batch.readError))
            return;
    }
    std::fill(batch.ok.begin(), batch.ok.end(), 0);
    const int tasks = int((n + kHunksPerTask - 1) / kHunksPerTask);
    m_pool.run(tasks, [&](int worker, int task) {
        // Chosen by worker, not by task, so that workers do not share a reader's decoder and
        // buffers.
        ChdHunkReader &reader = *m_readers[std::size_t(worker)];
        const std::uint32_t end = std::min(n, std::uint32_t(task + 1) * kHunksPerTask);
        for (std::uint32_t k = std::uint32_t(task) * kHunksPerTask; k < end && !isCancelled(cancel); ++k) {
            const std::uint64_t hunk = first + k;
            const ChdMapEntry &e = map[std::size_t(hunk)];
            std::uint8_t *out = batch.hunks.data() + std::size_t(k) * hunkBytes;
            batch.ok[k] =
                together && isStoredHere(e.kind)
                    ? reader.decode(hunk, batch.stored.data() + (e.offset - low), out, &batch.failures[k])
                    : reader.read(hunk, out, &batch.failures[k]);
        }
    });
}

// Gives the next batch of image bytes. Two batches take turns: one is given out while the other is
// decoded by m_ahead. The pointer holds until the following call, which may start decoding into
// the same buffer. A return of true with length 0 can happen on a CD, when a batch has no frame of
// the track.
bool ChdImageStream::next(const std::uint8_t **data, std::size_t *length, std::string *error,
                          const CancelFlag *cancel)
{
    if (!m_file) {
        *error = "no image open";
        return false;
    }
    const ChdHeader &header = m_file->header();
    if (m_next >= header.hunkCount) {
        *error = "read past the end of the image";
        return false;
    }
    if (isCancelled(cancel)) {
        waitForAhead();
        *error = kCancelledText;
        return false;
    }
    if (!m_started) {
        decode(m_batches[m_current], 0, cancel);
        m_started = true;
    } else {
        waitForAhead();
    }
    Batch &batch = m_batches[m_current];
    // Cancel comes before the batch's own results, since a cancelled batch may have unfinished
    // hunks without a reason.
    if (isCancelled(cancel)) {
        *error = kCancelledText;
        return false;
    }
    if (!batch.readError.empty()) {
        *error = batch.readError;
        return false;
    }
    for (std::uint32_t k = 0; k < batch.count; ++k) {
        if (!batch.ok[k]) {
            *error = batch.failures[k];
            return false;
        }
    }
    // The next batch is decoded while this one is hashed and taken.
    const std::uint64_t after = batch.first + batch.count;
    if (after < header.hunkCount) {
        Batch &following = m_batches[m_current ^ 1];
        // The thread keeps `cancel`, so the flag has to live until the thread is joined. m_ahead
        // is free to be set here, as it was joined above or has nothing running.
        m_ahead = std::thread([this, &following, after, cancel] { decode(following, after, cancel); });
    }

    const std::uint32_t hunkBytes = header.hunkBytes;
    const std::uint64_t dataAt = batch.first * hunkBytes;
    // The last hunk may be padded, so the hash stops at logicalBytes: 10000 bytes in 4096-byte
    // hunks take 3 hunks, 12288 bytes, of which 10000 count.
    const std::size_t dataBytes = std::size_t(
        std::min<std::uint64_t>(std::uint64_t(batch.count) * hunkBytes, header.logicalBytes - dataAt));
    m_hash->sha1.update(batch.hunks.data(), dataBytes);
    m_next = after;
    m_current ^= 1;

    const ChdDiscLayout &layout = m_file->layout();
    if (layout.kind == ChdDiscLayout::Kind::Cd) {
        // The user data of the track's frames in this batch.
        const std::uint64_t framesPerHunk = hunkBytes / kCdFrameBytes;
        const std::uint64_t firstFrame = batch.first * framesPerHunk;
        const std::uint64_t endFrame = after * framesPerHunk;
        const std::uint64_t trackEnd = layout.cdFirstFrame + layout.imageBytes / kChdDiscSectorBytes;
        const std::uint64_t from = std::max(firstFrame, layout.cdFirstFrame);
        const std::uint64_t to = std::min(endFrame, trackEnd);
        m_image.clear();
        for (std::uint64_t f = from; f < to; ++f) {
            const std::uint8_t *user =
                batch.hunks.data() + std::size_t((f - firstFrame) * kCdFrameBytes + layout.cdUserOffset);
            m_image.insert(m_image.end(), user, user + kChdDiscSectorBytes);
        }
        *data = m_image.data();
        *length = m_image.size();
    } else {
        *data = batch.hunks.data();
        *length = dataBytes;
    }
    if (m_next < header.hunkCount)
        return true;
    // The hash is complete only now, so a mismatch makes the call for the last batch fail,
    // although earlier batches were already given out.
    return finish(error);
}

// Compares two sums: the data's own SHA-1, then the one that also covers the metadata, which is
// tested only for compressed files. An uncompressed file that carries no SHA-1 passes unverified.
bool ChdImageStream::finish(std::string *error)
{
    const ChdHeader &header = m_file->header();
    ChdSha1 data;
    data.bytes = m_hash->sha1.finish();
    // chdman leaves the SHA-1s of an uncompressed file empty.
    if (header.rawSha1.isNull() && !header.compressed())
        return true;
    if (data != header.rawSha1) {
        *error = "damaged: the data does not match the SHA-1 in the CHD's header";
        return false;
    }
    if (header.compressed() && chdOverallSha1(data, m_file->metadata()) != header.sha1) {
        *error = "damaged: the metadata does not match the SHA-1 in the CHD's header";
        return false;
    }
    return true;
}

bool ChdDecodedImageSource::open(const ChdFile &file, std::string *error)
{
    if (!m_stream.open(file, error))
        return false;
    m_size = std::int64_t(m_stream.imageBytes());
    return true;
}

// Serves reads strictly in order, so `offset` must equal m_position; what a batch has beyond this
// read stays in m_data and m_length for the next one. An empty batch just leads to another round
// of the loop.
bool ChdDecodedImageSource::readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error)
{
    if (offset != m_position || m_size < 0) {
        *error = "out-of-order read";
        return false;
    }
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (length > 0) {
        if (m_length == 0) {
            if (m_stream.nextHunk() >= m_stream.hunkCount()) {
                *error = "read past the end of the image";
                return false;
            }
            if (!m_stream.next(&m_data, &m_length, error, m_cancel))
                return false;
        }
        const std::size_t n = std::min(length, m_length);
        std::memcpy(out, m_data, n);
        out += n;
        m_data += n;
        m_length -= n;
        m_position += n;
        length -= n;
    }
    // The last bytes are only given once the whole image is checked.
    while (m_position == std::uint64_t(m_size) && m_stream.nextHunk() < m_stream.hunkCount()) {
        // On a CD, data may follow the track; it is decoded and dropped so that the hash reaches
        // the end and finish() has its say.
        const std::uint8_t *rest = nullptr;
        std::size_t restLength = 0;
        if (!m_stream.next(&rest, &restLength, error, m_cancel))
            return false;
    }
    return true;
}

// Writes the image to `sink` one batch at a time. Since the SHA-1 is compared only with the last
// batch, earlier ones may already be written when false is returned, and the caller must not take
// them for a good image.
bool decodeChdImage(const ChdFile &file, ByteSink &sink, int threads, const ProgressFn &report,
                    std::string *error, const CancelFlag *cancel)
{
    ChdImageStream stream(threads);
    if (!stream.open(file, error))
        return false;
    const std::uint64_t count = stream.hunkCount();
    // Batch n is written (and hashed, by a hashing sink) while n + 1 is decoded.
    WriteBehind writer(sink, kBatchesBehind, threads != 1);
    ConversionProgress progress(std::uint32_t(count), report);
    progress.start();
    while (stream.nextHunk() < count) {
        const std::uint64_t first = stream.nextHunk();
        const std::uint8_t *data = nullptr;
        std::size_t length = 0;
        if (!stream.next(&data, &length, error, cancel))
            return false;
        for (std::uint64_t k = first; k < stream.nextHunk(); ++k)
            progress.beforeBlock(std::uint32_t(k));
        std::vector<std::uint8_t> out = writer.take();
        // A copy is needed, because the stream decodes into its own buffer again while the writer
        // may still be busy with this batch.
        out.assign(data, data + length);
        if (!writer.put(std::move(out), error))
            return false;
    }
    if (!writer.finish(error))
        return false;
    progress.finish();
    return true;
}
