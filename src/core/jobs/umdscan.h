#pragma once

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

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

    enum class Lookup { Missing, Hashed, Unhashed };
    // Finds the row of this exact file; marks a hashed row available.
    Lookup markSeen(const QString &path, quint32 modified, qint64 size, qint64 *rowId);
    // `problem`: why the image could not be read (then `crc` is empty); such a row
    // counts as hashed until the file changes.
    void insert(const QString &path, quint32 modified, qint64 size, const QByteArray &crc,
                const QString &problem = QString());
    void updateCrc(qint64 rowId, const QByteArray &crc, const QString &problem = QString());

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
};

} // namespace UmdScan
