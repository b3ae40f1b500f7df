#include "core/containers/bytestreams.h"

#include "core/containers/chdformat.h"
#include "core/containers/imagecontainer.h"
#include "core/containers/imagefiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

bool MemorySource::readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error)
{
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

std::string regularFileProblem(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::string("cannot open: ") + std::strerror(errno);
    if (S_ISREG(st.st_mode))
        return std::string();
    const char *kind = S_ISDIR(st.st_mode)                          ? "a folder"
                       : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                    : "no file";
    return std::string("not a regular file: it is ") + kind;
}

bool FileSource::open(const std::string &path, std::string *error)
{
    const std::string problem = regularFileProblem(path);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    // Non-blocking all the same: the name could be replaced by a FIFO in between.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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

namespace
{
constexpr unsigned kTemporaryNumbers = 1000000;
constexpr std::size_t kMaxStem = 200;

void splitPath(const std::string &path, std::string *dir, std::string *name)
{
    const std::size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A rename that a crash cannot undo needs the folder's entry on disk too.
void syncFolder(const std::string &dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// rename() that fails with EEXIST instead of replacing the target.
int renameNoReplace(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing
    // name just the same.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    // Neither (FAT and the like): the best that is left is to look first.
    struct stat st;
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}
} // namespace

namespace
{
// Set on every temporary output and claim file while it is made, naming the
// file: where the file system takes extended attributes, what proves the file
// ours (a file of the same name without it is someone else's).
constexpr char kPartialMark[] = "user.quindle.partial";

std::string lowerCase(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "NAME" cut to fit, its image extension kept: the extension says which format
// the file is and so what its first bytes must be.
std::string shortenedName(const std::string &fileName)
{
    if (fileName.size() <= kMaxStem)
        return fileName;
    const std::size_t dot = fileName.rfind('.');
    const std::size_t extension = dot == std::string::npos ? 0 : fileName.size() - dot;
    if (extension == 0 || extension > 8)
        return fileName.substr(0, kMaxStem);
    return fileName.substr(0, kMaxStem - extension) + fileName.substr(dot);
}

// The image extension (lower case, without the dot) of ".NAME.EXT<suffix>",
// where NAME is not empty; empty when the name is not of that form.
std::string outputExtensionBefore(const std::string &fileName, std::size_t suffixLength)
{
    if (fileName.size() <= suffixLength + 1 || fileName[0] != '.')
        return std::string();
    const std::string stem = fileName.substr(1, fileName.size() - suffixLength - 1);
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    const std::string extension = lowerCase(stem.substr(dot + 1));
    const auto &known = imageFileSuffixes();
    return std::find(known.begin(), known.end(), extension) != known.end() ? extension : std::string();
}

constexpr std::size_t kTemporarySuffix = 1 + 6 + 5; // ".NNNNNN.part"
constexpr std::size_t kLockSuffix = 5;              // ".lock"

bool hasTemporarySuffix(const std::string &fileName)
{
    if (fileName.size() < kTemporarySuffix)
        return false;
    const std::size_t tail = fileName.size() - kTemporarySuffix;
    if (fileName[tail] != '.' || fileName.compare(fileName.size() - 5, 5, ".part") != 0)
        return false;
    for (std::size_t i = tail + 1; i < tail + 7; ++i) {
        if (fileName[i] < '0' || fileName[i] > '9')
            return false;
    }
    return true;
}

// ".NAME.EXT.lock" of an image output.
bool isLockName(const std::string &fileName)
{
    return fileName.size() > kLockSuffix &&
           fileName.compare(fileName.size() - kLockSuffix, kLockSuffix, ".lock") == 0 &&
           !outputExtensionBefore(fileName, kLockSuffix).empty();
}

void markAsOurs(int fd, const std::string &path)
{
    std::string name, dir;
    splitPath(path, &dir, &name);
    // A file system without extended attributes keeps no mark: the file's
    // signature (or a claim file's emptiness) then has to do.
    ::fsetxattr(fd, kPartialMark, name.data(), name.size(), 0);
}

enum class Mark { Ours, Absent, Unsupported };

Mark markOf(int fd, const std::string &name)
{
    char value[256];
    const ssize_t length = ::fgetxattr(fd, kPartialMark, value, sizeof value);
    if (length >= 0)
        return std::string(value, std::size_t(length)) == name ? Mark::Ours : Mark::Absent;
    return errno == ENOTSUP || errno == EOPNOTSUPP ? Mark::Unsupported : Mark::Absent;
}

bool readsAt(int fd, std::uint64_t offset, const char *expected, std::size_t length)
{
    char found[16];
    return length <= sizeof found && ::pread(fd, found, length, off_t(offset)) == ssize_t(length) &&
           std::memcmp(found, expected, length) == 0;
}

// Whether the first bytes are those the writer of `extension` puts first: a
// container's signature (the CHD writer puts a provisional header in place at
// once), an ISO's volume descriptor at sector 16.
bool startsAsWritten(int fd, const std::string &extension)
{
    if (extension == "cso")
        return readsAt(fd, 0, containerMagic(ContainerFormat::Cso), 4);
    if (extension == "zso")
        return readsAt(fd, 0, containerMagic(ContainerFormat::Zso), 4);
    if (extension == "7so")
        return readsAt(fd, 0, containerMagic(ContainerFormat::SevenSo), 4);
    if (extension == "chd")
        return readsAt(fd, 0, kChdSignature, 8);
    return extension == "iso" && readsAt(fd, 16 * 2048 + 1, "CD001", 5);
}

// Whether the file open at `fd`, named `name`, is one this program made: named
// as its temporary outputs or claims are, and marked as ours or, where the file
// system keeps no mark, looking as ours do.
bool isOurs(int fd, const std::string &name, const struct stat &st)
{
    const bool lock = isLockName(name);
    if (!lock && !isTemporaryName(name))
        return false;
    const Mark mark = markOf(fd, name);
    if (mark == Mark::Ours)
        return true;
    if (lock)
        return mark == Mark::Unsupported && st.st_size == 0;
    return startsAsWritten(fd, outputExtensionBefore(name, kTemporarySuffix));
}
} // namespace

std::string temporaryNameFor(const std::string &fileName, unsigned number)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", number % kTemporaryNumbers);
    // Shortened so that a name that fits the file system still does with the additions.
    return "." + shortenedName(fileName) + "." + digits + ".part";
}

std::string lockNameFor(const std::string &fileName)
{
    return "." + shortenedName(fileName) + ".lock";
}

bool isTemporaryName(const std::string &fileName)
{
    return hasTemporarySuffix(fileName) && !outputExtensionBefore(fileName, kTemporarySuffix).empty();
}

int removeStaleTemporaries(const std::string &folder)
{
    const std::string dirPath = folder.empty() ? std::string(".") : folder;
    DIR *dir = ::opendir(dirPath.c_str());
    if (!dir)
        return 0;
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name) && !isLockName(name))
            continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held, named;
        // Only a file of ours whose writer is gone gives up its lock (and it is
        // looked at only once its lock is taken: a writer marks it after locking);
        // the name must still be this file when it goes (it could have been
        // replaced meanwhile).
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            isOurs(fd, name, held) && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev &&
            ::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

OutputClaim::~OutputClaim()
{
    // The name goes while the lock is still held (see take()).
    if (m_fd >= 0) {
        ::unlink(m_path.c_str());
        ::close(m_fd);
    }
}

bool OutputClaim::take(const std::string &target, std::string *error)
{
    std::string dir, name;
    splitPath(target, &dir, &name);
    m_path = dir + lockNameFor(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Read-only is enough for flock(), and lets another user's conversion try too.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            *error = std::string("cannot create output: ") + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            ::close(fd);
            *error = lockError == EWOULDBLOCK
                         ? "another conversion is writing " + target
                         : std::string("cannot lock the output: ") + std::strerror(lockError);
            return false;
        }
        // The holder before us removes the name before it lets go: a lock on a
        // file that no longer has this name guards nothing, so start again.
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            markAsOurs(fd, m_path);
            m_fd = fd;
            return true;
        }
        ::close(fd);
    }
    *error = "cannot lock the output " + target;
    return false;
}

bool TempFileSink::create(const std::string &target, std::string *error)
{
    m_target = target;
    std::string dir, name;
    splitPath(target, &dir, &name);
    std::random_device random;
    int lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_tempPath = dir + temporaryNameFor(name, random() % kTemporaryNumbers);
        m_fd = ::open(m_tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            lastError = errno;
            if (errno != EEXIST)
                break;
            continue;
        }
        // Between creating and locking, a cleaner may have taken the unlocked file
        // for a stale one and removed it: then start again under a new name.
        struct stat st;
        if (::flock(m_fd, LOCK_EX) == 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink > 0) {
            markAsOurs(m_fd, m_tempPath);
            return true;
        }
        lastError = errno ? errno : EEXIST;
        ::close(m_fd);
        m_fd = -1;
    }
    *error = std::string("cannot create output: ") + std::strerror(lastError);
    m_tempPath.clear();
    return false;
}

