// Where the program keeps its files, and how the databases open there.
#include "foldersnapshot.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
void touch(const QString &file, const QByteArray &bytes = QByteArray())
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
}

// A catalogue of one game whose one image has `crc`.
void makeCatalogue(const QString &file, const QString &title, const QString &crc = QStringLiteral("ABCD1234"))
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(Databases::createAdvpsp));
        QVERIFY(query.exec(Databases::createIsospsp));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO advpsp (id,title) VALUES (1,?)")));
        query.addBindValue(title);
        QVERIFY(query.exec());
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO isospsp (crc,gameid,isonumber) VALUES (?,1,1)")));
        query.addBindValue(crc);
        QVERIFY(query.exec());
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

// An installed layout inside a temporary folder: the user's folders and a prefix.
struct InstalledFixture {
    InstalledFixture()
    {
        locations.layout = Locations::Layout::Installed;
        locations.settingsFile = dir.filePath(QStringLiteral("config/quindle/quindle.ini"));
        locations.userDataFolder = dir.filePath(QStringLiteral("data/quindle"));
        locations.cacheFile = dir.filePath(QStringLiteral("data/quindle/userdata.db"));
        locations.sharedDataFolder = dir.filePath(QStringLiteral("prefix/share/quindle"));
        QDir().mkpath(locations.sharedDataFolder);
    }
    ~InstalledFixture()
    {
        closeDatabases();
        Locations::setCurrent(Locations::portable());
    }
    void makeCurrent() const
    {
        QVERIFY(locations.createFolders());
        Locations::setCurrent(locations);
    }
    QString prefix() const { return dir.filePath(QStringLiteral("prefix")); }

    QTemporaryDir dir;
    Locations locations;
};

// Sets environment variables for the length of a test.
class EnvironmentGuard
{
public:
    void set(const char *name, const QString &value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                 : std::nullopt);
        qputenv(name, value.toLocal8Bit());
    }
    ~EnvironmentGuard()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};
} // namespace

class TestLocations : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void installedFollowsXdg();
    void portableCreatesNoFolder();
    void userFilesWin_data();
    void userFilesWin();
    void describeNamesEveryFile();

    void installedCatalogueIsOnlyRead();
    void missingInstalledCatalogueIsNeverCreated();
    void reopenFollowsAnImportedCatalogue();
    void catalogueWithCacheWritesOnlyTheCache_data();
    void catalogueWithCacheWritesOnlyTheCache();
};

void TestLocations::resolve_data()
{
    QTest::addColumn<QStringList>("inWorkingFolder");
    QTest::addColumn<QStringList>("besideExecutable");
    QTest::addColumn<QString>("expected"); // "work", "exe" or "installed"

    QTest::newRow("nothing anywhere") << QStringList{} << QStringList{} << "installed";
    QTest::newRow("settings here") << QStringList{"quindle.ini"} << QStringList{} << "work";
    QTest::newRow("catalogue here") << QStringList{"data/database.db"} << QStringList{} << "work";
    // An empty data folder (or a folder named like the catalogue) is no portable install.
    QTest::newRow("data folder only") << QStringList{"data/img/x.png"} << QStringList{} << "installed";
    QTest::newRow("catalogue is a folder")
        << QStringList{"data/database.db/x"} << QStringList{} << "installed";
    QTest::newRow("cache alone") << QStringList{"userdata.db"} << QStringList{} << "installed";
    QTest::newRow("settings beside the program") << QStringList{} << QStringList{"quindle.ini"} << "exe";
    QTest::newRow("catalogue beside the program")
        << QStringList{} << QStringList{"data/database.db"} << "exe";
    QTest::newRow("both: the working folder first")
        << QStringList{"quindle.ini"} << QStringList{"data/database.db"} << "work";
}

