/*
 * Opens, creates, upgrades and replaces two SQLite files, the game catalogue and the collection
 * cache, each behind a named Qt connection. Files are inspected before they are opened, so that
 * one belonging to something else is refused instead of written to. openDatabases() opens the
 * catalogue and then the cache, whose path leads through openCache() to setUpCache().
 * attachCollection() joins the cache to the catalogue's connection and so needs that one open
 * first. The shared state is Qt's registry of connections: handles and queries must be gone before
 * a name is removed from it.
 */
#include "core/storage/databases.h"

#include "core/storage/locations.h"
#include "core/storage/sqlitefile.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

using SqliteFile::Check;
using SqliteFile::Kind;

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("Databases", text);
}

QString native(const QString &fileName)
{
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

// The result is dropped, so this suits only statements whose failure can be tolerated; run() is
// the one that reports.
void exec(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    query.exec(statement);
}

// The cache is rebuilt by a scan, so a fast journal is the right trade:
// WAL keeps every committed row across a crash while the many one-row
// commits of a scan stay cheap.
void applyCacheJournal(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    // Under WAL, NORMAL syncs at checkpoints instead of at each commit, which keeps one-row
    // commits cheap. The price is that the last commits before a power cut may be rolled back.
    exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
    // Waits up to five seconds for another connection's lock before a statement fails as busy.
    exec(db, QStringLiteral("PRAGMA busy_timeout=5000"));
}

// Canonical paths see through links, but Qt gives an empty one for a missing file, and two missing
// files would then compare as equal. Unless both exist, the absolute paths are compared instead.
bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return first.absoluteFilePath() == second.absoluteFilePath();
}

// The program's own cache, the one file whose damage we may take for ours even unmarked.
bool isProgramCache(const QString &fileName)
{
    return sameFile(fileName, Locations::current().cacheFile);
}

// Renames a database out of the way and returns its new name, or an empty string when it was not
// moved. The stamp counts whole seconds, so a second call for the same file within one second
// finds the target taken and gives up, leaving the earlier copy alone.
QString moveAside(const QString &fileName)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString target = fileName + QStringLiteral(".corrupt-") + stamp;
    if (QFileInfo::exists(target) || !QFile::rename(fileName, target))
        return QString();
    // SQLite finds these two by the database's name. The log may hold commits that are not yet in
    // the main file, so it has to follow it, and left behind it would lie beside the new cache of
    // the old name.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString side = fileName + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    return target;
}

// A connection on `fileName` as it is: read-write (created when missing) or read-only.
QSqlDatabase connectCache(const QString &connectionName, const QString &fileName, bool readOnly)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    if (readOnly) {
        db.setDatabaseName(SqliteFile::readOnlyUri(fileName));
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        // applyCacheJournal() is left out here because switching to WAL writes to the file; the
        // busy timeout comes from the connect options instead.
        db.open();
        return db;
    }
    // Absolute, so that the attach step and worker connections find this very file.
    db.setDatabaseName(QFileInfo(fileName).absoluteFilePath());
    // A failed open still returns the connection, so callers have to test isOpen() and can read
    // lastError() from it.
    if (db.open())
        applyCacheJournal(db);
    return db;
}

// --- the cache's schema ------------------------------------------------------------

bool run(const QSqlDatabase &db, const QString &statement, QString *problem)
{
    // The problem pointer is written without a test, so it must not be null. The text joins
    // SQLite's message with the statement that caused it.
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    *problem = QStringLiteral("%1 (%2)").arg(query.lastError().text(), statement);
    return false;
}

QSet<QString> columnsOf(const QSqlDatabase &db, const QString &table)
{
    QSet<QString> columns;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (query.next())
            columns.insert(query.value(1).toString().toLower());
    }
    return columns;
}

// Reads one number of a PRAGMA; -1 when it cannot be read.
qint64 pragmaValue(const QSqlDatabase &db, const QString &pragma, QString *problem)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA %1").arg(pragma)) || !query.next()) {
        *problem = query.lastError().text();
        return -1;
    }
    return query.value(0).toLongLong();
}

