// The collection cache as a file: marked as ours, brought up to date all or
// nothing, checked in full only when asked, and recovered from damage.
#include "core/storage/databases.h"
#include "core/storage/locations.h"
#include "core/storage/sqlitefile.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
void runSql(const QString &file, const QStringList &statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(file);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(file));
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            if (!query.exec(statement))
                qFatal("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
}

QString queryText(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return QStringLiteral("<failed>");
    return query.value(0).toString();
}

// A cache as version 0 of the program left it: no mark, no version, three rows.
void makeOldCache(const QString &file, const QStringList &more = {})
{
    QStringList statements{
        Databases::createCache,
        QStringLiteral("INSERT INTO cache (path,crc32,available) VALUES ('/a.iso','AB',1)"),
        QStringLiteral("INSERT INTO cache (path,crc32,available) VALUES ('/b.cso','CD',1)")};
    runSql(file, statements + more);
}

// The program's files in a folder of the test's.
struct Portable {
    Portable()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("data")));
        Locations::setCurrent(Locations::portable(dir.path()));
    }
    ~Portable()
    {
        closeDatabases();
        Locations::setCurrent(Locations::portable());
    }
    QString cache() const { return Locations::current().cacheFile; }
    QTemporaryDir dir;
};
} // namespace

class TestCacheFile : public QObject
{
    Q_OBJECT

private slots:
    void olderCacheIsMarkedAndUpgraded();
    void failedUpgradeChangesNothing();
    void deepDamageIsFoundOnlyWhenAsked();
};

void TestCacheFile::olderCacheIsMarkedAndUpgraded()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.db"));
    makeOldCache(file);
    QCOMPARE(SqliteFile::inspect(file, SqliteFile::Kind::Cache).state, SqliteFile::Check::State::Ours);

    const CacheOpening opening = openCache(QStringLiteral("cache"), file);
    QVERIFY2(opening.opened(), qPrintable(opening.problem));
    QVERIFY(opening.notices.isEmpty());
    {
        const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("cache"));
        QCOMPARE(queryText(db, QStringLiteral("PRAGMA application_id")),
                 QString::number(SqliteFile::kCacheId));
        QCOMPARE(queryText(db, QStringLiteral("PRAGMA user_version")),
                 QString::number(Databases::kCacheVersion));
        QCOMPARE(queryText(db, QStringLiteral("SELECT group_concat(path || ':' || crc32, ' ') FROM cache")),
                 QStringLiteral("/a.iso:AB /b.cso:"));
    }
    QSqlDatabase::database(QStringLiteral("cache")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("cache"));
    const SqliteFile::Check check = SqliteFile::inspect(file, SqliteFile::Kind::Cache);
    QVERIFY(check.marked);
    // Ours to the cache, another kind's to the catalogue.
    QCOMPARE(SqliteFile::inspect(file, SqliteFile::Kind::Catalogue).state, SqliteFile::Check::State::Foreign);
}

void TestCacheFile::failedUpgradeChangesNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.db"));
    // A step of the upgrade fails: here a trigger refuses the update of container rows.
    makeOldCache(file,
                 {QStringLiteral("CREATE TRIGGER frozen BEFORE UPDATE ON cache BEGIN SELECT RAISE(ABORT, "
                                 "'rows are frozen'); END")});
    QString problem;
    bool upgraded = true;
    {
        const QSqlDatabase db = openCollectionConnection(QStringLiteral("cache"), file);
        QVERIFY(db.isOpen());
        upgraded = setUpCache(db, &problem);
        // Nothing of the upgrade stays: not its columns, not its version, not the mark.
        QCOMPARE(queryText(db, QStringLiteral("PRAGMA user_version")), QStringLiteral("0"));
        QCOMPARE(queryText(db, QStringLiteral("SELECT count(*) FROM pragma_table_info('cache') WHERE name IN "
                                              "('problem','discid')")),
                 QStringLiteral("0"));
        QCOMPARE(queryText(db, QStringLiteral("PRAGMA application_id")), QStringLiteral("0"));
        QCOMPARE(
            queryText(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'discpictures'")),
            QStringLiteral("0"));
    }
    QSqlDatabase::database(QStringLiteral("cache")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("cache"));
    QVERIFY(!upgraded);
    QVERIFY2(problem.contains(QStringLiteral("rows are frozen")), qPrintable(problem));

    // Opened as the program does, the reason is said with the file.
    const CacheOpening opening = openCache(QStringLiteral("cache"), file);
    QCOMPARE(opening.outcome, CacheOpening::Outcome::Failed);
    QVERIFY2(opening.problem.contains(QDir::toNativeSeparators(file)) &&
                 opening.problem.contains(QStringLiteral("rows are frozen")),
             qPrintable(opening.problem));
    QSqlDatabase::removeDatabase(QStringLiteral("cache"));
}

void TestCacheFile::deepDamageIsFoundOnlyWhenAsked()
{
    Portable portable;
    QVERIFY(openDatabases());
    {
        QSqlDatabase db = collectionDb();
        QVERIFY(db.transaction());
        QSqlQuery insert(db);
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO cache (path,crc32,available) VALUES (?,'AB',1)")));
        for (int i = 0; i < 3000; ++i) {
            insert.addBindValue(
                QStringLiteral("/games/a long folder name to fill pages/image %1.iso").arg(i));
            QVERIFY(insert.exec());
        }
        QVERIFY(db.commit());
    }
    closeDatabases();
    // A page at the end of the file turns to garbage; the header and the schema stay readable.
    QFile file(portable.cache());
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    QVERIFY(size > 64 * 1024);
    QVERIFY(file.seek(size - 4096));
    file.write(QByteArray(4096, '\x5a'));
    file.close();

    // Start-up does not read the whole file: the cache opens as it is.
    QString problem;
    QStringList notices;
    QVERIFY2(openDatabases(&problem, &notices), qPrintable(problem));
    QVERIFY(notices.isEmpty());
    QVERIFY(QDir(portable.dir.path()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());

    // The check on demand finds it, and the recovery gives a fresh cache.
    const QString found = checkCacheIntegrity(portable.cache());
    QVERIFY(!found.isEmpty());
    QString notice;
    QVERIFY2(recoverDamagedCache(&notice), qPrintable(notice));
    const QStringList aside = QDir(portable.dir.path())
                                  .entryList({QStringLiteral("userdata.db.corrupt-*")})
                                  .filter(QRegularExpression(QStringLiteral("corrupt-[0-9-]+$")));
    QCOMPARE(aside.size(), 1);
    QVERIFY2(notice.contains(aside.first()), qPrintable(notice));
    QVERIFY(collectionDb().isOpen());
    QCOMPARE(queryText(collectionDb(), QStringLiteral("SELECT count(*) FROM cache")), QStringLiteral("0"));
    QVERIFY(checkCacheIntegrity(portable.cache()).isEmpty());
}

QTEST_GUILESS_MAIN(TestCacheFile)
#include "tst_cachefile.moc"
