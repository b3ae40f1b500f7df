/*
 * Keeps a collection's images in step with the disk by running a scanner in a thread of its own.
 * Requests, watch events and mount changes all become tasks of one queue; pump() hands them over
 * one at a time, and onLoaded() or onFinished() clears m_busy and pumps again. The scanner's
 * results come back as queued signals, so the sets kept here are touched in this object's thread
 * alone. Those results also decide what is watched: folders scanned, folders that images are
 * linked from, and the nearest existing folder above one that is offline.
 */
#include "core/collection/collectionfeed.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <utility>

namespace
{
// Each change restarts the timer, so the look comes half a second after the last of a burst.
constexpr int kQuietMs = 500;
// A file that was still being written is looked at again after this.
constexpr int kSettleMs = 2500;
// Folders on network file systems send no change events.
constexpr int kNetworkLookMs = 5 * 60 * 1000;
// Mount tables change in bursts (a drive's partitions, a container starting): one look
// a second at most.
constexpr int kMountQuietMs = 1000;

// The slash keeps "/umd2/a.iso" from counting as below "/umd". The folder itself is not below
// itself.
bool isBelow(const QString &path, const QString &folder)
{
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Without the test for empty, an unknown canonical path would become "/" and match every absolute
// path.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && (path == folder || isBelow(path, folder));
}

// "/umd/a.iso" gives "/umd"; qMax turns the -1 of a path without a slash into an empty result.
QString folderOf(const QString &path)
{
    return path.left(qMax(0, path.lastIndexOf(QLatin1Char('/'))));
}
} // namespace

CollectionFeed::CollectionFeed(const QString &cacheFile, const QString &catalogueFile, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread(this))
    , m_scanner(new UmdScan::Scanner(cacheFile, catalogueFile))
    , m_watch(new Platform::FolderWatch(this))
    , m_quiet(new QTimer(this))
    , m_settle(new QTimer(this))
    , m_networkLook(new QTimer(this))
    , m_mounts(new Platform::MountWatch(this))
    , m_mountTable(Platform::mounts())
    , m_mountQuiet(new QTimer(this))
{
    // Queued signals between threads can carry only types the meta-object system knows.
    qRegisterMetaType<CollectionImages::Image>();
    qRegisterMetaType<QList<CollectionImages::Image>>();
    qRegisterMetaType<UmdScan::FolderState>();

    m_thread->setObjectName(QStringLiteral("collection"));
    // An object with a parent can't change threads, so the scanner has none and is deleted when
    // its thread finishes.
    m_scanner->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_scanner, &QObject::deleteLater);
    connect(m_scanner, &UmdScan::Scanner::imagesFound, this, &CollectionFeed::onFound);
    connect(m_scanner, &UmdScan::Scanner::imagesGone, this, &CollectionFeed::onGone);
    connect(m_scanner, &UmdScan::Scanner::folderChecked, this, &CollectionFeed::onFolderChecked);
    connect(m_scanner, &UmdScan::Scanner::badNames, this, &CollectionFeed::badNames);
    connect(m_scanner, &UmdScan::Scanner::unsettled, this, &CollectionFeed::onUnsettled);
    connect(m_scanner, &UmdScan::Scanner::directoriesListed, this, &CollectionFeed::watchDirectories);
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
        // Unsettled files join the ordinary changes. While held, lookAtChanges() leaves them in
        // m_changedFiles for release().
        const QStringList files = m_unsettled.values();
        m_unsettled.clear();
        for (const QString &file : files)
            m_changedFiles.insert(file);
        lookAtChanges();
    });
    m_networkLook->setInterval(kNetworkLookMs);
    connect(m_networkLook, &QTimer::timeout, this, &CollectionFeed::lookAgain);
    m_mountQuiet->setSingleShot(true);
    m_mountQuiet->setInterval(kMountQuietMs);
    connect(m_mountQuiet, &QTimer::timeout, this, &CollectionFeed::mountsChanged);
    connect(m_mounts, &Platform::MountWatch::changed, this, [this] {
        if (!m_watching)
            return;
        // Read at once: a drive unmounted and mounted again may get back the same mount
        // id, and only the table between the two shows it went.
        const QList<Platform::Mount> table = Platform::mounts();
        for (const QString &point : Platform::changedMountPoints(m_mountTable, table))
            m_changedMounts.insert(point);
        m_mountTable = table;
        // Unlike m_quiet, this timer isn't restarted while it runs: an endless burst of mounts
        // still gets its look after a second.
        if (!m_mountQuiet->isActive())
            m_mountQuiet->start();
    });
    connect(m_watch, &Platform::FolderWatch::folderChanged, this, &CollectionFeed::onFolderChanged);
    connect(m_watch, &Platform::FolderWatch::fileChanged, this, &CollectionFeed::onFileChanged);
}

