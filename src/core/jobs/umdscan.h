#pragma once

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

struct DiscIdentity;

namespace UmdScan
{

// Readies the cache for a new scan: forgets rows whose files are gone or have
// changed, then marks every row unseen. Rows of a folder that is not there (an
// unplugged drive) are kept, so that they need no hashing when it comes back.
void prepareCache(const QSqlDatabase &db);
void prepareCache(); // on collectionDb()

// The image files directly inside the folders (with `subfolders`, also in the
// folders below them; links to folders are not followed), in folder order, each
// folder's files sorted by path ignoring case (".iso", ".cso" and ".7so" in any
// letter case).
QStringList listImageFiles(const QStringList &folders, bool subfolders = false);
// True when listImageFiles(folders, subfolders) would list `path` (were it there).
bool isListedIn(const QString &path, const QStringList &folders, bool subfolders);

// What a scan needs of the cache per file, on the thread that runs the scan:
// its own connection and statements prepared once.
class Session
{
public:
    explicit Session(const QString &fileName);
    ~Session();

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // prepareCache() on this session's connection.
    void prepareCache();

    // Hashed: nothing to do. Unhashed: the CRC is missing (the file could not be
    // read last time). DiscUnread: hashed, but what the disc says of itself has
    // not been read yet (a cache of an older version).
    enum class Lookup { Missing, Hashed, Unhashed, DiscUnread };
    // Finds the row of this exact file; marks a hashed row available.
    Lookup markSeen(const QString &path, quint32 modified, qint64 size, qint64 *rowId);
    // `problem`: why the image could not be read (then `crc` is empty); such a row
    // counts as hashed until the file changes. Rows of the same path with another
    // time or size go. Returns the new row's id, -1 when it could not be written.
    qint64 insert(const QString &path, quint32 modified, qint64 size, const QByteArray &crc,
                  const QString &problem = QString());
    void updateCrc(qint64 rowId, const QByteArray &crc, const QString &problem = QString());
    // Stores what the disc says about itself; the row counts as read from then on.
    void setDisc(qint64 rowId, const DiscIdentity &disc);
    // A file that is gone: its rows go too.
    void forget(const QString &path);

private:
    // Unchanged files are marked in short batches: a row left unmarked by a
    // crash is found again by the next scan, so little is at stake, and one
    // commit per file would dominate a rescan. Hashed files commit at once.
    void setProblem(qint64 rowId, const QString &problem);
    void beginBatch();
    void commitBatch();

    QElapsedTimer m_batchAge;
    bool m_inBatch = false;
    QString m_connection;
    QSqlDatabase m_db;
    QSqlQuery m_select;
    QSqlQuery m_markAvailable;
    QSqlQuery m_insert;
    QSqlQuery m_updateCrc;
    QSqlQuery m_setProblem;
    QSqlQuery m_deletePath;
    QSqlQuery m_setDisc;
    QSqlQuery m_setPictures;
    QSqlQuery m_forgetPictures;
};

} // namespace UmdScan
