// quindle-scan with no file named: the program's own files, portable or in the user's folders.
#include "core/storage/databases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

namespace
{
// Eight upper-case hexadecimal digits with leading zeros, the form in which makeCatalogue stores
// the CRC.
QString crcOf(const QByteArray &bytes)
{
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

// Makes a catalogue of one game whose dump has the given CRC, at whatever depth the row asks for.
void makeCatalogue(const QString &file, const QString &crc)
{
    // SQLite creates a missing database file but not the folders above it.
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        // db and query must be gone before removeDatabase, hence the inner block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(Databases::createAdvpsp));
        QVERIFY(query.exec(Databases::createIsospsp));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO advpsp (id,title) VALUES (3,'Lumen Drift')")));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO isospsp (crc,gameid,isonumber) VALUES (?,3,1)")));
        query.addBindValue(crc);
        QVERIFY(query.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
}
} // namespace

class TestScanLocations : public QObject
{
    Q_OBJECT

private slots:
    void defaultFiles_data();
    void defaultFiles();
};

// Each row says where the settings lie and which files the tool must then use by itself. The
// layout column does not reach the tool; it selects which folders are checked for stray files
// afterwards.
void TestScanLocations::defaultFiles_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("settings");  // relative to the temporary folder
    QTest::addColumn<QString>("catalogue"); // empty: none
    QTest::addColumn<QString>("cache");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");

    QTest::newRow("portable: the working folder's files") << "portable"
                                                          << "work/quindle.ini"
                                                          << "work/data/database.db"
                                                          << "work/userdata.db" << 0 << "verified";
    QTest::newRow("installed: the user's imported catalogue")
        << "installed"
        << "config/quindle/quindle.ini"
        << "data/quindle/database.db"
        << "data/quindle/userdata.db" << 0 << "verified";
    // The build tree has no share/quindle beside the tool: reported, never created.
    QTest::newRow("installed: no catalogue anywhere")
        << "installed"
        << "config/quindle/quindle.ini" << QString() << "data/quindle/userdata.db" << 1 << "unknown";
}

// Gives the tool no folder, cache or catalogue on the command line. It has to find the image
// folder through the settings file, and the rest from where that file lies.
void TestScanLocations::defaultFiles()
{
    QFETCH(QString, layout);
    QFETCH(QString, settings);
    QFETCH(QString, catalogue);
    QFETCH(QString, cache);
    QFETCH(int, exitCode);
    QFETCH(QString, status);

    QTemporaryDir dir;
    const QByteArray image(2048, 'l');
    QDir().mkpath(dir.filePath(QStringLiteral("umd")));
    QDir().mkpath(dir.filePath(QStringLiteral("work")));
    QFile file(dir.filePath(QStringLiteral("umd/Lumen Drift.iso")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();
    QDir().mkpath(QFileInfo(dir.filePath(settings)).path());
    {
        // The block makes QSettings write the file in its destructor, before the tool starts and
        // reads it.
        QSettings ini(dir.filePath(settings), QSettings::IniFormat);
        ini.setValue(QStringLiteral("settings/umdfolders"), QStringList{dir.filePath(QStringLiteral("umd"))});
    }
    // Holds the CRC of the image, so "verified" proves that the tool opened the catalogue in this
    // very place.
    if (!catalogue.isEmpty())
        makeCatalogue(dir.filePath(catalogue), crcOf(image));

    const QString tool =
        qEnvironmentVariable("QUINDLE_BINARY_DIR") + QStringLiteral("/tools/quindle-scan/quindle-scan");
    // cleanPath folds the "..": a tool in tools/quindle-scan gives tools/share. It is used for
    // comparison with the message on stderr, and to check that the folder was not created.
    const QString shipped = QDir::cleanPath(QFileInfo(tool).path() + QStringLiteral("/../share"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(environment);
    // Sets the folder for the tool alone; the test's own working folder stays as it was. In the
    // portable row this is where quindle.ini lies.
    process.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
    process.start(tool, {QStringLiteral("--json")});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitCode(), exitCode);
    const QJsonArray rows = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("status")).toString(), status);

    // The cache did not exist before the run, so finding it here shows where the tool created it.
    QVERIFY(QFileInfo(dir.filePath(cache)).isFile());
    // A portable run must leave the user's folders untouched, and an installed one must leave
    // nothing in the working folder.
    if (layout == QLatin1String("portable")) {
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("data"))));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("config/quindle"))));
    } else {
        QCOMPARE(
            QDir(dir.filePath(QStringLiteral("work"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList());
    }
    // With no catalogue found, the message must name the path beside the tool, so the user can see
    // where one was expected.
    if (catalogue.isEmpty())
        QVERIFY2(err.contains(QFile::encodeName(shipped + QStringLiteral("/quindle/database.db"))),
                 err.constData());
    QVERIFY(!QFileInfo::exists(shipped));
}

QTEST_GUILESS_MAIN(TestScanLocations)
#include "tst_scanlocations.moc"
