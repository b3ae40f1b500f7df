/*
 * Keeps a record for each game (play time, play count, emulator, marks) and the rows of running
 * sessions in one SQLite file. The constructor makes, checks and upgrades the file; if that fails,
 * reads come back empty and writes are refused with a reason. Each member fetches the connection
 * by its name, brings the key into its normal form, and the key's length then picks the table. A
 * session's row is stored, claimed, released and ended under its owner's name, so that its time is
 * counted once. carryOver() moves records from CRC keys to SHA-1 keys as the pairs become known.
 */
#include "core/library/userlibrary.h"

#include "core/storage/sqlitefile.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace
{

// Free functions and members here share one translation context this way.
QString tr(const char *text)
{
    return QCoreApplication::translate("UserLibrary", text);
}

QString uniqueConnectionName()
{
    // Qt keeps connections by name for the whole process, so two libraries must not share one. The
    // counter is atomic because they may be made on different threads.
    static QAtomicInt counter;
    return QStringLiteral("quindle-library-%1").arg(counter.fetchAndAddRelaxed(1));
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

bool exec(const QSqlDatabase &db, const QString &statement, QString *problem = nullptr)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    if (problem)
        *problem = query.lastError().text();
    return false;
}

std::optional<qint64> pragma(const QSqlDatabase &db, const char *name)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))) || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

// Reads six columns in a row from `first`, in the order selectRecords() lists them; a change to
// one needs the same change in the other. Callers pass 1, as column 0 is the key.
GameRecord recordFrom(const QSqlQuery &query, int first)
{
    GameRecord record;
    record.emulatorId = query.value(first).toString();
    record.playSeconds = query.value(first + 1).toLongLong();
    // NULL means never played and leaves the date invalid, which carryOver() tests for. Converted
    // without this check it would become 0, a date in 1970.
    if (!query.value(first + 2).isNull())
        record.lastPlayed = QDateTime::fromSecsSinceEpoch(query.value(first + 2).toLongLong(), Qt::UTC);
    record.favourite = query.value(first + 3).toBool();
    record.hidden = query.value(first + 4).toBool();
    record.playCount = query.value(first + 5).toInt();
    return record;
}

// SQLite takes a null QString as NULL: the text columns want '' instead.
QVariant text(const QString &value)
{
    // The text columns are NOT NULL, so a NULL bound here would make the whole insert fail.
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// Records by SHA-1 in `content_games`; by CRC, of a library of before, in `games`.
bool isCrcKey(const QString &key)
{
    // The length is enough, as normalKey() lets only 8 or 40 digits through. An empty key
    // therefore means `content_games`, which readAll() makes use of.
    return key.size() == 8;
}

QString tableOf(const QString &key)
{
    return isCrcKey(key) ? QStringLiteral("games") : QStringLiteral("content_games");
}

QString keyColumnOf(const QString &key)
{
    return isCrcKey(key) ? QStringLiteral("crc") : QStringLiteral("sha1");
}

QString addPlayTimeStatement(const QString &key)
{
    // The first play inserts a row with count 1, later ones add to it: 100 s and 2 plays become
    // 130 s and 3 plays after 30 s more. With 0 seconds the count and the last played time still
    // move on, as a game handed on by its launcher needs. Values are bound in the order key,
    // seconds, end time.
    return QStringLiteral("INSERT INTO %1 (%2, play_seconds, last_played, play_count) VALUES (?, ?, ?, 1) "
                          "ON CONFLICT (%2) DO UPDATE SET play_seconds = play_seconds + excluded.play_seconds, "
                          "last_played = excluded.last_played, play_count = play_count + 1")
        .arg(tableOf(key), keyColumnOf(key));
}

// No owner is NULL (which `owner IS ?` matches), never ''.
QVariant ownerValue(const QString &owner)
{
    // A null variant of string type is bound as NULL. Comparing with `=` would never match such a
    // row, hence `IS` in the statements that take this value.
    return owner.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(owner);
}

// A file of before play counts, read as it is, has none.
QString selectRecords(const QString &key, int version)
{
    // Only the table and the key column come from `key`; a caller that wants one row adds the
    // WHERE itself. The constant 0 keeps the column positions the same for recordFrom().
    return QStringLiteral("SELECT %2, emulator, play_seconds, last_played, favourite, hidden, %3 FROM %1")
        .arg(tableOf(key), keyColumnOf(key),
             version >= 4 ? QStringLiteral("play_count") : QStringLiteral("0"));
}

} // namespace