// The order matters: cancel() lets a running scan end early, quit() takes effect once the scanner
// is back in its event loop, and wait() is needed because a QThread must not be destroyed while it
// runs.
CollectionFeed::~CollectionFeed()
{
    m_scanner->cancel();
    m_thread->quit();
    m_thread->wait();
}

// Folders are compared as clean absolute paths, so "/umd" and "/umd/" count once. An unchanged
// list returns early and keeps its watches. No scan starts here: the caller follows with load() or
// rescan(). m_known stays as it is, so that a finished rescan can report the images of a dropped
// folder as gone.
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
    m_watch->clear();
    m_linkFolders.clear();
    m_unwatchedImages.clear();
    m_offline.clear();
    m_offlineFolders.clear();
    m_network.clear();
    m_canonicalOf.clear();
    m_ancestors.clear();
    m_foldersToLook.clear();
}

// Posted to the scanner's thread, so it takes its turn after a scan posted earlier and does not
// alter the settings under a running one.
void CollectionFeed::setCatalogueFile(const QString &catalogueFile)
{
    QMetaObject::invokeMethod(
        m_scanner, [scanner = m_scanner, catalogueFile] { scanner->setCatalogueFile(catalogueFile); });
}

void CollectionFeed::setThreads(int threads)
{
    QMetaObject::invokeMethod(m_scanner, [scanner = m_scanner, threads] { scanner->setThreads(threads); });
}

// A load waits in the same queue as the scans, so one asked for before a rescan also runs before
// it. enqueue() doesn't merge it with other tasks.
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
    // This flag lets onFinished() report known images that the scan did not meet as gone.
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
    // Emptied first, so that the pump() after the cancelled task finds nothing more to start.
    m_queue.clear();
    // Called directly from this thread: a posted call would wait until the scan had ended by
    // itself.
    if (m_busy)
        m_scanner->cancel();
}

// Holds are counted, so each needs its own release(). A task already running goes on; later ones
// wait in the queue.
void CollectionFeed::hold()
{
    ++m_holds;
}

void CollectionFeed::release()
{
    // A release() without a hold is ignored, and only the one that brings the count to 0 sets
    // things going again.
    if (m_holds > 0 && --m_holds == 0) {
        // What the watch saw meanwhile (outputs among it) is looked at now.
        if (!m_changedDirs.isEmpty() || !m_changedFiles.isEmpty() || !m_foldersToLook.isEmpty())
            lookAtChanges();
        // Starts what was queued during the hold, or emits idle() when there is nothing. If the
        // look above has already started a task, m_busy makes this do nothing.
        pump();
    }
}

// Switching on adds no watches by itself: they come with the results of the next scan. Switching
// off drops the watches and the reasons kept for them, but not what is known of offline and
// network folders.
void CollectionFeed::setWatching(bool watching)
{
    m_watching = watching;
    if (!watching) {
        m_watch->clear();
        m_linkFolders.clear();
        m_unwatchedImages.clear();
        m_ancestors.clear();
        m_networkLook->stop();
        m_mountQuiet->stop();
        m_changedMounts.clear();
    }
}

void CollectionFeed::setQuietPeriod(int milliseconds)
{
    m_quiet->setInterval(milliseconds);
    // The settle time never falls below 2500 ms: a quiet period of 100 gives 100 and 2500, one of
    // 4000 gives 4000 for both.
    m_settle->setInterval(qMax(milliseconds, kSettleMs));
}

