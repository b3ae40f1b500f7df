/*
 * Tells what a disc image file is, what its header says about it and which hashes its plain image
 * has. The format comes from the first bytes, not from the file name, and from there CHD, the
 * block containers and plain ISO take separate branches. For hashing, the branches feed one sink
 * that takes the image bytes strictly in order, so the result describes the restored image and not
 * the file around it. Failures come back as a problem code beside a reason in text. The remaining
 * functions deal with names and paths: image suffixes, output paths and a lookup of parent CHDs by
 * SHA-1, which keeps its index between calls.
 */
#include "core/containers/imagefiles.h"

#include "core/containers/bytestreams.h"
#include "core/containers/chdwriter.h"
#include "core/containers/containerreader.h"

#include "core/containers/sha1.h"

#include <libdeflate.h>
#include <nettle/md5.h>

#include <fcntl.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Both the size of one read and the unit of progress in hashPlainFile: 4 MiB.
constexpr std::size_t kCrcChunk = 4u << 20;

std::string lowerCase(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char holds for bytes above 127 where it is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Two lower-case digits per byte, high half first: the byte 0xA5 gives "a5", and a 20-byte SHA-1
// gives 40 characters.
std::string hexOf(const std::uint8_t *digest, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// Keeps the CRC-32 and SHA-1 (and, when asked, the MD5) of what it is given, in order:
// one read gives every hash a dump list may name.
class HashSink : public ByteSink
{
public:
    explicit HashSink(bool md5)
        : m_withMd5(md5)
    {
        // The context is set up even when no MD5 is wanted; m_withMd5 then keeps write() and
        // finish() away from it.
        md5_init(&m_md5);
    }
    bool write(const void *data, std::size_t length, std::string *) override
    {
        m_crc = libdeflate_crc32(m_crc, data, length);
        m_sha1.update(data, length);
        if (m_withMd5)
            md5_update(&m_md5, length, static_cast<const std::uint8_t *>(data));
        m_position += length;
        return true;
    }
    // The hashes run forward and cannot take a block later, so only an offset equal to the bytes
    // hashed so far is accepted. A gap, a repeat or a step back is an error and leaves the hashes
    // as they were.
    bool writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *error) override
    {
        if (offset != m_position) {
            *error = "out-of-order write";
            return false;
        }
        return write(data, length, error);
    }
    // To be called once, after the last write, since it closes the running digests. It fills in
    // the hashes and the size but not `ok`, which is the caller's to set.
    void finish(ImageCrc *result)
    {
        result->crc = m_crc;
        const Sha1::Digest sha1 = m_sha1.finish();
        result->sha1 = hexOf(sha1.data(), sha1.size());
        if (m_withMd5) {
            std::uint8_t md5[MD5_DIGEST_SIZE];
            md5_digest(&m_md5, sizeof md5, md5);
            result->md5 = hexOf(md5, sizeof md5);
        }
        result->imageBytes = std::int64_t(m_position);
    }

private:
    // With a null buffer libdeflate returns the CRC-32 starting value, so an empty image has a
    // defined CRC too.
    std::uint32_t m_crc = libdeflate_crc32(0, nullptr, 0);
    Sha1 m_sha1;
    bool m_withMd5 = false;
    md5_ctx m_md5;
    // Bytes hashed so far: the offset writeAt() expects next and, at the end, the image size.
    std::uint64_t m_position = 0;
};

// Reads a plain image while the chunk before is hashed on another thread, so that
// the drive is never idle while the processor hashes (a cold scan stays disk-bound).
bool hashPlainFile(FileSource &file, HashSink &sink, const ImageReadOptions &options, ImageCrc *result)
{
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::uint64_t size = std::uint64_t(file.size());
    // A file shorter than a chunk gets buffers of its own size instead of two of 4 MiB. The lower
    // bound of 1 keeps the buffers non-empty for an empty file, for which the loop below does not
    // run at all.
    const std::size_t chunk = std::size_t(std::min<std::uint64_t>(kCrcChunk, std::max<std::uint64_t>(size, 1)));
    std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(chunk), std::vector<std::uint8_t>(chunk)};
    // Rounded up, so that a short tail counts as a block: 10 MiB is read as 4 + 4 + 2 MiB and
    // counts 3.
    ConversionProgress progress(std::uint32_t((size + kCrcChunk - 1) / kCrcChunk), options.progress);
    progress.start();
    std::thread hashing;
    // The joinable() test covers the first round, when no thread has been started yet. Each way
    // out of the loop has to pass through here, because destroying a std::thread that is still
    // joinable ends the program.
    const auto waitForHashing = [&hashing] {
        if (hashing.joinable())
            hashing.join();
    };
    // The buffer to read into; the other one may still be in use by the hashing thread.
    int current = 0;
    for (std::uint64_t offset = 0; offset < size; offset += kCrcChunk) {
        if (isCancelled(options.cancel)) {
            waitForHashing();
            result->reason = kCancelledText;
            result->problem = ImageProblem::Cancelled;
            return false;
        }
        progress.beforeBlock(std::uint32_t(offset / kCrcChunk));
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kCrcChunk, size - offset));
        // This read overlaps with the hashing of the chunk before it, which sits in the other
        // buffer.
        if (!file.readAt(offset, buffers[current].data(), n, &result->reason)) {
            waitForHashing();
            result->problem = ImageProblem::Unreadable;
            return false;
        }
        // Joining here, after the read and before the next thread starts, keeps the chunks in
        // order and the sink in the hands of one thread at a time. It also frees the other buffer
        // for the next round's read.
        waitForHashing();
        const std::uint8_t *data = buffers[current].data();
        // `data` and `n` are captured by value: `current` flips and `n` goes out of scope while
        // the thread is still running.
        hashing = std::thread([&sink, data, n] {
            std::string unused;
            sink.write(data, n, &unused);
        });
        current = 1 - current;
    }
    // The last chunk is still being hashed when the loop ends; the caller may read the sink only
    // after this join.
    waitForHashing();
    progress.finish();
    return true;
}