bool GameRecord::operator==(const GameRecord &other) const
{
    return emulatorId == other.emulatorId && playSeconds == other.playSeconds &&
           lastPlayed == other.lastPlayed && playCount == other.playCount && favourite == other.favourite &&
           hidden == other.hidden;
}

bool RunningSession::operator==(const RunningSession &other) const
{
    return pid == other.pid && startTicks == other.startTicks && bootId == other.bootId && crc == other.crc &&
           emulatorId == other.emulatorId && countedMs == other.countedMs &&
           countedAtMs == other.countedAtMs && owner == other.owner;
}

// Steps stand in rising order, and upgrade() runs those above the file's version. A step that
// files have already been through must stay as it is, since they never run it again: a change goes
// into a new step at the end. kVersion has to match the last step, because open() takes it as the
// version reached.
QList<LibrarySchemaStep> UserLibrary::schema()
{
    return {
        {1,
         {QStringLiteral(
              "CREATE TABLE games (crc TEXT PRIMARY KEY NOT NULL, emulator TEXT NOT NULL DEFAULT '', "
              "play_seconds INTEGER NOT NULL DEFAULT 0, last_played INTEGER, "
              "favourite INTEGER NOT NULL DEFAULT 0, hidden INTEGER NOT NULL DEFAULT 0)"),
          QStringLiteral("CREATE TABLE running_sessions (pid INTEGER NOT NULL, start_ticks INTEGER NOT NULL, "
                         "boot_id TEXT NOT NULL, crc TEXT NOT NULL, emulator TEXT NOT NULL DEFAULT '', "
                         "counted_ms INTEGER NOT NULL DEFAULT 0, counted_at_ms INTEGER NOT NULL DEFAULT 0, "
                         "PRIMARY KEY (pid, start_ticks))")}},
        // Two programs on one library must not both count a session.
        {2, {QStringLiteral("ALTER TABLE running_sessions ADD COLUMN owner TEXT")}},
        // Games by the SHA-1 of their content: a CRC-32 can be forged. The records by CRC stay
        // in `games` (older programs read them) until the collection gives each CRC its SHA-1.
        {3,
         {QStringLiteral(
             "CREATE TABLE content_games (sha1 TEXT PRIMARY KEY NOT NULL, emulator TEXT NOT NULL DEFAULT '', "
             "play_seconds INTEGER NOT NULL DEFAULT 0, last_played INTEGER, "
             "favourite INTEGER NOT NULL DEFAULT 0, hidden INTEGER NOT NULL DEFAULT 0)")}},
        {4,
         {QStringLiteral("ALTER TABLE games ADD COLUMN play_count INTEGER NOT NULL DEFAULT 0"),
          QStringLiteral("ALTER TABLE content_games ADD COLUMN play_count INTEGER NOT NULL DEFAULT 0")}},
    };
}