void TestLocations::resolve()
{
    QFETCH(QStringList, inWorkingFolder);
    QFETCH(QStringList, besideExecutable);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString work = dir.filePath(QStringLiteral("work"));
    const QString exe = dir.filePath(QStringLiteral("prefix/bin"));
    QDir().mkpath(work);
    QDir().mkpath(exe);
    for (const QString &file : inWorkingFolder)
        touch(work + QLatin1Char('/') + file);
    for (const QString &file : besideExecutable)
        touch(exe + QLatin1Char('/') + file);

    const Locations found = Locations::resolve(work, exe);
    if (expected == QLatin1String("installed")) {
        QCOMPARE(found.layout, Locations::Layout::Installed);
        QCOMPARE(found.sharedDataFolder, dir.filePath(QStringLiteral("prefix/share/quindle")));
        QVERIFY(found.catalogueReadOnly());
        return;
    }
    const QString folder = expected == QLatin1String("work") ? work : exe;
    QCOMPARE(found.layout, Locations::Layout::Portable);
    QVERIFY(!found.catalogueReadOnly());
    QCOMPARE(found.settingsFile, folder + QStringLiteral("/quindle.ini"));
    QCOMPARE(found.cacheFile, folder + QStringLiteral("/userdata.db"));
    QCOMPARE(found.catalogueFile(), folder + QStringLiteral("/data/database.db"));
    QCOMPARE(found.userDataFolder, found.sharedDataFolder);
}

void TestLocations::installedFollowsXdg()
{
    QTemporaryDir dir;
    EnvironmentGuard environment;
    environment.set("HOME", dir.filePath(QStringLiteral("home")));
    environment.set("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("cfg")));
    environment.set("XDG_DATA_HOME", dir.filePath(QStringLiteral("share")));
    QDir().mkpath(dir.filePath(QStringLiteral("prefix/bin")));

    const Locations locations = Locations::installed(dir.filePath(QStringLiteral("prefix/bin")));
    QCOMPARE(locations.settingsFile, dir.filePath(QStringLiteral("cfg/quindle/quindle.ini")));
    QCOMPARE(locations.cacheFile, dir.filePath(QStringLiteral("share/quindle/userdata.db")));
    QCOMPARE(locations.userCatalogue(), dir.filePath(QStringLiteral("share/quindle/database.db")));
    QCOMPARE(locations.sharedCatalogue(), dir.filePath(QStringLiteral("prefix/share/quindle/database.db")));

    // The folders exist before anything is opened, and only the user's.
    const QStringList prefixBefore = folderSnapshot(dir.filePath(QStringLiteral("prefix")));
    QString problem;
    QVERIFY2(locations.createFolders(&problem), qPrintable(problem));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("cfg/quindle"))).isDir());
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("share/quindle"))).isDir());
    QCOMPARE(folderSnapshot(dir.filePath(QStringLiteral("prefix"))), prefixBefore);

    // A folder that cannot be made is named.
    touch(dir.filePath(QStringLiteral("blocked")));
    environment.set("XDG_DATA_HOME", dir.filePath(QStringLiteral("blocked")));
    const Locations blocked = Locations::installed(dir.filePath(QStringLiteral("prefix/bin")));
    QVERIFY(!blocked.createFolders(&problem));
    QVERIFY2(problem.contains(dir.filePath(QStringLiteral("blocked"))), qPrintable(problem));
}

void TestLocations::portableCreatesNoFolder()
{
    QTemporaryDir dir;
    const Locations locations = Locations::portable(dir.filePath(QStringLiteral("run")));
    QVERIFY(locations.createFolders());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("run"))));
    // Unset, the locations are the working folder's, as relative names.
    QCOMPARE(Locations::current().settingsFile, QStringLiteral("quindle.ini"));
    QCOMPARE(Locations::current().cacheFile, Databases::collectionFile);
    QCOMPARE(Locations::current().catalogueFile(), Databases::gameFile);
}