// The columns each version adds, with the statement that adds it.
const QList<std::pair<QString, QString>> &addedColumns()
{
    // Built once, on first use. The order of the list is the order in which upgradeSteps() adds
    // the columns.
    static const QList<std::pair<QString, QString>> columns = [] {
        QList<std::pair<QString, QString>> list{{QStringLiteral("problem"), Databases::addProblemColumn}};
        // Sections count from 0, so number 5 is the sixth word: "ALTER TABLE cache ADD COLUMN Foo
        // TEXT" gives "foo". The statements must keep this word order with single blanks, or the
        // wrong word is taken for the column's name.
        for (const QString &statement : Databases::addDiscColumns)
            list.append({statement.section(QLatin1Char(' '), 5, 5).toLower(), statement});
        for (const QString &statement : Databases::addFileIdentityColumns)
            list.append({statement.section(QLatin1Char(' '), 5, 5).toLower(), statement});
        list.append({QStringLiteral("chdparent"), Databases::addChdParentColumn});
        for (const QString &statement : Databases::addContentHashColumns)
            list.append({statement.section(QLatin1Char(' '), 5, 5).toLower(), statement});
        return list;
    }();
    return columns;
}

// Returns the first thing missing from the current schema, or an empty string when nothing is. It
// looks at the tables themselves, as a version number alone does not prove that the columns are
// there.
QString upToDateProblem(const QSqlDatabase &db)
{
    const QSet<QString> columns = columnsOf(db, QStringLiteral("cache"));
    for (const auto &[column, statement] : addedColumns()) {
        Q_UNUSED(statement)
        if (!columns.contains(column))
            return tr("table cache has no column %1").arg(column);
    }
    if (columnsOf(db, QStringLiteral("discpictures")).isEmpty())
        return tr("no table discpictures");
    if (columnsOf(db, QStringLiteral("umdfolders")).isEmpty())
        return tr("no table umdfolders");
    return QString();
}

// Brings an empty file or an older cache to the current schema. It opens no transaction of its
// own: setUpCache() wraps it in one, so that a failing step undoes the earlier ones.
bool upgradeSteps(const QSqlDatabase &db, qint64 from, QString *problem)
{
    if (!run(db, Databases::createCache, problem) || !run(db, Databases::createCachePathIndex, problem))
        return false;
    // Read after createCache, so that a table made just now counts with the columns it already
    // has. Adding by what is missing, not by version, matters because SQLite refuses to add a
    // column twice.
    const QSet<QString> columns = columnsOf(db, QStringLiteral("cache"));
    for (const auto &[column, statement] : addedColumns()) {
        if (!columns.contains(column) && !run(db, statement, problem))
            return false;
    }
    // Version 0 is also what SQLite reports for a new file, so this runs there too, on a table
    // without rows.
    if (from < 1 && !run(db, Databases::forgetContainerCrcs, problem))
        return false;
    if (!run(db, Databases::createDiscPictures, problem) ||
        !run(db, Databases::createDiscPicturesTrigger, problem))
        return false;
    if (!run(db, Databases::createCacheInodeIndex, problem) || !run(db, Databases::createUmdFolders, problem))
        return false;
    // The number is only ever raised: a cache with a higher version than this program knows keeps
    // its own.
    if (from < Databases::kCacheVersion &&
        !run(db, Databases::setCacheVersion.arg(Databases::kCacheVersion), problem))
        return false;
    return SqliteFile::mark(db, Kind::Cache, problem);
}

} // namespace

// The false keeps Qt from opening a closed connection behind the caller's back. A name that was
// never registered gives an invalid handle, so test isValid() or isOpen().
QSqlDatabase gameDb()
{
    return QSqlDatabase::database(Databases::gameConnection, false);
}

QSqlDatabase collectionDb()
{
    return QSqlDatabase::database(Databases::collectionConnection, false);
}

QString setAsideUnreadableCache(const QString &fileName)
{
    const Check check = SqliteFile::inspect(fileName, Kind::Cache);
    // Damage alone is not enough to move a file: it must carry the cache's mark or lie at the
    // program's own cache path. Otherwise it stays where it is and the empty result says so.
    if (check.state != Check::State::Damaged || !(check.marked || isProgramCache(fileName)))
        return QString();
    return moveAside(fileName);
}

