#pragma once

#include "core/collection/collectionimages.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct DiscIdentity;
namespace Platform
{
struct FileStatus;
}

// Keeping the collection cache in step with the image files. A scan decides
// whether an image is there file by file, from what it finds on disk: nothing it
// does before it ends (being cancelled, failing, covering only some folders, a
// second scan of the same cache running beside it) hides an image that is there.
// The cache only saves work: a file whose path, size and time match its row is
// not read again, and a file moved on the same drive keeps its CRC.
namespace UmdScan
{

// ".iso", ".cso", ".zso", ".7so" and ".chd" in any letter case.
bool isImageName(const QString &fileName);

// The image files of the folders (with `subfolders`, also in the folders below
// them; links to folders are not followed), each once under its canonical path
// (links to files resolved), regular files only, in folder order and each
// folder's files by path ignoring case. Names that are not valid UTF-8 cannot be
// handled: they go to `badNames` (escaped, "caf\xe9.iso") instead.
QStringList listImageFiles(const QStringList &folders, bool subfolders = false,
                           QStringList *badNames = nullptr);
// True when listImageFiles(folders, subfolders) would list `path` (were it there);
// folders are compared as spelled (give canonical ones for canonical paths).
bool isListedIn(const QString &path, const QStringList &folders, bool subfolders);

// The hashes of the image a file holds: its bytes, or for a container (CSO, ZSO, 7SO,
// CHD) the restored image's, streamed on `threads` threads (0: every core) and never
// written, all in one read. `crc` empty with the reason in `problem` when it cannot be
// read (empty too when `cancel` was set); `damaged` says the file was read but gives no
// image (a damaged container, a CHD that needs its parent or holds no PSP disc). A child
// CHD's parent is looked for beside it and in `parentFolders`.
struct ContentHashes {
    QByteArray crc; // 8 upper-case hex digits
    QString sha1;   // 40 lower-case hex digits
    QString md5;    // 32 lower-case hex digits, with `withMd5` only
};
ContentHashes contentHashes(const QString &path, int threads, const std::atomic<bool> *cancel,
                            const std::function<void(qint64 done)> &progress, QString *problem,
                            bool *damaged = nullptr, const QStringList &parentFolders = QStringList(),
                            bool withMd5 = false);

// Every image the cache holds, of any folder, identified and with duplicates
// marked, as the last scans left them (the file system is not looked at).
QList<CollectionImages::Image> cachedImages(const QString &cacheFile, const QString &catalogueFile,
                                            bool *readable = nullptr);

// A UMD folder as a scan found it.
struct FolderState {
    QString folder;    // as the settings give it (clean, absolute)
    QString canonical; // where its files are: links resolved (the last known when unreachable)
    bool reachable = false;
    bool network = false;    // on a file system that sends no change events
    QString reason;          // why it cannot be reached
    QStringList directories; // the folders listed (the folder and, with sub-folders, those below)
};

// What a scan covers.
struct Request {
    QStringList folders; // UMD folders: listed, and their images looked at
    bool subfolders = false;
    // Single files to look at (converted outputs, files seen to change); a file
    // that is gone leaves the collection.
    QStringList files;
    // Folders to look into without going below them (seen to change); their
    // images are looked at as with `folders`.
    QStringList directories;
    // A rescan of the whole collection: once it has finished, its folders'
    // "last scan" is stamped.
    bool wholeCollection = false;
    // Files seen to change: one written to in the last moments may still be
    // growing (a copy, a download) and is left for a later look (see unsettled()).
    bool waitForQuiet = false;
    // The UMD folders `files` and `directories` belong to. Before anything of one is looked
    // at, the folder is checked as a scan checks `folders`: one that cannot be reached (an
    // unmounted drive, its mount point emptied or removed) is said offline through
    // folderChecked() and nothing of it is looked at, so its images stay (offline).
    QStringList roots;
};

// The cache as one scan uses it: a connection of the calling thread's own and
// statements prepared once. A cache that cannot be written (read-only file or
// folder) is still read; writes then fail and say why.
class Session
{
public:
    explicit Session(const QString &cacheFile);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool isOpen() const { return m_db.isOpen(); }
    QSqlDatabase database() const { return m_db; }

