/*
 * Keeps a collection of disc images in step with the folders they lie in. A scanner works in its
 * own thread; the feed hands it one task at a time from a queue, and its signals update the known
 * images, the offline and network folders and the watches. Changes seen by the file system watcher
 * are gathered and, after a quiet spell, become a task too. enqueue() adds work, pump() starts the
 * next task when none runs and no hold is on, and onLoaded() or onFinished() ends it and pumps
 * again.
 */
#include "core/jobs/collectionfeed.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>
#include <QTimer>

namespace
{
constexpr int kQuietMs = 500;
// A file that was still being written is looked at again after this.
constexpr int kSettleMs = 2500;
// Folders on network file systems send no change events.
constexpr int kNetworkLookMs = 5 * 60 * 1000;
// Watches are added a slice at a time: thousands at once would hold up the thread.
constexpr int kWatchSlice = 256;
// Path comparisons the watcher may make in one round of adding watches.
constexpr qsizetype kWatchWork = 1000000;

// The slash keeps "/games/psp2/a.iso" from counting as below "/games/psp". A folder is not below
// itself.
bool isBelow(const QString &path, const QString &folder)
{
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}
} // namespace

CollectionFeed::CollectionFeed(const QString &cacheFile, const QString &catalogueFile, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread(this))
    , m_scanner(new UmdScan::Scanner(cacheFile, catalogueFile))
    , m_watcher(new QFileSystemWatcher(this))
    , m_watchSlices(new QTimer(this))
    , m_quiet(new QTimer(this))
    , m_settle(new QTimer(this))
    , m_networkLook(new QTimer(this))
{
    qRegisterMetaType<CollectionImages::Image>();
    qRegisterMetaType<QList<CollectionImages::Image>>();
    qRegisterMetaType<UmdScan::FolderState>();

    m_thread->setObjectName(QStringLiteral("collection"));
    // An object with a parent cannot be moved, so the scanner is given none. Its signals now reach
    // the feed's slots through the event loop of the feed's own thread.
    m_scanner->moveToThread(m_thread);
    // The scanner is deleted by its own thread as that ends; the destructor here only waits.
    connect(m_thread, &QThread::finished, m_scanner, &QObject::deleteLater);
    connect(m_scanner, &UmdScan::Scanner::imagesFound, this, &CollectionFeed::onFound);
    connect(m_scanner, &UmdScan::Scanner::imagesGone, this, &CollectionFeed::onGone);
    connect(m_scanner, &UmdScan::Scanner::folderChecked, this, &CollectionFeed::onFolderChecked);
    connect(m_scanner, &UmdScan::Scanner::badNames, this, &CollectionFeed::badNames);
    connect(m_scanner, &UmdScan::Scanner::unsettled, this, &CollectionFeed::onUnsettled);
    connect(m_scanner, &UmdScan::Scanner::directoriesListed, this, [this](const QStringList &directories) {
        for (const QString &directory : directories) {
            if (!m_watcher->directories().contains(directory))
                m_toWatch << directory;
        }
        addWatches();
    });
    connect(m_scanner, &UmdScan::Scanner::progress, this, &CollectionFeed::scanProgress);
    connect(m_scanner, &UmdScan::Scanner::log, this, &CollectionFeed::log);
    connect(m_scanner, &UmdScan::Scanner::finished, this, &CollectionFeed::onFinished);
    m_thread->start();

    m_quiet->setSingleShot(true);
    m_quiet->setInterval(kQuietMs);
    connect(m_quiet, &QTimer::timeout, this, &CollectionFeed::lookAtChanges);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, [this] {
        // Copied out before clearing. While a hold is on, lookAtChanges() returns early and the
        // files wait in m_changedFiles for release().
        const QStringList files = m_unsettled.values();
        m_unsettled.clear();
        for (const QString &file : files)
            m_changedFiles.insert(file);
        lookAtChanges();
    });
    m_networkLook->setInterval(kNetworkLookMs);
    connect(m_networkLook, &QTimer::timeout, this, &CollectionFeed::lookAgain);
    // A pause between rounds: zero-time rounds back to back would starve the window.
    m_watchSlices->setInterval(5);
    connect(m_watchSlices, &QTimer::timeout, this, &CollectionFeed::addWatches);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString &path) { watchChanged(path, true); });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this,
            [this](const QString &path) { watchChanged(path, false); });
}

