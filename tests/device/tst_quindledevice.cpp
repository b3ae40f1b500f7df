// quindle-device run as a user runs it, on a folder laid out as a memory stick:
// send, list, remove, and the answers it gives when asked.
#include "core/storage/databases.h"
#include "stickfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <zlib.h>

namespace
{
// exitCode keeps its -1 when the tool did not start, crashed or ran out of time. That equals none
// of the codes the tests expect (0, 1 and 2), so such a run cannot pass for an answer.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// In `workspace`: the tool reads "quindle.ini" and such from there, never the user's.
Run device(const QString &workspace, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    // The tool gets the whole environment of the test, with just the two XDG folders turned to the
    // workspace.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), workspace + QStringLiteral("/xdg-config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), workspace + QStringLiteral("/xdg-data"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workspace);
    // QUINDLE_BINARY_DIR has to name the build folder; if it is unset, the path starts at /tools
    // and the run ends with -1.
    process.start(qEnvironmentVariable("QUINDLE_BINARY_DIR") +
                      QStringLiteral("/tools/quindle-device/quindle-device"),
                  arguments);
    // The answer is handed over and the channel closed before waiting, so a question from the tool
    // reads either the answer or end of input and cannot hang.
    process.write(input);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString crcOf(const QByteArray &bytes)
{
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    // Padded to eight digits so that leading zeros survive: 0x1a2b3c becomes "001A2B3C", in the
    // same form as the catalogue row and the tool's JSON.
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

// Returns nothing because QVERIFY leaves the function with a plain return. A failed check ends
// this helper, not the slot that called it.
void makeCatalogue(const QString &file, const QString &crc)
{
    {
        // The inner block ends the life of db and query before removeDatabase() is called; Qt
        // warns that the connection is still in use if either is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(Databases::createAdvpsp));
        QVERIFY(query.exec(Databases::createIsospsp));
        QVERIFY(query.exec(
            QStringLiteral("INSERT INTO advpsp (id,title,region) VALUES (3,'Lumen Drift','Europe')")));
        // gameid 3 points at the advpsp row above, which is where the title comes from. The
        // checksum is bound from the caller, so the entry matches exactly the image it made.
        QVERIFY(query.prepare(QStringLiteral(
            "INSERT INTO isospsp (crc,gameid,firmware,discid,isonumber) VALUES (?,3,'2.71','ULES01501',1)")));
        query.addBindValue(crc);
        QVERIFY(query.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
}

// Output that is not a JSON array gives an empty one, so the checks on size and values fail
// instead of the test crashing.
QJsonArray jsonOf(const Run &run)
{
    return QJsonDocument::fromJson(run.out).array();
}
} // namespace

// roundTrip is one long story: each step needs the stick, the cache and the files as the step
// before left them, so steps cannot be reordered. badCommandLines gets a new stick for each row.
class TestQuindleDevice : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void badCommandLines_data();
    void badCommandLines();
};

void TestQuindleDevice::roundTrip()
{
    StickFixture stick;
    // The folder is spelled "Iso", and the paths checked below use that spelling: games must go
    // into the folder already there, not into a new "ISO" beside it.
    QCOMPARE(stick.make(StickFixture::Kind::Folder, {"PSP/GAME", "PSP/SAVEDATA", "Iso/PUZZLE"}), QString());
    const QString workspace = stick.outside(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(workspace));
    const QByteArray image = imageBytes(600, 11);
    const QString source = stick.outside(QStringLiteral("umd/Lumen Drift.iso"));
    QVERIFY(writeBytes(source, image));
    // Already on the stick, under a name holding a tab.
    QVERIFY(writeBytes(stick.root() + QStringLiteral("/Iso/PUZZLE/odd\tname.iso"), imageBytes(40, 12)));
    const QString catalogue = stick.outside(QStringLiteral("catalogue.db"));
    makeCatalogue(catalogue, crcOf(image));
    // Handed to every command that identifies games or looks for other copies. quindle-scan gets
    // the same two files, and through them the later remove learns what the collection holds.
    const QStringList files{QStringLiteral("--cache"), stick.outside(QStringLiteral("cache.db")),
                            QStringLiteral("--catalogue"), catalogue};

    // plan works out the name and size but writes nothing, hence the check that no CSO is there
    // afterwards.
    Run run = device(workspace, {QStringLiteral("plan"), stick.root(), source, QStringLiteral("--as"),
                                 QStringLiteral("cso")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("Lumen Drift.iso -> Lumen Drift.cso (as CSO, about "), run.out.constData());
    QVERIFY(!QFile::exists(stick.root() + QStringLiteral("/Iso/Lumen Drift.cso")));

    // The stick is named by its PSP folder this time, which must lead to the same device as its
    // root.
    run = device(workspace, {QStringLiteral("send"), stick.root() + QStringLiteral("/PSP"), source,
                             QStringLiteral("--as"), QStringLiteral("cso"), QStringLiteral("--level"),
                             QStringLiteral("3"), QStringLiteral("--verify")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("sent: "), run.out.constData());
    const QString sent = stick.root() + QStringLiteral("/Iso/Lumen Drift.cso");
    QVERIFY(QFile::exists(sent));

    // Identified by content whatever the format; where the collection has it too is said.
    run = device(workspace,
                 QStringList{QStringLiteral("games"), stick.root(), QStringLiteral("--json")} + files);
    QCOMPARE(run.exitCode, 0);
    QJsonArray games = jsonOf(run);
    // The CSO just sent and the ISO with the tab in its name. The CSO comes first although its
    // subfolder-less path was written last.
    QCOMPARE(games.size(), 2);
    QCOMPARE(games.at(0).toObject().value(QStringLiteral("path")).toString(), sent);
    QCOMPARE(games.at(0).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Lumen Drift"));
    QCOMPARE(games.at(0).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("verified"));
    QCOMPARE(games.at(0).toObject().value(QStringLiteral("format")).toString(), QStringLiteral("CSO"));
    // The checksum is that of the unpacked image, not of the CSO file, which is why a compressed
    // game still matches the catalogue and counts as verified.
    QCOMPARE(games.at(0).toObject().value(QStringLiteral("crc32")).toString(), crcOf(image));
    // The table escapes what would break a row.
    run = device(workspace, QStringList{QStringLiteral("games"), stick.root()} + files);
    QCOMPARE(run.exitCode, 0);
    // In the output the tab within the name is a backslash and a "t", while the real tab after it
    // separates the columns.
    QVERIFY2(run.out.contains("odd\\tname.iso\t"), run.out.constData());

    // Asked first: anything but yes keeps the file, and the last copy is said.
    run =
        device(workspace,
               QStringList{QStringLiteral("remove"), stick.root(), QStringLiteral("lumen drift.cso")} + files,
               "n\n");
    // 1 stands for a removal that was declined, apart from 2 for a bad command line. The name was
    // typed in small letters, and the reply shows the game was found all the same.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains("no other copy"), run.out.constData());
    QVERIFY(run.err.contains("FAT32 has no trash"));
    QVERIFY(QFile::exists(sent));

    // Once the collection holds it elsewhere, that copy is named instead.
    const QString umdFolder = QFileInfo(source).absolutePath();
    QProcess scan;
    scan.start(qEnvironmentVariable("QUINDLE_BINARY_DIR") +
                   QStringLiteral("/tools/quindle-scan/quindle-scan"),
               QStringList{umdFolder} + files);
    // The scan must have ended well before the next remove, or the cache would not yet know the
    // copy in the umd folder and the answer would again be that there is none.
    QVERIFY(scan.waitForFinished(120000) && scan.exitCode() == 0);
    run =
        device(workspace,
               QStringList{QStringLiteral("remove"), stick.root(), QStringLiteral("Lumen Drift.cso")} + files,
               "y\n");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("also in the collection as " + source.toUtf8()), run.out.constData());
    QVERIFY(!QFile::exists(sent));

    // The last copy goes back to the collection before it goes.
    const QString odd = stick.root() + QStringLiteral("/Iso/PUZZLE/odd\tname.iso");
    const QString back = stick.outside(QStringLiteral("back"));
    // --yes takes the place of the typed answer: no input is passed, so a question would meet end
    // of input at once.
    run = device(workspace, QStringList{QStringLiteral("remove"), stick.root(), odd, QStringLiteral("--yes"),
                                        QStringLiteral("--copy-to"), back} +
                                files);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFile::exists(odd));
    // 40 sectors of 2048 bytes are 81920 bytes, so the full size shows that the copy was not cut
    // short before the original went.
    QCOMPARE(QFileInfo(back + QStringLiteral("/odd\tname.iso")).size(), qint64(40 * 2048));

    run = device(workspace, {QStringLiteral("space"), stick.root(), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(jsonOf(run).at(0).toObject().value(QStringLiteral("free")).toDouble() > 0);
}

void TestQuindleDevice::badCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Each row pairs arguments with a piece of the expected error text. STICK is a placeholder, as
    // the fixture's path is not known until badCommandLines() runs.
    QTest::newRow("no command") << QStringList() << "no command";
    QTest::newRow("unknown command") << QStringList{"format"} << "no such command";
    QTest::newRow("no such device") << QStringList{"games", "/nonexistent/stick"} << "no PSP memory stick";
    QTest::newRow("send without files") << QStringList{"send", "STICK"} << "at least one file";
    QTest::newRow("bad format") << QStringList{"plan", "STICK", "x.iso", "--as", "7so"} << "--as takes";
    // roundTrip sends with level 3, so it is the 14 that is refused here, not the option itself.
    QTest::newRow("CSO level too high")
        << QStringList{"plan", "STICK", "x.iso", "--as", "cso", "--level", "14"} << "no level of CSO";
    QTest::newRow("ZSO level") << QStringList{"plan", "STICK", "x.iso", "--as", "zso", "--level", "9"}
                               << "no level of ZSO";
}

void TestQuindleDevice::badCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    StickFixture stick;
    QCOMPARE(stick.make(StickFixture::Kind::Folder, {"PSP"}), QString());
    // Replaces the placeholder wherever it occurs; rows without it stay as they are. No x.iso is
    // ever made, so the complaint about format or level must come before one about the missing
    // file.
    arguments.replaceInStrings(QStringLiteral("STICK"), stick.root());
    const Run run = device(stick.outside(QString()), arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // A refused command must leave nothing on the stick, so its root still holds just the PSP
    // folder.
    QCOMPARE(QDir(stick.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"PSP"});
}

QTEST_GUILESS_MAIN(TestQuindleDevice)
#include "tst_quindledevice.moc"
