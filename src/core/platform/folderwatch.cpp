#include "core/platform/folderwatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace Platform
{

namespace
{
QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

#ifdef Q_OS_LINUX
// What the collection looks at again: entries that come and go, files written (a copy
// ends with its close, a download may be touched last), and the folder itself going.
// IN_UNMOUNT and IN_IGNORED come unasked.
constexpr quint32 kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr quint32 kFileEvents = IN_CLOSE_WRITE | IN_ATTRIB;
constexpr quint32 kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr quint32 kWatchMask = kEntryEvents | kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
#endif
} // namespace

FolderWatch::FolderWatch(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_LINUX
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
        return;
    }
#endif
    // No inotify instance left (or another system): the portable watcher, file by file.
    m_fallback = new QFileSystemWatcher(this);
    connect(m_fallback, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::fallbackFolderChanged);
    connect(m_fallback, &QFileSystemWatcher::fileChanged, this, &FolderWatch::fileChanged);
}

FolderWatch::~FolderWatch()
{
#ifdef Q_OS_LINUX
    // The notifier goes with this object, after the descriptor: it must not watch it meanwhile.
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

FolderWatch::Added FolderWatch::addFolder(const QString &folder)
{
    if (m_folders.contains(folder))
        return Added::Watched;
    if (m_fallback) {
        if (!QFileInfo(folder).isDir())
            return Added::Gone;
        if (!m_fallback->addPath(folder))
            return Added::LimitReached;
        m_folders.insert(folder);
        watchFilesOf(folder);
        return Added::Watched;
    }
#ifdef Q_OS_LINUX
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kWatchMask);
    if (wd < 0)
        return errno == ENOSPC ? Added::LimitReached : Added::Gone;
    // Two paths of one folder share its watch.
    m_folderOf[wd] << folder;
    m_watchOf.insert(folder, wd);
    m_folders.insert(folder);
#endif
    return Added::Watched;
}

void FolderWatch::removeFolder(const QString &folder)
{
    if (!m_folders.remove(folder))
        return;
    if (m_fallback) {
        QStringList drop{folder};
        for (const QString &file : m_fallback->files()) {
            if (QFileInfo(file).absolutePath() == folder)
                drop << file;
        }
        m_fallback->removePaths(drop);
        return;
    }
#ifdef Q_OS_LINUX
    const int wd = m_watchOf.take(folder);
    QStringList &paths = m_folderOf[wd];
    paths.removeAll(folder);
    if (paths.isEmpty()) {
        m_folderOf.remove(wd);
        ::inotify_rm_watch(m_fd, wd);
    }
#endif
}

void FolderWatch::clear()
{
    const QStringList all = folders();
    for (const QString &folder : all)
        removeFolder(folder);
}

qsizetype FolderWatch::watchCount() const
{
    if (m_fallback)
        return m_fallback->files().size() + m_fallback->directories().size();
    return m_folderOf.size();
}

void FolderWatch::readEvents()
{
#ifdef Q_OS_LINUX
    QStringList folders, files, gone;
    const auto note = [](QStringList *list, const QString &path) {
        if (!list->contains(path))
            list->append(path);
    };
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break; // EAGAIN: every event read
        for (const char *at = buffer; at < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder may have changed.
                for (const QString &folder : std::as_const(m_folders))
                    note(&folders, folder);
                continue;
            }
            const auto watched = m_folderOf.constFind(event->wd);
            if (watched == m_folderOf.constEnd())
                continue;
            for (const QString &folder : *watched) {
                if (event->mask & kSelfEvents) {
                    note(&folders, folder);
                    note(&gone, folder);
                } else if (event->mask & kEntryEvents) {
                    note(&folders, folder);
                } else if ((event->mask & kFileEvents) && event->len > 0 && !(event->mask & IN_ISDIR)) {
                    const QByteArray name(event->name); // up to its NUL padding
                    const QString decoded = QFile::decodeName(name);
                    // A name that does not survive decoding is the folder's to list (and report).
                    if (QFile::encodeName(decoded) == name)
                        note(&files, withSlash(folder) + decoded);
                    else
                        note(&folders, folder);
                }
            }
        }
    }
    // A folder that went is no longer watched: a new one of that name is watched anew.
    for (const QString &folder : std::as_const(gone))
        removeFolder(folder);
    for (const QString &folder : std::as_const(folders))
        emit folderChanged(folder);
    for (const QString &file : std::as_const(files))
        emit fileChanged(file);
#endif
}

void FolderWatch::fallbackFolderChanged(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        watchFilesOf(folder);
    else
        removeFolder(folder);
    emit folderChanged(folder);
}

void FolderWatch::watchFilesOf(const QString &folder)
{
    // The portable watcher says nothing of a folder's files being written: they are watched one by one.
    const QStringList watchedList = m_fallback->files();
    const QSet<QString> watched(watchedList.cbegin(), watchedList.cend());
    QStringList files;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString file = withSlash(folder) + name;
        if (!watched.contains(file))
            files << file;
    }
    if (!files.isEmpty())
        m_fallback->addPaths(files);
}

} // namespace Platform
