// The user's library file: what it keeps by CRC, that it is never thrown away, and how
// it is upgraded.

#include "core/library/userlibrary.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"
#include "privatemounts.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// A file that cannot be opened gives the same empty array as an empty one. The tests compare these
// bytes before and after to show that a library file was not written to.
QByteArray contents(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// WriteOnly empties an existing file first, and the bytes are on disk when "out" closes at the
// return. A failed QVERIFY leaves only this helper; the calling test goes on, marked as failed.
void writeFile(const QString &file, const QByteArray &bytes)
{
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// Runs statements on a file of its own connection.
void runOn(const QString &file, const QStringList &statements)
{
    {
        // The inner block matters: removeDatabase() must not run while a QSqlDatabase or QSqlQuery
        // of that connection still exists, so both have to go out of scope first. The name keeps
        // this connection apart from the library's own.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        // One query for each statement, since Qt's SQLite driver runs a single statement per
        // exec().
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(statement), qPrintable(statement));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

} // namespace

// Works on real files in temporary folders: most tests write through one UserLibrary, close it,
// and look at the file through a second one or a plain SQL connection. This shows what was stored
// and not merely remembered. Two groups of rules are checked: how records and sessions are keyed,
// added up and claimed, and what opening may do to a file that is older, newer, read-only, damaged
// or not the library's own.
class TestUserLibrary : public QObject
{
    Q_OBJECT

private slots:
    void recordsRoundTrip();
    void keyedByAnySpellingOfTheSha1_data();
    void keyedByAnySpellingOfTheSha1();
    void crcRecordsCarriedOverOnce();
    void sessionsRoundTrip();
    void sessionHasOneOwner();
    void readOnlyLibraryIsReadAndSaysSo_data();
    void readOnlyLibraryIsReadAndSaysSo();
    void fileIsMarkedAsOurs();
    void foreignFilesLeftAlone_data();
    void foreignFilesLeftAlone();
    void upgradeKeepsACopyFirst();
    void failedUpgradeChangesNothing();
    void survivesDamagedCacheSetAside();
};

void TestUserLibrary::recordsRoundTrip()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    // Both times are whole seconds in UTC, so they come back equal from a file that keeps seconds,
    // as the 1700000000 inserted by hand further down shows.
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QDateTime second = QDateTime::fromSecsSinceEpoch(1700003600, Qt::UTC);
    {
        UserLibrary library(file);
        QVERIFY2(library.isOpen(), qPrintable(library.problem()));
        QVERIFY(library.readAll().isEmpty());
        // No record exists yet: the first change to a key creates it, with the other fields at
        // their defaults.
        QVERIFY(library.setFavourite(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d"), true));
        QVERIFY(library.setHidden(QStringLiteral("0000ffff0000ffff0000ffff0000ffff0000ffff"), true));
        QVERIFY(library.setEmulator(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d"), QStringLiteral("ppsspp-flatpak")));
        QCOMPARE(library.addPlayTime(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d"), 100, first)->playSeconds, 100);
        // Adds to what is there: 100 + 25 = 125 seconds and a second play, with the later time as
        // last played. The record returned is the one after the change.
        const std::optional<GameRecord> added = library.addPlayTime(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d"), 25, second);
        QVERIFY(added);
        QCOMPARE(added->playSeconds, 125);
        QCOMPARE(added->lastPlayed, second);
        QCOMPARE(added->playCount, 2);
        // Setting one field keeps the others.
        QVERIFY(library.setFavourite(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d"), false));
        QVERIFY(library.setFavourite(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d"), true));
    }
    // Reopened (a restart): all of it is there.
    UserLibrary library(file);
    QVERIFY(library.isOpen());
    // The whole record is compared, so a field lost or altered by one of the other setters would
    // show, and not just the ones set last.
    GameRecord played;
    played.emulatorId = QStringLiteral("ppsspp-flatpak");
    played.playSeconds = 125;
    played.lastPlayed = second;
    played.playCount = 2;
    played.favourite = true;
    GameRecord hidden;
    hidden.hidden = true;
    const QHash<QString, GameRecord> all = library.readAll();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.value(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d")), played);
    QCOMPARE(all.value(QStringLiteral("0000ffff0000ffff0000ffff0000ffff0000ffff")), hidden);
    QCOMPARE(library.record(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d")), played);
    // An unknown key is no error: it reads as a default record, so callers cannot tell it from a
    // game without entries.
    QCOMPARE(library.record(QStringLiteral("9999999999999999999999999999999999999999")), GameRecord());
    // Forgetting the emulator choice goes back to the default.
    QVERIFY(library.setEmulator(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d"), QString()));
    QVERIFY(library.record(QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d")).emulatorId.isEmpty());
}

void TestUserLibrary::keyedByAnySpellingOfTheSha1_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("upper") << "ABCDEF0123456789ABCDEF0123456789ABCDEF01" << true;
    QTest::newRow("lower") << "abcdef0123456789abcdef0123456789abcdef01" << true;
    // 39 digits, one too few. The two rows with wrong characters have the full 40, so they can
    // only be refused for their content, and the quote row also for what it would do inside an SQL
    // string.
    QTest::newRow("short") << "ABCDEF0123456789ABCDEF0123456789ABCDEF0" << false;
    QTest::newRow("not hex") << "ABCDEF0123456789ABCDEF0123456789ABCDEFGH" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("quote") << "ABCDEF0123456789ABCDEF0123456789ABCD'--1" << false;
}

void TestUserLibrary::keyedByAnySpellingOfTheSha1()
{
    QFETCH(QString, key);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    UserLibrary library(dir.filePath(QStringLiteral("library.db")));
    // A refused key shows in the return value alone: false here, and no record from addPlayTime().
    // Nothing may be stored for it either, which the else branch checks.
    QCOMPARE(library.setFavourite(key, true), accepted);
    QCOMPARE(library.addPlayTime(key, 5, QDateTime::currentDateTimeUtc()).has_value(), accepted);
    if (accepted) {
        // Two writes under one key leave a single record, kept in lower case. The lookup in upper
        // case must find it, so the spelling is evened out on reading as well as on writing.
        QCOMPARE(library.readAll().keys(), QStringList{key.toLower()});
        QVERIFY(library.record(key.toUpper()).favourite);
    } else {
        QVERIFY(library.readAll().isEmpty());
    }
}

// A library of before kept its records by content CRC, which a forged file shares: each
// moves to the SHA-1 the collection gives its CRC, once, and a CRC no image vouches for
// keeps its record where it was.
void TestUserLibrary::crcRecordsCarriedOverOnce()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    const QDateTime played = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QString backup, problem;
        // The first two schema steps alone make a file of version 2, built by the same upgrade
        // code that the library uses. Opening it below then has real upgrading to do.
        QVERIFY2(UserLibrary::upgrade(db, file, UserLibrary::schema().mid(0, 2), &backup, &problem),
                 qPrintable(problem));
        QSqlQuery insert(db);
        QVERIFY(insert.exec(QStringLiteral(
            "INSERT INTO games (crc, emulator, play_seconds, last_played, favourite, hidden) VALUES "
            "('1A2B3C4D', 'ppsspp-flatpak', 300, 1700000000, 1, 0), ('0000FFFF', '', 0, NULL, 0, 1)")));
        // Ends the statement before close(), and the block then drops both objects before the
        // connection is removed by name.
        insert.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v2"));

    const QString sha1 = QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d");
    {
        UserLibrary library(file);
        QVERIFY2(library.isOpen(), qPrintable(library.problem()));
        // The file held an older version, so opening it left a copy behind. A new file has none,
        // as fileIsMarkedAsOurs() checks.
        QVERIFY(!library.upgradeBackup().isEmpty());
        QVERIFY(library.hasCrcRecords());
        // Records still under a CRC are left out here. They show through hasCrcRecords(), or
        // through record() when asked for by CRC, as the last line of this test does.
        QVERIFY(library.readAll().isEmpty());
        // The SHA-1 had a little of its own already: the two are added up.
        QVERIFY(library.addPlayTime(sha1, 60, played.addSecs(-10)));
        // Takes pairs of CRC and SHA-1 and returns the SHA-1s whose records changed.
        QCOMPARE(library.carryOver({{QStringLiteral("1A2B3C4D"), sha1}}), QStringList{sha1});
        GameRecord carried;
        carried.emulatorId = QStringLiteral("ppsspp-flatpak");
        // The two records are merged: 300 + 60 = 360 seconds, the later of 1700000000 and
        // 1699999990 as last played, and the emulator and favourite mark from the CRC's record, as
        // the SHA-1 had none.
        carried.playSeconds = 360;
        carried.lastPlayed = played;
        carried.favourite = true;
        carried.playCount = 1; // the SHA-1's own session; the CRC's record counted none
        QCOMPARE(library.record(sha1), carried);
        QCOMPARE(library.readAll().keys(), QStringList{sha1});
        // Once: the CRC's record went with it.
        QVERIFY(library.carryOver({{QStringLiteral("1A2B3C4D"), sha1}}).isEmpty());
        QCOMPARE(library.record(sha1).playSeconds, 360);
        QVERIFY(library.hasCrcRecords()); // 0000FFFF waits for an image that vouches for it
    }
    UserLibrary reopened(file);
    QCOMPARE(reopened.record(sha1).playSeconds, 360);
    QVERIFY(reopened.hasCrcRecords());
    QVERIFY(reopened.record(QStringLiteral("0000FFFF")).hidden);
}

void TestUserLibrary::sessionsRoundTrip()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    // Filled by position: pid, start ticks, boot id, key, emulator, counted milliseconds,
    // monotonic time, owner. Two fields of the same type swapped here would still compile.
    const RunningSession a{1234,
                           99887766,
                           QStringLiteral("boot-a"),
                           QStringLiteral("1A2B3C4D"),
                           QStringLiteral("ppsspp-flatpak"),
                           5000,
                           123456789,
                           QString()};
    RunningSession b = a;
    // Only the pid differs from a. Since pid and start ticks together identify a session, that
    // makes it a second one.
    b.pid = 4321;
    {
        UserLibrary library(file);
        QVERIFY(library.storeSession(a));
        QVERIFY(library.storeSession(b));
        // Same pid and start ticks as the stored b, so this overwrites it. The list below then has
        // two entries, with 9000 for b.
        b.countedMs = 9000; // stored again at quit: replaced, not doubled
        QVERIFY(library.storeSession(b));
    }
    UserLibrary library(file);
    QCOMPARE(library.sessions(), (QList<RunningSession>{a, b}));
    QVERIFY(library.removeSession(a.pid, a.startTicks));
    // Returns true although nothing matched: the result says that the statement ran, not that a
    // session was removed. The list afterwards is what shows b still there.
    QVERIFY(library.removeSession(b.pid, b.startTicks + 1)); // another process: nothing removed
    QCOMPARE(library.sessions(), QList<RunningSession>{b});
}

// Two connections stand for two programs: one claim wins, only the owner ends the session,
// and its time is added once.
void TestUserLibrary::sessionHasOneOwner()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    UserLibrary a(file), b(file);
    RunningSession session{1234,
                           99887766,
                           QStringLiteral("boot-a"),
                           QStringLiteral("1A2B3C4D"),
                           QStringLiteral("user-1"),
                           5000,
                           123456789,
                           QString()};
    QVERIFY(a.storeSession(session));

    // A claim names the owner it expects and takes effect only if that is still the stored one.
    // Both connections expect an empty owner; once a has won, the owner is "owner-a" and b's claim
    // fails.
    QVERIFY(a.claimSession(session.pid, session.startTicks, QString(), QStringLiteral("owner-a")));
    QVERIFY(!b.claimSession(session.pid, session.startTicks, QString(), QStringLiteral("owner-b")));
    QCOMPARE(b.sessions().first().owner, QStringLiteral("owner-a"));

    // Let go at a quit (its time so far kept), then claimed by the other.
    session.owner = QStringLiteral("owner-b");
    session.countedMs = 9000;
    // True again means only that the call went through. The owner in the session does not match
    // the stored one, so the 9000 is not written and a still reads 5000.
    QVERIFY(b.releaseSession(session)); // not b's: nothing changes
    QCOMPARE(a.sessions().first().countedMs, 5000);
    session.owner = QStringLiteral("owner-a");
    // With the right owner both things happen in one call: the counted time becomes 9000 and the
    // owner is emptied, which is what lets b claim the session next.
    QVERIFY(a.releaseSession(session));
    QCOMPARE(b.sessions().first().countedMs, 9000);
    QVERIFY(b.sessions().first().owner.isEmpty());
    QVERIFY(b.claimSession(session.pid, session.startTicks, QString(), QStringLiteral("owner-b")));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    GameRecord record;
    // The session still names "owner-a" while b holds it, so a's end must be turned down without
    // adding time.
    QCOMPARE(a.endSession(session, 20, now, &record), UserLibrary::SessionEnd::NotOurs);
    session.owner = QStringLiteral("owner-b");
    // The 20 seconds passed in are what is added, not the 9000 ms kept in the session. Ending also
    // removes the session, so the repeat below finds nothing to end and the total stays at 20.
    QCOMPARE(b.endSession(session, 20, now, &record), UserLibrary::SessionEnd::Counted);
    QCOMPARE(record.playSeconds, 20);
    QCOMPARE(record.playCount, 1);
    QCOMPARE(record.lastPlayed.toSecsSinceEpoch(), now.toSecsSinceEpoch());
    // Gone: a second end counts nothing.
    QCOMPARE(b.endSession(session, 20, now, &record), UserLibrary::SessionEnd::NotOurs);
    QCOMPARE(a.record(QStringLiteral("1A2B3C4D")).playSeconds, 20);
    QVERIFY(a.sessions().isEmpty());
}

// A library on a drive mounted read-only (root writes files whatever their permissions)
// is read as it is, an older one too, and each change says why it is not kept.
void TestUserLibrary::readOnlyLibraryIsReadAndSaysSo_data()
{
    QTest::addColumn<bool>("older");
    QTest::newRow("this version") << false;
    QTest::newRow("an older version") << true;
}

void TestUserLibrary::readOnlyLibraryIsReadAndSaysSo()
{
    QFETCH(bool, older);
    // Gives the reason why such mounts cannot be made here, or an empty string if they can. The
    // test is skipped with that reason.
    const QString cannot = PrivateMounts::unavailable();
    if (!cannot.isEmpty())
        QSKIP(qPrintable(cannot));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    if (older) {
        // Builds a version 1 file by hand from the first schema step, with the application id and
        // version number set as the library would mark them. It must not be opened by UserLibrary
        // while writable, as that would upgrade it.
        QStringList statements = UserLibrary::schema().first().statements;
        statements << QStringLiteral("PRAGMA application_id=%1").arg(UserLibrary::kApplicationId)
                   << QStringLiteral("PRAGMA user_version=1")
                   << QStringLiteral("INSERT INTO games (crc, favourite) VALUES ('1A2B3C4D', 1)")
                   << QStringLiteral("INSERT INTO running_sessions (pid, start_ticks, boot_id, crc) "
                                     "VALUES (1234, 99, 'boot-a', '1A2B3C4D')");
        runOn(file, statements);
    } else {
        UserLibrary library(file);
        QVERIFY(library.setFavourite(QStringLiteral("1A2B3C4D"), true));
    }
    const QByteArray before = contents(file);
    // Declared after dir and so destroyed before it, and given the path before the mount is made.
    PrivateMounts::Leftovers leftovers;
    leftovers.add(dir.path());
    // An empty string means success; otherwise the comparison prints the reason.
    QCOMPARE(PrivateMounts::bindReadOnly(dir.path()), QString());
    {
        // The block closes the library before the unmount below, because a file still open would
        // keep the mount busy.
        UserLibrary library(file);
        QVERIFY2(library.isOpen(), qPrintable(library.problem()));
        QVERIFY(library.isReadOnly());
        QVERIFY(library.record(QStringLiteral("1A2B3C4D")).favourite);
        // The session was put into the older file only. Reading it shows that tables of version 1
        // are understood without an upgrade, which a read-only file cannot get.
        QCOMPARE(library.sessions().size(), older ? 1 : 0);
        QVERIFY(!library.setFavourite(QStringLiteral("1A2B3C4D"), false));
        // The message has to name both the cause and the file, so that the user can find the drive
        // concerned.
        QVERIFY2(library.lastWriteError().contains(QStringLiteral("read-only")) &&
                     library.lastWriteError().contains(QDir::toNativeSeparators(file)),
                 qPrintable(library.lastWriteError()));
        QVERIFY(!library.addPlayTime(QStringLiteral("1A2B3C4D"), 60, QDateTime::currentDateTimeUtc()));
    }
    QCOMPARE(PrivateMounts::unmount(dir.path()), QString());
    QCOMPARE(contents(file), before);
    // The only file in the folder: no copy from an upgrade, and no journal left by SQLite either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"library.db"}); // no upgrade copy either
}

void TestUserLibrary::fileIsMarkedAsOurs()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    {
        UserLibrary library(file);
        QVERIFY(library.isOpen());
        QVERIFY(library.upgradeBackup().isEmpty()); // a new file needs no copy
    }
    // Looks through a plain connection, so the numbers come from the file's header and not from
    // what UserLibrary says about itself.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
    db.setDatabaseName(file);
    QVERIFY(db.open());
    QSqlQuery query(db);
    // SQLite keeps both numbers in the header: application_id tells whose file it is, user_version
    // which schema steps it has had. foreignFilesLeftAlone() relies on the first, the upgrades on
    // the second.
    QVERIFY(query.exec(QStringLiteral("PRAGMA application_id")) && query.next());
    QCOMPARE(query.value(0).toInt(), UserLibrary::kApplicationId);
    QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
    QCOMPARE(query.value(0).toInt(), UserLibrary::kVersion);
    query.finish();
    db.close();
    // Here db lives in the function's own scope, so it is replaced by an empty object to let go of
    // the connection before its name is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
}

void TestUserLibrary::foreignFilesLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a database") << "text";
    QTest::newRow("damaged database") << "damaged";
    QTest::newRow("another program's database") << "foreign";
    QTest::newRow("an unmarked database with tables") << "unmarked";
}

void TestUserLibrary::foreignFilesLeftAlone()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    if (kind == QLatin1String("text")) {
        writeFile(file, "my notes about games\n");
    } else if (kind == QLatin1String("foreign")) {
        // A valid database, but marked with another id. The branch below sets no id at all, which
        // leaves it at 0: a file with tables and no mark must be refused too, since it cannot be
        // told from someone else's.
        runOn(file, {QStringLiteral("PRAGMA application_id=1234"), QStringLiteral("CREATE TABLE t (x)")});
    } else {
        // 9000 random bytes do not fit into one page of 4096, so the table spreads over several
        // and the file is long enough for the damage done next.
        runOn(file, {QStringLiteral("CREATE TABLE t (x)"),
                     QStringLiteral("INSERT INTO t VALUES (randomblob(9000))")});
        if (kind == QLatin1String("damaged")) {
            // Garbage over the second page: the table's data.
            QFile damage(file);
            // ReadWrite keeps the existing content, where WriteOnly would empty the file. The 4096
            // bytes from offset 4096 leave the first page whole, so the header still looks like a
            // good database.
            QVERIFY(damage.open(QIODevice::ReadWrite));
            damage.seek(4096);
            damage.write(QByteArray(4096, '\xA5'));
        }
    }
    const QByteArray before = contents(file);
    {
        UserLibrary library(file);
        // A refused file leaves an object that can still be used: it gives a reason naming the
        // file, writes return false and reads come back empty.
        QVERIFY(!library.isOpen());
        QVERIFY2(library.problem().contains(QDir::toNativeSeparators(file)), qPrintable(library.problem()));
        QVERIFY(!library.setFavourite(QStringLiteral("1A2B3C4D"), true));
        QVERIFY(library.readAll().isEmpty());
    }
    QCOMPARE(contents(file), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"library.db"}); // nothing set aside
}

void TestUserLibrary::upgradeKeepsACopyFirst()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    {
        UserLibrary library(file);
        QVERIFY(library.setFavourite(QStringLiteral("1A2B3C4D"), true));
    }
    // The real steps plus one more, to act as a future version. The file already stands at
    // kVersion, so only the added step has work to do.
    const QList<LibrarySchemaStep> steps =
        UserLibrary::schema() << LibrarySchemaStep{
            UserLibrary::kVersion + 1, {QStringLiteral("ALTER TABLE games ADD COLUMN rating INTEGER")}};
    QString backup, problem;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("up"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QVERIFY2(UserLibrary::upgrade(db, file, steps, &backup, &problem), qPrintable(problem));
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
        QCOMPARE(query.value(0).toInt(), UserLibrary::kVersion + 1);
        // The row itself must have come through: it has the new column and still its favourite
        // mark.
        QVERIFY(query.exec(QStringLiteral("SELECT rating, favourite FROM games")) && query.next());
        QCOMPARE(query.value(1).toInt(), 1);
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("up"));
    // The copy is named after the version it holds, the one before the upgrade, so copies from
    // different versions can be told apart.
    QVERIFY(backup.startsWith(file + QStringLiteral(".v%1-").arg(UserLibrary::kVersion)));
    QVERIFY(backup.endsWith(QStringLiteral(".bak")));
    // The copy is the old file, readable as it was.
    UserLibrary old(backup);
    QVERIFY2(old.isOpen(), qPrintable(old.problem()));
    QVERIFY(old.record(QStringLiteral("1A2B3C4D")).favourite);
    // A newer program's file is used as it is by this one.
    UserLibrary newer(file);
    QVERIFY2(newer.isOpen(), qPrintable(newer.problem()));
    QVERIFY(newer.record(QStringLiteral("1A2B3C4D")).favourite);
    QVERIFY(newer.upgradeBackup().isEmpty());
}

void TestUserLibrary::failedUpgradeChangesNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("library.db"));
    {
        UserLibrary library(file);
        QVERIFY(library.setHidden(QStringLiteral("0000FFFF"), true));
    }
    // The first statement is valid and the second is not, so the failure comes when the table has
    // already been changed. Only a step run inside a transaction can take the new column back.
    const QList<LibrarySchemaStep> steps = UserLibrary::schema() << LibrarySchemaStep{
                                               UserLibrary::kVersion + 1,
                                               {QStringLiteral("ALTER TABLE games ADD COLUMN rating INTEGER"),
                                                QStringLiteral("THIS IS NOT SQL")}};
    QString backup, problem;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("up"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QVERIFY(!UserLibrary::upgrade(db, file, steps, &backup, &problem));
        QVERIFY(problem.contains(QStringLiteral("as it was")));
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
        QCOMPARE(query.value(0).toInt(), UserLibrary::kVersion);
        // The query fails because the column does not exist. The version number, checked just
        // before, has to be undone along with it, or the next start would believe the step was
        // done.
        QVERIFY(!query.exec(QStringLiteral("SELECT rating FROM games"))); // the first statement is undone too
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("up"));
    // The copy is made before the first statement runs, so it exists even though the upgrade
    // failed.
    QVERIFY(QFileInfo(backup).isFile());
    UserLibrary library(file);
    QVERIFY(library.record(QStringLiteral("0000FFFF")).hidden);
}

void TestUserLibrary::survivesDamagedCacheSetAside()
{
    QTemporaryDir dir;
    // Moves the library and the cache into the temporary folder, so the test does not touch the
    // files of the user who runs it.
    const Locations locations = Locations::portable(dir.path());
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QCOMPARE(locations.libraryFile, dir.filePath(QStringLiteral("library.db")));
    QCOMPARE(Locations::installed(QStringLiteral("/usr/bin")).libraryFile,
             QDir(Locations::installed(QStringLiteral("/usr/bin")).userDataFolder).filePath("library.db"));
    {
        UserLibrary library(locations.libraryFile);
        QVERIFY(library.addPlayTime(QStringLiteral("1A2B3C4D"), 3600, QDateTime::currentDateTimeUtc()));
    }
    // The 16 bytes with which an SQLite file begins, the closing zero included, which is why the
    // length is given. The rest is junk, so the file passes for a database at first glance and
    // fails when read.
    writeFile(locations.cacheFile, QByteArray("SQLite format 3\0", 16) + QByteArray(8192, '\x5A'));
    const QByteArray before = contents(locations.libraryFile);

    // Set for the whole process and used by openDatabases(), so it comes before that call and is
    // put back once the databases are closed.
    Locations::setCurrent(locations);
    QString problem;
    QVERIFY2(openDatabases(&problem), qPrintable(problem));
    closeDatabases();
    Locations::setCurrent(Locations::portable());

    // The cache went aside; the library is untouched and reads as before.
    QVERIFY(!QDir(dir.path()).entryList({QStringLiteral("userdata.db.corrupt-*")}).isEmpty());
    // Byte for byte the same: setting the cache aside must not even open the library for a change,
    // as play time cannot be rebuilt the way a cache can.
    QCOMPARE(contents(locations.libraryFile), before);
    UserLibrary library(locations.libraryFile);
    QCOMPARE(library.record(QStringLiteral("1A2B3C4D")).playSeconds, 3600);
}

// No window system is needed; a QCoreApplication is enough for Qt's SQL drivers to load.
QTEST_GUILESS_MAIN(TestUserLibrary)
#include "tst_userlibrary.moc"
