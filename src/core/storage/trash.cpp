#include "core/storage/trash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Trash
{
namespace
{
constexpr mode_t kPrivateFolder = 0700;
constexpr int kMaxNameAttempts = 10000;
// NAME_MAX of the common file systems; the info file's name must fit it too.
constexpr long kMaxFileName = 255;
const std::string kInfoSuffix = ".trashinfo";

std::string errnoText(int errnum)
{
    return std::strerror(errnum);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string &folder, const std::string &name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string realPathOf(const std::string &path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// $HOME when it is absolute, else the user's entry in the password database.
std::string homeFolder()
{
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return withoutTrailingSlashes(home);
    struct passwd entry;
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return withoutTrailingSlashes(found->pw_dir);
    return std::string();
}

// The device of `path`, or of its nearest folder that exists (a trash that is
// still to be created lands there).
bool deviceOfNearest(std::string path, dev_t *device)
{
    for (;;) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            *device = st.st_dev;
            return true;
        }
        if (path.empty() || path == "/" || path == ".")
            return false;
        path = parentOf(path);
    }
}

// mkdir -p, each new folder private to the user.
bool makePrivateFolders(const std::string &path, std::string *problem)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        *problem = path + " is not a folder";
        return false;
    }
    // ENOTDIR: something above is a file; the walk up names it.
    if (errno != ENOENT && errno != ENOTDIR) {
        *problem = "cannot use " + path + ": " + errnoText(errno);
        return false;
    }
    const std::string parent = parentOf(path);
    if (parent != path && !makePrivateFolders(parent, problem))
        return false;
    if (::mkdir(path.c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
        *problem = "cannot create " + path + ": " + errnoText(errno);
        return false;
    }
    return true;
}

// files/ and info/ of a trash, created when missing; never links, which could
// send the items elsewhere.
bool prepareTrash(const std::string &trash, std::string *problem)
{
    if (!makePrivateFolders(trash, problem))
        return false;
    for (const char *part : {"/files", "/info"}) {
        const std::string folder = trash + part;
        if (::mkdir(folder.c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
            *problem = "cannot create " + folder + ": " + errnoText(errno);
            return false;
        }
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *problem = folder + " is not a folder";
            return false;
        }
    }
    return true;
}

// A trash at the top of a file system must be the user's own folder: a link, or
// a folder of someone else's, would hand the items to them.
bool ownTopFolder(const std::string &path, std::string *problem)
{
    if (::mkdir(path.c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
        *problem = "cannot create " + path + ": " + errnoText(errno);
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *problem = path + " is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *problem = path + " belongs to another user";
        return false;
    }
    return true;
}

// The mount point of the file system that holds the existing folder `folder`
// (links resolved): the highest folder above it on the same device.
std::string topDirectoryOf(const std::string &folder, dev_t device)
{
    std::string top = folder;
    while (top != "/") {
        const std::string up = parentOf(top);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = up;
    }
    return top;
}

// $topdir/.Trash/$uid when an administrator made a sticky .Trash (no link),
// else $topdir/.Trash-$uid.
bool topTrashFolder(const std::string &top, std::string *trash, std::string *problem)
{
    const std::string uid = std::to_string(::getuid());
    const std::string shared = joined(top, ".Trash");
    struct stat st;
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        std::string ignored;
        if (ownTopFolder(shared + "/" + uid, &ignored)) {
            *trash = shared + "/" + uid;
            return true;
        }
    }
    const std::string own = joined(top, ".Trash-" + uid);
    if (!ownTopFolder(own, problem))
        return false;
    *trash = own;
    return true;
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// A byte prefix of a name that does not end inside a UTF-8 sequence.
std::string namePrefix(const std::string &name, std::size_t length)
{
    if (name.size() <= length)
        return name;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    return name.substr(0, length);
}

// "game.iso", then "game.2.iso", "game.3.iso", ...; shortened so that the info
// file's name fits the file system.
std::string candidateName(const std::string &name, int attempt)
{
    std::string stem = name;
    std::string extension;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::string number = attempt > 1 ? "." + std::to_string(attempt) : std::string();
    const long room = kMaxFileName - long(kInfoSuffix.size()) - long(number.size()) - long(extension.size());
    return namePrefix(stem, std::size_t(std::max(room, 1L))) + number + extension;
}

bool writeAll(int fd, const std::string &text)
{
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        left -= std::size_t(put);
    }
    return true;
}

// rename() that never replaces an item already in the trash.
int renameNoReplace(const std::string &from, const std::string &to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

bool removeTree(const std::string &path, std::string *problem)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        *problem = "cannot read " + path + ": " + errnoText(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        DIR *dir = ::opendir(path.c_str());
        if (!dir) {
            *problem = "cannot read " + path + ": " + errnoText(errno);
            return false;
        }
        std::vector<std::string> names;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string &name : names) {
            if (!removeTree(path + "/" + name, problem))
                return false;
        }
        if (::rmdir(path.c_str()) != 0) {
            *problem = "cannot remove " + path + ": " + errnoText(errno);
            return false;
        }
        return true;
    }
    if (::unlink(path.c_str()) != 0) {
        *problem = "cannot remove " + path + ": " + errnoText(errno);
        return false;
    }
    return true;
}

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool copyFile(const std::string &from, const std::string &to, const struct stat &st, std::string *problem)
{
    const Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0) {
        *problem = "cannot read " + from + ": " + errnoText(errno);
        return false;
    }
    const Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        *problem = "cannot write " + to + ": " + errnoText(errno);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *problem = "cannot read " + from + ": " + errnoText(errno);
            return false;
        }
        if (got == 0)
            break;
        if (!writeAll(out.get(), std::string(buffer.data(), std::size_t(got)))) {
            *problem = "cannot write " + to + ": " + errnoText(errno ? errno : ENOSPC);
            return false;
        }
    }
    // The original goes once the copy is complete: the copy must be on disk by then.
    if (::fsync(out.get()) != 0) {
        *problem = "cannot write " + to + ": " + errnoText(errno);
        return false;
    }
    ::fchmod(out.get(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    return true;
}

// Copies a file, a link (as a link) or a folder with everything in it.
bool copyTree(const std::string &from, const std::string &to, std::string *problem)
{
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        *problem = "cannot read " + from + ": " + errnoText(errno);
        return false;
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st, problem);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
        if (length < 0 || std::size_t(length) >= target.size() ||
            ::symlink(std::string(target.data(), std::size_t(length)).c_str(), to.c_str()) != 0) {
            *problem = "cannot copy the link " + from + ": " + errnoText(errno);
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        *problem = from + " is neither a file nor a folder";
        return false;
    }
    if (::mkdir(to.c_str(), kPrivateFolder) != 0) {
        *problem = "cannot create " + to + ": " + errnoText(errno);
        return false;
    }
    DIR *dir = ::opendir(from.c_str());
    if (!dir) {
        *problem = "cannot read " + from + ": " + errnoText(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string &name : names) {
        if (!copyTree(from + "/" + name, to + "/" + name, problem))
            return false;
    }
    // The folder's own permissions only now: a read-only one would have refused its contents.
    ::chmod(to.c_str(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

// A trash chosen for an item: its folder, and the top directory its Path=
// values are relative to (empty for the home trash, whose paths are absolute).
struct Place {
    std::string folder;
    std::string top;
};

bool homePlace(Place *place, std::string *problem)
{
    place->folder = homeTrashFolder();
    place->top.clear();
    if (place->folder.empty()) {
        *problem = "there is no home trash: neither XDG_DATA_HOME nor the home folder is an absolute path";
        return false;
    }
    return prepareTrash(place->folder, problem);
}

// Where an item is, for its info file: its folder with links resolved, and its name.
bool originalLocation(const std::string &path, std::string *location, std::string *problem)
{
    const std::string name = nameOf(path);
    const std::string folder = realPathOf(parentOf(path));
    if (name.empty() || name == "." || name == ".." || folder.empty()) {
        *problem = "cannot tell where " + path + " is";
        return false;
    }
    *location = joined(folder, name);
    return true;
}

// The trash folder inside the item, or the item inside the trash: neither can move.
bool tangledWithTrash(const std::string &location, const std::string &trash)
{
    const std::string realTrash = realPathOf(trash);
    const auto inside = [](const std::string &path, const std::string &folder) {
        return path == folder || (path.size() > folder.size() &&
                                  path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
    };
    return !realTrash.empty() && (inside(realTrash, location) || inside(location, realTrash));
}

Outcome putInto(const std::string &path, const Place &place, const FileState *expected, bool copy)
{
    Outcome outcome;
    outcome.trashFolder = place.folder;
    std::string location;
    if (!originalLocation(path, &location, &outcome.problem))
        return outcome;
    if (tangledWithTrash(location, place.folder)) {
        outcome.problem = "it holds the trash " + place.folder + " or lies in it";
        return outcome;
    }
    std::string recorded = location;
    if (!place.top.empty())
        recorded = location.substr(place.top == "/" ? 1 : place.top.size() + 1);
    const std::string info =
        "[Trash Info]\nPath=" + percentEncoded(recorded) + "\nDeletionDate=" + deletionDate() + "\n";

    const std::string name = nameOf(path);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const std::string infoPath = place.folder + "/info/" + candidate + kInfoSuffix;
        const std::string target = place.folder + "/files/" + candidate;
        // The info file comes first and claims the name (O_EXCL): two programs
        // trashing "game.iso" at once get two names.
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            outcome.problem = "cannot write in the trash " + place.folder + ": " + errnoText(errno);
            return outcome;
        }
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) { // an item left there without its info file
            ::close(fd);
            ::unlink(infoPath.c_str());
            continue;
        }
        const bool written = writeAll(fd, info) && ::fsync(fd) == 0;
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlink(infoPath.c_str());
            outcome.problem = "cannot write in the trash " + place.folder + ": " + errnoText(writeError);
            return outcome;
        }
        if (expected) {
            FileState now;
            const std::string change =
                fileStateAt(path, &now) ? fileStateChange(*expected, now) : std::string("it is gone");
            if (!change.empty()) {
                ::unlink(infoPath.c_str());
                outcome.problem = change + " since it was read";
                return outcome;
            }
        }
        if (copy) {
            if (!copyTree(path, target, &outcome.problem)) {
                std::string ignored;
                removeTree(target, &ignored);
                ::unlink(infoPath.c_str());
                outcome.problem =
                    "it could not be copied to the trash " + place.folder + ": " + outcome.problem;
                return outcome;
            }
            outcome.moved = true;
            outcome.trashedPath = target;
            std::string problem;
            if (!removeTree(path, &problem))
                outcome.problem = "it is in the trash, but was not removed completely: " + problem;
            return outcome;
        }
        if (renameNoReplace(path, target) != 0) {
            const int moveError = errno;
            ::unlink(infoPath.c_str());
            if (moveError == EEXIST)
                continue;
            outcome.problem = moveError == EXDEV ? "the trash " + place.folder + " is on another file system"
                                                 : "cannot move it into the trash " + place.folder + ": " +
                                                       errnoText(moveError);
            return outcome;
        }
        outcome.moved = true;
        outcome.trashedPath = target;
        return outcome;
    }
    outcome.problem = "the trash " + place.folder + " has no free name for it";
    return outcome;
}

bool itemDevice(const std::string &path, dev_t *device, std::string *problem)
{
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        *problem = path.empty() ? std::string("no file named") : "cannot find it: " + errnoText(errno);
        return false;
    }
    *device = st.st_dev;
    return true;
}