namespace
{
bool setUpNewCache(const QSqlDatabase &db, QString *problem)
{
    // This has to come first, since SQLite cannot switch to WAL inside a transaction and
    // setUpCache() begins one.
    applyCacheJournal(db);
    return setUpCache(db, problem);
}
} // namespace

// Goes by the options the connection was given, not by the file's permissions.
bool isReadOnlyConnection(const QSqlDatabase &db)
{
    return db.connectOptions().contains(QLatin1String("QSQLITE_OPEN_READONLY"));
}

// Opens a further connection to the cache under a name of its own. A missing cache is created, but
// an existing one is not upgraded here and no reason is reported; callers test isOpen().
QSqlDatabase openCollectionConnection(const QString &connectionName, const QString &name)
{
    // Callers may hand on the name of a read-only connection, a URI.
    const QString fileName = SqliteFile::localFile(name);
    Check check = SqliteFile::inspect(fileName, Kind::Cache);
    if (check.state == Check::State::Missing && SqliteFile::writable(fileName) &&
        SqliteFile::create(fileName, setUpNewCache) != SqliteFile::Creation::Failed)
        check = SqliteFile::inspect(fileName, Kind::Cache);
    // An empty file is accepted only at the program's own cache path; anywhere else it may belong
    // to something different.
    const bool usable = check.state == Check::State::Ours || check.state == Check::State::Busy ||
                        (check.state == Check::State::Empty && isProgramCache(fileName));
    // Registers the name without a file, so the caller receives a valid but closed connection.
    if (!usable)
        return QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    return connectCache(connectionName, fileName, !SqliteFile::writable(fileName));
}

// Checks an open cache and upgrades it if needed. True means that the schema is current; problem
// may be null. The checks that can refuse the file come before the first write, so a refused file
// is left unchanged.
bool setUpCache(const QSqlDatabase &db, QString *problem)
{
    QString reason;
    const auto fail = [problem, &reason] {
        if (problem)
            *problem = reason;
        return false;
    };
    if (!db.isOpen()) {
        reason = tr("the cache is not open");
        return fail();
    }
    const qint64 from = pragmaValue(db, QStringLiteral("user_version"), &reason);
    const qint64 id = from < 0 ? -1 : pragmaValue(db, QStringLiteral("application_id"), &reason);
    if (from < 0 || id < 0)
        return fail();
    // A missing table is no error, because upgradeSteps() creates it. One that exists must first
    // pass the schema check, so that somebody else's table called "cache" is not altered.
    const bool hasTable = !columnsOf(db, QStringLiteral("cache")).isEmpty();
    if (hasTable) {
        reason = SqliteFile::schemaProblem(db, Kind::Cache);
        if (!reason.isEmpty())
            return fail();
    }
    // Version and columns must both agree: a cache with the right number but a missing column
    // counts as outdated and is repaired below.
    const bool current = hasTable && from >= Databases::kCacheVersion && upToDateProblem(db).isEmpty();
    if (isReadOnlyConnection(db)) {
        if (current)
            return true;
        reason = hasTable ? tr("it is read-only and of an older version, which cannot be brought up to date")
                          : tr("it is read-only and holds no cache");
        return fail();
    }
    // A current cache without the right application id goes on to the upgrade, whose last step
    // marks it.
    if (current && id == SqliteFile::kCacheId)
        return true;

    // All or nothing: a half-upgraded cache would claim data it does not have.
    QSqlDatabase writable = db;
    // Copies of a QSqlDatabase share one connection, so this transaction covers the statements run
    // through db as well. The copy exists because transaction() cannot be called on a const
    // reference.
    if (!writable.transaction()) {
        reason = writable.lastError().text();
        return fail();
    }
    if (!upgradeSteps(db, from, &reason)) {
        writable.rollback();
        return fail();
    }
    if (!writable.commit()) {
        reason = writable.lastError().text();
        writable.rollback();
        return fail();
    }
    return true;
}

