#pragma once

#include "core/collection/collectionimages.h"
#include "core/collection/umdscan.h"
#include "core/platform/folderwatch.h"
#include "core/platform/mounttable.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class QThread;
class QTimer;

// The collection as it is on disk, told to whoever shows it. It lives on the
// thread of its receiver (the GUI thread); the scanning runs on a thread of its
// own with a cache connection of its own, and its results come back through
// queued signals, file by file, in batches:
//   load()  — the cached collection, without touching an image file;
//   rescan() — every UMD folder, in the background;
//   the folders are watched (one watch per folder, however many images it holds),
//   and files added, removed, renamed or rewritten outside the program are looked
//   at after a moment's quiet (a file still being written once it rests); folders on network file systems, which send no change
//   events, are looked at again every few minutes and on lookAgain().
// What the watch sees is judged by the rules of a full scan: a change in a folder
// whose drive went (unmounted, its mount point emptied or removed) turns its images
// offline and forgets nothing. An offline folder is looked at again when the nearest
// folder above it that is there changes, and when the mount table changes (a drive
// mounted again), at most once a second.
// Work that must not race a scan (a conversion, an import, a rename) asks for
// hold() once the feed is idle; while held, nothing new starts.
class CollectionFeed : public QObject
{
    Q_OBJECT

public:
    CollectionFeed(const QString &cacheFile, const QString &catalogueFile, QObject *parent = nullptr);
    ~CollectionFeed() override;

    // The UMD folders; images outside them are no part of the collection.
    void setFolders(const QStringList &folders, bool subfolders);
    QStringList folders() const { return m_folders; }
    bool includesSubfolders() const { return m_subfolders; }
    // The catalogue to identify images by (after an import); load() again to apply it.
    void setCatalogueFile(const QString &catalogueFile);
    void setThreads(int threads);

    void load();
    void rescan();
    // The cache file was replaced (a damaged one set aside): the scan opens it afresh.
    void reopenCache();
    void scanFiles(const QStringList &files);
    // Stops the running scan and drops what waits; what was found stays found.
    void cancel();

    bool isBusy() const { return m_busy || !m_queue.isEmpty(); }
    bool isScanning() const { return m_busy && m_runningKind != Kind::Load; }
    bool isHeld() const { return m_holds > 0; }
    void hold();
    void release();

    // Follows the folders for changes (on by default).
    void setWatching(bool watching);
    void lookAgain();
    // How long the watch waits for quiet before it looks (tests shorten it).
    void setQuietPeriod(int milliseconds);

    // The folders that could not be reached at the last look (canonical paths).
    QStringList offlineFolders() const { return m_offline.values(); }
    // The folders under watch, and the system watches they cost.
    QStringList watchedFolders() const { return m_watch->folders(); }
    qsizetype watchCount() const { return m_watch->watchCount(); }

signals:
    void loaded(const QList<CollectionImages::Image> &images, bool cacheReadable);
    void imagesFound(const QList<CollectionImages::Image> &images);
    void imagesGone(const QStringList &paths);
    void folderChecked(const UmdScan::FolderState &state);
    void badNames(const QStringList &escapedPaths);
    void scanStarted(bool wholeCollection);
    void scanProgress(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal);
    void scanFinished(bool completed, bool wholeCollection);
    // Nothing runs or waits.
    void idle();
    void log(const QString &line);
    // Something the user should read once (the watch limit reached, ...).
    void notice(const QString &text);

private:
    enum class Kind { Load, Scan };
    struct Task {
        Kind kind = Kind::Scan;
        UmdScan::Request request;
    };
    void enqueue(const Task &task);
    void pump();
    void onLoaded(const QList<CollectionImages::Image> &images, bool readable);
    void onFound(const QList<CollectionImages::Image> &images);
    void onGone(const QStringList &paths);
    void onFolderChecked(const UmdScan::FolderState &state);
    void onFinished(bool completed);
    void onUnsettled(const QStringList &paths);
    void watchChanged(const QString &path, bool directory);
    void onFolderChanged(const QString &folder);
    void onFileChanged(const QString &path);
    void lookAtChanges();
    void watchDirectories(const QStringList &directories);
    void addWatch(const QString &folder);
    // Images reached through links live in folders of their own: those are watched for them.
    void followLinkedImages();
    void forgetLinkedImages(const QStringList &paths);
    bool isUnderOffline(const QString &path) const;
    // The configured folder out of reach that `path` is in, if any.
    QString offlineFolderOf(const QString &path) const;
    bool isUmdDirectory(const QString &path) const;
    // An offline folder is followed through the nearest folder above it that is there.
    void watchAncestor(const QString &folder);
    void unwatchAncestor(const QString &folder);
    // The watches of a folder whose drive went are gone with it: made anew when it is back.
    void forgetWatchesUnder(const QString &canonical);
    void mountsChanged();

    QStringList m_folders;
    bool m_subfolders = false;
    QThread *m_thread = nullptr;
    UmdScan::Scanner *m_scanner = nullptr; // lives on m_thread
    QList<Task> m_queue;
    bool m_busy = false;
    Kind m_runningKind = Kind::Load;
    bool m_runningWhole = false;
    int m_holds = 0;

    // The paths the receiver was told of, to find what a whole rescan no longer
    // sees (a link that went, a file of a folder that was left).
    QSet<QString> m_known;
    QSet<QString> m_seen;
    QSet<QString> m_offline; // canonical folders that cannot be reached
    QSet<QString> m_offlineFolders; // the same, as configured
    QSet<QString> m_network; // canonical folders on network file systems
    QHash<QString, QString> m_canonicalOf;   // configured folder → where its files are (as last seen)
    QHash<QString, QStringList> m_ancestors; // a watched folder above offline folders → those folders
    QSet<QString> m_foldersToLook;           // configured folders to look at as a whole (they may be back)

    Platform::FolderWatch *m_watch = nullptr;
    bool m_watching = true;
    bool m_toldWatchLimit = false;
    // Folders outside the UMD folders that hold images reached through links → those images.
    QHash<QString, QSet<QString>> m_linkFolders;
    QHash<QString, QSet<QString>> m_unwatchedImages; // found by the running scan in folders not watched
    QTimer *m_quiet = nullptr;
    QTimer *m_settle = nullptr;
    QTimer *m_networkLook = nullptr;
    Platform::MountWatch *m_mounts = nullptr;
    QList<Platform::Mount> m_mountTable; // as last looked at
    QSet<QString> m_changedMounts;       // mount points that changed since the last look
    QTimer *m_mountQuiet = nullptr;
    QSet<QString> m_changedDirs;
    QSet<QString> m_changedFiles;
    QSet<QString> m_unsettled;
};
