#include "core/containers/imageconverter.h"

#include <libdeflate.h>
#include <zlib.h>

#include "core/common/datasizeunits.h"
#include "core/containers/bytestreams.h"
#include "core/containers/chdreader.h"
#include "core/containers/chdwriter.h"
#include "core/containers/containerreader.h"
#include "core/containers/containerwriter.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ImageConverter
{
namespace
{
// A CHD restores to at most this many times the bytes of its files before its
// data is checked first; real discs, padding and all, stay far below.
constexpr std::uint64_t kChdUncheckedRatio = 64;

bool isSameFile(const FileSource &source, const std::string &target)
{
    struct stat a, b;
    return ::fstat(source.fd(), &a) == 0 && ::stat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The file an output is written to: the target itself, or, when replacing is
// allowed and the target is a link, the file the link points to (the link stays).
bool resolveOutput(const std::string &target, bool replace, std::string *output, std::string *error)
{
    *output = target;
    struct stat st;
    if (!replace || ::lstat(target.c_str(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
        if (!real) {
            *error = "the output is a link to a missing file";
            return false;
        }
        *output = real.get();
        if (::stat(output->c_str(), &st) != 0) {
            *error = "the output is a link to a missing file";
            return false;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "the output exists and is not a regular file";
        return false;
    }
    return true;
}

// The size of the image the source holds: an ISO's own size, a container's as
// its header gives it. 0 for a container that cannot be read: the conversion
// then fails on that with the reader's reason.
std::uint64_t imageBytesOf(FileSource &source)
{
    const std::uint64_t size = std::uint64_t(std::max<std::int64_t>(source.size(), 0));
    std::uint8_t raw[kHeaderBytes];
    std::string error;
    if (size < kHeaderBytes || !source.readAt(0, raw, kHeaderBytes, &error))
        return size;
    if (hasChdSignature(raw, sizeof raw)) {
        ChdHeader header;
        std::vector<ChdMetadata> metadata;
        if (!readChdHeader(source, &header, &error) || !readChdMetadata(source, header, &metadata, &error))
            return 0;
        return chdDiscLayout(header, metadata).imageBytes;
    }
    const ImageContainerHeader header = ImageContainerHeader::parse(raw);
    for (ContainerFormat format : {ContainerFormat::Cso, ContainerFormat::Zso, ContainerFormat::SevenSo}) {
        if (!header.hasMagic(format))
            continue;
        if (header.totalBytes > kMaxImageBytes)
            return header.totalBytes;
        ContainerLayout layout;
        return layout.read(source, format, &error) ? layout.outputBytes() : 0;
    }
    return size;
}

// The largest output the conversion can write: the image, stored as it is,
// with a container's header and index or map.
std::uint64_t worstCaseBytes(std::uint64_t image, bool containerOutput)
{
    return containerOutput ? image + image / 512 + 4096 : image;
}

// The output is written beside its target and takes the old file's place only
// at the end: the file system needs room for all of it.
bool hasRoomFor(const std::string &target, std::uint64_t bytes, std::string *error)
{
    std::string folder = folderOf(target);
    struct statvfs vfs;
    // Cannot tell (or a file system that gives no sizes, as a RAM disk): a write that fails will say so.
    if (::statvfs(folder.c_str(), &vfs) != 0 || vfs.f_blocks == 0)
        return true;
    const std::uint64_t available = std::uint64_t(vfs.f_bavail) * std::uint64_t(vfs.f_frsize);
    if (available >= bytes)
        return true;
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    *error = "not enough room in " + folder + ": the output may take up to " + DataSize::plainText(bytes) +
             ", and " + DataSize::plainText(available) + " are free";
    return false;
}

// The source must still be what was read when the output is put in place.
bool sourceUnchanged(const FileSource &source, const std::string &path, const FileState &opened,
                     std::string *error)
{
    FileState held, named;
    std::string change;
    if (!fileStateOf(source.fd(), &held) || !fileStateAt(path, &named))
        change = "it is gone";
    else if ((change = fileStateChange(opened, held)).empty())
        change = fileStateChange(opened, named);
    if (change.empty())
        return true;
    *error = "the source changed while it was read (" + change + "); is it still being written?";
    return false;
}

std::string crcText(std::uint32_t crc)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

// Takes the restored bytes in order and keeps only their CRC-32.
class CrcSink : public ByteSink
{
public:
    bool write(const void *data, std::size_t length, std::string *) override
    {
        m_crc = libdeflate_crc32(m_crc, data, length);
        m_position += length;
        return true;
    }
    bool writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *error) override
    {
        if (offset != m_position) {
            *error = "out-of-order write";
            return false;
        }
        return write(data, length, error);
    }
    std::uint32_t crc() const { return std::uint32_t(m_crc); }

private:
    std::uint32_t m_crc = libdeflate_crc32(0, nullptr, 0);
    std::uint64_t m_position = 0;
};

// Passes the bytes on and keeps their CRC-32 along the way.
class CrcTeeSink : public ByteSink
{
public:
    explicit CrcTeeSink(ByteSink &next)
        : m_next(next)
    {
    }
    bool write(const void *data, std::size_t length, std::string *error) override
    {
        m_crc.write(data, length, error);
        return m_next.write(data, length, error);
    }
    bool writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *error) override
    {
        return m_crc.writeAt(offset, data, length, error) && m_next.writeAt(offset, data, length, error);
    }
    std::uint32_t crc() const { return m_crc.crc(); }

private:
    ByteSink &m_next;
    CrcSink m_crc;
};

bool plainCrc(const std::string &path, const ConvertOptions &options, std::uint32_t *crc, std::string *error)
{
    FileSource source;
    if (!source.open(path, error))
        return false;
    constexpr std::size_t kChunk = 1u << 20;
    std::vector<std::uint8_t> buffer(kChunk);
    const std::uint64_t size = std::uint64_t(source.size());
    ConversionProgress progress(std::uint32_t((size + kChunk - 1) / kChunk), options.verifyProgress);
    progress.start();
    uLong value = crc32_z(0, nullptr, 0);
    for (std::uint64_t offset = 0; offset < size; offset += kChunk) {
        if (isCancelled(options.cancel)) {
            *error = kCancelledText;
            return false;
        }
        progress.beforeBlock(std::uint32_t(offset / kChunk));
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, size - offset));
        if (!source.readAt(offset, buffer.data(), n, error))
            return false;
        value = crc32_z(value, buffer.data(), n);
    }
    progress.finish();
    *crc = std::uint32_t(value);
    return true;
}

ChdOpenOptions chdOpenOptions(const ConvertOptions &options)
{
    ChdOpenOptions open;
    open.threads = options.threads;
    open.cancel = options.cancel;
    return open;
}

// Restores the image of any container into `sink`. With `writes`, a CHD whose
// image is far larger than its files (a map of references, which a forged
// file needs only a few bytes for) is checked against its SHA-1 before a byte
// of it goes to the sink.
bool decode(FileSource &in, ContainerFormat format, ByteSink &sink, const ConvertOptions &options,
            std::string *error, bool writes)
{
    if (format != ContainerFormat::Chd)
        return decodeContainer(in, format, sink, options.threads, options.progress, error, options.cancel);
    ChdFileChain chain;
    if (!chain.open(in, options.chdParent, error, chdOpenOptions(options)))
        return false;
    const ChdFile &file = chain.file();
    if (!writes || file.layout().imageBytes <= kChdUncheckedRatio * chain.storedBytes())
        return decodeChdImage(file, sink, options.threads, options.progress, error, options.cancel);
    const auto half = [&options](int from) {
        return [&options, from](int percent) {
            if (options.progress)
                options.progress(from + percent / 2);
        };
    };
    DiscardingSink checked;
    return decodeChdImage(file, checked, options.threads, half(0), error, options.cancel) &&
           decodeChdImage(file, sink, options.threads, half(50), error, options.cancel);
}

// What the written file restores to must be what was read.
bool verifyOutput(const std::string &written, bool container, ContainerFormat format, std::uint32_t expected,
                  const ConvertOptions &options, std::string *error)
{
    std::uint32_t crc = 0;
    ConvertOptions check = options;
    check.progress = options.verifyProgress;
    const bool read =
        container ? contentCrc(written, format, check, &crc, error) : plainCrc(written, options, &crc, error);
    if (!read) {
        if (*error != kCancelledText)
            *error = "verification failed: " + *error;
        return false;
    }
    if (crc != expected) {
        *error = "verification failed: the output restores to CRC " + crcText(crc) + ", the source's is " +
                 crcText(expected);
        return false;
    }
    return true;
}

// Runs `body` from the source into a temporary file and puts that in place.
// `body` sets the CRC-32 of the image it read when verification is asked for.
template <typename Body>
bool convert(const std::string &sourcePath, const std::string &target, const ConvertOptions &options,
             bool mayReplaceSource, bool containerOutput, ContainerFormat outputFormat, std::string *error,
             Body body)
{
    FileSource source;
    if (!source.open(sourcePath, error))
        return false;
    FileState opened;
    if (!fileStateOf(source.fd(), &opened)) {
        *error = "cannot read the source";
        return false;
    }
    if (options.sourceState)
        *options.sourceState = opened;
    // Nothing is claimed or written for an image no UMD holds.
    const std::uint64_t image = imageBytesOf(source);
    const std::string tooLarge = imageSizeProblem(image);
    if (!tooLarge.empty()) {
        *error = tooLarge;
        return false;
    }
    std::string output;
    if (!resolveOutput(target, options.replaceExisting, &output, error))
        return false;
    OutputClaim claim;
    if (!claim.take(output, error))
        return false;
    const bool intoSource = isSameFile(source, output);
    if (intoSource && !mayReplaceSource) {
        *error = "output would overwrite the source";
        return false;
    }
    if (!options.replaceExisting && targetExists(output)) {
        *error = "the output exists";
        return false;
    }
    if (!hasRoomFor(output, worstCaseBytes(image, containerOutput), error))
        return false;
    // Left behind by conversions that were killed; no one else would remove them.
    removeStaleTemporaries(folderOf(output));
    TempFileSink sink;
    if (!sink.create(output, error))
        return false;
    std::uint32_t crc = 0;
    if (!body(source, sink, &crc))
        return false;
    if (options.verify && !verifyOutput(sink.tempPath(), containerOutput, outputFormat, crc, options, error))
        return false;
    if (!sourceUnchanged(source, sourcePath, opened, error))
        return false;
    if (options.beforeCommit) {
        if (options.replaceExisting)
            sink.takeTargetPermissions();
        if (!options.beforeCommit(error))
            return false;
    }
    return sink.commit(options.replaceExisting, error);
}

EncodeSettings encodeSettings(ContainerFormat format, std::uint32_t level, const ConvertOptions &options,
                              std::uint32_t *crc)
{
    EncodeSettings settings;
    settings.format = format;
    settings.level = level;
    settings.blockSize = options.blockSize;
    settings.threads = options.threads;
    settings.progress = options.progress;
    settings.cancel = options.cancel;
    settings.sourceCrc = options.verify ? crc : nullptr;
    return settings;
}

// Compresses the image read from `in` into `format`.
bool encodeAs(ByteSource &in, ContainerFormat format, std::uint32_t level, const ConvertOptions &options,
              std::uint32_t *crc, ByteSink &out, std::string *error)
{
    if (format != ContainerFormat::Chd)
        return encodeImage(in, encodeSettings(format, level, options, crc), out, error);
    ChdWriteSettings settings;
    settings.codecs = options.chdCodecs;
    settings.hunkBytes = options.chdHunkBytes;
    settings.threads = options.threads;
    settings.progress = options.progress;
    settings.cancel = options.cancel;
    settings.sourceCrc = options.verify ? crc : nullptr;
    return encodeChd(in, settings, out, error);
}
} // namespace

bool targetExists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isSameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool compressFile(const std::string &source, const std::string &target, ContainerFormat format,
                  std::uint32_t level, const ConvertOptions &options, std::string *error)
{
    return convert(source, target, options, false, true, format, error,
                   [&](FileSource &in, TempFileSink &out, std::uint32_t *crc) {
                       return encodeAs(in, format, level, options, crc, out, error);
                   });
}

bool recompressFile(const std::string &source, ContainerFormat sourceFormat, const std::string &target,
                    ContainerFormat format, std::uint32_t level, const ConvertOptions &options,
                    std::string *error)
{
    // Into itself only with replaceExisting: without it the target exists.
    return convert(source, target, options, true, true, format, error,
                   [&](FileSource &in, TempFileSink &out, std::uint32_t *crc) {
                       if (sourceFormat == ContainerFormat::Chd) {
                           ChdFileChain chain;
                           ChdDecodedImageSource image(options.threads, options.cancel);
                           return chain.open(in, options.chdParent, error, chdOpenOptions(options)) &&
                                  image.open(chain.file(), error) &&
                                  encodeAs(image, format, level, options, crc, out, error);
                       }
                       DecodedImageSource image(options.threads, options.cancel);
                       return image.open(in, sourceFormat, error) &&
                              encodeAs(image, format, level, options, crc, out, error);
                   });
}

bool decompressFile(const std::string &source, const std::string &target, ContainerFormat format,
                    const ConvertOptions &options, std::string *error)
{
    return convert(source, target, options, false, false, format, error,
                   [&](FileSource &in, TempFileSink &out, std::uint32_t *crc) {
                       CrcTeeSink tee(out);
                       if (!decode(in, format, tee, options, error, true))
                           return false;
                       *crc = tee.crc();
                       return true;
                   });
}

bool contentCrc(const std::string &path, ContainerFormat format, const ConvertOptions &options,
                std::uint32_t *crc, std::string *error)
{
    FileSource source;
    if (!source.open(path, error))
        return false;
    CrcSink sink;
    if (!decode(source, format, sink, options, error, false))
        return false;
    *crc = sink.crc();
    return true;
}

bool detectFormat(const std::string &path, ContainerFormat *format)
{
    FileSource source;
    std::string error;
    std::uint8_t raw[kHeaderBytes];
    if (!source.open(path, &error) || !source.readAt(0, raw, kHeaderBytes, &error))
        return false;
    if (hasChdSignature(raw, sizeof raw)) {
        *format = ContainerFormat::Chd;
        return true;
    }
    const ImageContainerHeader header = ImageContainerHeader::parse(raw);
    for (ContainerFormat f : {ContainerFormat::Cso, ContainerFormat::Zso, ContainerFormat::SevenSo}) {
        if (header.hasMagic(f)) {
            *format = f;
            return true;
        }
    }
    return false;
}

} // namespace ImageConverter