// Leaves the cache open under the given name, or says why not. Refused means that the file is
// something else and was not touched; Failed means that it could not be read, moved, created,
// opened or upgraded. Notices gathered on the way are returned with either outcome.
CacheOpening openCache(const QString &connectionName, const QString &uriOrFile)
{
    const QString fileName = SqliteFile::localFile(uriOrFile);
    CacheOpening opening;
    const QString name = native(fileName);
    const auto finish = [&opening](CacheOpening::Outcome outcome, const QString &problem) {
        opening.outcome = outcome;
        opening.problem = problem;
        return opening;
    };

    Check check;
    QString reason;
    // A second look when another process made the cache while this one did.
    for (int look = 0; look < 2; ++look) {
        check = SqliteFile::inspect(fileName, Kind::Cache);
        if (check.state == Check::State::Empty && isProgramCache(fileName))
            check.state =
                Check::State::Ours; // made by an older version's start that ended before its first write
        switch (check.state) {
        case Check::State::Missing:
        case Check::State::Ours:
        case Check::State::Busy:
            // This leaves the switch only; the test after it decides whether the loop ends.
            break;
        case Check::State::Damaged:
            if (check.marked || isProgramCache(fileName)) {
                const QString aside = moveAside(fileName);
                if (aside.isEmpty())
                    return finish(CacheOpening::Outcome::Failed,
                                  tr("The collection cache %1 cannot be read (%2), and it could not be moved "
                                     "aside.")
                                      .arg(name, check.reason));
                opening.notices << tr("The collection cache %1 could not be read (%2). It was moved aside as "
                                      "%3 and a new one was made; the next scan fills it again.")
                                       .arg(name, check.reason, QDir::toNativeSeparators(aside));
                // From here the damaged file counts as missing, so the code below the switch makes
                // its successor in the same pass.
                check.state = Check::State::Missing;
                break;
            }
            return finish(
                CacheOpening::Outcome::Refused,
                tr("%1 is not a collection cache (%2); it was left as it is.").arg(name, check.reason));
        case Check::State::Unreadable:
            return finish(CacheOpening::Outcome::Failed,
                          tr("Cannot read the collection cache %1: %2").arg(name, check.reason));
        // Empty arrives here only for other paths, as the program's own empty cache was turned
        // into Ours above.
        case Check::State::Empty:
        case Check::State::Foreign:
        case Check::State::Special:
            return finish(
                CacheOpening::Outcome::Refused,
                tr("%1 is not a collection cache (%2); it was left as it is.").arg(name, check.reason));
        }
        // On a first start, pass 0 finds the file missing and creates it, and pass 1 finds it as
        // Ours and stops here. If pass 1 finds it missing again, the state is still Missing after
        // the loop and the opening fails.
        if (check.state != Check::State::Missing)
            break;
        // Made whole beside it and then renamed into place: a scan started at the
        // same time never finds it empty.
        if (!SqliteFile::writable(fileName, &reason) ||
            SqliteFile::create(fileName, setUpNewCache, &reason) == SqliteFile::Creation::Failed)
            return finish(CacheOpening::Outcome::Failed,
                          tr("Cannot create the collection cache %1: %2").arg(name, reason));
    }
    if (check.state == Check::State::Missing)
        return finish(CacheOpening::Outcome::Failed,
                      tr("Cannot create the collection cache %1: it went again as it was made").arg(name));

    opening.readOnly = !SqliteFile::writable(fileName);
    QSqlDatabase db = connectCache(connectionName, fileName, opening.readOnly);
    if (!db.isOpen())
        return finish(CacheOpening::Outcome::Failed,
                      tr("Cannot open the collection cache %1: %2").arg(name, db.lastError().text()));
    // Existing caches are upgraded at this point; one made a moment ago is already current and
    // passes straight through.
    if (!setUpCache(db, &reason)) {
        db.close();
        return finish(CacheOpening::Outcome::Failed,
                      tr("Cannot use the collection cache %1: %2").arg(name, reason));
    }
    if (opening.readOnly)
        opening.notices << tr("The collection cache %1 is read-only; results are not kept.").arg(name);
    return finish(CacheOpening::Outcome::Opened, QString());
}

