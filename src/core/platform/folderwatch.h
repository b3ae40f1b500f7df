#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QSocketNotifier;

// Follows folders for changes, one watch per folder whatever it holds: a folder of
// thousands of images costs one of the system's watches, not thousands. On Linux
// through inotify (files written and closed, entries created, deleted or moved in and
// out, the folder itself removed, moved or unmounted); elsewhere through
// QFileSystemWatcher, which watches the folder's files one by one to see them written.
// Lives on the thread that made it; its signals come from that thread's event loop.
namespace Platform
{

class FolderWatch : public QObject
{
    Q_OBJECT

public:
    enum class Added { Watched, Gone, LimitReached };

    explicit FolderWatch(QObject *parent = nullptr);
    ~FolderWatch() override;

    // A folder already watched stays watched once. Gone: not there or not a folder.
    Added addFolder(const QString &folder);
    void removeFolder(const QString &folder);
    void clear();
    bool isWatched(const QString &folder) const { return m_folders.contains(folder); }
    QStringList folders() const { return m_folders.values(); }
    // The system watches this costs (one per folder where the system watches folders).
    qsizetype watchCount() const;

signals:
    // An entry of the folder came, went or was renamed, or the folder itself went
    // (removed, moved away, unmounted: then it is no longer watched).
    void folderChanged(const QString &folder);
    // A file of a watched folder was written and closed, or its times changed.
    void fileChanged(const QString &path);

private:
    void readEvents();
    void fallbackFolderChanged(const QString &folder);
    void watchFilesOf(const QString &folder);

    QSet<QString> m_folders;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QStringList> m_folderOf; // watch descriptor → its folders (two paths may share one)
    QHash<QString, int> m_watchOf;
    QFileSystemWatcher *m_fallback = nullptr;
};

} // namespace Platform
