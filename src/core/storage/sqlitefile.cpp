#include "core/storage/sqlitefile.h"

#include "core/storage/pendingfile.h"
#include "core/storage/statements.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SqliteFile
{

namespace
{
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;
constexpr int kHeaderSize = 100;
constexpr int kApplicationIdOffset = 68;

QString tr(const char *text)
{
    return QCoreApplication::translate("SqliteFile", text);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The columns the program's statements need; later versions add to them.
const QList<std::pair<QString, QStringList>> &requiredColumns(Kind kind)
{
    static const QList<std::pair<QString, QStringList>> cache{
        {QStringLiteral("cache"), {"id", "path", "lastmodified", "filesize", "crc32", "available"}},
    };
    static const QList<std::pair<QString, QStringList>> catalogue{
        {QStringLiteral("advpsp"),
         {"id", "imagenumber", "releasenumber", "title", "type", "publisher", "region", "language"}},
        {QStringLiteral("isospsp"),
         {"id", "crc", "isotype", "grouprelease", "gameid", "firmware", "discid", "genre", "filesize",
          "bootbinstatus", "ebootbinstatus", "isonumber"}},
    };
    return kind == Kind::Cache ? cache : catalogue;
}

quint32 bigEndian32(const unsigned char *bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
           quint32(bytes[3]);
}

Kind otherKind(Kind kind)
{
    return kind == Kind::Cache ? Kind::Catalogue : Kind::Cache;
}

Check result(Check::State state, const QString &reason, bool marked = false)
{
    Check check;
    check.state = state;
    check.reason = reason;
    check.marked = marked;
    return check;
}

// What SQLite's error means for the file: damage, a lock, or neither.
Check fromError(const QSqlError &error, bool marked)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    if (code == kSqliteCorrupt || code == kSqliteNotADatabase)
        return result(Check::State::Damaged, text, marked);
    if (code == kSqliteBusy || code == kSqliteLocked)
        return result(Check::State::Busy, text, marked);
    return result(Check::State::Unreadable, text, marked);
}

// A file opened through SQLite's default VFS, closed with it.
class VfsFile
{
public:
    VfsFile()
    {
        if (sqlite3_initialize() == SQLITE_OK)
            m_vfs = sqlite3_vfs_find(nullptr);
        if (m_vfs)
            m_storage.resize((std::size_t(m_vfs->szOsFile) + sizeof(std::max_align_t) - 1) /
                             sizeof(std::max_align_t));
    }
    ~VfsFile()
    {
        if (m_vfs && file()->pMethods)
            file()->pMethods->xClose(file());
        sqlite3_free_filename(m_name);
    }
    VfsFile(const VfsFile &) = delete;
    VfsFile &operator=(const VfsFile &) = delete;

    // 0, or the errno of the failure.
    int openReadOnly(const QByteArray &path)
    {
        if (!m_vfs)
            return ENOSYS;
        m_name = sqlite3_create_filename(path.constData(), "", "", 0, nullptr);
        if (!m_name)
            return ENOMEM;
        int flags = 0;
        errno = 0;
        // As a main database: the VFS then shares the descriptors and locks of the
        // process's connections to the same file.
        if (m_vfs->xOpen(m_vfs, m_name, file(), SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) ==
            SQLITE_OK)
            return 0;
        return errno != 0 ? errno : EIO;
    }
    sqlite3_file *file() { return reinterpret_cast<sqlite3_file *>(m_storage.data()); }

private:
    sqlite3_vfs *m_vfs = nullptr;
    std::vector<std::max_align_t> m_storage;
    sqlite3_filename m_name = nullptr;
};

// For the tests of makers racing each other: with QUINDLE_HOLD_CREATION set, a
// maker says so on standard error once its new file is there (without tables
// yet) and waits for a line on standard input.
void holdWhenAsked(const QString &fileName)
{
    if (!qEnvironmentVariableIsSet("QUINDLE_HOLD_CREATION"))
        return;
    std::fprintf(stderr, "making %s\n", qPrintable(QDir::toNativeSeparators(fileName)));
    std::fflush(stderr);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

// Opens the SQLite file read-only and judges its tables.
Check probe(const QString &fileName, Kind kind, bool marked)
{
    static QAtomicInt counter;
    const QString name = QStringLiteral("quindle-inspect-%1").arg(counter.fetchAndAddRelaxed(1));
    Check check;
    {
        QSqlDatabase db = readingConnection(name, fileName, marked);
        if (!db.open()) {
            check = fromError(db.lastError(), marked);
        } else {
            QSqlQuery query(db);
            // Reading the schema reads the header and the first page: what a damaged
            // or foreign file fails on first.
            if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next()) {
                check = fromError(query.lastError(), marked);
            } else {
                query.finish();
                qint64 id = 0;
                if (query.exec(QStringLiteral("PRAGMA application_id")) && query.next())
                    id = query.value(0).toLongLong();
                query.finish();
                // The header on disk may not show a mark still in the WAL file.
                marked = marked || id == applicationId(kind);
                const QString missing = schemaProblem(db, kind);
                if (id == applicationId(otherKind(kind)))
                    check = result(Check::State::Foreign, tr("a %1").arg(kindName(otherKind(kind))));
                else if (missing.isEmpty() && (marked || id == 0))
                    check = result(Check::State::Ours, QString(), marked);
                else if (marked)
                    check = result(Check::State::Foreign,
                                   tr("a %1 of another version: %2").arg(kindName(kind), missing), true);
                else if (id != 0)
                    check = result(Check::State::Foreign, tr("an SQLite database of another program"));
                else
                    check =
                        result(Check::State::Foreign, tr("an SQLite database without the tables of a %1 (%2)")
                                                          .arg(kindName(kind), missing));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return check;
}
} // namespace

qint32 applicationId(Kind kind)
{
    return kind == Kind::Cache ? kCacheId : kCatalogueId;
}

QString kindName(Kind kind)
{
    return kind == Kind::Cache ? tr("collection cache") : tr("game catalogue");
}

Check inspect(const QString &name, Kind kind)
{
    const QString fileName = localFile(name);
    const QByteArray path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    struct stat info {
    };
    if (::stat(path.constData(), &info) != 0) {
        // A link to nothing counts as nothing: SQLite creates the file it names.
        if (errno == ENOENT)
            return result(Check::State::Missing, QString());
        return result(Check::State::Unreadable, systemError(errno));
    }
    if (S_ISDIR(info.st_mode))
        return result(Check::State::Special, tr("a folder"));
    if (S_ISFIFO(info.st_mode))
        return result(Check::State::Special, tr("a FIFO (named pipe)"));
    if (S_ISSOCK(info.st_mode))
        return result(Check::State::Special, tr("a socket"));
    if (!S_ISREG(info.st_mode))
        return result(Check::State::Special, tr("a device"));
    if (info.st_size == 0)
        return result(Check::State::Empty, tr("an empty file"));

    QByteArray bytes;
    QString problem;
    if (!readStart(fileName, kHeaderSize, &bytes, &problem))
        return result(Check::State::Unreadable, problem);
    const auto *header = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (bytes.size() < 16 || std::memcmp(header, "SQLite format 3", 16) != 0)
        return result(Check::State::Damaged, tr("not an SQLite database"));
    if (bytes.size() < kHeaderSize)
        return result(Check::State::Damaged, tr("too short for an SQLite database"));
    const quint32 id = bigEndian32(header + kApplicationIdOffset);
    if (id == quint32(applicationId(otherKind(kind))))
        return result(Check::State::Foreign, tr("a %1").arg(kindName(otherKind(kind))));
    return probe(fileName, kind, id == quint32(applicationId(kind)));
}

bool readStart(const QString &fileName, int size, QByteArray *bytes, QString *problem)
{
    const auto fail = [problem](int error) {
        if (problem)
            *problem = systemError(error);
        return false;
    };
    const QByteArray path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    struct stat info {
    };
    if (::stat(path.constData(), &info) != 0)
        return fail(errno);
    // Opening a FIFO would wait for a writer; a folder cannot be read.
    if (!S_ISREG(info.st_mode))
        return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    VfsFile file;
    if (const int error = file.openReadOnly(path); error != 0)
        return fail(error);
    sqlite3_int64 length = 0;
    if (file.file()->pMethods->xFileSize(file.file(), &length) != SQLITE_OK)
        return fail(EIO);
    bytes->resize(int(qMin<sqlite3_int64>(size, length)));
    if (bytes->isEmpty())
        return true;
    if (file.file()->pMethods->xRead(file.file(), bytes->data(), int(bytes->size()), 0) != SQLITE_OK)
        return fail(EIO);
    return true;
}

Creation create(const QString &name, const std::function<bool(const QSqlDatabase &, QString *)> &setUp,
                QString *problem)
{
    QString reason;
    const auto fail = [problem, &reason] {
        if (problem)
            *problem = reason;
        return Creation::Failed;
    };
    const QFileInfo link(localFile(name));
    const QString fileName = link.isSymLink() ? link.symLinkTarget() : link.absoluteFilePath();
    // As SQLite would: no folder is made for the file.
    if (!QFileInfo(QFileInfo(fileName).absolutePath()).isDir()) {
        reason = tr("the folder %1 is not there")
                     .arg(QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()));
        return fail();
    }
    PendingFile pending(fileName, QStringLiteral(".new-"));
    if (!pending.create(&reason))
        return fail();
    static QAtomicInt counter;
    const QString connection = QStringLiteral("quindle-create-%1").arg(counter.fetchAndAddRelaxed(1));
    bool ready = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(pending.fileName());
        if (!db.open()) {
            reason = db.lastError().text();
        } else {
            holdWhenAsked(fileName);
            ready = setUp(db, &reason);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ready)
        return fail();
    switch (pending.publish(&reason)) {
    case PendingFile::Published::Done:
        return Creation::Made;
    case PendingFile::Published::TargetThere:
        return Creation::AlreadyThere;
    case PendingFile::Published::Failed:
        break;
    }
    return fail();
}

QString schemaProblem(const QSqlDatabase &db, Kind kind)
{
    for (const auto &[table, columns] : requiredColumns(kind)) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            return query.lastError().text();
        QSet<QString> present;
        while (query.next())
            present.insert(query.value(1).toString().toLower());
        if (present.isEmpty())
            return tr("no table %1").arg(table);
        for (const QString &column : columns) {
            if (!present.contains(column))
                return tr("table %1 has no column %2").arg(table, column);
        }
    }
    return QString();
}

bool mark(const QSqlDatabase &db, Kind kind, QString *problem)
{
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA application_id = %1").arg(applicationId(kind))))
        return true;
    if (problem)
        *problem = query.lastError().text();
    return false;
}

QString readOnlyUri(const QString &fileName)
{
    const QFileInfo info(fileName);
    QString uri = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                  QStringLiteral("?mode=ro");
    // Where SQLite can make no -shm file, a WAL database opens only as a file
    // that nobody changes meanwhile.
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (::access(folder.constData(), W_OK) != 0 && !QFileInfo::exists(fileName + QStringLiteral("-shm")))
        uri += QStringLiteral("&immutable=1");
    return uri;
}

QSqlDatabase readingConnection(const QString &connectionName, const QString &fileName, bool ours)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    if (ours && writable(fileName)) {
        // Without QSQLITE_OPEN_CREATE's effect: the file is there.
        db.setDatabaseName(QFileInfo(fileName).absoluteFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        db.setDatabaseName(readOnlyUri(fileName));
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    return db;
}

QString fileOf(const QSqlDatabase &db)
{
    return localFile(db.databaseName());
}

QString localFile(const QString &databaseName)
{
    if (!databaseName.startsWith(QLatin1String("file:")))
        return databaseName;
    const int query = databaseName.indexOf(QLatin1Char('?'));
    return QUrl(query < 0 ? databaseName : databaseName.left(query)).toLocalFile();
}

bool writable(const QString &fileName, QString *reason)
{
    const QFileInfo info(fileName);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const auto fail = [reason](int error) {
        if (reason)
            *reason = systemError(error);
        return false;
    };
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return fail(errno);
    if (info.exists() && ::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK) != 0)
        return fail(errno);
    return true;
}

} // namespace SqliteFile