// Returns up to five findings joined by "; ", or an empty string when the check reports nothing
// but "ok". A file that cannot be opened or checked gives SQLite's error as its finding.
QString checkCacheIntegrity(const QString &fileName)
{
    // A new number for each call keeps calls on different threads from sharing a connection name.
    static QAtomicInt counter;
    const QString connection = QStringLiteral("quindle-integrity-%1").arg(counter.fetchAndAddRelaxed(1));
    QStringList found;
    {
        QSqlDatabase db = SqliteFile::readingConnection(connection, fileName, true);
        if (!db.open()) {
            found << db.lastError().text();
        } else {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            // quick_check leaves out the comparison of indexes with their tables, which makes it
            // much faster than integrity_check on a large file.
            if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
                found << query.lastError().text();
            } else {
                while (query.next() && found.size() < 5) {
                    const QString line = query.value(0).toString();
                    if (line != QLatin1String("ok"))
                        found << line;
                }
            }
            query.finish();
            db.close();
        }
    }
    // Waits for the block above to end: Qt requires that no handle or query still uses a
    // connection when it is removed.
    QSqlDatabase::removeDatabase(connection);
    return found.join(QLatin1String("; "));
}

// Replaces the cache that the collection connection uses with a new one. The caller must already
// have found the damage, as only the file's ownership is checked here, not its state. notice must
// not be null and is set on every path. After a refusal or a failed move the collection connection
// is no longer registered.
bool recoverDamagedCache(QString *notice)
{
    // Asked before the connection is closed and removed below, since afterwards nothing would tell
    // which file it had open.
    const QString file = SqliteFile::fileOf(collectionDb());
    const QString fileName = file.isEmpty() ? Locations::current().cacheFile : file;
    {
        QSqlDatabase db = collectionDb();
        // The file has to be closed before it is renamed: Windows refuses to rename an open one,
        // and elsewhere the connection would go on using the moved file.
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(Databases::collectionConnection))
        QSqlDatabase::removeDatabase(Databases::collectionConnection);

    const Check check = SqliteFile::inspect(fileName, Kind::Cache);
    if (!isProgramCache(fileName) && !check.marked) {
        *notice =
            tr("%1 is not a collection cache of this program; it was left as it is.").arg(native(fileName));
        return false;
    }
    const QString aside = moveAside(fileName);
    if (aside.isEmpty()) {
        *notice =
            tr("The collection cache %1 is damaged, and it could not be moved aside.").arg(native(fileName));
        return false;
    }
    // The old name is free now, so openCache() finds the file missing and creates it.
    const CacheOpening opening = openCache(Databases::collectionConnection, fileName);
    *notice = tr("The collection cache %1 was damaged. It was moved aside as %2 and a new one was made; the "
                 "next scan fills it again.")
                  .arg(native(fileName), QDir::toNativeSeparators(aside));
    if (!opening.opened())
        *notice += QLatin1Char('\n') + opening.problem;
    return opening.opened();
}

// The connection name is registered on every path, so the caller always gets a valid handle and
// learns of a failure through isOpen() and problem, which may be null.
QSqlDatabase openCatalogueReadOnly(const QString &connectionName, const QString &fileName, QString *problem)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    const Check check = SqliteFile::inspect(fileName, Kind::Catalogue);
    // SQLite would create a missing file, an empty catalogue that hides the real one.
    if (check.state == Check::State::Missing) {
        if (problem)
            *problem = tr("%1: no such catalogue").arg(native(fileName));
        return db;
    }
    if (check.state != Check::State::Ours && check.state != Check::State::Busy) {
        if (problem)
            *problem = tr("%1: not a game catalogue (%2)").arg(native(fileName), check.reason);
        return db;
    }
    db.setDatabaseName(QFileInfo(fileName).absoluteFilePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open() && problem)
        *problem = QStringLiteral("%1: %2").arg(native(fileName), db.lastError().text());
    return db;
}

// Gives the two hash columns of a SELECT list. A catalogue lacking either one gets empty strings
// under the same names, so that queries keep the same number and order of columns.
QString catalogueHashColumns(const QSqlDatabase &catalogue)
{
    const QSet<QString> columns = columnsOf(catalogue, QStringLiteral("isospsp"));
    if (columns.contains(QStringLiteral("md5")) && columns.contains(QStringLiteral("sha1")))
        return QStringLiteral("isospsp.md5,isospsp.sha1");
    return QStringLiteral("'' AS md5,'' AS sha1");
}