// SHA-1 keys become lower case, CRC keys upper case ("ab12cd34" gives "AB12CD34"), and other text
// gives a null string, which callers treat as no key. The text primary keys compare case by case,
// so a key that skipped this would get a second row for the same game.
QString UserLibrary::normalKey(const QString &key)
{
    static const QRegularExpression sha1(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    static const QRegularExpression crc(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (sha1.match(key).hasMatch())
        return key.toLower();
    return crc.match(key).hasMatch() ? key.toUpper() : QString();
}

UserLibrary::UserLibrary(const QString &fileName)
    : m_fileName(fileName)
    , m_connection(uniqueConnectionName())
{
    // Comes first: it may create the file whose writability is tested next, and it sets the
    // m_version that lookForCrcRecords() reads.
    m_open = open();
    // SQLite opens a file it cannot write for reading without a word; its writes then fail.
    m_readOnly = m_open && !SqliteFile::writable(m_fileName);
    if (m_open)
        lookForCrcRecords();
    if (!m_open) {
        {
            // The inner block ends this handle before removeDatabase(), which Qt requires to be
            // called with no handle left. The `false` keeps the lookup from opening the connection
            // again. open() may have failed before adding a connection, so both steps check for
            // one.
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (db.isValid())
                db.close();
        }
        if (QSqlDatabase::contains(m_connection))
            QSqlDatabase::removeDatabase(m_connection);
    }
}

UserLibrary::~UserLibrary()
{
    {
        // As in the constructor, the handle must be gone before the connection is removed.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

bool UserLibrary::open()
{
    // The checks run from the outside in: kind of file, first bytes, damage, whose it is, version.
    // Nothing is upgraded until all of them have passed, and each failure leaves its reason in
    // m_problem.
    QFileInfo info(m_fileName);
    if (info.exists() && !info.isFile()) {
        m_problem = tr("%1 is not a file.").arg(native(m_fileName));
        return false;
    }
    if (!info.exists()) {
        // Made whole and then renamed into place: another process starting at the
        // same time never finds it empty or without its tables.
        QString reason;
        // A new file goes through the same steps as an old one, starting from version 0, so both
        // end with the same tables. No copy is kept from version 0, so `backup` is not used
        // further.
        const auto setUp = [this](const QSqlDatabase &db, QString *problem) {
            QString backup;
            return upgrade(db, m_fileName, schema(), &backup, problem);
        };
        // Any outcome but Failed goes on to the checks below, which judge the file that is there
        // by then.
        if (SqliteFile::create(m_fileName, setUp, &reason) == SqliteFile::Creation::Failed) {
            m_problem = tr("%1 cannot be made: %2").arg(native(m_fileName), reason);
            return false;
        }
        // QFileInfo remembers what it saw; without this it would still say that the file does not
        // exist, and the check of its first bytes would be skipped.
        info.refresh();
    }
    // An empty file passes: SQLite takes it as an empty database, and the upgrade below gives it
    // its tables.
    if (info.exists() && info.size() > 0) {
        // Only a SQLite file is handed to SQLite: anything else is left exactly as it is.
        // Read through SQLite: another thread's connection to the file keeps its locks.
        QByteArray start;
        QString reason;
        if (!SqliteFile::readStart(m_fileName, 16, &start, &reason)) {
            m_problem = tr("%1 cannot be read: %2").arg(native(m_fileName), reason);
            return false;
        }
        // The length is given because the 16th byte is the closing NUL, which would be left out of
        // an array made from the plain text.
        if (start != QByteArray("SQLite format 3\0", 16)) {
            m_problem = tr("%1 is not a database; it is left as it is.").arg(native(m_fileName));
            return false;
        }
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(info.absoluteFilePath());
    // A statement that meets another connection's lock waits up to 5000 ms before it fails.
    // Options must be set before open() to take effect.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        m_problem = tr("%1 cannot be opened: %2").arg(native(m_fileName), db.lastError().text());
        return false;
    }
    // The user's own data: every commit is on disk before the call returns.
    exec(db, QStringLiteral("PRAGMA synchronous=FULL"));

    // A sound file gives the single row "ok", otherwise rows that describe the damage. This runs
    // before the upgrade, so that no damaged file is written to.
    QSqlQuery check(db);
    if (!check.exec(QStringLiteral("PRAGMA quick_check")) || !check.next() ||
        check.value(0).toString() != QLatin1String("ok")) {
        m_problem = tr("%1 is damaged (%2); it is left as it is.")
                        .arg(native(m_fileName), check.lastError().isValid() ? check.lastError().text()
                                                                             : check.value(0).toString());
        return false;
    }
    // An unfinished SELECT keeps its read lock and would make the VACUUM in upgrade() fail.
    check.finish();

    const std::optional<qint64> applicationId = pragma(db, "application_id");
    const std::optional<qint64> version = pragma(db, "user_version");
    QSqlQuery tables(db);
    if (!applicationId || !version || !tables.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) ||
        !tables.next()) {
        m_problem = tr("%1 cannot be read: %2").arg(native(m_fileName), tables.lastError().text());
        return false;
    }
    const bool hasTables = tables.value(0).toLongLong() > 0;
    tables.finish();
    // Id 0 without tables is an empty file and may be taken over; id 0 with tables was made by
    // something else.
    if ((*applicationId != 0 && *applicationId != kApplicationId) || (*applicationId == 0 && hasTables)) {
        m_problem = tr("%1 belongs to another program; it is left as it is.").arg(native(m_fileName));
        return false;
    }
    // The reading members use this to leave out tables and columns that an older file lacks.
    m_version = int(*version);
    // A newer program's file only has more: it is used as it is.
    if (*version >= kVersion)
        return true;
    // One that cannot be written is read as it is (and said to be read-only).
    if (hasTables && *version > 0 && !SqliteFile::writable(m_fileName))
        return true;
    if (!upgrade(db, m_fileName, schema(), &m_backup, &m_problem))
        return false;
    m_version = kVersion;
    return true;
}

bool UserLibrary::upgrade(const QSqlDatabase &db, const QString &fileName,
                          const QList<LibrarySchemaStep> &steps, QString *backup, QString *problem)
{
    const std::optional<qint64> from = pragma(db, "user_version");
    if (!from) {
        *problem = tr("%1 cannot be read: %2").arg(native(fileName), db.lastError().text());
        return false;
    }
    QList<LibrarySchemaStep> todo;
    for (const LibrarySchemaStep &step : steps) {
        if (step.toVersion > *from)
            todo << step;
    }
    if (todo.isEmpty())
        return true;

    // Version 0 has no records yet that a copy could save.
    if (*from > 0) {
        const QString copy =
            QStringLiteral("%1.v%2-%3.bak")
                .arg(QFileInfo(fileName).absoluteFilePath())
                .arg(*from)
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        // The copy is made before the transaction starts, as SQLite refuses VACUUM inside one. The
        // time in its name counts whole seconds, so the name may already be taken; the upgrade
        // then stops rather than touch an earlier copy.
        QSqlQuery vacuum(db);
        if (QFileInfo::exists(copy) || !vacuum.prepare(QStringLiteral("VACUUM INTO ?"))) {
            *problem =
                tr("%1 was not upgraded: no copy of it could be kept (%2).").arg(native(fileName), copy);
            return false;
        }
        vacuum.addBindValue(copy);
        if (!vacuum.exec()) {
            *problem = tr("%1 was not upgraded: no copy of it could be kept (%2).")
                           .arg(native(fileName), vacuum.lastError().text());
            return false;
        }
        *backup = copy;
    }

    // transaction() and commit() are not const; this copy of the handle stands for the same
    // connection.
    QSqlDatabase writable = db;
    if (!writable.transaction()) {
        *problem = tr("%1 cannot be written: %2").arg(native(fileName), writable.lastError().text());
        return false;
    }
    QString error;
    bool ok = true;
    for (const LibrarySchemaStep &step : std::as_const(todo)) {
        for (const QString &statement : step.statements) {
            ok = exec(db, statement, &error);
            if (!ok)
                break;
        }
        if (!ok)
            break;
    }
    // Both numbers live in the database header and belong to the transaction. A rollback takes
    // them back with the tables, so the file never claims a version whose statements did not all
    // run.
    ok = ok && exec(db, QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId), &error) &&
         exec(db, QStringLiteral("PRAGMA user_version=%1").arg(todo.last().toVersion), &error);
    if (!ok || !writable.commit()) {
        // `error` is still empty when the statements went well and only the commit failed.
        if (error.isEmpty())
            error = writable.lastError().text();
        writable.rollback();
        *problem = tr("%1 could not be upgraded and is as it was: %2").arg(native(fileName), error);
        return false;
    }
    return true;
}

// Gives the records by SHA-1 only; those still under a CRC appear once carryOver() has moved them.
// A failed read looks the same as an empty library.
QHash<QString, GameRecord> UserLibrary::readAll() const
{
    QHash<QString, GameRecord> records;
    if (!m_open)
        return records;
    // A file of before, read as it is, has no records by content yet.
    if (m_version < 3)
        return records;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(selectRecords(QString(), m_version)))
        return records;
    while (query.next())
        records.insert(query.value(0).toString(), recordFrom(query, 1));
    return records;
}

// An unknown game, a bad key and a failed read all give a default record, so callers need no
// special case for a game never played.
GameRecord UserLibrary::record(const QString &given) const
{
    const QString key = normalKey(given);
    if (!m_open || key.isEmpty())
        return GameRecord();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(selectRecords(key, m_version) + QStringLiteral(" WHERE %1 = ?").arg(keyColumnOf(key)));
    query.addBindValue(key);
    if (!query.exec() || !query.next())
        return GameRecord();
    return recordFrom(query, 1);
}

// Called before each write. It leaves the reason in m_lastWriteError, so the caller only has to
// return its own failure.
bool UserLibrary::writable()
{
    if (!m_open) {
        m_lastWriteError = m_problem;
        return false;
    }
    if (m_readOnly) {
        m_lastWriteError = tr("%1 is read-only").arg(native(m_fileName));
        return false;
    }
    return true;
}

// Success clears the last error, so lastWriteError() does not report an older failure after a good
// write.
bool UserLibrary::write(QSqlQuery &query)
{
    if (query.exec()) {
        m_lastWriteError.clear();
        return true;
    }
    m_lastWriteError = tr("%1 cannot be written: %2").arg(native(m_fileName), query.lastError().text());
    return false;
}

// Sets one column and leaves the others alone. A game without a row gets one, with the table's
// defaults for the rest.
bool UserLibrary::setColumn(const QString &given, const QString &column, const QVariant &value)
{
    const QString key = normalKey(given);
    if (key.isEmpty() || !writable())
        return false;
    // `column` is one of this class's own names, never outside text.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO %2 (%3, %1) VALUES (?, ?) "
                                 "ON CONFLICT (%3) DO UPDATE SET %1 = excluded.%1")
                      .arg(column, tableOf(key), keyColumnOf(key)));
    query.addBindValue(key);
    query.addBindValue(value);
    return write(query);
}

