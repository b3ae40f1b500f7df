// quindle-scan over a small collection and catalogue made here.
#include "core/catalogue/datfile.h"
#include "core/collector/havemissing.h"
#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/storage/databases.h"

#include <QHash>
#include <QCryptographicHash>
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
    // Remembers the caller's working folder and then moves the whole process into a fresh
    // temporary one. Create a TestWorkspace before calling runTool, because runTool takes the
    // settings and data folders from the current folder, and the tool it starts inherits that
    // folder too.
    TestWorkspace()
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
    }
    // The destructor's body runs before the members are destroyed, so the process has left the
    // temporary folder by the time m_dir deletes it.
    ~TestWorkspace() { QDir::setCurrent(m_previous); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // Creates the parent folders as needed, so a test can name "umd/a.iso" without making "umd"
    // first. A failed write ends the whole run through qFatal, since a QVERIFY here would only
    // return from this helper and let the test go on without its input.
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

// What one run of a tool left behind. The exit code stays at -1, with both streams empty, when the
// tool could not be started, crashed or ran out of time, so a comparison with 0, 1 or 2 fails in
// those cases.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a tool from the build tree to its end and collects its exit code and both streams. The tool
// is a separate process, so tests can judge it only by these and by the files it leaves.
Run runTool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    // The user's own settings and cache are never the test's: its folders are the workspace's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QDir::current().filePath(QStringLiteral("xdg-config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir::current().filePath(QStringLiteral("xdg-data")));
    process.setProcessEnvironment(environment);
    // Both %1 marks take the tool's name: "quindle-scan" gives "/tools/quindle-scan/quindle-scan"
    // below the folder in QUINDLE_BINARY_DIR. That variable must be set, or the start fails and
    // the exit code stays -1.
    process.start(qEnvironmentVariable("QUINDLE_BINARY_DIR") + QStringLiteral("/tools/%1/%1").arg(tool),
                  arguments);
    Run run;
    // The limit is 60 seconds. waitForFinished also returns false when the program did not start
    // at all, so one test covers both that and a hang.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run scan(const QStringList &arguments)
{
    return runTool(QStringLiteral("quindle-scan"), arguments);
}

// Gives the CRC-32 as eight upper-case hexadecimal digits with leading zeros, so that it can be
// compared as text: 0x1a2b3c becomes "001A2B3C". The tests use it both to fill catalogues and to
// check what the tool prints.
QString crcOf(const QByteArray &bytes)
{
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

// A catalogue holding one game whose one image has `crc`.
void makeCatalogue(const QString &file, const QString &crc)
{
    {
        // The inner block ends the life of db and query before removeDatabase, which warns and
        // leaves queries invalid if the connection is still in use. The name "maker" has to be
        // free again because both catalogue helpers use it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(Databases::createAdvpsp));
        QVERIFY(query.exec(Databases::createIsospsp));
        // The title carries double quotes and a real tab on purpose: a tab copied unchanged into
        // the table would split the title over two columns. Id 3 here and isonumber 1 below are
        // what listsEveryImage expects back as "0003.01".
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
// One catalogue row for makeCatalogueOf. The name is the full one with its tags, such as "Lumen
// Drift (Europe) (En,Fr)", and is what the reports are expected to print; crc has the form crcOf
// gives.
struct CatalogueDump {
    QString name;
    QString crc;
    QString region;
    QString serial;
};

// One game per dump, its title the name without tags, its region the name's.
void makeCatalogueOf(const QString &file, const QList<CatalogueDump> &dumps)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(Databases::createAdvpsp));
        QVERIFY(query.exec(Databases::createIsospsp));
        int id = 0;
        for (const CatalogueDump &dump : dumps) {
            // Ids start at 1, and the same number serves as the game's id, the dump's id and the
            // dump's gameid, which ties each dump to a game of its own.
            ++id;
            QVERIFY(query.prepare(QStringLiteral("INSERT INTO advpsp (id,title,region) VALUES (?,?,?)")));
            query.addBindValue(id);
            // Cuts at the first " (": "Lumen Drift (Europe) (En,Fr)" is stored as "Lumen Drift".
            // For a name without tags indexOf gives -1, and left(-1) returns the whole name.
            query.addBindValue(dump.name.left(dump.name.indexOf(QStringLiteral(" ("))));
            query.addBindValue(dump.region);
            QVERIFY(query.exec());
            QVERIFY(query.prepare(
                QStringLiteral("INSERT INTO isospsp (id,crc,gameid,discid,filesize,grouprelease,"
                               "isonumber) VALUES (?,?,?,?,?,?,1)")));
            // The values must keep the order of the column list above, as they are bound by
            // position. The sizes are 1001, 1002 and so on, unlike the 5000 bytes of the image the
            // tests hold, so that image has to be recognised without its size agreeing. The full
            // name goes into grouprelease.
            for (const QVariant &value : {QVariant(id), QVariant(dump.crc), QVariant(id),
                                          QVariant(dump.serial), QVariant(1000 + id), QVariant(dump.name)})
                query.addBindValue(value);
            QVERIFY(query.exec());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
}

// Reads a whole file as bytes, so a test can show that a tool left it untouched. A file that
// cannot be opened gives an empty array.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Each slot is one test, and a slot with a partner ending in _data runs once for each row the
// partner adds. Through the tests the exit codes mean the same: 0 for a scan without trouble, 1
// when images were listed but something was missing or damaged, and 2 when the command was
// refused.
class QuindleScanTest : public QObject
{
    Q_OBJECT

private slots:
    void listsEveryImage();
    void tableEscapesControls_data();
    void tableEscapesControls();
    void sharesTheCache();
    void damagedContainer();
    void reports_data();
    void reports();
    void fixdatMakesANewCatalogue();
    void listsEveryFormat();
    void playsWellNamesItsReason_data();
    void playsWellNamesItsReason();
    void badCommandLine_data();
    void badCommandLine();
    void helpNamesEveryImageSuffix();
};

// Scans one image the catalogue knows and one it does not, first as JSON and then as a table. The
// second scan uses the same cache file, so it meets images that are already recorded there.
void QuindleScanTest::listsEveryImage()
{
    TestWorkspace ws;
    const QByteArray known(3000, 'k');
    // The upper-case suffix is deliberate: the image must be found whatever the case of its
    // suffix.
    ws.writeFile(QStringLiteral("umd/Known.ISO"), known);
    ws.writeFile(QStringLiteral("umd/home brew.iso"), "homebrew");
    ws.writeFile(QStringLiteral("umd/notes.txt"), "not an image");
    makeCatalogue(ws.path(QStringLiteral("cat.db")), crcOf(known));

    const Run run = scan({QStringLiteral("--json"), QStringLiteral("--cache"),
                          ws.path(QStringLiteral("c.db")), QStringLiteral("--catalogue"),
                          ws.path(QStringLiteral("cat.db")), ws.path(QStringLiteral("umd"))});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray rows = QJsonDocument::fromJson(run.out).array();
    // Three files were written, but notes.txt has no image suffix and must be left out.
    QCOMPARE(rows.size(), 2);

    // The checks rely on the order of the rows. "home brew" comes before "Known" when case is
    // ignored; in byte order K (0x4B) would come before h (0x68).
    const QJsonObject homebrew = rows.at(0).toObject();
    QCOMPARE(homebrew.value("path").toString(), ws.path(QStringLiteral("umd/home brew.iso")));
    QCOMPARE(homebrew.value("size").toInt(), 8);
    QCOMPARE(homebrew.value("crc32").toString(), crcOf("homebrew"));
    QCOMPARE(homebrew.value("status").toString(), QStringLiteral("unknown"));
    // With no catalogue entry to name it, an image takes its title from the file name without the
    // suffix.
    QCOMPARE(homebrew.value("title").toString(), QStringLiteral("home brew"));
    // Unknown values are empty strings, never null.
    for (const char *field : {"gameId", "discId", "region", "firmware", "duplicateOf"})
        QVERIFY2(homebrew.value(field).isString() && homebrew.value(field).toString().isEmpty(), field);

    const QJsonObject game = rows.at(1).toObject();
    QCOMPARE(game.value("status").toString(), QStringLiteral("verified"));
    QCOMPARE(game.value("gameId").toString(), QStringLiteral("0003.01"));
    // A catalogue's tab is no part of a title: plain text.
    QCOMPARE(game.value("title").toString(), QStringLiteral("Lumen \"Drift\" Two"));
    QCOMPARE(game.value("discId").toString(), QStringLiteral("ULES01501"));
    QCOMPARE(game.value("region").toString(), QStringLiteral("Europe"));
    QCOMPARE(game.value("firmware").toString(), QStringLiteral("2.71"));
    // toHex gives lower-case digits, so this also fixes the case of the SHA-1, while the CRC is
    // expected in upper case.
    QCOMPARE(game.value("sha1").toString(),
             QString::fromLatin1(QCryptographicHash::hash(known, QCryptographicHash::Sha1).toHex()));

    // The table: a header, one line per image.
    const Run table =
        scan({QStringLiteral("--cache"), ws.path(QStringLiteral("c.db")), QStringLiteral("--catalogue"),
              ws.path(QStringLiteral("cat.db")), ws.path(QStringLiteral("umd"))});
    QCOMPARE(table.exitCode, 0);
    // trimmed() drops the last line break; without it, split would add an empty fourth element to
    // the header and the two images.
    const QList<QByteArray> lines = table.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("path\tsize\tcrc32\tstatus\tgameId\ttitle\tdiscId\tregion\tfirmware\t"
                                     "duplicateOf\tformat\tplaysWell\tsha1"));
    // This is the unknown image, most of whose catalogue fields are empty. They must still have
    // their tabs, or the later columns would move under the wrong headings.
    QCOMPARE(lines.at(1).split('\t').size(), 13);
    // The tabs on both sides show that this is the whole field, so the tab inside the catalogue's
    // title was turned into a space.
    QVERIFY(lines.at(2).contains("\tLumen \"Drift\" Two\t"));
}

// The two expected texts differ because the path must stay exact while the title is for reading.
// In the path a control character becomes a visible escape; in the title it is dropped, or becomes
// a space where it stood for a line break.
void QuindleScanTest::tableEscapesControls_data()
{
    QTest::addColumn<QByteArray>("name"); // the image's file name, as bytes
    QTest::addColumn<QString>("shown");   // its path in the table, after the folder
    QTest::addColumn<QString>("title");   // the title made from it, plain text
    QTest::newRow("escape sequence") << QByteArray("esc\x1b[2J.iso") << "esc\\x1b[2J.iso"
                                     << "esc[2J";
    // The literal is split after \x07 because a hexadecimal escape takes in as many digits as
    // follow, and the "de" of "del" would be read as part of it.
    QTest::newRow("bell and delete") << QByteArray("bell\x07"
                                                   "del\x7f.iso")
                                     << "bell\\x07del\\x7f.iso"
                                     << "belldel";
    QTest::newRow("carriage return") << QByteArray("cr\r.iso") << "cr\\r.iso"
                                     << "cr ";
    // The file name really contains a backslash followed by x1b. Doubling the backslash keeps it
    // apart from an escaped control character, which is shown with a single one. The title column
    // doubles it too.
    QTest::newRow("backslash") << QByteArray("back\\x1b.iso") << "back\\\\x1b.iso"
                               << "back\\\\x1b";
    QTest::newRow("c1 control") << QByteArray("nel\xc2\x85.iso") << "nel\\u0085.iso"
                                << "nel";
    // U+202E makes a terminal show the text after it from right to left, which can disguise a
    // file's real ending.
    QTest::newRow("right-to-left override")
        << QByteArray("rlo\xe2\x80\xaeosi.exe.iso") << "rlo\\u202eosi.exe.iso"
        << "rloosi.exe";
    QTest::newRow("line separator") << QByteArray("ls\xe2\x80\xa8.iso") << "ls\\u2028.iso"
                                    << "ls ";
    // Accented and Japanese letters must come through unchanged, so escaping cannot simply cover
    // every byte above 0x7f.
    QTest::newRow("letters stay") << QByteArray("Pok\xc3\xa9mon \xe3\x83\x9d.iso")
                                  << QString::fromUtf8("Pok\xc3\xa9mon \xe3\x83\x9d.iso")
                                  << QString::fromUtf8("Pok\xc3\xa9mon \xe3\x83\x9d");
}

// A file name reaches the terminal as text: no control or format character of
// it is printed raw. The path is escaped (exact); the title made from it is plain.
void QuindleScanTest::tableEscapesControls()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(QString, title);
    TestWorkspace ws;
    QVERIFY(QDir().mkpath(ws.path("umd")));
    // The name is joined as raw bytes and then decoded by Qt's own rule for file names, so that
    // opening the file encodes it back to the bytes given in the row.
    QFile image(QFile::decodeName(QFile::encodeName(ws.path("umd/")) + name));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write("an image of no game");
    image.close();

    // The catalogue has to exist for the exit code to be 0, since a missing one gives 1, as
    // sharesTheCache shows.
    makeCatalogue(ws.path(QStringLiteral("cat.db")), QStringLiteral("00000000"));
    const Run table =
        scan({QStringLiteral("--cache"), ws.path(QStringLiteral("c.db")), QStringLiteral("--catalogue"),
              ws.path(QStringLiteral("cat.db")), ws.path("umd")});
    QVERIFY2(table.exitCode == 0, table.err.constData());
    // Not trimmed, unlike in listsEveryImage: the third element is the empty text after the last
    // line break. A raw line break let through from a name would add a fourth.
    const QList<QByteArray> lines = table.out.split('\n');
    QCOMPARE(lines.size(), 3); // the header, the image, nothing after the last line break
    // A raw tab let through from a name would likewise give more than 13 fields.
    const QList<QByteArray> fields = lines.at(1).split('\t');
    QCOMPARE(fields.size(), 13); // format, plays-well and sha1 last
    QCOMPARE(QString::fromUtf8(fields.at(0)), ws.path("umd/") + shown);
    QCOMPARE(QString::fromUtf8(fields.at(5)), title); // the title of an unknown image
    // The cast matters where char is signed: the bytes of "é" would be negative and fail the
    // comparison with 0x20. Delete (0x7f) and the bytes of U+0085 pass this loop, and are covered
    // by the exact comparisons above.
    for (const char byte : lines.at(1))
        QVERIFY2(byte == '\t' || quint8(byte) >= 0x20, lines.at(1).toHex().constData());
}

// Scans without a catalogue, then opens the cache file directly with SQL to see that the image was
// recorded there all the same.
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
    // The comparison ignores the case in which the cache stores the digits.
    QCOMPARE(query.value(1).toString().toUpper(), crcOf("aaaa"));
    QCOMPARE(query.value(2).toInt(), 1);
    // The query and the handle live to the end of the function here, so they are released by hand:
    // the result is finished, the database closed and the handle replaced by an empty one. Only
    // then can the connection be removed without Qt warning that it is in use.
    query.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
}