// Opens the catalogue with the cache attached, so that one statement can use both. With readOnly
// set the cache cannot be written either, because the attached file takes the connection's flags.
QSqlDatabase openCatalogueWithCache(const QString &connectionName, const QString &catalogueFile,
                                    const QString &cacheFile, bool readOnly)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    if (readOnly) {
        db.setDatabaseName(catalogueFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        // Only the attached cache is written: the catalogue opens read-only all the same
        // (an attached file takes the connection's flags, not the catalogue's "mode").
        db.setDatabaseName(
            QUrl::fromLocalFile(QFileInfo(catalogueFile).absoluteFilePath()).toString(QUrl::FullyEncoded) +
            QStringLiteral("?mode=ro"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    // A missing or unopenable catalogue gives a closed connection, with no message of its own.
    if (!QFileInfo(catalogueFile).isFile() || !db.open())
        return db;
    QSqlQuery attach(db);
    attach.prepare(Databases::attachCollection);
    attach.addBindValue(QFileInfo(cacheFile).absoluteFilePath());
    // Closing it here keeps one rule for callers: if the connection is open, the cache is
    // attached.
    if (!attach.exec())
        db.close();
    return db;
}

namespace
{
// Returns false in each case, so that a caller can write the message and leave in one statement.
bool failed(QString *problem, const QString &what, const QString &fileName, const QString &reason)
{
    if (problem) {
        *problem = tr("Could not open the %1 %2 (looked for in %3): %4")
                       .arg(what, QFileInfo(fileName).fileName(),
                            QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()), reason);
    }
    return false;
}

bool missingCatalogue(QString *problem, const Locations &locations)
{
    if (problem) {
        QStringList places{native(locations.userCatalogue())};
        // With both places the same, the path is named once instead of twice.
        if (locations.sharedCatalogue() != locations.userCatalogue())
            places << native(locations.sharedCatalogue());
        *problem = tr("No game catalogue found (looked for %1)").arg(places.join(tr(" and ")));
    }
    return false;
}

// A portable catalogue that is not there is made (empty) as it always was; one
// that is there must be a catalogue of ours, and is marked as ours when writable.
bool openPortableCatalogue(const QString &file, QString *problem)
{
    const QString what = tr("game catalogue");
    Check check = SqliteFile::inspect(file, Kind::Catalogue);
    QString reason;
    // Made whole and then renamed into place, as another start may make it at the same time.
    if (check.state == Check::State::Missing && SqliteFile::writable(file, &reason)) {
        // Runs on the file while it is being made; a false result makes the creation fail, with
        // the reason passed on through why.
        const auto setUp = [](const QSqlDatabase &db, QString *why) {
            for (const QString &statement : {Databases::createAdvpsp, Databases::createIsospsp}) {
                QSqlQuery query(db);
                if (!query.exec(statement)) {
                    *why = query.lastError().text();
                    return false;
                }
            }
            return SqliteFile::mark(db, Kind::Catalogue, why);
        };
        if (SqliteFile::create(file, setUp, &reason) == SqliteFile::Creation::Failed) {
            // Registers a closed connection, so that gameDb() still returns a valid handle after
            // the failure.
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Databases::gameConnection);
            return failed(problem, what, file, reason);
        }
        check = SqliteFile::inspect(file, Kind::Catalogue);
    }
    // Reached when the place is not writable, with the reason given by writable(), or when the
    // file vanished again after it was made.
    if (check.state == Check::State::Missing) {
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Databases::gameConnection);
        return failed(problem, what, file, reason);
    }
    if (check.state != Check::State::Ours && check.state != Check::State::Busy) {
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Databases::gameConnection);
        return failed(problem, what, file, tr("not a game catalogue (%1)").arg(check.reason));
    }
    const bool readOnly = !SqliteFile::writable(file);
    if (readOnly) {
        const QSqlDatabase game = openCatalogueReadOnly(Databases::gameConnection, file, problem);
        // On failure, failed() replaces the text that openCatalogueReadOnly() wrote with one that
        // also names the folder searched.
        return game.isOpen() || failed(problem, what, file, game.lastError().text());
    }
    QSqlDatabase game = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Databases::gameConnection);
    game.setDatabaseName(file);
    if (!game.open())
        return failed(problem, what, file, game.lastError().text());
    // Run through exec(), so a failure here does not keep the catalogue from opening.
    exec(game, Databases::createAdvpsp);
    exec(game, Databases::createIsospsp);
    if (!check.marked)
        SqliteFile::mark(game, Kind::Catalogue);
    return true;
}

