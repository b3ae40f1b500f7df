#include "core/containers/imageconverter.h"

#include <zlib.h>

#include "core/containers/bytestreams.h"
#include "core/containers/containerreader.h"
#include "core/containers/containerwriter.h"

#include <sys/stat.h>

namespace ImageConverter
{
namespace
{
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

template <typename Body>
bool convert(const std::string &sourcePath, const std::string &target, const ConvertOptions &options,
             std::string *error, Body body)
{
    FileSource source;
    if (!source.open(sourcePath, error))
        return false;
    if (isSameFile(source, target)) {
        *error = "output would overwrite the source";
        return false;
    }
    if (!options.replaceExisting && targetExists(target)) {
        *error = "the output exists";
        return false;
    }
    // Left behind by conversions that were killed; no one else would remove them.
    removeStaleTemporaries(folderOf(target));
    TempFileSink sink;
    if (!sink.create(target, error))
        return false;
    return body(source, sink) && sink.commit(options.replaceExisting, error);
}
} // namespace

bool targetExists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool compressFile(const std::string &source, const std::string &target, ContainerFormat format,
                  std::uint32_t level, const ConvertOptions &options, std::string *error)
{
    return convert(source, target, options, error, [&](FileSource &in, TempFileSink &out) {
        return encodeImage(in, format, level, out, options.threads, options.progress, error, options.cancel);
    });
}

bool decompressFile(const std::string &source, const std::string &target, ContainerFormat format,
                    const ConvertOptions &options, std::string *error)
{
    return convert(source, target, options, error, [&](FileSource &in, TempFileSink &out) {
        return decodeContainer(in, format, out, options.threads, options.progress, error, options.cancel);
    });
}

namespace
{
// Takes the restored bytes in order and keeps only their CRC-32.
class CrcSink : public ByteSink
{
public:
    bool write(const void *data, std::size_t length, std::string *) override
    {
        m_crc = crc32_z(m_crc, static_cast<const Bytef *>(data), length);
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
    uLong m_crc = crc32_z(0, nullptr, 0);
    std::uint64_t m_position = 0;
};
} // namespace

bool contentCrc(const std::string &path, ContainerFormat format, const ConvertOptions &options,
                std::uint32_t *crc, std::string *error)
{
    FileSource source;
    if (!source.open(path, error))
        return false;
    CrcSink sink;
    if (!decodeContainer(source, format, sink, options.threads, options.progress, error, options.cancel))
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
    const ImageContainerHeader header = ImageContainerHeader::parse(raw);
    for (ContainerFormat f : {ContainerFormat::Cso, ContainerFormat::SevenSo}) {
        if (header.hasMagic(f)) {
            *format = f;
            return true;
        }
    }
    return false;
}

} // namespace ImageConverter