// An image that cannot be read must still get its row. The damage shows in the status and in the
// message on stderr; the missing catalogue alone would already give exit code 1.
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
    // With no readable content there is no CRC to give, so the field is empty instead of holding
    // the CRC of the container's own bytes.
    QCOMPARE(row.value("crc32").toString(), QString());
    QVERIFY(run.err.contains("broken.cso"));
}

// The names are in the order the report must list them. The "have" name contains a comma, which a
// CSV field can hold only in quotes.
void QuindleScanTest::reports_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("names");
    const QStringList missing{"Harbour Cat (Japan)", "Lumen Drift (USA)"};
    const QStringList have{"Lumen Drift (Europe) (En,Fr)"};
    QTest::newRow("missing, CSV") << "missing"
                                  << "csv" << missing;
    QTest::newRow("missing, DAT") << "missing"
                                  << "dat" << missing;
    QTest::newRow("have, CSV") << "have"
                               << "csv" << have;
    QTest::newRow("have, DAT") << "have"
                               << "dat" << have;
}

// The catalogue's dumps the scanned folders hold or lack, instead of the images.
void QuindleScanTest::reports()
{
    QFETCH(QString, report);
    QFETCH(QString, format);
    QFETCH(QStringList, names);
    TestWorkspace ws;
    // The CRC of these bytes is given to the European dump below, which makes it the one dump
    // held. The other two have CRCs that no file here has, so they are missing.
    const QByteArray held(5000, 'e');
    ws.writeFile(QStringLiteral("umd/europe.iso"), held);
    // An image unknown to the catalogue must appear in neither report, as both list dumps and not
    // files.
    ws.writeFile(QStringLiteral("umd/home brew.iso"), "homebrew");
    makeCatalogueOf(ws.path(QStringLiteral("cat.db")),
                    {{"Harbour Cat (Japan)", "AAAA0001", "Japan", "ULJM-00001"},
                     {"Lumen Drift (Europe) (En,Fr)", crcOf(held), "Europe", "ULES-00002"},
                     {"Lumen Drift (USA)", "AAAA0003", "USA", "ULUS-00003"}});
    const Run run =
        scan({QStringLiteral("--report"), report, QStringLiteral("--format"), format,
              QStringLiteral("--cache"), ws.path(QStringLiteral("c.db")), QStringLiteral("--catalogue"),
              ws.path(QStringLiteral("cat.db")), ws.path(QStringLiteral("umd"))});
    QCOMPARE(run.exitCode, 0);
    QStringList listed;
    if (format == QLatin1String("csv")) {
        const QList<QByteArray> lines = run.out.split('\n');
        // Only the start of the header is compared, so further columns may follow these.
        QVERIFY(lines.first().startsWith("name,region,languages,serial,size,crc32,md5,sha1,status,files"));
        for (const QByteArray &line : lines.mid(1)) {
            // Takes the first field. In a quoted line the name runs from index 1 to the closing
            // quote: for "Lumen Drift (Europe) (En,Fr)" that quote is at index 29, so 28
            // characters are taken. This is enough because no name here contains a quote. The
            // empty text after the last line break is skipped.
            if (!line.trimmed().isEmpty())
                listed << QString::fromUtf8(line.startsWith('"') ? line.mid(1, line.indexOf("\",") - 1)
                                                                 : line.left(line.indexOf(',')));
        }
    } else {
        Dat::File dat;
        QString error;
        // The DAT is read with the program's own reader, so the report must be one the program can
        // take back in.
        QVERIFY2(Dat::read(run.out, QStringLiteral("report"), &dat, &error), qPrintable(error));
        for (const Dat::Entry &entry : dat.entries)
            listed << entry.value(QStringLiteral("name"));
    }
    QCOMPARE(listed, names);
}