CollectionFeed::~CollectionFeed()
{
    // Called directly, because a queued call would wait behind the scan it should stop. quit()
    // takes effect once the running call returns, and wait() blocks until then, so the thread no
    // longer uses this object when its members go.
    m_scanner->cancel();
    m_thread->quit();
    m_thread->wait();
}

// Only stores the folders and drops what belonged to the old ones; a load() or rescan() has to
// follow for the change to show.
void CollectionFeed::setFolders(const QStringList &folders, bool subfolders)
{
    QStringList cleaned;
    for (const QString &folder : folders) {
        const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        if (!folder.isEmpty() && !cleaned.contains(clean))
            cleaned << clean;
    }
    if (cleaned == m_folders && subfolders == m_subfolders)
        return;
    m_folders = cleaned;
    m_subfolders = subfolders;
    // Watches follow the next look at the folders.
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    m_toWatch.clear();
    m_watchedFiles.clear();
    // Both sets fill again as folders are checked. m_known is kept, so that the next completed
    // rescan can report the images of a removed folder as gone.
    m_offline.clear();
    m_network.clear();
}

void CollectionFeed::setCatalogueFile(const QString &catalogueFile)
{
    // Posted to the scanner's thread, so it runs after a scan in progress and before any task
    // handed over later.
    QMetaObject::invokeMethod(
        m_scanner, [scanner = m_scanner, catalogueFile] { scanner->setCatalogueFile(catalogueFile); });
}

void CollectionFeed::setThreads(int threads)
{
    QMetaObject::invokeMethod(m_scanner, [scanner = m_scanner, threads] { scanner->setThreads(threads); });
}

void CollectionFeed::load()
{
    Task task;
    task.kind = Kind::Load;
    task.request.folders = m_folders;
    task.request.subfolders = m_subfolders;
    enqueue(task);
}

void CollectionFeed::reopenCache()
{
    QMetaObject::invokeMethod(m_scanner, [scanner = m_scanner] { scanner->reopenCache(); });
}

void CollectionFeed::rescan()
{
    Task task;
    task.request.folders = m_folders;
    task.request.subfolders = m_subfolders;
    task.request.wholeCollection = true;
    enqueue(task);
}

void CollectionFeed::scanFiles(const QStringList &files)
{
    if (files.isEmpty())
        return;
    Task task;
    task.request.files = files;
    task.request.subfolders = m_subfolders;
    enqueue(task);
}

void CollectionFeed::cancel()
{
    // Waiting tasks are simply dropped. The running one keeps m_busy set until it reports back, so
    // nothing new starts before then.
    m_queue.clear();
    if (m_busy)
        m_scanner->cancel();
}

void CollectionFeed::hold()
{
    // Holds are counted, so nested callers each need their own release(). A task already running
    // goes on.
    ++m_holds;
}

void CollectionFeed::release()
{
    if (m_holds > 0 && --m_holds == 0) {
        // What the watch saw meanwhile (outputs among it) is looked at now.
        if (!m_changedDirs.isEmpty() || !m_changedFiles.isEmpty())
            lookAtChanges();
        // If lookAtChanges() has just started a task, this returns at once; otherwise it starts
        // what was queued during the hold, or emits idle().
        pump();
    }
}

void CollectionFeed::setWatching(bool watching)
{
    m_watching = watching;
    if (!watching) {
        if (!m_watcher->directories().isEmpty())
            m_watcher->removePaths(m_watcher->directories());
        if (!m_watcher->files().isEmpty())
            m_watcher->removePaths(m_watcher->files());
        m_toWatch.clear();
        m_watchedFiles.clear();
        m_networkLook->stop();
    }
}

void CollectionFeed::setQuietPeriod(int milliseconds)
{
    m_quiet->setInterval(milliseconds);
    // The settle time does not drop below 2500 ms: a quiet period of 100 leaves it at 2500, one of
    // 4000 raises both to 4000.
    m_settle->setInterval(qMax(milliseconds, kSettleMs));
}

void CollectionFeed::lookAgain()
{
    // Folders that were out of reach may be back; network folders may have changed.
    Task task;
    task.request.subfolders = m_subfolders;
    for (const QString &folder : std::as_const(m_folders)) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (m_offline.contains(canonical) || m_offline.contains(folder) || m_network.contains(canonical))
            task.request.folders << folder;
    }
    if (!m_offline.isEmpty()) {
        // The canonical path of an unplugged drive is not known from the folder: look at them all.
        task.request.folders = m_folders;
    }
    if (!task.request.folders.isEmpty())
        enqueue(task);
}