    struct Row {
        qint64 id = -1;
        QString path;
        quint32 modified = 0;
        qint64 size = 0;
        QString crc;
        QString problem;
        bool discRead = false;
        quint64 device = 0;
        quint64 inode = 0;
        // A CHD's parent by the SHA-1 it names (empty: none); none while not read.
        std::optional<QString> chdParent;
        CollectionImages::Image image; // the row as an image, not identified yet
        // Read before (a CRC, or why there is none): not to be read again while the file stays
        // the same, except once for the hashes a cache of before did not keep (see Catalogue::needsHashes).
        bool hashed() const { return !crc.isEmpty() || !problem.isEmpty(); }
    };
    // Every row of a file below `folder`, at any depth, newest first for each path.
    QList<Row> rowsUnder(const QString &folder);
    bool rowOfPath(const QString &path, Row *row);
    // A row of a file with this device, inode, size and time (a file moved or renamed on its drive).
    bool rowOfFile(const Platform::FileStatus &status, Row *row);

    // Each returns false when the cache could not be written (lastError() says why).
    // The new row's id (rows of the same path go), -1 on failure.
    qint64 insert(const QString &path, const Platform::FileStatus &status, const ContentHashes &hashes,
                  const QString &problem);
    bool updateCrc(qint64 id, const ContentHashes &hashes, const QString &problem);
    bool setDisc(qint64 id, const DiscIdentity &disc);
    bool setFileIdentity(qint64 id, quint64 device, quint64 inode);
    bool setChdParent(qint64 id, const QString &parentSha1);
    bool movePath(qint64 id, const QString &path);
    bool forget(const QString &path);

    struct FolderRecord {
        QString canonical;
        quint64 device = 0;
        qint64 lastScan = 0;
    };
    QHash<QString, FolderRecord> folders();
    bool rememberFolder(const QString &folder, const QString &canonical, quint64 device);
    bool stampFolder(const QString &folder, qint64 secondsSinceEpoch);
    // Every CHD row's path and the parent it names (none while not read), of any folder.
    QHash<QString, std::optional<QString>> chdParents();

    // Small writes of one scan share a transaction for a moment (a crash loses
    // little: the next scan does them again); anything else commits at once.
    void beginBatch();
    void commitBatch();

    QString lastError() const { return m_lastError; }
    void clearError() { m_lastError.clear(); }
    bool lastErrorWasReadOnly() const { return m_readOnly; }

private:
    bool run(QSqlQuery &query);
    bool readRow(QSqlQuery &query, Row *row);

    QString m_connection;
    QSqlDatabase m_db;
    QElapsedTimer m_batchAge;
    bool m_inBatch = false;
    QString m_lastError;
    bool m_readOnly = false;
    std::vector<std::unique_ptr<QSqlQuery>> m_statements;
    QSqlQuery *m_rowsUnder, *m_rowOfPath, *m_rowOfFile, *m_insert, *m_deletePath, *m_updateCrc, *m_setDisc,
        *m_setPictures, *m_forgetPictures, *m_setIdentity, *m_setChdParent, *m_movePath, *m_rememberFolder,
        *m_stampFolder;
};

// Scans image folders into the cache and says what it found, per file, as it goes.
// Lives on one thread (its cache connection belongs to it); cancel() may come from
// any thread. Every image it reports is identified against the catalogue.
class Scanner : public QObject
{
    Q_OBJECT

public:
    Scanner(const QString &cacheFile, const QString &catalogueFile, QObject *parent = nullptr);
    ~Scanner() override;

    // Threads a container is restored on while hashing; 0 (the default) uses every core.
    void setThreads(int threads) { m_threads = threads; }
    // The catalogue is read again before the next load or scan (after an import).
    void setCatalogueFile(const QString &catalogueFile);
    // The cache is opened afresh before the next load or scan (it was replaced).
    void reopenCache() { m_session.reset(); }

