// Our database files shared with other processes. The locks SQLite holds while a
// connection is open belong to the process, not to a descriptor: a second
// descriptor opened and closed on the file drops them all, and another process
// then takes the database for unused and deletes its live WAL file. And a new
// file is made whole before it takes its name, as others may make it at once.
#include "core/library/userlibrary.h"
#include "core/storage/databases.h"
#include "core/storage/pendingfile.h"
#include "core/storage/sqlitefile.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
quint64 inodeOf(const QString &path)
{
    struct stat info {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// Whether /proc/locks lists a POSIX lock of this process on the file.
bool holdsLock(const QString &path)
{
    const quint64 inode = inodeOf(path);
    QFile locks(QStringLiteral("/proc/locks"));
    if (inode == 0 || !locks.open(QIODevice::ReadOnly))
        return false;
    // "1: POSIX  ADVISORY  READ 1234 fe:00:10953217 128 128"
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(1) == "POSIX" && fields.at(4) == pid &&
            fields.at(5).split(':').value(2).toULongLong() == inode)
            return true;
    }
    return false;
}

// What another process's sqlite3 prints for `sql` on the file.
QByteArray otherProcess(const QString &file, const QString &sql)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {file, sql});
    if (!sqlite.waitForFinished(60000) || sqlite.exitCode() != 0)
        return "<failed: " + sqlite.readAllStandardError() + '>';
    return sqlite.readAllStandardOutput().trimmed();
}

QByteArray tableOf(const QString &file)
{
    QByteArray name;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT name FROM sqlite_master")) && query.next())
            name = query.value(0).toString().toUtf8();
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return name;
}

bool exec(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    return query.exec(sql);
}

// The ways the program looks at one of its database files while a connection of
// its own may have it open.
enum class Look {
    Inspect,           // SqliteFile::inspect, as every opening does first
    FurtherConnection, // a worker thread's connection to the cache
    SecondLibrary,     // another thread's UserLibrary
};

void look(Look how, const QString &file)
{
    switch (how) {
    case Look::Inspect:
        SqliteFile::inspect(file, SqliteFile::Kind::Cache);
        break;
    case Look::FurtherConnection: {
        {
            QSqlDatabase db = openCollectionConnection(QStringLiteral("further"), file);
            QVERIFY(db.isOpen());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("further"));
        break;
    }
    case Look::SecondLibrary: {
        const UserLibrary library(file);
        QVERIFY2(library.isOpen(), qPrintable(library.problem()));
        break;
    }
    }
}
} // namespace

class TestDatabaseLocks : public QObject
{
    Q_OBJECT

private slots:
    void lookingKeepsTheLocks_data();
    void lookingKeepsTheLocks();
    void anotherProcessLeavesTheWal();
    void aSecondImportKeepsTheFirstOnesLocks();
    void madeWholeOrNotAtAll_data();
    void madeWholeOrNotAtAll();
};

void TestDatabaseLocks::lookingKeepsTheLocks_data()
{
    QTest::addColumn<Look>("how");
    QTest::newRow("inspect") << Look::Inspect;
    QTest::newRow("a further connection") << Look::FurtherConnection;
    QTest::newRow("a second library") << Look::SecondLibrary;
}

// A connection inside a read transaction holds its lock; looking at the file
// meanwhile must leave it held.
void TestDatabaseLocks::lookingKeepsTheLocks()
{
    QFETCH(Look, how);
    QTemporaryDir dir;
    const QString file = dir.filePath(how == Look::SecondLibrary ? QStringLiteral("library.db")
                                                                 : QStringLiteral("userdata.db"));
    if (how == Look::SecondLibrary) {
        const UserLibrary made(file);
        QVERIFY2(made.isOpen(), qPrintable(made.problem()));
    } else {
        const CacheOpening opening = openCache(QStringLiteral("maker"), file);
        QVERIFY2(opening.opened(), qPrintable(opening.problem));
        QSqlDatabase::database(QStringLiteral("maker"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("maker"));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QVERIFY(db.transaction());
        QSqlQuery read(db);
        QVERIFY(read.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && read.next());
        QVERIFY(holdsLock(file));

        look(how, file);
        QVERIFY2(holdsLock(file), "the process's lock on the file is gone");

        read.finish();
        db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
}

// The fault as it was seen: the program inspects its open WAL cache, a scan (here
// sqlite3) opens and closes it, and the WAL under the program is deleted; what the
// program writes afterwards never reaches the file another process reads.
void TestDatabaseLocks::anotherProcessLeavesTheWal()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("sqlite3 is not installed (Debian's sqlite3 package)");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("userdata.db"));
    {
        const CacheOpening opening = openCache(QStringLiteral("program"), file);
        QVERIFY2(opening.opened(), qPrintable(opening.problem));
        const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("program"), false);
        QVERIFY(exec(db, QStringLiteral("INSERT INTO cache (path, crc32) VALUES ('/a.iso', '11111111')")));
        const quint64 wal = inodeOf(file + QStringLiteral("-wal"));
        QVERIFY(wal != 0);

        SqliteFile::inspect(file, SqliteFile::Kind::Cache);
        QCOMPARE(otherProcess(file, QStringLiteral("SELECT count(*) FROM cache")), QByteArray("1"));
        QCOMPARE(inodeOf(file + QStringLiteral("-wal")), wal);

        QVERIFY(exec(db, QStringLiteral("INSERT INTO cache (path, crc32) VALUES ('/b.iso', '22222222')")));
        QCOMPARE(otherProcess(file, QStringLiteral("SELECT count(*) FROM cache")), QByteArray("2"));
    }
    QSqlDatabase::database(QStringLiteral("program"), false).close();
    QSqlDatabase::removeDatabase(QStringLiteral("program"));
}