void TestLocations::userFilesWin_data()
{
    QTest::addColumn<QStringList>("userFiles");
    QTest::addColumn<QStringList>("sharedFiles");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("expected"); // "user/..." or "shared/..."

    QTest::newRow("catalogue: shipped only") << QStringList{} << QStringList{"database.db"} << "database.db"
                                             << "shared/database.db";
    QTest::newRow("catalogue: imported")
        << QStringList{"database.db"} << QStringList{"database.db"} << "database.db"
        << "user/database.db";
    QTest::newRow("catalogue: none") << QStringList{} << QStringList{} << "database.db"
                                     << "shared/database.db";
    QTest::newRow("cover: shipped") << QStringList{} << QStringList{"img/Game/3a.png"} << "img/Game/3a.png"
                                    << "shared/img/Game/3a.png";
    QTest::newRow("cover: the user's own")
        << QStringList{"img/Game/3a.png"} << QStringList{"img/Game/3a.png"} << "img/Game/3a.png"
        << "user/img/Game/3a.png";
    QTest::newRow("cover: another game's is no match")
        << QStringList{"img/Game/4a.png"} << QStringList{"img/Game/3a.png"} << "img/Game/3a.png"
        << "shared/img/Game/3a.png";
    QTest::newRow("screenshots: the user's folder")
        << QStringList{"screenshots/ULES00001/a.png"} << QStringList{"screenshots/ULES00001/b.png"}
        << "screenshots/ULES00001"
        << "user/screenshots/ULES00001";
}

void TestLocations::userFilesWin()
{
    QFETCH(QStringList, userFiles);
    QFETCH(QStringList, sharedFiles);
    QFETCH(QString, asked);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    Locations locations;
    locations.layout = Locations::Layout::Installed;
    locations.userDataFolder = dir.filePath(QStringLiteral("user"));
    locations.sharedDataFolder = dir.filePath(QStringLiteral("shared"));
    for (const QString &file : userFiles)
        touch(dir.filePath(QStringLiteral("user/") + file));
    for (const QString &file : sharedFiles)
        touch(dir.filePath(QStringLiteral("shared/") + file));

    const QString found =
        asked == QLatin1String("database.db") ? locations.catalogueFile() : locations.dataPath(asked);
    QCOMPARE(found, dir.filePath(expected));
}

void TestLocations::describeNamesEveryFile()
{
    InstalledFixture fixture;
    const QString text = fixture.locations.describe().join(QLatin1Char('\n'));
    for (const QString &path : {fixture.locations.settingsFile, fixture.locations.cacheFile,
                                fixture.locations.sharedCatalogue(), fixture.locations.userDataFolder})
        QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("(missing)")), qPrintable(text));
    makeCatalogue(fixture.locations.sharedCatalogue(), QStringLiteral("Shipped"));
    QVERIFY(!fixture.locations.describe().join(QLatin1Char('\n')).contains(QStringLiteral("(missing)")));
}

void TestLocations::installedCatalogueIsOnlyRead()
{
    InstalledFixture fixture;
    makeCatalogue(fixture.locations.sharedCatalogue(), QStringLiteral("Shipped"));
    const QStringList prefixBefore = folderSnapshot(fixture.prefix());
    fixture.makeCurrent();

    QString problem;
    QVERIFY2(openDatabases(&problem), qPrintable(problem));
    QCOMPARE(gameDb().databaseName(), fixture.locations.sharedCatalogue());
    QCOMPARE(queryText(gameDb(), QStringLiteral("SELECT title FROM advpsp")), QStringLiteral("Shipped"));
    QSqlQuery write(gameDb());
    QVERIFY(!write.exec(QStringLiteral("INSERT INTO advpsp (id,title) VALUES (2,'Written')")));
    QVERIFY(collectionDb().isOpen());
    QCOMPARE(collectionDb().databaseName(), fixture.locations.cacheFile);

    // The identification query reads the cache through the catalogue's connection.
    attachCollection();
    QCOMPARE(queryText(gameDb(), QStringLiteral("SELECT count(*) FROM collection.cache")),
             QStringLiteral("0"));
    closeDatabases();
    QCOMPARE(folderSnapshot(fixture.prefix()), prefixBefore);
}