// Translates the CHD reader's problems into those of this interface. NotChd becomes Damaged, since
// callers come here only after the signature has already marked the file as a CHD.
ImageProblem fromChd(ChdProblem problem)
{
    switch (problem) {
    case ChdProblem::None:
        return ImageProblem::None;
    case ChdProblem::NotChd:
    case ChdProblem::Damaged:
        return ImageProblem::Damaged;
    case ChdProblem::Unsupported:
        return ImageProblem::Unsupported;
    case ChdProblem::NotPspDisc:
        return ImageProblem::NotPspDisc;
    case ChdProblem::NeedsParent:
        return ImageProblem::NeedsParent;
    case ChdProblem::Unreadable:
        return ImageProblem::Unreadable;
    case ChdProblem::Cancelled:
        return ImageProblem::Cancelled;
    }
    return ImageProblem::Damaged;
}

// A failure while the image is read: a cancel, or damage.
ImageProblem readingProblem(const std::string &reason)
{
    // The decoders report through text alone, so a cancel is recognised by its exact wording. A
    // decoder that words it differently, or adds a prefix, would have its cancel reported as
    // damage.
    return reason == kCancelledText ? ImageProblem::Cancelled : ImageProblem::Damaged;
}

// Fills the description step by step and returns at the first problem, so fields set before that
// point stay filled. A file with damaged metadata, for instance, still shows its hunk size, codecs
// and parent.
void describeChd(ByteSource &file, ImageDescription *d)
{
    ChdHeader header;
    ChdProblem problem = ChdProblem::None;
    if (!readChdHeader(file, &header, &d->reason, &problem)) {
        d->problem = fromChd(problem);
        return;
    }
    d->chdHunkBytes = header.hunkBytes;
    d->chdUnitBytes = header.unitBytes;
    d->chdHasParent = header.hasParent();
    d->chdParentSha1 = header.hasParent() ? header.parentSha1.hex() : std::string();
    // A null hash means that the header gives none; it is shown as empty text rather than as a row
    // of zeros.
    d->chdDataSha1 = header.rawSha1.isNull() ? std::string() : header.rawSha1.hex();
    std::vector<std::uint32_t> codecs;
    // Empty codec slots are dropped; if none is left, the text is "none".
    for (std::uint32_t codec : header.codecs) {
        if (codec != ChdCodec::kNone)
            codecs.push_back(codec);
    }
    d->chdCodecs = codecs.empty() ? std::string("none") : chdCodecsText(codecs);
    std::vector<ChdMetadata> metadata;
    if (!readChdMetadata(file, header, &metadata, &d->reason)) {
        d->problem = ImageProblem::Damaged;
        return;
    }
    // The layout is judged from the header and the metadata together, so both must have been read
    // by now.
    const ChdDiscLayout layout = chdDiscLayout(header, metadata);
    d->chdLayout = layout.kind;
    if (layout.kind == ChdDiscLayout::Kind::NotPspDisc) {
        d->problem = ImageProblem::NotPspDisc;
        d->reason = "not a PSP disc (" + layout.notPspReason + ")";
        d->playsBadlyBecause = d->reason;
        return;
    }
    d->imageBytes = std::int64_t(layout.imageBytes);
    // Collects what may keep the image from playing well; none of it makes the file invalid. The
    // unit size is looked at only when the layout is not a CD. A DVD layout with 4096-byte hunks
    // and a parent gives "hunks of 4096 bytes, not 2048; needs a parent CHD".
    std::vector<std::string> reasons;
    if (layout.kind == ChdDiscLayout::Kind::Cd)
        reasons.push_back("laid out as a CD");
    else if (header.unitBytes != kChdDiscSectorBytes)
        reasons.push_back("units of " + std::to_string(header.unitBytes) + " bytes");
    if (header.hunkBytes != kChdDefaultHunkBytes)
        reasons.push_back("hunks of " + std::to_string(header.hunkBytes) + " bytes, not 2048");
    if (header.hasParent())
        reasons.push_back("needs a parent CHD");
    d->playsWell = reasons.empty();
    for (const std::string &reason : reasons)
        d->playsBadlyBecause += (d->playsBadlyBecause.empty() ? "" : "; ") + reason;
}
} // namespace

