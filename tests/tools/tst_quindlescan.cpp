// quindle-scan over a small collection and catalogue made here.
#include "core/containers/imageconverter.h"
#include "core/storage/databases.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

namespace
{
// A temporary working folder (the tools read "quindle.ini" and such from there).
class TestWorkspace
{
public:
    TestWorkspace()
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
    }
    ~TestWorkspace() { QDir::setCurrent(m_previous); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    void writeFile(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(relative));
    }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run scan(const QStringList &arguments)
{
    QProcess process;
    // The user's own settings and cache are never the test's: its folders are the workspace's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QDir::current().filePath(QStringLiteral("xdg-config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir::current().filePath(QStringLiteral("xdg-data")));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("QUINDLE_BINARY_DIR") +
                      QStringLiteral("/tools/quindle-scan/quindle-scan"),
                  arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString crcOf(const QByteArray &bytes)
{
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

// A catalogue holding one game whose one image has `crc`.
void makeCatalogue(const QString &file, const QString &crc)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(Databases::createAdvpsp));
        QVERIFY(query.exec(Databases::createIsospsp));
        QVERIFY(query.exec(QStringLiteral(
            "INSERT INTO advpsp (id,title,region) VALUES (3,'Lumen \"Drift\"\tTwo','Europe')")));
        QVERIFY(query.prepare(QStringLiteral(
            "INSERT INTO isospsp (crc,gameid,firmware,discid,isonumber) VALUES (?,3,'2.71','ULES01501',1)")));
        query.addBindValue(crc);
        QVERIFY(query.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
}
} // namespace

class QuindleScanTest : public QObject
{
    Q_OBJECT

private slots:
    void listsEveryImage();
    void sharesTheCache();
    void damagedContainer();
    void listsEveryFormat();
    void badCommandLine_data();
    void badCommandLine();
};

void QuindleScanTest::listsEveryImage()
{
    TestWorkspace ws;
    const QByteArray known(3000, 'k');
    ws.writeFile(QStringLiteral("umd/Known.ISO"), known);
    ws.writeFile(QStringLiteral("umd/home brew.iso"), "homebrew");
    ws.writeFile(QStringLiteral("umd/notes.txt"), "not an image");
    makeCatalogue(ws.path(QStringLiteral("cat.db")), crcOf(known));

    const Run run = scan({QStringLiteral("--json"), QStringLiteral("--cache"),
                          ws.path(QStringLiteral("c.db")), QStringLiteral("--catalogue"),
                          ws.path(QStringLiteral("cat.db")), ws.path(QStringLiteral("umd"))});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray rows = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(rows.size(), 2);

    const QJsonObject homebrew = rows.at(0).toObject();
    QCOMPARE(homebrew.value("path").toString(), ws.path(QStringLiteral("umd/home brew.iso")));
    QCOMPARE(homebrew.value("size").toInt(), 8);
    QCOMPARE(homebrew.value("crc32").toString(), crcOf("homebrew"));
    QCOMPARE(homebrew.value("status").toString(), QStringLiteral("unknown"));
    QCOMPARE(homebrew.value("title").toString(), QStringLiteral("home brew"));
    // Unknown values are empty strings, never null.
    for (const char *field : {"gameId", "discId", "region", "firmware", "duplicateOf"})
        QVERIFY2(homebrew.value(field).isString() && homebrew.value(field).toString().isEmpty(), field);

    const QJsonObject game = rows.at(1).toObject();
    QCOMPARE(game.value("status").toString(), QStringLiteral("verified"));
    QCOMPARE(game.value("gameId").toString(), QStringLiteral("0003.01"));
    QCOMPARE(game.value("title").toString(), QStringLiteral("Lumen \"Drift\"\tTwo"));
    QCOMPARE(game.value("discId").toString(), QStringLiteral("ULES01501"));
    QCOMPARE(game.value("region").toString(), QStringLiteral("Europe"));
    QCOMPARE(game.value("firmware").toString(), QStringLiteral("2.71"));

    // The table: a header, one line per image, tabs inside a field escaped.
    const Run table =
        scan({QStringLiteral("--cache"), ws.path(QStringLiteral("c.db")), QStringLiteral("--catalogue"),
              ws.path(QStringLiteral("cat.db")), ws.path(QStringLiteral("umd"))});
    QCOMPARE(table.exitCode, 0);
    const QList<QByteArray> lines = table.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("path\tsize\tcrc32\tstatus\tgameId\ttitle\tdiscId\tregion\tfirmware\t"
                                     "duplicateOf\tformat\tplaysWell"));
    QCOMPARE(lines.at(1).split('\t').size(), 12);
    QVERIFY(lines.at(2).contains("Lumen \"Drift\"\\tTwo"));
}