    // The cached images below the folders, as the last scans left them, without
    // looking at any image file. False (and no images) when the cache cannot be read.
    bool loadCached(const QStringList &folders, bool subfolders, QList<CollectionImages::Image> *images);
    // Runs the scan to its end on the calling thread; false when it was cancelled.
    bool scan(const Request &request);
    // Stops the running scan between files (and a hash within a few MiB); from any
    // thread. The scan stays stopped until resetCancel() (a cancel that comes before
    // the scan begins must hold).
    void cancel() { m_cancel.store(true); }
    void resetCancel() { m_cancel.store(false); }

    bool catalogueRead() const { return m_catalogueRead; }

signals:
    void folderChecked(UmdScan::FolderState state);
    // In batches: many unchanged files would otherwise flood the receiver.
    void imagesFound(QList<CollectionImages::Image> images);
    void imagesGone(QStringList paths);
    // Image files that cannot be handled because their names are not valid UTF-8.
    void badNames(QStringList escapedPaths);
    // Files changed too recently to be read (still being written): look again later.
    void unsettled(QStringList paths);
    // The folders a scan of `Request::directories` listed (new ones among them).
    void directoriesListed(QStringList directories);
    // Per file of the scan: begun (index from 0), read (its content is hashed), bytes read of it, done.
    void fileStarted(QString path, int index, int total);
    void hashing(QString path);
    void fileBytes(qint64 done, qint64 size);
    void fileFinished(QString path);
    // The scan's bytes so far of the bytes of the files it looks at.
    void bytesProgress(qint64 done, qint64 total);
    // The same with the files, a few times a second at most (and once at the end).
    void progress(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal);
    void log(QString line);
    void finished(bool completed);

private:
    struct Work {
        QString path;
        Session::Row row; // id -1: none
        qint64 size = 0;
    };
    bool ensureOpen();
    // A UMD folder as the rules for unplugged drives find it (whether it can be reached).
    FolderState checkFolder(const QString &configured, const QHash<QString, Session::FolderRecord> &records);
    void identify(CollectionImages::Image *image) const;
    void listFolder(const QString &folder, bool subfolders, QList<Work> *work, QHash<QString, bool> *queued,
                    QStringList *directories);
    void lookAtFile(const QString &path, QList<Work> *work, QHash<QString, bool> *queued);
    void scanFile(const Work &work, bool waitForQuiet);
    // The format by signature (or name), and for a CHD its header's SHA-1 and how well it plays;
    // the parent a CHD names goes to its row `rowId` (when it is not there already).
    void describe(const QString &path, CollectionImages::Image *image, bool bySignature, qint64 rowId = -1,
                  const std::optional<QString> &knownParent = std::nullopt,
                  std::optional<QString> *parent = nullptr);
    void keepChdParent(qint64 rowId, const QString &parent, const std::optional<QString> &known,
                       const QString &path);
    void readDisc(qint64 rowId, const QString &path, CollectionImages::Image *image);
    void found(const CollectionImages::Image &image);
    void gone(const QString &path);
    void flush(bool force = false);
    void writeFailed(const QString &what);

    QString m_cacheFile;
    QString m_catalogueFile;
    bool m_catalogueLoaded = false;
    bool m_catalogueRead = false;
    CollectionImages::Catalogue m_catalogue;
    std::unique_ptr<Session> m_session;
    int m_threads = 0;
    QStringList m_scanFolders; // where a child CHD's parent may be
    std::atomic<bool> m_cancel{false};
    bool m_toldReadOnly = false;
    QList<CollectionImages::Image> m_found;
    QStringList m_gone;
    QStringList m_unsettled;
    QElapsedTimer m_sinceFlush;
    void reportProgress(int filesDone, int filesTotal, bool force);

    qint64 m_bytesDone = 0;
    qint64 m_bytesTotal = 0;
    int m_filesDone = 0;
    int m_filesTotal = 0;
    QElapsedTimer m_sinceProgress;
};

} // namespace UmdScan

Q_DECLARE_METATYPE(UmdScan::FolderState)
Q_DECLARE_METATYPE(UmdScan::Request)