// A fixdat read back makes a catalogue of the missing dumps in a new file; over
// the catalogue in use it is refused, so the images held do not turn unknown.
void QuindleScanTest::fixdatMakesANewCatalogue()
{
    TestWorkspace ws;
    const QByteArray held(5000, 'e');
    ws.writeFile(QStringLiteral("umd/europe.iso"), held);
    const QString current = ws.path(QStringLiteral("cat.db"));
    makeCatalogueOf(current, {{"Harbour Cat (Japan)", "AAAA0001", "Japan", "ULJM-00001"},
                              {"Lumen Drift (Europe) (En,Fr)", crcOf(held), "Europe", "ULES-00002"},
                              {"Lumen Drift (USA)", "AAAA0003", "USA", "ULUS-00003"}});
    const Run report =
        scan({QStringLiteral("--report"), QStringLiteral("missing"), QStringLiteral("--format"),
              QStringLiteral("dat"), QStringLiteral("--cache"), ws.path(QStringLiteral("c.db")),
              QStringLiteral("--catalogue"), current, ws.path(QStringLiteral("umd"))});
    QCOMPARE(report.exitCode, 0);
    ws.writeFile(QStringLiteral("missing.dat"), report.out);

    // The bytes are taken before the attempt, because the exit code alone would not show whether
    // the file had been changed before the refusal.
    const QByteArray before = contents(current);
    const Run over = runTool(QStringLiteral("quindle-catalogue"),
                             {QStringLiteral("--output"), current, ws.path(QStringLiteral("missing.dat"))});
    QCOMPARE(over.exitCode, 2);
    QVERIFY2(over.err.contains("fixdat") && over.err.contains("cat.db"), over.err.constData());
    QCOMPARE(contents(current), before);

    // This file does not exist yet, so the same DAT that was just refused is accepted here.
    const QString fresh = ws.path(QStringLiteral("missing.db"));
    const Run made = runTool(QStringLiteral("quindle-catalogue"),
                             {QStringLiteral("--output"), fresh, ws.path(QStringLiteral("missing.dat"))});
    QCOMPARE(made.exitCode, 0);
    QList<HaveMissing::Dump> dumps;
    QString error;
    QVERIFY2(HaveMissing::readDumps(fresh, &dumps, &error), qPrintable(error));
    QStringList names;
    QStringList crcs;
    for (const HaveMissing::Dump &dump : dumps) {
        names << dump.name;
        crcs << dump.crc32;
    }
    QCOMPARE(names, QStringList({"Harbour Cat (Japan)", "Lumen Drift (USA)"}));
    // The CRCs have to survive the way through the DAT, since images are matched to dumps by them.
    QCOMPARE(crcs, QStringList({"AAAA0001", "AAAA0003"}));
    // The serial went in as "ULJM-00001" and is read back without its hyphen.
    QCOMPARE(dumps.first().serial, QStringLiteral("ULJM00001"));
}