void TestLocations::missingInstalledCatalogueIsNeverCreated()
{
    InstalledFixture fixture;
    fixture.makeCurrent();

    QString problem;
    QVERIFY(!openDatabases(&problem));
    QVERIFY2(problem.contains(QDir::toNativeSeparators(fixture.locations.sharedCatalogue())),
             qPrintable(problem));
    QVERIFY2(problem.contains(QDir::toNativeSeparators(fixture.locations.userCatalogue())),
             qPrintable(problem));
    QVERIFY(!gameDb().isOpen());
    // The collection is the user's and opens all the same.
    QVERIFY(collectionDb().isOpen());
    QVERIFY(QFileInfo(fixture.locations.cacheFile).isFile());
    closeDatabases();
    QVERIFY(!QFileInfo::exists(fixture.locations.sharedCatalogue()));
    QVERIFY(!QFileInfo::exists(fixture.locations.userCatalogue()));
}

void TestLocations::reopenFollowsAnImportedCatalogue()
{
    InstalledFixture fixture;
    makeCatalogue(fixture.locations.sharedCatalogue(), QStringLiteral("Shipped"));
    fixture.makeCurrent();
    QVERIFY(openDatabases());
    QCOMPARE(queryText(gameDb(), QStringLiteral("SELECT title FROM advpsp")), QStringLiteral("Shipped"));

    makeCatalogue(fixture.locations.userCatalogue(), QStringLiteral("Imported"));
    QString problem;
    QVERIFY2(reopenCatalogue(&problem), qPrintable(problem));
    QCOMPARE(gameDb().databaseName(), fixture.locations.userCatalogue());
    QCOMPARE(queryText(gameDb(), QStringLiteral("SELECT title FROM advpsp")), QStringLiteral("Imported"));
    QVERIFY(collectionDb().isOpen());
}

void TestLocations::catalogueWithCacheWritesOnlyTheCache_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("for a rename") << "plain" << false;
    QTest::newRow("for a rename, a name URIs escape") << "100% #1 ?x" << false;
    QTest::newRow("for reading") << "plain" << true;
}

void TestLocations::catalogueWithCacheWritesOnlyTheCache()
{
    QFETCH(QString, folder);
    QFETCH(bool, readOnly);
    QTemporaryDir dir;
    const QString catalogue = dir.filePath(folder + QStringLiteral("/data/database.db"));
    const QString cache = dir.filePath(folder + QStringLiteral("/userdata.db"));
    makeCatalogue(catalogue, QStringLiteral("Shipped"));
    {
        QSqlDatabase db = openCollectionConnection(QStringLiteral("maker"), cache);
        QVERIFY(db.isOpen());
        QSqlQuery query(db);
        QVERIFY(query.exec(Databases::createCache));
        QVERIFY(
            query.exec(QStringLiteral("INSERT INTO cache (path,crc32,available) VALUES ('/a.iso','AB',1)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
    const QByteArray catalogueBytes = [&catalogue] {
        QFile file(catalogue);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    {
        QSqlDatabase db = openCatalogueWithCache(QStringLiteral("both"), catalogue, cache, readOnly);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QCOMPARE(queryText(db, QStringLiteral("SELECT title FROM advpsp")), QStringLiteral("Shipped"));
        QCOMPARE(queryText(db, QStringLiteral("SELECT path FROM collection.cache")),
                 QStringLiteral("/a.iso"));
        QSqlQuery query(db);
        QCOMPARE(query.exec(QStringLiteral("UPDATE collection.cache SET path = '/b.iso'")), !readOnly);
        QVERIFY(!query.exec(QStringLiteral("INSERT INTO advpsp (id,title) VALUES (2,'Written')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("both"));
    QFile file(catalogue);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), catalogueBytes);
}

QTEST_GUILESS_MAIN(TestLocations)
#include "tst_locations.moc"
