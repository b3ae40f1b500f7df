#include "core/storage/pendingfile.h"

#include "core/storage/signalcleanup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// QTemporaryFile's XXXXXX: letters and digits.
constexpr int kRandomLength = 6;
// What SQLite and the catalogue builder put beside a file they write.
const QStringList kSideSuffixes{QString(), QStringLiteral(".work"), QStringLiteral("-journal"),
                                QStringLiteral("-wal"), QStringLiteral("-shm")};

QString tr(const char *text)
{
    return QCoreApplication::translate("PendingFile", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The files this process is making. Never looked at as stale here: opening and
// closing one would drop the locks of the connection that writes it.
QMutex g_liveLock;
QSet<QString> g_live;

bool isLive(const QString &path)
{
    const QMutexLocker locker(&g_liveLock);
    return g_live.contains(path);
}

void setLive(const QString &path, bool live)
{
    const QMutexLocker locker(&g_liveLock);
    if (live)
        g_live.insert(path);
    else
        g_live.remove(path);
}

bool isRandomPart(const QString &text)
{
    for (const QChar c : text) {
        if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) &&
            !(c >= QLatin1Char('A') && c <= QLatin1Char('Z')) &&
            !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    return true;
}

// Whether the pending file `path` is left over: gone, or empty or an SQLite file that
// nobody holds the lock of.
bool isStale(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT;
    struct stat info {
    };
    bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale && info.st_size > 0) {
        char start[16] = {};
        stale = ::pread(fd, start, sizeof start, 0) == ssize_t(sizeof start) &&
                std::memcmp(start, "SQLite format 3", sizeof start) == 0;
    }
    ::close(fd);
    return stale;
}

// Removes what makers killed before they could clean up left beside `target`.
void removeStale(const QString &target, const QString &infix)
{
    const QFileInfo info(target);
    const QDir folder = info.absoluteDir();
    const QString prefix = info.fileName() + infix;
    const QStringList names = folder.entryList({prefix + QLatin1Char('*')},
                                               QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QString base = name.left(prefix.size() + kRandomLength);
        if (base.size() != prefix.size() + kRandomLength || !isRandomPart(base.mid(prefix.size())) ||
            !kSideSuffixes.contains(name.mid(base.size())))
            continue; // not a name we make
        const QString basePath = folder.filePath(base);
        if (!isLive(basePath) && isStale(basePath))
            QFile::remove(folder.filePath(name));
    }
}

// rename() that never replaces what is at `to`; errno EEXIST when something is.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // A link is made only where no name is, just as atomically.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    // File systems without links (FAT): the look and the rename are two steps.
    struct stat info {
    };
    if (::lstat(to.constData(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}
} // namespace

struct PendingFile::State {
    QString target;
    QString infix;
    QString name;
    std::unique_ptr<QTemporaryFile> file;
    std::unique_ptr<SignalCleanupGuard> guard;
    std::vector<std::unique_ptr<SignalCleanupGuard>> companionGuards;
    bool placed = false;

    // On disk, and unlocked: only now may the target be opened here.
    bool release(QString *error)
    {
        if (!file->isOpen())
            return true;
        const bool synced = ::fsync(file->handle()) == 0;
        const int syncError = errno;
        file->close();
        if (synced)
            return true;
        *error = QStringLiteral("%1: %2").arg(native(target), systemError(syncError));
        return false;
    }

    void placedAt()
    {
        placed = true;
        file->setAutoRemove(false);
        guard.reset();
        companionGuards.clear();
        setLive(name, false);
    }
};

PendingFile::PendingFile(const QString &target, const QString &infix)
    : d(std::make_unique<State>())
{
    d->target = QFileInfo(target).absoluteFilePath();
    d->infix = infix;
}

PendingFile::~PendingFile()
{
    if (d->name.isEmpty() || d->placed)
        return;
    d->file.reset(); // removes it
    d->guard.reset();
    d->companionGuards.clear();
    for (const QString &suffix : kSideSuffixes) {
        if (!suffix.isEmpty())
            QFile::remove(d->name + suffix);
    }
    setLive(d->name, false);
}

bool PendingFile::create(QString *error)
{
    const QFileInfo target(d->target);
    if (!QDir().mkpath(target.absolutePath())) {
        *error = tr("%1: cannot create the folder").arg(native(target.absolutePath()));
        return false;
    }
    removeStale(d->target, d->infix);
    d->file =
        std::make_unique<QTemporaryFile>(d->target + d->infix + QString(kRandomLength, QLatin1Char('X')));
    if (!d->file->open()) {
        *error = QStringLiteral("%1: %2").arg(native(d->file->fileTemplate()), d->file->errorString());
        return false;
    }
    d->name = d->file->fileName();
    setLive(d->name, true);
    d->guard = std::make_unique<SignalCleanupGuard>(d->name);
    // Held until the file is put in place or removed: the sign that it is not stale.
    ::flock(d->file->handle(), LOCK_EX | LOCK_NB);
    // A temporary file starts private; the file it becomes is readable as SQLite makes them.
    d->file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                            QFileDevice::ReadOther);
    return true;
}

QString PendingFile::fileName() const
{
    return d->name;
}

QString PendingFile::target() const
{
    return d->target;
}

QString PendingFile::companion(const QString &suffix)
{
    const QString name = d->name + suffix;
    d->companionGuards.push_back(std::make_unique<SignalCleanupGuard>(name));
    return name;
}

bool PendingFile::replaceTarget(QString *error)
{
    if (!d->release(error))
        return false;
    if (std::rename(QFile::encodeName(d->name).constData(), QFile::encodeName(d->target).constData()) != 0) {
        *error = tr("%1: cannot replace the file: %2").arg(native(d->target), systemError(errno));
        return false;
    }
    d->placedAt();
    return true;
}

PendingFile::Published PendingFile::publish(QString *error)
{
    if (!d->release(error))
        return Published::Failed;
    if (renameNoReplace(QFile::encodeName(d->name), QFile::encodeName(d->target)) == 0) {
        d->placedAt();
        return Published::Done;
    }
    if (errno == EEXIST)
        return Published::TargetThere;
    *error = tr("%1: cannot put the new file in place: %2").arg(native(d->target), systemError(errno));
    return Published::Failed;
}