// Makes one image in several containers and checks that the scan tells them apart while finding
// the same content in each.
void QuindleScanTest::listsEveryFormat()
{
    TestWorkspace ws;
    QByteArray iso;
    // Builds 40 sectors of 2048 bytes, 81920 in all, from text that repeats closely enough to
    // compress. The last piece may run past the end, hence the truncate.
    for (int k = 0; iso.size() < 2048 * 40; ++k)
        iso += "sector of a disc " + QByteArray::number(k * 7919 % 1000) + ' ';
    iso.truncate(2048 * 40);
    ws.writeFile(QStringLiteral("umd/a.iso"), iso);
    ImageConverter::ConvertOptions options;
    std::string error;
    // Converts a.iso to the given name and format. The options object is shared between calls, so
    // the hunk size is set anew each time; otherwise one call's value would carry over to the
    // next.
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
    // A hunk of 8192 bytes holds four sectors of 2048, which is what the expected "no" for e.chd
    // refers to. With 0, as for d.chd, the converter picks a size that is expected to play well.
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
        // Checked first because value() on an unknown name would quietly return a pair of empty
        // texts, and the failure would not say which file was at fault.
        QVERIFY2(expected.contains(name), qPrintable(name));
        QCOMPARE(row.value("format").toString(), expected.value(name).first);
        QCOMPARE(row.value("playsWell").toString(), expected.value(name).second);
        // The same image in each: known by its content.
        QCOMPARE(row.value("crc32").toString(), crcOf(iso));
    }
}

