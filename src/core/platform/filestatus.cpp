/*
 * Answers questions about paths close to the system: what a path is, what a folder holds, whether
 * it lies on a network file system, and how to show a name that may not be valid UTF-8. On Unix it
 * calls stat, readdir and statfs directly, elsewhere it uses Qt's classes or a fixed answer.
 * readDirectory keeps each name as raw bytes beside the decoded text, and escapedFileName can make
 * such bytes readable. The functions share no state.
 */
#include "core/platform/filestatus.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include <QDir>
#include <QDirIterator>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#endif

namespace Platform
{

// Links are followed, so a dangling link gives the same untouched status as a missing path. Only
// the Unix branch fills in device and inode. The time is cut to whole seconds in 32 bits.
FileStatus fileStatus(const QString &path)
{
    FileStatus status;
#ifdef Q_OS_UNIX
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return status;
    status.exists = true;
    status.regular = S_ISREG(info.st_mode);
    status.directory = S_ISDIR(info.st_mode);
    status.device = quint64(info.st_dev);
    status.inode = quint64(info.st_ino);
    status.size = qint64(info.st_size);
    status.modified = quint32(info.st_mtim.tv_sec);
#else
    const QFileInfo info(path);
    if (!info.exists())
        return status;
    status.exists = true;
    status.regular = info.isFile();
    status.directory = info.isDir();
    status.size = info.size();
    status.modified = quint32(info.lastModified().toSecsSinceEpoch());
#endif
    return status;
}

namespace
{
bool isValidUtf8(const QByteArray &bytes)
{
    for (const char c : bytes) {
        // Pure ASCII is valid without decoding; the first byte from 0x80 up has the whole name
        // decoded once, and that decides.
        if (static_cast<unsigned char>(c) >= 0x80)
            return !QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter);
    }
    return true;
}
} // namespace

// Clears `entries` first. If reading breaks off midway, false is returned with the entries read so
// far still in the list. `error` may be null.
bool readDirectory(const QString &path, QList<DirectoryEntry> *entries, QString *error)
{
    entries->clear();
#ifdef Q_OS_UNIX
    struct DirCloser {
        void operator()(DIR *dir) const { ::closedir(dir); }
    };
    const QByteArray folder = QFile::encodeName(path);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
    if (!dir) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // readdir() returns null both at the end and on an error, and only errno tells them apart. It
    // is therefore zeroed before the loop and again after each entry, since the calls in between
    // may set it.
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        DirectoryEntry item;
        item.rawName = raw;
        // A name that is not valid UTF-8 leaves `name` unset, and only `rawName` identifies the
        // entry.
        if (isValidUtf8(raw))
            item.name = QString::fromUtf8(raw);
        if (entry->d_type == DT_DIR) {
            item.directory = true;
        } else if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            const QByteArray full = folder + '/' + raw;
            item.directory = ::lstat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        entries->append(item);
        errno = 0;
    }
    if (errno != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
#else
    QDir dir(path);
    if (!dir.exists() || !dir.isReadable()) {
        if (error)
            *error = QStringLiteral("cannot be read");
        return false;
    }
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        DirectoryEntry item;
        item.name = it.fileName();
        item.rawName = QFile::encodeName(item.name);
        item.directory = it.fileInfo().isDir() && !it.fileInfo().isSymLink();
        entries->append(item);
    }
    return true;
#endif
}

// False also when statfs() fails or the platform is not Linux, so false does not prove a local
// disk. Every FUSE mount counts as network, a local one included.
bool isNetworkFileSystem(const QString &path)
{
#ifdef Q_OS_LINUX
    struct statfs info;
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The magic numbers of statfs(2).
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE (sshfs and friends)
    case 0x564C0000UL: // NCP
    case 0x01021997UL: // 9P (v9fs)
    case 0x73757245UL: // Coda
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x00C36400UL: // Ceph
    case 0x47504653UL: // GPFS
        return true;
    default:
        return false;
    }
#else
    Q_UNUSED(path);
    return false;
#endif
}

QString escapedFileName(const QByteArray &name)
{
    QString text;
    int i = 0;
    while (i < name.size()) {
        // The longest run that is valid UTF-8 is kept as it is.
        const unsigned char lead = static_cast<unsigned char>(name.at(i));
        // The lead byte gives the sequence length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0
        // gives 4. A continuation byte such as 0x80 gives 0 and is invalid as a start.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= name.size();
        for (int k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(name.at(i + k)) & 0xC0) == 0x80;
        // The right bit pattern is not enough: the overlong pair C0 80 has it, but decodes to a
        // replacement character and is escaped.
        if (valid && length > 1) {
            const QString decoded = QString::fromUtf8(name.constData() + i, length);
            valid = decoded.size() >= 1 && !decoded.contains(QChar::ReplacementCharacter);
            if (valid)
                text += decoded;
        } else if (valid && (lead < 0x20 || lead == 0x7F)) {
            valid = false;
        } else if (valid) {
            text += QLatin1Char(char(lead));
        }
        // Only the one byte is escaped and scanning resumes at the next, so valid text after it
        // survives. The bytes 63 61 66 E9 give "caf\xe9": E9 announces three bytes but the name
        // ends. A line feed becomes "\x0a".
        if (!valid) {
            text += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
            length = 1;
        }
        i += length;
    }
    return text;
}

} // namespace Platform