void CollectionFeed::enqueue(const Task &task)
{
    // A file already waiting needs no second look; a whole rescan covers any look at folders.
    if (task.kind == Kind::Scan && !m_queue.isEmpty()) {
        // Only the last waiting task is extended, which keeps the order of the queue. Tasks with
        // folders and those with a different waitForQuiet are left alone.
        Task &last = m_queue.last();
        if (last.kind == Kind::Scan && last.request.folders.isEmpty() && task.request.folders.isEmpty() &&
            last.request.waitForQuiet == task.request.waitForQuiet) {
            for (const QString &file : task.request.files) {
                if (!last.request.files.contains(file))
                    last.request.files << file;
            }
            for (const QString &directory : task.request.directories) {
                if (!last.request.directories.contains(directory))
                    last.request.directories << directory;
            }
            // No pump() here: a task is waiting only while another runs or a hold is on, and the
            // end of either pumps.
            return;
        }
    }
    m_queue << task;
    pump();
}

void CollectionFeed::pump()
{
    if (m_busy || m_holds > 0)
        return;
    if (m_queue.isEmpty()) {
        emit idle();
        return;
    }
    const Task task = m_queue.takeFirst();
    // Set before scanStarted() goes out, so that a slot queuing more work does not start a second
    // task.
    m_busy = true;
    m_runningKind = task.kind;
    m_runningWhole = task.request.wholeCollection;
    if (task.kind == Kind::Load) {
        // The cache is read in the scanner's thread and the result is posted back, so m_known and
        // the queue are touched by the feed's thread alone. The destructor waits for the thread,
        // which keeps `this` valid during the call.
        QMetaObject::invokeMethod(m_scanner, [this, scanner = m_scanner, request = task.request] {
            QList<CollectionImages::Image> images;
            const bool readable = scanner->loadCached(request.folders, request.subfolders, &images);
            QMetaObject::invokeMethod(
                this, [this, images, readable] { onLoaded(images, readable); }, Qt::QueuedConnection);
        });
        return;
    }
    m_seen.clear();
    // Done before the scan is posted: done in the scanner's thread, it could undo a cancel() that
    // came in between.
    m_scanner->resetCancel();
    emit scanStarted(task.request.wholeCollection);
    QMetaObject::invokeMethod(m_scanner,
                              [scanner = m_scanner, request = task.request] { scanner->scan(request); });
}

void CollectionFeed::onLoaded(const QList<CollectionImages::Image> &images, bool readable)
{
    // Starting from the cached images lets the first full rescan notice those that went while the
    // program was not running.
    m_known.clear();
    for (const CollectionImages::Image &image : images)
        m_known.insert(image.path);
    m_busy = false;
    emit loaded(images, readable);
    pump();
}

void CollectionFeed::onFound(const QList<CollectionImages::Image> &images)
{
    QStringList watch;
    for (const CollectionImages::Image &image : images) {
        m_known.insert(image.path);
        m_seen.insert(image.path);
        if (m_watching && !m_watchedFiles.contains(image.path)) {
            m_watchedFiles.insert(image.path); // queued: not asked for twice
            watch << image.path;
        }
    }
    if (!watch.isEmpty()) {
        m_toWatch << watch;
        addWatches();
    }
    emit imagesFound(images);
}

void CollectionFeed::onGone(const QStringList &paths)
{
    for (const QString &path : paths) {
        m_known.remove(path);
        // The watcher drops a deleted file by itself; one that comes back is watched anew.
        if (m_watchedFiles.remove(path))
            m_watcher->removePath(path);
    }
    emit imagesGone(paths);
}

void CollectionFeed::onFolderChecked(const UmdScan::FolderState &state)
{
    if (state.reachable) {
        m_offline.remove(state.canonical);
        m_offline.remove(state.folder);
    } else {
        m_offline.insert(state.canonical);
    }
    if (state.network)
        m_network.insert(state.canonical);
    else
        m_network.remove(state.canonical);
    // Network folders get no watch of their own, so this repeating timer stands in for one. Once
    // started, it runs until watching is turned off.
    if (!m_network.isEmpty() && m_watching && !m_networkLook->isActive())
        m_networkLook->start();
    if (state.reachable && !state.network)
        watchFolder(state);
    emit folderChecked(state);
}

