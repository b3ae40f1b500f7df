/*
 * Gives positioned reads from memory or a regular file, and an output that takes its target's name
 * only when complete. The sink fills a hidden sibling file: create() comes first, then write() or
 * writeAt(), then commit(), which syncs, closes and renames. What was not committed is removed by
 * the destructor.
 */
#include "containers/bytestreams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

bool MemorySource::readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error)
{
    // Subtracting after the first test avoids a sum that could wrap. With size 10, offset 8 and
    // length 3, the 3 exceeds the 2 bytes left.
    if (offset > m_size || length > m_size - offset) {
        *error = "unexpected end of file";
        return false;
    }
    if (length)
        std::memcpy(buffer, m_data + offset, length);
    return true;
}

FileSource::~FileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileSource::open(const std::string &path, std::string *error)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    m_size = st.st_size;
    return true;
}

bool FileSource::readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error)
{
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (length > 0) {
        // pread may return fewer bytes than asked, hence the loop; a signal before any data just
        // repeats the call.
        const ssize_t got = ::pread(m_fd, out, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = std::string("read error: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            *error = "unexpected end of file";
            return false;
        }
        out += got;
        offset += std::uint64_t(got);
        length -= std::size_t(got);
    }
    return true;
}

std::string writeErrorText(int errnum)
{
    if (errnum == ENOSPC || errnum == EDQUOT)
        return "disk full";
    return std::string("write error: ") + std::strerror(errnum);
}

TempFileSink::~TempFileSink()
{
    discard();
}

bool TempFileSink::create(const std::string &target, std::string *error)
{
    m_target = target;
    const std::size_t slash = target.rfind('/');
    // The temporary file sits in the target's directory, so the final rename stays within one
    // directory. "out/a.iso" gives something like "out/.a.iso.1234.part".
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A dot name with a suffix of its own, so no scan mistakes it for an image;
        // shortened so that a name that fits the file system still does with it.
        constexpr std::size_t kMaxStem = 200;
        m_tempPath = dir + "." + name.substr(0, kMaxStem) + "." + std::to_string(random() % 1000000u) + ".part";
        // O_EXCL refuses an existing name, so two writers cannot share a file; a clash draws
        // another number.
        m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    *error = std::string("cannot create output: ") + std::strerror(errno);
    m_tempPath.clear();
    return false;
}

bool TempFileSink::write(const void *data, std::size_t length, std::string *error)
{
    // The position moves on only after a full write; writeAt() leaves it alone.
    if (!writeAt(m_position, data, length, error))
        return false;
    m_position += length;
    return true;
}

bool TempFileSink::writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *error)
{
    const auto *in = static_cast<const std::uint8_t *>(data);
    while (length > 0) {
        const ssize_t put = ::pwrite(m_fd, in, length, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        // A result of 0 makes no progress, so it counts as a full disk instead of looping forever.
        if (put <= 0) {
            *error = writeErrorText(put < 0 ? errno : ENOSPC);
            return false;
        }
        in += put;
        offset += std::uint64_t(put);
        length -= std::size_t(put);
    }
    return true;
}

bool TempFileSink::commit(std::string *error)
{
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fdatasync(m_fd) != 0) {
        *error = writeErrorText(errno);
        return false;
    }
    const int fd = m_fd;
    // Forgotten before close(), so discard() cannot close the same descriptor twice.
    m_fd = -1;
    if (::close(fd) != 0) {
        *error = writeErrorText(errno);
        discard();
        return false;
    }
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        *error = std::string("cannot replace the output: ") + std::strerror(errno);
        discard();
        return false;
    }
    // The empty path tells discard() that there is nothing left to unlink.
    m_tempPath.clear();
    return true;
}

void TempFileSink::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