const std::vector<std::string> &imageFileSuffixes()
{
    // Lower case and without the dot, as isImageFileName() compares them.
    static const std::vector<std::string> suffixes = {"iso", "cso", "zso", "7so", "chd"};
    return suffixes;
}

// Goes by the name alone and opens nothing. "Game.ISO" matches through the lower-cased suffix;
// ".iso" does not, as nothing stands before its dot, and "a.iso/b" does not, as the dot belongs to
// a folder.
bool isImageFileName(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.find('/', dot) != std::string::npos)
        return false;
    const std::string suffix = lowerCase(name.substr(dot + 1));
    const auto &known = imageFileSuffixes();
    return std::find(known.begin(), known.end(), suffix) != known.end();
}

// Unknown means that the file could not be opened or read. Whatever is readable but carries no
// known signature counts as an ISO, even an empty file, so an Iso result does not prove that a
// disc image is inside.
ImageFormat detectImageFormat(const std::string &path, std::string *error)
{
    FileSource file;
    std::string ignored;
    std::string *reason = error ? error : &ignored;
    if (!file.open(path, reason))
        return ImageFormat::Unknown;
    std::uint8_t head[kHeaderBytes] = {};
    // A file shorter than a header is read as far as it goes; the rest of `head` stays zero.
    const std::size_t n = std::size_t(std::min<std::int64_t>(file.size(), kHeaderBytes));
    if (!file.readAt(0, head, n, reason))
        return ImageFormat::Unknown;
    if (hasChdSignature(head, n))
        return ImageFormat::Chd;
    // The signature takes four bytes. The other header fields may be zeros from the padding here,
    // so only the magic is looked at.
    if (n >= 4) {
        const ImageContainerHeader header = ImageContainerHeader::parse(head);
        if (header.hasMagic(ContainerFormat::Cso))
            return ImageFormat::Cso;
        if (header.hasMagic(ContainerFormat::Zso))
            return ImageFormat::Zso;
        if (header.hasMagic(ContainerFormat::SevenSo))
            return ImageFormat::SevenSo;
    }
    return ImageFormat::Iso;
}

