#include "core/storage/sqlitefile.h"

#include "core/storage/statements.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

    unsigned char header[kHeaderSize] = {};
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return result(Check::State::Unreadable, systemError(errno));
    ssize_t got = 0;
    int readError = 0;
    while (got < kHeaderSize) {
        const ssize_t n = ::read(fd, header + got, size_t(kHeaderSize - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (readError != 0)
        return result(Check::State::Unreadable, systemError(readError));
    if (got < 16 || std::memcmp(header, "SQLite format 3", 16) != 0)
        return result(Check::State::Damaged, tr("not an SQLite database"));
    if (got < kHeaderSize)
        return result(Check::State::Damaged, tr("too short for an SQLite database"));
    const quint32 id = bigEndian32(header + kApplicationIdOffset);
    if (id == quint32(applicationId(otherKind(kind))))
        return result(Check::State::Foreign, tr("a %1").arg(kindName(otherKind(kind))));
    return probe(fileName, kind, id == quint32(applicationId(kind)));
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