void CollectionFeed::watchFolder(const UmdScan::FolderState &state)
{
    if (!m_watching)
        return;
    for (const QString &directory : state.directories) {
        if (!m_watcher->directories().contains(directory))
            m_toWatch << directory;
    }
    addWatches();
}

void CollectionFeed::addWatches()
{
    if (m_toWatch.isEmpty() || !m_watching) {
        m_watchSlices->stop();
        return;
    }
    // The watcher looks each new path up in a list of all it watches: the more it
    // watches, the fewer are added at a time, so that no round holds the thread.
    const qsizetype sliceSize =
        qBound<qsizetype>(8, kWatchWork / (m_watchedFiles.size() + 1), qsizetype(kWatchSlice));
    // With no files watched the slice is 256, with 9999 it is 1000000 / 10000 = 100, and with
    // 199999 the result of 5 is raised to 8. mid() cuts the last slice short, so its real size is
    // removed below.
    const QStringList slice = m_toWatch.mid(0, sliceSize);
    m_toWatch.remove(0, slice.size());
    QStringList wanted;
    for (const QString &path : slice) {
        // onFound() queues files without asking where they lie, so network paths are sorted out
        // here.
        const bool onNetwork = std::any_of(m_network.cbegin(), m_network.cend(), [&](const QString &folder) {
            return isBelow(path, folder) || path == folder;
        });
        if (!onNetwork)
            wanted << path;
    }
    const QStringList failed = wanted.isEmpty() ? QStringList() : m_watcher->addPaths(wanted);
    for (const QString &path : failed) {
        // A file that went meanwhile fails too; one that is there means the limit.
        m_watchedFiles.remove(path);
        if (!QFileInfo::exists(path) || m_watcher->directories().contains(path))
            continue;
        if (!m_toldWatchLimit) {
            m_toldWatchLimit = true;
            emit notice(tr("The system's limit of watched files is reached: changes made outside quindle "
                           "show after File → Rescan (F5)"));
        }
        break;
    }
    if (m_toWatch.isEmpty())
        m_watchSlices->stop();
    else if (!m_watchSlices->isActive())
        m_watchSlices->start();
}

void CollectionFeed::watchChanged(const QString &path, bool directory)
{
    if (directory)
        m_changedDirs.insert(path);
    else
        m_changedFiles.insert(path);
    // Each event restarts the timer: with 500 ms, events at 0, 300 and 700 lead to one look at
    // 1200.
    m_quiet->start();
}

void CollectionFeed::lookAtChanges()
{
    if (m_holds > 0)
        return; // release() looks
    if (m_changedDirs.isEmpty() && m_changedFiles.isEmpty())
        return;
    Task task;
    task.request.subfolders = m_subfolders;
    task.request.directories = m_changedDirs.values();
    task.request.files = m_changedFiles.values();
    task.request.waitForQuiet = true;
    m_changedDirs.clear();
    m_changedFiles.clear();
    // A file that went is looked at by its path: the scan says it is gone.
    enqueue(task);
}

void CollectionFeed::onUnsettled(const QStringList &paths)
{
    for (const QString &path : paths)
        m_unsettled.insert(path);
    m_settle->start();
}

bool CollectionFeed::isUnderOffline(const QString &path) const
{
    // Images on an unplugged drive are missing from a scan but not gone, so onFinished() spares
    // whatever lies below an offline folder.
    return std::any_of(m_offline.cbegin(), m_offline.cend(),
                       [&](const QString &folder) { return isBelow(path, folder); });
}

void CollectionFeed::onFinished(bool completed)
{
    const bool whole = m_runningWhole;
    // A cancelled scan or one of a few folders has not seen everything, so images missing from
    // m_seen prove nothing then.
    if (completed && whole) {
        // What the collection held and a finished rescan of every folder no longer
        // found (a link that went, images of a folder that left the settings).
        QStringList stale;
        // Collected first, because onGone() removes from m_known and must not do so during the
        // loop.
        for (const QString &path : std::as_const(m_known)) {
            if (!m_seen.contains(path) && !isUnderOffline(path))
                stale << path;
        }
        if (!stale.isEmpty())
            onGone(stale);
    }
    m_seen.clear();
    // Cleared before scanFinished(), so a slot that queues a rescan can have it started at once;
    // the pump() below then finds the feed busy and returns.
    m_busy = false;
    emit scanFinished(completed, whole);
    pump();
}