// Runs on the network timer too. The request isn't marked as the whole collection, so onFinished()
// removes no images for not having been met, even when all folders are in it.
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
        Task &last = m_queue.last();
        // Only looks without folders are joined, and only with the last task, so the order of the
        // queue holds. Files a and b waiting and b and c coming in make a, b, c. waitForQuiet must
        // agree, as one request has one value for all its files.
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
            // No pump() is needed: a task still waiting means that one is running or a hold is on,
            // and the end of either pumps.
            return;
        }
    }
    m_queue << task;
    pump();
}

// The one place where tasks start. Whoever sets m_busy free must call it again, or the queue
// stands still. While held it returns before idle(), even with an empty queue.
void CollectionFeed::pump()
{
    if (m_busy || m_holds > 0)
        return;
    if (m_queue.isEmpty()) {
        emit idle();
        return;
    }
    const Task task = m_queue.takeFirst();
    m_busy = true;
    m_runningKind = task.kind;
    // The scanner's finished signal doesn't say what was asked for, so onFinished() reads it from
    // here.
    m_runningWhole = task.request.wholeCollection;
    if (task.kind == Kind::Load) {
        // Runs in the scanner's thread and must not touch members; the result is posted back to
        // this object's thread. The destructor waits for the thread, so `this` outlives the
        // lambda.
        QMetaObject::invokeMethod(m_scanner, [this, scanner = m_scanner, request = task.request] {
            QList<CollectionImages::Image> images;
            const bool readable = scanner->loadCached(request.folders, request.subfolders, &images);
            QMetaObject::invokeMethod(
                this, [this, images, readable] { onLoaded(images, readable); }, Qt::QueuedConnection);
        });
        return;
    }
    m_seen.clear();
    // Done here, before the scan is posted, and not in the scanner's thread: a cancel() that comes
    // before the scan has begun would otherwise be wiped out.
    m_scanner->resetCancel();
    emit scanStarted(task.request.wholeCollection);
    QMetaObject::invokeMethod(m_scanner,
                              [scanner = m_scanner, request = task.request] { scanner->scan(request); });
}

void CollectionFeed::onLoaded(const QList<CollectionImages::Image> &images, bool readable)
{
    m_known.clear();
    for (const CollectionImages::Image &image : images)
        m_known.insert(image.path);
    // Cleared before the signal, so a slot that asks for a rescan can start it at once; the pump()
    // below then finds m_busy set and returns.
    m_busy = false;
    emit loaded(images, readable);
    pump();
}

void CollectionFeed::onFound(const QList<CollectionImages::Image> &images)
{
    for (const CollectionImages::Image &image : images) {
        m_known.insert(image.path);
        m_seen.insert(image.path);
        // The folder may lie outside the collection, reached by a link, or its watch may just not
        // be set yet. The image is put aside until followLinkedImages() can tell.
        const QString folder = folderOf(image.path);
        if (m_watching && !m_watch->isWatched(folder))
            m_unwatchedImages[folder].insert(image.path);
    }
    emit imagesFound(images);
}

// Serves the scanner's signal and the stale images of onFinished() alike, so both also release the
// watches of linked folders.
void CollectionFeed::onGone(const QStringList &paths)
{
    for (const QString &path : paths)
        m_known.remove(path);
    forgetLinkedImages(paths);
    emit imagesGone(paths);
}

void CollectionFeed::onFolderChecked(const UmdScan::FolderState &state)
{
    // The canonical path is what watches and image paths are compared with; state.folder is the
    // spelling matched against m_folders. Offline folders are therefore kept under both, in
    // m_offline and m_offlineFolders.
    m_canonicalOf.insert(state.folder, state.canonical);
    if (state.reachable) {
        m_offline.remove(state.canonical);
        m_offline.remove(state.folder);
        m_offlineFolders.remove(state.folder);
        unwatchAncestor(state.folder);
    } else {
        m_offline.insert(state.canonical);
        m_offlineFolders.insert(state.folder);
        // Must come before watchAncestor(): for an empty mount point that watches the folder
        // itself, and this call would remove the new watch again.
        forgetWatchesUnder(state.canonical);
        watchAncestor(state.folder);
    }
    if (state.network)
        m_network.insert(state.canonical);
    else
        m_network.remove(state.canonical);
    // Started only when idle, since a restart at every checked folder would push the five-minute
    // look further and further back.
    if (!m_network.isEmpty() && m_watching && !m_networkLook->isActive())
        m_networkLook->start();
    if (state.reachable && !state.network)
        watchDirectories(state.directories);
    emit folderChecked(state);
}