const char *imageFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Iso:
        return "ISO";
    case ImageFormat::Cso:
        return "CSO";
    case ImageFormat::Zso:
        return "ZSO";
    case ImageFormat::SevenSo:
        return "7SO";
    case ImageFormat::Chd:
        return "CHD";
    case ImageFormat::Unknown:
        break;
    }
    return "";
}

// False for ISO and Unknown, with `*container` left unset. Callers therefore use the value only in
// the branch where this returned true.
bool containerOf(ImageFormat format, ContainerFormat *container)
{
    switch (format) {
    case ImageFormat::Cso:
        *container = ContainerFormat::Cso;
        return true;
    case ImageFormat::Zso:
        *container = ContainerFormat::Zso;
        return true;
    case ImageFormat::SevenSo:
        *container = ContainerFormat::SevenSo;
        return true;
    case ImageFormat::Chd:
        *container = ContainerFormat::Chd;
        return true;
    case ImageFormat::Iso:
    case ImageFormat::Unknown:
        break;
    }
    return false;
}

const char *imageProblemName(ImageProblem problem)
{
    switch (problem) {
    case ImageProblem::None:
        return "";
    case ImageProblem::Unreadable:
        return "unreadable";
    case ImageProblem::Unsupported:
        return "unsupported";
    case ImageProblem::NotPspDisc:
        return "not a PSP disc";
    case ImageProblem::NeedsParent:
        return "needs its parent";
    case ImageProblem::Damaged:
        return "damaged";
    case ImageProblem::Cancelled:
        return "cancelled";
    }
    return "";
}

const char *chdLayoutName(ChdDiscLayout::Kind kind)
{
    switch (kind) {
    case ChdDiscLayout::Kind::Dvd:
        return "DVD";
    case ChdDiscLayout::Kind::Raw:
        return "raw";
    case ChdDiscLayout::Kind::Cd:
        return "CD";
    case ChdDiscLayout::Kind::NotPspDisc:
        break;
    }
    return "";
}

// True says that the format was recognised, not that the image is intact: a CHD with a damaged
// header gives true with `problem` set. The description is built in a local copy and replaces the
// caller's as a whole, so nothing from an earlier call remains.
bool describeImageFile(const std::string &path, ImageDescription *description)
{
    ImageDescription d;
    FileSource file;
    if (!file.open(path, &d.reason)) {
        d.problem = ImageProblem::Unreadable;
        *description = d;
        return false;
    }
    d.fileBytes = file.size();
    d.format = detectImageFormat(path, &d.reason);
    ContainerFormat container;
    if (d.format == ImageFormat::Chd) {
        describeChd(file, &d);
    } else if (containerOf(d.format, &container)) {
        std::uint8_t raw[kHeaderBytes];
        // The size is what the header claims; no block is decoded to confirm it.
        if (file.readAt(0, raw, sizeof raw, &d.reason))
            d.imageBytes = std::int64_t(ImageContainerHeader::parse(raw).totalBytes);
    } else if (d.format == ImageFormat::Iso) {
        d.imageBytes = d.fileBytes;
    }
    *description = d;
    return d.format != ImageFormat::Unknown;
}