// The first column picks the branch that damages the file in the test; "header" is the one that
// falls to the last else. The hunk's text stops before its number, as only the beginning is
// compared.
void QuindleScanTest::playsWellNamesItsReason_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("playsWell"); // what the field begins with
    QTest::newRow("a hunk") << "hunk" << "no: damaged hunk ";
    QTest::newRow("the data's SHA-1") << "data sha1"
                                      << "no: damaged: the data does not match the SHA-1 in the CHD's header";
    QTest::newRow("metadata past the end") << "metadata"
                                           << "no: corrupt CHD metadata (past the end of the file)";
    QTest::newRow("header") << "header"
                            << "no: corrupt CHD header";
}

// A CHD that cannot be played is never said to play well, and a "no" always
// says why; the log names the damage once.
void QuindleScanTest::playsWellNamesItsReason()
{
    QFETCH(QString, damage);
    QFETCH(QString, playsWell);
    TestWorkspace ws;
    QByteArray iso;
    // A fixed seed gives the same noise in every run. The top byte is used because the low bits of
    // such a generator repeat after a short period. Noise does not compress, which the fixed
    // offset of the hunk damage below depends on.
    quint32 state = 5;
    while (iso.size() < 2048 * 40) {
        state = state * 1664525u + 1013904223u;
        iso += char(state >> 24);
    }
    // The plain image is kept outside "umd", so the scan sees just the CHD and returns one row.
    ws.writeFile(QStringLiteral("a.iso"), iso);
    QVERIFY(QDir().mkpath(ws.path(QStringLiteral("umd"))));
    std::string error;
    QVERIFY2(ImageConverter::compressFile(ws.path(QStringLiteral("a.iso")).toStdString(),
                                          ws.path(QStringLiteral("umd/a.chd")).toStdString(), ContainerFormat::Chd,
                                          0, ImageConverter::ConvertOptions(), &error),
             error.c_str());
    QFile file(ws.path(QStringLiteral("umd/a.chd")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray chd = file.readAll();
    // Writes a number with its highest byte first, as CHD headers store them, filling from the
    // last byte backwards: putBe(8, 120, 4) puts 00 00 00 78 at offsets 8 to 11.
    const auto putBe = [&chd](int at, quint64 value, int width) {
        for (int k = width - 1; k >= 0; --k, value >>= 8)
            chd[at + k] = char(value & 0xff);
    };
    // The places are fields of a version 5 CHD header, 124 bytes long: its length at 8, the
    // metadata offset at 48 and the raw data's SHA-1 at 64. The hunk branch flips one bit at
    // offset 41101, inside the stored data. The metadata branch points 3 bytes before the end,
    // where no entry fits, and the last one gives a length of 120.
    if (damage == QLatin1String("hunk"))
        chd[124 + 17 + 2048 * 20] = char(chd[124 + 17 + 2048 * 20] ^ 1); // noise is stored as it is
    else if (damage == QLatin1String("data sha1"))
        chd[64] = char(chd[64] ^ 1);
    else if (damage == QLatin1String("metadata"))
        putBe(48, quint64(chd.size()) - 3, 8);
    else
        putBe(8, 120, 4);
    // Reading moved the position to the end, so it must go back to 0 or the bytes would be
    // appended. Closing the file then flushes them before the tool opens it.
    QVERIFY(file.seek(0) && file.write(chd) == chd.size());
    file.close();

    const Run run = scan({QStringLiteral("--json"), QStringLiteral("--cache"), ws.path(QStringLiteral("c.db")),
                          QStringLiteral("--catalogue"), ws.path(QStringLiteral("none.db")),
                          ws.path(QStringLiteral("umd"))});
    const QJsonArray rows = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    QCOMPARE(row.value("status").toString(), QStringLiteral("damaged"));
    QVERIFY2(row.value("playsWell").toString().startsWith(playsWell), qPrintable(row.value("playsWell").toString()));
    // "no: " is four characters long, so anything longer carries a reason.
    QVERIFY2(row.value("playsWell").toString().size() > 4, qPrintable(row.value("playsWell").toString()));
    // The reason, with "damaged:" before it where it does not say so itself.
    const QByteArray named = QFile::encodeName(ws.path(QStringLiteral("umd/a.chd"))) + ": ";
    // Without its "no: " a reason such as "damaged hunk " is expected in the log as it stands,
    // while "corrupt CHD header" is expected as "damaged: corrupt CHD header".
    const QByteArray reason = playsWell.mid(4).toUtf8();
    QVERIFY2(run.err.contains(named + (reason.startsWith("damaged") ? reason : "damaged: " + reason)),
             run.err.constData());
    QVERIFY2(!run.err.contains("damaged: damaged"), run.err.constData());
}

// Covers options that are unknown, lack a value or do not go together. The "." in most rows is a
// valid folder, so the refusal must come from the options.
void QuindleScanTest::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--bogus", "."};
    QTest::newRow("option without its value") << QStringList{"--cache"};
    QTest::newRow("unknown report") << QStringList{"--report", "owned", "."};
    QTest::newRow("unknown report format") << QStringList{"--report", "missing", "--format", "xml", "."};
    QTest::newRow("a format without a report") << QStringList{"--format", "dat", "."};
    QTest::newRow("a report as JSON") << QStringList{"--report", "missing", "--json", "."};
}

// A refused command must print nothing on stdout, so that a program reading the output does not
// take an error for an empty list. The workspace makes "." an empty temporary folder.
void QuindleScanTest::badCommandLine()
{
    QFETCH(QStringList, arguments);
    TestWorkspace ws;
    const Run run = scan(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.isEmpty());
}

// The help lists the names the scan takes, all of them.
void QuindleScanTest::helpNamesEveryImageSuffix()
{
    const Run run = scan({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    // Looks just at the text before the list of options, so a suffix mentioned in an option's help
    // does not count. If the marker were absent, left(-1) would return the whole text.
    const QByteArray description = run.out.left(run.out.indexOf("Options:"));
    // Guards the loop below, which would pass without checking anything if the list were empty.
    QVERIFY(imageFileSuffixes().size() >= 5);
    for (const std::string &suffix : imageFileSuffixes())
        QVERIFY2(description.contains(QByteArray(".") + suffix.c_str()), description.constData());
}

// No window system is needed, as this main creates a QCoreApplication. The moc file is included
// below because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(QuindleScanTest)
#include "tst_quindlescan.moc"