void CollectionFeed::watchDirectories(const QStringList &directories)
{
    for (const QString &directory : directories)
        addWatch(directory);
}

// Does nothing for a folder already watched or on a network, so callers needn't check. The notice
// about the limit is shown once, however many folders fail after it.
void CollectionFeed::addWatch(const QString &folder)
{
    if (!m_watching || m_watch->isWatched(folder))
        return;
    const bool onNetwork = std::any_of(m_network.cbegin(), m_network.cend(),
                                       [&](const QString &network) { return isAtOrBelow(folder, network); });
    if (onNetwork)
        return;
    if (m_watch->addFolder(folder) != Platform::FolderWatch::Added::LimitReached || m_toldWatchLimit)
        return;
    m_toldWatchLimit = true;
    emit notice(tr("The system's limit of watched files is reached: changes made outside quindle "
                   "show after File → Rescan (F5)"));
}

void CollectionFeed::followLinkedImages()
{
    // Decided once the scan is through: its images may come before their folder's state.
    const QHash<QString, QSet<QString>> outside = std::exchange(m_unwatchedImages, {});
    if (!m_watching)
        return;
    for (auto it = outside.cbegin(); it != outside.cend(); ++it) {
        const QString &folder = it.key();
        // Folders of the collection get their watches from the scanner's listings. The slash added
        // makes an offline folder match itself too, as isBelow() alone would not: "/mnt/umd/"
        // starts with "/mnt/umd/".
        if (m_watch->isWatched(folder) || isUmdDirectory(folder) || isUnderOffline(folder + QLatin1Char('/')))
            continue;
        // United with the links of earlier scans, as a scan of a few files finds only part of
        // them.
        m_linkFolders[folder].unite(it.value());
        addWatch(folder);
    }
}

void CollectionFeed::forgetLinkedImages(const QStringList &paths)
{
    if (m_linkFolders.isEmpty())
        return;
    for (const QString &path : paths) {
        const QString folder = folderOf(path);
        auto linked = m_linkFolders.find(folder);
        if (linked == m_linkFolders.end())
            continue;
        linked->remove(path);
        if (!linked->isEmpty())
            continue;
        m_linkFolders.erase(linked);
        // One watch can serve several reasons. It goes with the last linked image unless the
        // folder is also scanned or stands above an offline one; unwatchAncestor() makes the
        // matching check.
        if (!isUmdDirectory(folder) && !m_ancestors.contains(folder))
            m_watch->removeFolder(folder);
    }
}

void CollectionFeed::onFolderChanged(const QString &folder)
{
    const auto linked = m_linkFolders.constFind(folder);
    if (linked != m_linkFolders.constEnd()) {
        // In a folder images are linked from, only those images matter.
        for (const QString &image : *linked)
            m_changedFiles.insert(image);
        m_quiet->start();
        // A folder that is scanned or watched as an ancestor as well goes on to the ordinary
        // handling.
        if (!isUmdDirectory(folder) && !m_ancestors.contains(folder))
            return;
    }
    watchChanged(folder, true);
}

void CollectionFeed::onFileChanged(const QString &path)
{
    const QString folder = folderOf(path);
    const bool linked = m_linkFolders.value(folder).contains(path);
    // Other files of a UMD folder are no images; a folder above an offline one holds none.
    if (linked || (UmdScan::isImageName(path) && (isUmdDirectory(folder) || !offlineFolderOf(folder).isEmpty())))
        watchChanged(path, false);
}