bool UserLibrary::setFavourite(const QString &crc, bool favourite)
{
    return setColumn(crc, QStringLiteral("favourite"), int(favourite));
}

bool UserLibrary::setHidden(const QString &crc, bool hidden)
{
    return setColumn(crc, QStringLiteral("hidden"), int(hidden));
}

bool UserLibrary::setEmulator(const QString &crc, const QString &emulatorId)
{
    // A null id becomes '', which carryOver() treats as no emulator chosen.
    return setColumn(crc, QStringLiteral("emulator"), text(emulatorId));
}

// Adds time without looking at a session row, for sessions that have none; one with a row must go
// through endSession() or it could be counted twice. The sum is made inside SQL, so time added by
// two programs at once is not lost. 0 seconds is allowed.
std::optional<GameRecord> UserLibrary::addPlayTime(const QString &given, qint64 seconds,
                                                   const QDateTime &endedAt)
{
    const QString key = normalKey(given);
    if (key.isEmpty() || seconds < 0 || !writable())
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(addPlayTimeStatement(key));
    query.addBindValue(key);
    query.addBindValue(seconds);
    query.addBindValue(endedAt.toSecsSinceEpoch());
    if (!write(query))
        return std::nullopt;
    // Read back from the file, as the total may include time another program added.
    return record(key);
}