// Picks the decoder by format and lets it push the image through one HashSink. `ok` is set only
// after the whole image has gone through; on a failure the hashes stay unset, and `problem` and
// `reason` tell why.
ImageCrc imageContentCrc(const std::string &path, const ImageReadOptions &options)
{
    ImageCrc result;
    result.format = detectImageFormat(path, &result.reason);
    if (result.format == ImageFormat::Unknown) {
        result.problem = ImageProblem::Unreadable;
        return result;
    }
    FileSource file;
    if (!file.open(path, &result.reason)) {
        result.problem = ImageProblem::Unreadable;
        return result;
    }
    HashSink sink(options.md5);
    ContainerFormat container;
    if (result.format == ImageFormat::Chd) {
        ChdFileChain chain;
        ChdOpenOptions open;
        open.threads = options.threads;
        open.cancel = options.cancel;
        // Opening has its own problem code, which can tell a missing parent from damage. The
        // decoding below returns only text, hence readingProblem() there.
        if (!chain.open(file, options.chdParent, &result.reason, open)) {
            result.problem = fromChd(chain.problem());
            return result;
        }
        if (!decodeChdImage(chain.file(), sink, options.threads, options.progress, &result.reason,
                            options.cancel)) {
            result.problem = readingProblem(result.reason);
            return result;
        }
    } else if (containerOf(result.format, &container)) {
        if (!decodeContainer(file, container, sink, options.threads, options.progress, &result.reason,
                             options.cancel)) {
            result.problem = readingProblem(result.reason);
            return result;
        }
    } else if (!hashPlainFile(file, sink, options, &result)) {
        return result;
    }
    result.ok = true;
    sink.finish(&result);
    result.reason.clear();
    return result;
}

// Builds no index yet: the folders are read on the first lookup, so a run that meets no child CHD
// costs nothing. Copies of the returned function share one index through the shared_ptr, and the
// mutex lets several threads ask at once. Files added after the first lookup are not found.
ChdParentResolver chdParentResolverIn(const std::vector<std::string> &folders)
{
    struct Found {
        std::mutex mutex;
        bool listed = false;
        std::map<std::string, std::vector<std::string>> bySha1;
    };
    auto found = std::make_shared<Found>();
    return [found, folders](const std::string &sha1) {
        std::lock_guard<std::mutex> lock(found->mutex);
        if (!found->listed) {
            found->listed = true;
            for (const std::string &folder : folders) {
                const std::string prefix = (folder.empty() ? std::string(".") : folder) + "/";
                DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
                if (!dir)
                    continue;
                std::vector<std::string> names;
                while (const dirent *entry = ::readdir(dir)) {
                    const std::string name = entry->d_name;
                    // Five characters are ".chd" and at least one before it, so a file named just
                    // ".chd" is passed over.
                    if (name.size() >= 5 && lowerCase(name.substr(name.size() - 4)) == ".chd")
                        names.push_back(name);
                }
                ::closedir(dir);
                // Each folder in name order: the same files are tried in the same order every time.
                std::sort(names.begin(), names.end());
                for (const std::string &name : names) {
                    const std::string path = prefix + name;
                    FileSource file;
                    ChdHeader header;
                    std::string error;
                    // A file that cannot be opened or has no readable CHD header is skipped, so
                    // one bad file does not stop the search.
                    if (!file.open(path, &error) || !readChdHeader(file, &header, &error))
                        continue;
                    // Several files may carry the same SHA-1, such as copies in two folders; all
                    // are kept as candidates, in the order of the folders.
                    std::vector<std::string> &paths = found->bySha1[header.sha1.hex()];
                    // Keeps a path from being listed twice when the same folder is given twice.
                    if (std::find(paths.begin(), paths.end(), path) == paths.end())
                        paths.push_back(path);
                }
            }
        }
        // The map matches keys exactly, so the requested hash is brought to lower case first. An
        // unknown hash gives an empty list.
        const auto it = found->bySha1.find(lowerCase(sha1));
        return it == found->bySha1.end() ? std::vector<std::string>() : it->second;
    };
}

// Only the last suffix is replaced: "/games/disc.v1.iso" with ".cso" and no output folder gives
// "/games/disc.v1.cso". A bare file name lands in "./". The path is only put together; whether it
// exists, or equals the input, is for the caller to check.
std::string convertOutputPath(const std::string &file, const std::string &outputDir,
                              const std::string &extension)
{
    const std::size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A name whose only dot comes first has no suffix to cut: ".iso" becomes ".iso.cso" instead of
    // a file with an empty base name.
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return (outputDir.empty() ? dir : outputDir) + "/" + base + extension;
}