// Collects changes and restarts the quiet timer; lookAtChanges() makes tasks of them. A path in
// m_ancestors is treated first as a sign that an offline folder may be back.
void CollectionFeed::watchChanged(const QString &path, bool directory)
{
    const auto ancestor = m_ancestors.constFind(path);
    if (directory && ancestor != m_ancestors.constEnd()) {
        // Something came or went above an offline folder: it may be back when the next
        // folder on its way is there now (a busy home folder above is no reason to look);
        // when the folder watched went too, the look finds the next one up.
        const bool ancestorGone = !QFileInfo(path).isDir();
        for (const QString &folder : *ancestor) {
            const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
            // For "/media/me/usb/umd" watched from "/media/me", the prefix has 10 characters, the
            // rest is "usb/umd" and its first section "usb", so "/media/me/usb" is tested. When
            // the offline folder is itself the one watched, it is tested as it is.
            const QString next =
                folder == path ? folder : prefix + folder.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
            if (ancestorGone || QFileInfo::exists(next))
                m_foldersToLook.insert(folder);
        }
        // A mere ancestor is not to be scanned as a directory. If no folder was marked above, the
        // timer's look finds nothing to do.
        if (!isUmdDirectory(path)) {
            m_quiet->start();
            return;
        }
    }
    if (directory)
        m_changedDirs.insert(path);
    else
        m_changedFiles.insert(path);
    m_quiet->start();
}

// Makes at most two tasks of the collected changes: one for directories and files within reach,
// one for whole folders. During a hold the sets stay filled.
void CollectionFeed::lookAtChanges()
{
    if (m_holds > 0)
        return; // release() looks
    if (m_changedDirs.isEmpty() && m_changedFiles.isEmpty() && m_foldersToLook.isEmpty())
        return;
    // A change in a folder out of reach is a look at that folder as a whole.
    QStringList directories, files;
    for (const QString &directory : std::as_const(m_changedDirs)) {
        const QString offline = offlineFolderOf(directory);
        if (offline.isEmpty())
            directories << directory;
        else
            m_foldersToLook.insert(offline);
    }
    for (const QString &file : std::as_const(m_changedFiles)) {
        const QString offline = offlineFolderOf(file);
        if (offline.isEmpty())
            files << file;
        else
            m_foldersToLook.insert(offline);
    }
    m_changedDirs.clear();
    m_changedFiles.clear();
    if (!directories.isEmpty() || !files.isEmpty()) {
        Task task;
        task.request.subfolders = m_subfolders;
        task.request.directories = directories;
        task.request.files = files;
        // Judged by the rules of a full scan: a folder whose drive went keeps its images.
        task.request.roots = m_folders;
        task.request.waitForQuiet = true;
        // A file that went is looked at by its path: the scan says it is gone.
        enqueue(task);
    }
    if (!m_foldersToLook.isEmpty()) {
        Task task;
        task.request.subfolders = m_subfolders;
        // Going through m_folders keeps the order of the settings and passes over marked folders
        // that are no longer in them.
        for (const QString &folder : std::as_const(m_folders)) {
            if (m_foldersToLook.contains(folder))
                task.request.folders << folder;
        }
        m_foldersToLook.clear();
        if (!task.request.folders.isEmpty())
            enqueue(task);
    }
}

// Returns the folder as the settings spell it, not its canonical path, because lookAtChanges()
// matches the result against m_folders. Both spellings are tried on the path.
QString CollectionFeed::offlineFolderOf(const QString &path) const
{
    for (const QString &folder : m_offlineFolders) {
        if (isAtOrBelow(path, folder) || isAtOrBelow(path, m_canonicalOf.value(folder)))
            return folder;
    }
    return QString();
}

bool CollectionFeed::isUmdDirectory(const QString &path) const
{
    for (const QString &folder : m_folders) {
        // An offline folder's mount point may still exist as an empty directory; changes there are
        // handled as those of an ancestor.
        if (m_offlineFolders.contains(folder))
            continue;
        // Until a folder has been checked its canonical path is unknown, and the path from the
        // settings stands in.
        const QString canonical = m_canonicalOf.value(folder, folder);
        if (path == canonical || (m_subfolders && isBelow(path, canonical)))
            return true;
    }
    return false;
}