// Replaces a row with the same pid and start ticks whole, whoever owned it. The start ticks are
// part of the key because the system uses pids again.
bool UserLibrary::storeSession(const RunningSession &session)
{
    if (!writable())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(
        QStringLiteral("INSERT OR REPLACE INTO running_sessions "
                       "(pid, start_ticks, boot_id, crc, emulator, counted_ms, counted_at_ms, owner) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // The order must follow the column list above, since the values are bound by position.
    for (const QVariant &value : {QVariant(session.pid), QVariant(session.startTicks), text(session.bootId),
                                  text(session.crc), text(session.emulatorId), QVariant(session.countedMs),
                                  QVariant(session.countedAtMs), ownerValue(session.owner)})
        query.addBindValue(value);
    return write(query);
}

// Unlike endSession() this does not ask who owns the row, and it also returns true when there was
// none.
bool UserLibrary::removeSession(qint64 pid, qint64 startTicks)
{
    if (!writable())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM running_sessions WHERE pid = ? AND start_ticks = ?"));
    query.addBindValue(pid);
    query.addBindValue(startTicks);
    return write(query);
}

// Changes the owner only if it is still `from`, where an empty `from` stands for no owner. If two
// trackers both read a row without an owner, the first claim changes one row and wins; the second
// finds no NULL owner, changes none and gets false.
bool UserLibrary::claimSession(qint64 pid, qint64 startTicks, const QString &from, const QString &owner)
{
    if (!writable())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral(
        "UPDATE running_sessions SET owner = ? WHERE pid = ? AND start_ticks = ? AND owner IS ?"));
    query.addBindValue(ownerValue(owner));
    query.addBindValue(pid);
    query.addBindValue(startTicks);
    query.addBindValue(ownerValue(from));
    // One statement: SQLite runs it alone, so only one of two claims finds the row as it was.
    return write(query) && query.numRowsAffected() == 1;
}

// A row owned by this session gets the new counts and loses its owner, free for the next claim. A
// missing row, as when storeSession() failed, is inserted without an owner. A row that another
// program owns stays as it is, and the result is still true.
bool UserLibrary::releaseSession(const RunningSession &session)
{
    if (!writable())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral(
        "INSERT INTO running_sessions "
        "(pid, start_ticks, boot_id, crc, emulator, counted_ms, counted_at_ms, owner) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, NULL) ON CONFLICT (pid, start_ticks) DO UPDATE SET "
        "counted_ms = excluded.counted_ms, counted_at_ms = excluded.counted_at_ms, owner = NULL "
        "WHERE owner IS ?"));
    // The first seven values fill the columns; the eighth, the owner, goes to the WHERE at the
    // end.
    for (const QVariant &value : {QVariant(session.pid), QVariant(session.startTicks), text(session.bootId),
                                  text(session.crc), text(session.emulatorId), QVariant(session.countedMs),
                                  QVariant(session.countedAtMs), ownerValue(session.owner)})
        query.addBindValue(value);
    return write(query);
}