// Imports look for what killed imports left beside their target; one of this
// process still at work is not looked at.
void TestDatabaseLocks::aSecondImportKeepsTheFirstOnesLocks()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("database.db"));
    PendingFile first(target, QStringLiteral(".import-"));
    QString error;
    QVERIFY2(first.create(&error), qPrintable(error));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("builder"));
        db.setDatabaseName(first.fileName());
        QVERIFY(db.open());
        QVERIFY(exec(db, QStringLiteral("CREATE TABLE t (a)")));
        QVERIFY(db.transaction());
        QVERIFY(exec(db, QStringLiteral("INSERT INTO t VALUES (1)")));
        QVERIFY(holdsLock(first.fileName()));

        PendingFile second(target, QStringLiteral(".import-"));
        QVERIFY2(second.create(&error), qPrintable(error));
        QVERIFY2(holdsLock(first.fileName()), "the first import's lock is gone");
        QVERIFY(QFileInfo::exists(first.fileName()));

        QVERIFY(db.commit());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("builder"));
}

void TestDatabaseLocks::madeWholeOrNotAtAll_data()
{
    QTest::addColumn<QString>("meanwhile"); // what appears at the name while it is made
    QTest::addColumn<bool>("setUpWorks");
    QTest::addColumn<SqliteFile::Creation>("outcome");
    QTest::addColumn<QByteArray>("finally"); // the file's first bytes at the end
    QTest::addColumn<QByteArray>("table");   // and its table
    QTest::newRow("made") << "" << true << SqliteFile::Creation::Made << QByteArray("SQLite format 3")
                          << QByteArray("mine");
    QTest::newRow("another maker was first") << "another maker" << true << SqliteFile::Creation::AlreadyThere
                                             << QByteArray("SQLite format 3") << QByteArray("other");
    QTest::newRow("a file of the user's appeared")
        << "the user's" << true << SqliteFile::Creation::AlreadyThere << QByteArray("the user's")
        << QByteArray();
    QTest::newRow("set-up failed") << "" << false << SqliteFile::Creation::Failed << QByteArray()
                                   << QByteArray();
}

void TestDatabaseLocks::madeWholeOrNotAtAll()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, setUpWorks);
    QFETCH(SqliteFile::Creation, outcome);
    QFETCH(QByteArray, finally);
    QFETCH(QByteArray, table);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("userdata.db"));
    const auto setUpOther = [](const QSqlDatabase &db, QString *) {
        return exec(db, QStringLiteral("CREATE TABLE other (a)"));
    };
    const auto setUp = [&](const QSqlDatabase &db, QString *problem) {
        // Nothing is at the name while it is made.
        if (QFileInfo::exists(file))
            return false;
        if (meanwhile == QLatin1String("another maker") &&
            SqliteFile::create(file, setUpOther) != SqliteFile::Creation::Made)
            return false;
        if (meanwhile == QLatin1String("the user's")) {
            QFile user(file);
            if (!user.open(QIODevice::WriteOnly) || user.write("the user's") != 10)
                return false;
        }
        *problem = QStringLiteral("no tables today");
        return setUpWorks && exec(db, QStringLiteral("CREATE TABLE mine (a)"));
    };
    QString problem;
    QCOMPARE(SqliteFile::create(file, setUp, &problem), outcome);
    QFile made(file);
    QCOMPARE(made.open(QIODevice::ReadOnly) ? made.read(finally.size()) : QByteArray(), finally);
    if (!setUpWorks)
        QCOMPARE(problem, QStringLiteral("no tables today"));
    if (!table.isEmpty())
        QCOMPARE(tableOf(file), table);
    // Nothing of the losing or failed maker is left.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("userdata.db"));
    QCOMPARE(left, QStringList());
}

QTEST_GUILESS_MAIN(TestDatabaseLocks)
#include "tst_databaselocks.moc"