void CollectionFeed::watchAncestor(const QString &folder)
{
    // Keeps an offline folder under one ancestor at most, also when the nearest existing one has
    // changed since the last look.
    unwatchAncestor(folder);
    if (!m_watching)
        return;
    // The folder itself when it is there (an empty mount point), else the nearest above it.
    QString ancestor = folder;
    // With "/mnt/usb/umd" and "/mnt/usb" missing, this stops at "/mnt". The root is its own
    // parent, which ends the loop when nothing was found.
    while (!QFileInfo(ancestor).isDir()) {
        const QString parent = QFileInfo(ancestor).absolutePath();
        if (parent == ancestor)
            return;
        ancestor = parent;
    }
    m_ancestors[ancestor] << folder;
    addWatch(ancestor);
}

// Several offline folders can share an ancestor, so its entry and watch go only when the last of
// them is taken out. The watch also stays if the folder is scanned or linked from.
void CollectionFeed::unwatchAncestor(const QString &folder)
{
    for (auto it = m_ancestors.begin(); it != m_ancestors.end();) {
        it->removeAll(folder);
        if (!it->isEmpty()) {
            ++it;
            continue;
        }
        // Must precede the erase, after which the key is gone.
        if (!isUmdDirectory(it.key()) && !m_linkFolders.contains(it.key()))
            m_watch->removeFolder(it.key());
        it = m_ancestors.erase(it);
    }
}

// Works on a list fetched beforehand, as removing watches changes the set. An empty canonical path
// matches nothing and leaves the watches alone.
void CollectionFeed::forgetWatchesUnder(const QString &canonical)
{
    const QStringList watched = m_watch->folders();
    for (const QString &folder : watched) {
        if (isAtOrBelow(folder, canonical))
            m_watch->removeFolder(folder);
    }
}

void CollectionFeed::mountsChanged()
{
    const QSet<QString> changed = std::exchange(m_changedMounts, {});
    // Offline folders may be back (whatever was mounted, as a link may lead there); the
    // others when a drive was mounted or unmounted where they are, or below them.
    for (const QString &folder : std::as_const(m_folders)) {
        const QString canonical = m_canonicalOf.value(folder, folder);
        // A change at "/mnt/usb" concerns the folder "/mnt/usb/umd", which lies on that mount, and
        // "/mnt" only when subfolders are scanned.
        const bool affected = std::any_of(changed.cbegin(), changed.cend(), [&](const QString &point) {
            return isAtOrBelow(folder, point) || isAtOrBelow(canonical, point) ||
                   (m_subfolders && (isBelow(point, folder) || isBelow(point, canonical)));
        });
        if (affected || m_offlineFolders.contains(folder))
            m_foldersToLook.insert(folder);
    }
    lookAtChanges();
}

void CollectionFeed::onUnsettled(const QStringList &paths)
{
    for (const QString &path : paths)
        m_unsettled.insert(path);
    // Restarts the wait for all files collected, so they are looked at together after the last
    // report.
    m_settle->start();
}

// Strictly below: the path of an image matches, that of the offline folder itself does not.
bool CollectionFeed::isUnderOffline(const QString &path) const
{
    return std::any_of(m_offline.cbegin(), m_offline.cend(),
                       [&](const QString &folder) { return isBelow(path, folder); });
}

void CollectionFeed::onFinished(bool completed)
{
    const bool whole = m_runningWhole;
    // After a cancelled scan, or one of some folders only, an image missing from m_seen may just
    // not have been looked at.
    if (completed && whole) {
        // What the collection held and a finished rescan of every folder no longer
        // found (a link that went, images of a folder that left the settings).
        QStringList stale;
        for (const QString &path : std::as_const(m_known)) {
            // An image on a drive that is out of reach can't be found, but isn't gone: it stays
            // known.
            if (!m_seen.contains(path) && !isUnderOffline(path))
                stale << path;
        }
        // Called after the loop, since onGone() removes entries from the set the loop walks
        // through.
        if (!stale.isEmpty())
            onGone(stale);
    }
    m_seen.clear();
    followLinkedImages();
    // Cleared before scanFinished(), so that a slot of it can start the next task directly.
    m_busy = false;
    emit scanFinished(completed, whole);
    pump();
}