// Deletes the row and adds its time in one transaction, so that the time is neither lost nor
// counted twice. Without `seconds` the row just goes and nothing is counted. On Failed the row is
// still there, so a later run can find it.
UserLibrary::SessionEnd UserLibrary::endSession(const RunningSession &session, std::optional<qint64> seconds,
                                                const QDateTime &endedAt, GameRecord *record)
{
    const QString key = normalKey(session.crc);
    // The key matters only when time is to be added, so a row with an unusable key can still be
    // removed.
    if (!writable() || (seconds && (key.isEmpty() || *seconds < 0)))
        return SessionEnd::Failed;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        m_lastWriteError = tr("%1 cannot be written: %2").arg(native(m_fileName), db.lastError().text());
        return SessionEnd::Failed;
    }
    // The delete comes first because it also proves ownership: of two programs ending the same
    // session, only one finds the row.
    QSqlQuery remove(db);
    remove.prepare(
        QStringLiteral("DELETE FROM running_sessions WHERE pid = ? AND start_ticks = ? AND owner IS ?"));
    remove.addBindValue(session.pid);
    remove.addBindValue(session.startTicks);
    remove.addBindValue(ownerValue(session.owner));
    if (!write(remove)) {
        db.rollback();
        return SessionEnd::Failed;
    }
    // Pid and start ticks are the primary key, so the count is 0 or 1; 0 means the row is gone or
    // has another owner.
    if (remove.numRowsAffected() != 1) {
        db.rollback();
        return SessionEnd::NotOurs;
    }
    if (seconds) {
        QSqlQuery add(db);
        add.prepare(addPlayTimeStatement(key));
        add.addBindValue(key);
        add.addBindValue(*seconds);
        add.addBindValue(endedAt.toSecsSinceEpoch());
        // The rollback also brings back the row deleted above.
        if (!write(add)) {
            db.rollback();
            return SessionEnd::Failed;
        }
    }
    if (!db.commit()) {
        m_lastWriteError = tr("%1 cannot be written: %2").arg(native(m_fileName), db.lastError().text());
        db.rollback();
        return SessionEnd::Failed;
    }
    // Without `seconds` the caller's record is left untouched, so it must not be read then.
    if (record && seconds)
        *record = this->record(key);
    return SessionEnd::Counted;
}

QList<RunningSession> UserLibrary::sessions() const
{
    QList<RunningSession> sessions;
    if (!m_open)
        return sessions;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // A file of before owners, read as it is, has none.
    const QString owner = m_version >= 2 ? QStringLiteral("owner") : QStringLiteral("NULL");
    if (!query.exec(
            QStringLiteral("SELECT pid, start_ticks, boot_id, crc, emulator, counted_ms, counted_at_ms, "
                           "%1 FROM running_sessions ORDER BY rowid")
                .arg(owner)))
        return sessions;
    while (query.next()) {
        RunningSession session;
        session.pid = query.value(0).toLongLong();
        session.startTicks = query.value(1).toLongLong();
        session.bootId = query.value(2).toString();
        session.crc = query.value(3).toString();
        session.emulatorId = query.value(4).toString();
        session.countedMs = query.value(5).toLongLong();
        session.countedAtMs = query.value(6).toLongLong();
        // NULL becomes an empty string, which claimSession() turns back into NULL, so a row
        // without an owner can be claimed with the value read here.
        session.owner = query.value(7).toString();
        sessions << session;
    }
    return sessions;
}