// A portable catalogue opens as it always did (tables made when missing); an
// installed one opens read-only and only when the file is there.
bool openGameConnection(const Locations &locations, QString *problem)
{
    const QString file = locations.catalogueFile();
    if (!locations.catalogueReadOnly())
        return openPortableCatalogue(file, problem);
    QString reason;
    const QSqlDatabase game = openCatalogueReadOnly(Databases::gameConnection, file, &reason);
    // Tested before isOpen(), so that a missing file gets the message listing the places searched
    // instead of the plain open error.
    if (!QFileInfo::exists(file))
        return missingCatalogue(problem, locations);
    if (!game.isOpen())
        return failed(problem, tr("game catalogue"), file, reason);
    return true;
}

bool openCollectionCache(const Locations &locations, QString *problem, QStringList *notices)
{
    const CacheOpening opening = openCache(Databases::collectionConnection, locations.cacheFile);
    // Handed on even when the opening failed, since a cache may have been moved aside before that
    // and the user has to be told.
    if (notices)
        *notices << opening.notices;
    if (!opening.opened() && problem)
        *problem = opening.problem;
    return opening.opened();
}
} // namespace

bool openDatabases(QString *problem, QStringList *notices)
{
    const Locations &locations = Locations::current();
    if (!locations.catalogueReadOnly() && !QFileInfo(locations.catalogueFile()).absoluteDir().exists()) {
        // As the portable layout always had it: no data folder, no cache either.
        return openGameConnection(locations, problem);
    }
    // The collection is the user's own and is kept whatever the catalogue's state.
    QString catalogueProblem;
    QString cacheProblem;
    // Both calls are made before either result is tested; joining the calls themselves with &&
    // would skip the cache whenever the catalogue failed.
    const bool catalogue = openGameConnection(locations, &catalogueProblem);
    const bool cache = openCollectionCache(locations, &cacheProblem, notices);
    if (problem) {
        // Two failures give two lines, and success sets problem to an empty string.
        QStringList problems;
        for (const QString &text : {catalogueProblem, cacheProblem}) {
            if (!text.isEmpty())
                problems << text;
        }
        *problem = problems.join(QLatin1Char('\n'));
    }
    return catalogue && cache;
}

// Closes the game connection and opens it again from the current locations. Attachments belong to
// a connection and end with it, so attachCollection() has to be called again afterwards.
bool reopenCatalogue(QString *problem)
{
    {
        QSqlDatabase game = gameDb();
        if (game.isValid())
            game.close();
    }
    if (QSqlDatabase::contains(Databases::gameConnection))
        QSqlDatabase::removeDatabase(Databases::gameConnection);
    return openGameConnection(Locations::current(), problem);
}

void closeDatabases()
{
    // Names that were never registered are passed over, so this may be called after a partial
    // start or twice. The inner block lets go of the handle before its connection is removed.
    for (const QString &name : {Databases::collectionConnection, Databases::gameConnection}) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        if (QSqlDatabase::contains(name))
            QSqlDatabase::removeDatabase(name);
    }
}

void attachCollection()
{
    // The file the collection connection has open, wherever that is; bound, as a
    // path is no part of the statement.
    const QSqlDatabase collection = collectionDb();
    // With no collection connection registered, the default collection file name is used, made
    // absolute below.
    const QString fileName =
        collection.isValid() ? SqliteFile::fileOf(collection) : Databases::collectionFile;
    // Needs the game connection to be open. A failure is not reported, so the first sign of one is
    // a later statement that cannot find the cache's tables.
    QSqlQuery query(gameDb());
    if (query.prepare(Databases::attachCollection)) {
        query.addBindValue(QFileInfo(fileName).absoluteFilePath());
        query.exec();
    }
}
