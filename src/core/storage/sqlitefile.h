#pragma once

#include <QSqlDatabase>
#include <QString>

#include <functional>

// The program's two kinds of SQLite files, told apart from each other and from
// whatever else a user may have at a path where one of them should be: only a
// file of ours is ever written, replaced or moved aside.
namespace SqliteFile
{
enum class Kind { Cache, Catalogue };

// PRAGMA application_id of each kind: "QdlC" and "QdlG".
constexpr qint32 kCacheId = 0x51646c43;
constexpr qint32 kCatalogueId = 0x51646c47;
qint32 applicationId(Kind kind);
// "collection cache", "game catalogue"
QString kindName(Kind kind);

struct Check {
    enum class State {
        Missing,    // nothing there: ours to create
        Empty,      // a file of no bytes (SQLite would take it for an empty database)
        Ours,       // marked, or an older version's unmarked file holding our tables
        Busy,       // another program holds a lock on it: not judged
        Damaged,    // SQLite cannot read it; `marked` says whether it is ours
        Foreign,    // anything else: another program's database, a text, the other kind
        Special,    // a folder, FIFO, device or socket: never opened
        Unreadable, // cannot be opened for reading at all
    };
    State state = State::Missing;
    bool marked = false; // carries our mark (read from the header, so also when damaged)
    QString reason;      // why it cannot be used as it is, in words ("not an SQLite database")
};

// Looks at what lies at `fileName` without writing anything; a FIFO or a device
// is never opened (opening a FIFO blocks until someone writes to it). Safe while
// connections of this process have the file open (see readStart).
Check inspect(const QString &fileName, Kind kind);

// Up to `size` bytes from the start of the regular file `fileName`, read through
// SQLite's own file layer. Any file that may be one of our databases is read so,
// never through a descriptor of our own: closing that would drop every lock this
// process holds on the file (POSIX locks belong to the process, not to the
// descriptor), and another process would then take the database for unused and
// delete its live WAL file. SQLite keeps such a descriptor open until its
// connections' locks are gone. False, with the reason, when it cannot be read.
bool readStart(const QString &fileName, int size, QByteArray *bytes, QString *problem = nullptr);

enum class Creation {
    Made,
    AlreadyThere, // another process made it (or put a file there) meanwhile: look at it again
    Failed,
};
// Makes the database `fileName`, which is not there, whole or not at all: `setUp`
// fills a new file beside it (through a connection of the calling thread), which
// then takes the name unless a file appeared there meanwhile; that one is left as
// it is. However many processes make the same file at once, none of them ever
// sees it empty or half made. A link to nothing makes the file it names.
Creation create(const QString &fileName,
                const std::function<bool(const QSqlDatabase &db, QString *problem)> &setUp,
                QString *problem = nullptr);

// Empty when `db` holds the tables and columns `kind` needs, else what is missing.
QString schemaProblem(const QSqlDatabase &db, Kind kind);

// Writes our mark into `db` (part of the caller's transaction, if any).
bool mark(const QSqlDatabase &db, Kind kind, QString *problem = nullptr);

// How to open `fileName` for reading only: an "file:" URI that SQLite accepts
// (with QSQLITE_OPEN_URI) also where the folder cannot be written, as a WAL
// database there cannot make its shared-memory file.
QString readOnlyUri(const QString &fileName);
// A connection to read `fileName` by. Read-only, except for a file of ours that
// can be written: a read-only connection to a WAL database leaves its -wal and
// -shm files behind, where the last read-write one removes them on closing.
QSqlDatabase readingConnection(const QString &connectionName, const QString &fileName, bool ours);

// The file a connection has open (its name, or the file of its URI).
QString fileOf(const QSqlDatabase &db);
// The file of a connection's database name, which may be such a URI.
QString localFile(const QString &databaseName);

// True when the process could write `fileName` (or create it, when missing) and
// the journal files beside it.
bool writable(const QString &fileName, QString *reason = nullptr);
} // namespace SqliteFile