bool TempFileSink::write(const void *data, std::size_t length, std::string *error)
{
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

void TempFileSink::takeTargetPermissions()
{
    struct stat old;
    if (m_fd >= 0 && ::stat(m_target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(m_fd, old.st_mode & 07777);
}

bool TempFileSink::commit(bool replace, std::string *error)
{
    if (replace)
        takeTargetPermissions(); // the replaced file's permissions stay
    // Under its real name the file is no longer a temporary one.
    ::fremovexattr(m_fd, kPartialMark);
    if (::fdatasync(m_fd) != 0) {
        *error = writeErrorText(errno);
        return false;
    }
    const int renamed = replace ? ::rename(m_tempPath.c_str(), m_target.c_str())
                                : renameNoReplace(m_tempPath.c_str(), m_target.c_str());
    if (renamed != 0) {
        *error = errno == EEXIST ? std::string("the output exists")
                                 : std::string("cannot put the output in place: ") + std::strerror(errno);
        return false; // the destructor removes the temporary file
    }
    m_tempPath.clear();
    std::string dir, name;
    splitPath(m_target, &dir, &name);
    syncFolder(dir);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        *error = writeErrorText(errno);
        return false;
    }
    return true;
}

void TempFileSink::discard()
{
    // The name goes before the lock: no cleaner can mistake a live file for a stale one.
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