// Remembers whether `games` has rows, so that carryOver() can return at once when nothing is left
// to move. Before version 3 there is no table to move them to.
void UserLibrary::lookForCrcRecords()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    m_hasCrcRecords = m_version >= 3 && query.exec(QStringLiteral("SELECT 1 FROM games LIMIT 1")) && query.next();
}

// Takes SHA-1 keys by CRC, the CRCs in capitals, and merges each matching old record into the one
// by content. Records whose CRC is not in the map stay for a later call. Returns the SHA-1 keys
// written, or none if anything failed, as it is all one transaction.
QStringList UserLibrary::carryOver(const QHash<QString, QString> &sha1ByCrc)
{
    QStringList changed;
    if (!m_hasCrcRecords || sha1ByCrc.isEmpty() || m_readOnly)
        return changed;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery select(db);
    // The zeros only have the length of a CRC, which picks the `games` table; no such record is
    // looked for.
    if (!select.exec(selectRecords(QStringLiteral("00000000"), m_version)))
        return changed;
    // Collected first, so that no SELECT is still open on `games` while its rows are deleted.
    QList<std::pair<QString, GameRecord>> moving;
    while (select.next()) {
        const QString crc = select.value(0).toString().toUpper();
        // A CRC missing from the map gives an empty string here, and so does a value that is no
        // key.
        const QString sha1 = normalKey(sha1ByCrc.value(crc));
        if (!sha1.isEmpty() && !isCrcKey(sha1))
            moving.append({crc, recordFrom(select, 1)});
    }
    select.finish();
    if (moving.isEmpty() || !db.transaction())
        return changed;
    bool ok = true;
    for (const auto &[crc, old] : std::as_const(moving)) {
        const QString sha1 = normalKey(sha1ByCrc.value(crc));
        // Read inside the loop and on the same connection, so it sees what earlier rounds wrote.
        // If two CRCs with 60 s and 30 s lead to one SHA-1 with 10 s, it goes to 70 s and then 100
        // s, and the key is listed twice in `changed`.
        const GameRecord now = record(sha1);
        GameRecord merged = now;
        merged.playSeconds += old.playSeconds;
        merged.playCount += old.playCount;
        if (old.lastPlayed.isValid() && (!now.lastPlayed.isValid() || old.lastPlayed > now.lastPlayed))
            merged.lastPlayed = old.lastPlayed;
        // A mark set on either record is kept.
        merged.favourite = now.favourite || old.favourite;
        merged.hidden = now.hidden || old.hidden;
        // The emulator chosen for the record by content wins; the old one only fills a gap.
        if (merged.emulatorId.isEmpty())
            merged.emulatorId = old.emulatorId;
        QSqlQuery put(db);
        // REPLACE writes a whole new row, so every column must be listed: one left out would fall
        // back to its default.
        put.prepare(QStringLiteral("INSERT OR REPLACE INTO content_games "
                                   "(sha1, emulator, play_seconds, last_played, favourite, hidden, play_count) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        put.addBindValue(sha1);
        put.addBindValue(text(merged.emulatorId));
        put.addBindValue(merged.playSeconds);
        put.addBindValue(merged.lastPlayed.isValid() ? QVariant(merged.lastPlayed.toSecsSinceEpoch())
                                                     : QVariant(QMetaType(QMetaType::LongLong)));
        put.addBindValue(int(merged.favourite));
        put.addBindValue(int(merged.hidden));
        put.addBindValue(merged.playCount);
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("DELETE FROM games WHERE crc = ?"));
        remove.addBindValue(crc);
        // Without the delete, the next call would add the same time again.
        ok = write(put) && write(remove);
        if (!ok)
            break;
        changed << sha1;
    }
    if (!ok || !db.commit()) {
        db.rollback();
        return {};
    }
    // Some records may remain under their CRC, so the flag is read again rather than cleared.
    lookForCrcRecords();
    return changed;
}