bool onHomeTrashDevice(dev_t device)
{
    const std::string home = homeTrashFolder();
    dev_t homeDevice;
    return !home.empty() && deviceOfNearest(home, &homeDevice) && homeDevice == device;
}
} // namespace

std::string homeTrashFolder()
{
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory specification says.
    if (dataHome && dataHome[0] == '/')
        return joined(withoutTrailingSlashes(dataHome), "Trash");
    const std::string home = homeFolder();
    return home.empty() ? std::string() : joined(home, ".local/share/Trash");
}

std::string percentEncoded(const std::string &path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            std::strchr("-_.!~*'()/", c) != nullptr) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

Outcome moveToTrash(const std::string &pathGiven, const FileState *expected)
{
    const std::string path = withoutTrailingSlashes(pathGiven);
    Outcome outcome;
    dev_t device;
    if (!itemDevice(path, &device, &outcome.problem))
        return outcome;
    Place place;
    if (onHomeTrashDevice(device)) {
        if (!homePlace(&place, &outcome.problem))
            return outcome;
        return putInto(path, place, expected, false);
    }
    const std::string folder = realPathOf(parentOf(path));
    if (folder.empty()) {
        outcome.problem = "cannot tell where " + path + " is";
        return outcome;
    }
    place.top = topDirectoryOf(folder, device);
    std::string problem;
    if (!topTrashFolder(place.top, &place.folder, &problem) || !prepareTrash(place.folder, &problem)) {
        outcome.problem = "no trash can be used on the file system at " + place.top + " (" + problem + ")";
        return outcome;
    }
    return putInto(path, place, expected, false);
}

Outcome moveToHomeTrash(const std::string &pathGiven)
{
    const std::string path = withoutTrailingSlashes(pathGiven);
    Outcome outcome;
    dev_t device;
    if (!itemDevice(path, &device, &outcome.problem))
        return outcome;
    Place place;
    if (!homePlace(&place, &outcome.problem))
        return outcome;
    dev_t homeDevice;
    const bool sameDevice = deviceOfNearest(place.folder, &homeDevice) && homeDevice == device;
    return putInto(path, place, nullptr, !sameDevice);
}

bool copiesToHomeTrash(const std::string &path)
{
    struct stat st;
    return ::lstat(withoutTrailingSlashes(path).c_str(), &st) != 0 || !onHomeTrashDevice(st.st_dev);
}

} // namespace Trash