void QuindleScanTest::sharesTheCache()
{
    TestWorkspace ws;
    ws.writeFile(QStringLiteral("umd/a.iso"), "aaaa");
    const QStringList arguments{QStringLiteral("--cache"), ws.path(QStringLiteral("userdata.db")),
                                QStringLiteral("--catalogue"), ws.path(QStringLiteral("none.db")),
                                ws.path(QStringLiteral("umd"))};
    // A missing catalogue is reported, never created; the images are still listed.
    const Run first = scan(arguments);
    QCOMPARE(first.exitCode, 1);
    QVERIFY(first.err.contains("none.db"));
    QVERIFY(!QFile::exists(ws.path(QStringLiteral("none.db"))));
    QVERIFY(first.out.contains(crcOf("aaaa").toUtf8()));

    // The rows are in the cache the program reads.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
    db.setDatabaseName(ws.path(QStringLiteral("userdata.db")));
    QVERIFY(db.open());
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("SELECT path,crc32,available FROM cache")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), ws.path(QStringLiteral("umd/a.iso")));
    QCOMPARE(query.value(1).toString().toUpper(), crcOf("aaaa"));
    QCOMPARE(query.value(2).toInt(), 1);
    query.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
}

void QuindleScanTest::damagedContainer()
{
    TestWorkspace ws;
    // A CSO signature over bytes that are no CSO.
    ws.writeFile(QStringLiteral("umd/broken.cso"), QByteArray("CISO") + QByteArray(60, '\x01'));
    const Run run = scan({QStringLiteral("--json"), QStringLiteral("--cache"),
                          ws.path(QStringLiteral("c.db")), QStringLiteral("--catalogue"),
                          ws.path(QStringLiteral("none.db")), ws.path(QStringLiteral("umd"))});
    QCOMPARE(run.exitCode, 1);
    const QJsonObject row = QJsonDocument::fromJson(run.out).array().at(0).toObject();
    QCOMPARE(row.value("status").toString(), QStringLiteral("damaged"));
    QCOMPARE(row.value("crc32").toString(), QString());
    QVERIFY(run.err.contains("broken.cso"));
}

void QuindleScanTest::listsEveryFormat()
{
    TestWorkspace ws;
    QByteArray iso;
    for (int k = 0; iso.size() < 2048 * 40; ++k)
        iso += "sector of a disc " + QByteArray::number(k * 7919 % 1000) + ' ';
    iso.truncate(2048 * 40);
    ws.writeFile(QStringLiteral("umd/a.iso"), iso);
    ImageConverter::ConvertOptions options;
    std::string error;
    const auto make = [&](const char *name, ContainerFormat format, quint32 hunkBytes) {
        options.chdHunkBytes = hunkBytes;
        QVERIFY2(ImageConverter::compressFile(ws.path(QStringLiteral("umd/a.iso")).toStdString(),
                                              ws.path(QString::fromLatin1(name)).toStdString(), format,
                                              format == ContainerFormat::Cso ? 9 : 0, options, &error),
                 error.c_str());
    };
    make("umd/b.cso", ContainerFormat::Cso, 0);
    make("umd/c.ZSO", ContainerFormat::Zso, 0);
    make("umd/d.chd", ContainerFormat::Chd, 0);
    make("umd/e.chd", ContainerFormat::Chd, 8192);
    // What each file is by its signature, and for a CHD whether PPSSPP plays it well.
    const QHash<QString, QPair<QString, QString>> expected{
        {"a.iso", {"ISO", ""}},
        {"b.cso", {"CSO", ""}},
        {"c.ZSO", {"ZSO", ""}},
        {"d.chd", {"CHD", "yes"}},
        {"e.chd", {"CHD", "no: hunks of 8192 bytes, not 2048"}}};
    const Run run = scan({QStringLiteral("--json"), QStringLiteral("--cache"),
                          ws.path(QStringLiteral("c.db")), QStringLiteral("--catalogue"),
                          ws.path(QStringLiteral("none.db")), ws.path(QStringLiteral("umd"))});
    const QJsonArray rows = QJsonDocument::fromJson(run.out).array();
    QVERIFY(rows.size() >= 2);
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const QString name = QFileInfo(row.value("path").toString()).fileName();
        QVERIFY2(expected.contains(name), qPrintable(name));
        QCOMPARE(row.value("format").toString(), expected.value(name).first);
        QCOMPARE(row.value("playsWell").toString(), expected.value(name).second);
        // The same image in each: known by its content.
        QCOMPARE(row.value("crc32").toString(), crcOf(iso));
    }
}

void QuindleScanTest::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--bogus", "."};
    QTest::newRow("option without its value") << QStringList{"--cache"};
}

void QuindleScanTest::badCommandLine()
{
    QFETCH(QStringList, arguments);
    TestWorkspace ws;
    const Run run = scan(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.isEmpty());
}

QTEST_GUILESS_MAIN(QuindleScanTest)
#include "tst_quindlescan.moc"
