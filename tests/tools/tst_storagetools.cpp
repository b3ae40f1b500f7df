// quindle-scan and quindle-catalogue at files that are not theirs, damaged,
// read-only or interrupted: what they refuse, say and leave behind.
#include "core/storage/databases.h"
#include "core/storage/sqlitefile.h"
#include "foldersnapshot.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The exit code stays -1 unless the tool ended by itself in time, so a failed start, a crash or a
// timeout can never match the 0, 1 or 2 that the tests compare with.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Each tool sits in a folder of its own name, so the one argument fills both places: with
// QUINDLE_BINARY_DIR set to /b, "quindle-scan" gives /b/tools/quindle-scan/quindle-scan.
QString tool(const char *name)
{
    return qEnvironmentVariable("QUINDLE_BINARY_DIR") +
           QStringLiteral("/tools/%1/%1").arg(QLatin1String(name));
}

// As another user when this is root: root may write any file, a user may not.
Run runTool(const char *name, const QStringList &arguments, const QString &home, bool asOtherUser = false)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The home and the XDG folders all lie inside the test's temporary folder, which keeps the
    // tool's default places away from those of whoever runs the tests.
    // scanSetsAsideOnlyADamagedCacheOfOurs also builds its default cache path from the xdg-data
    // name given here.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/xdg-config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/xdg-data"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home);
    if (asOtherUser && ::geteuid() == 0) {
        // This runs in the child after the fork and before the tool is loaded, so the test program
        // itself keeps its rights. A failure leaves through _exit, which skips the exit handlers
        // and buffers copied from the parent.
        process.setChildProcessModifier([] {
            constexpr uid_t kNobody = 65534;
            // The group has to change first: once the user is no longer root, the process may not
            // change its group any more.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
        });
    }
    process.start(tool(name), arguments);
    Run run;
    // waitForFinished is also false when the tool could not be started. The Run returned then is
    // the untouched default, with no output; a tool still running is killed when the QProcess is
    // destroyed.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    // QProcess collects both channels while it waits, so a tool that prints a lot does not block
    // on a full pipe before these reads.
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Makes the missing parent folders and replaces whatever the file held. A failure here is one of
// the setup and not of the tool, so it ends the whole test program through qFatal.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// An unreadable or missing file gives the same empty array as an empty one. A test that needs the
// bytes has to check the size, as the damaged cache test does before it overwrites a page.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the statements in order on the given file, which SQLite creates if it is missing; an
// existing database is changed in place. The connection name is fixed, so calls may follow each
// other but not nest.
void runSql(const QString &file, const QStringList &statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(file);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(file));
        for (const QString &statement : statements) {
            // A query per statement, gone at the end of each turn, leaves no statement open when
            // the database is closed below.
            QSqlQuery query(db);
            if (!query.exec(statement))
                qFatal("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
        }
        db.close();
    }
    // The inner block has to end first: Qt wants every QSqlDatabase and QSqlQuery of a connection
    // destroyed before its name is removed, and warns that the connection is still in use
    // otherwise.
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
}

// A catalogue of one game (an older version's: unmarked).
void makeCatalogue(const QString &file)
{
    // No statement sets application_id, so it keeps SQLite's default of 0. The dump row refers to
    // the game row through gameid 1, and both tables are there, which is what lets an unmarked
    // file still pass for a catalogue.
    runSql(file,
           {Databases::createAdvpsp, Databases::createIsospsp,
            QStringLiteral("INSERT INTO advpsp (id,title,region) VALUES (1,'Lumen Drift','Europe')"),
            QStringLiteral(
                "INSERT INTO isospsp (crc,gameid,discid,isonumber) VALUES ('ABCD1234',1,'ULES01501',1)")});
}

// Writes a clrmamepro list in which name, serial and CRC all follow from the index, so no two
// games share one. Index 0 gives "Game 0 (Europe)", ULES-10000 and 10000000; index 10 gives
// ULES-10010 and 1000000a, the CRC being written as eight hexadecimal digits.
QByteArray dumpList(int games)
{
    QByteArray text = "clrmamepro (\n\tname \"Test\"\n)\n";
    for (int i = 0; i < games; ++i)
        text += QStringLiteral(
                    "game (\n\tname \"Game %1 (Europe)\"\n\tserial \"ULES-%2\"\n\trom ( name \"g%1.iso\" "
                    "size 2048 crc %3 serial \"ULES-%2\" )\n)\n")
                    .arg(i)
                    .arg(i + 10000)
                    .arg(i + 0x10000000, 8, 16, QLatin1Char('0'))
                    .toUtf8();
    return text;
}

// What a folder holds besides the names listed.
QStringList othersIn(const QString &folder, const QStringList &expected)
{
    // Hidden and System widen the listing to dot files, FIFOs and the like, so that a stray
    // temporary file cannot go unnoticed. The names come sorted without regard to case, which
    // matters to callers that compare with a fixed list.
    QStringList others =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // An expected name that is absent is passed over silently: callers check by other means that
    // the file they want is there.
    for (const QString &name : expected)
        others.removeAll(name);
    return others;
}
} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and _data added, or once if
// there is none. Each run makes its own temporary folder, so neither rows nor tests share files,
// and a new test needs no cleaning up after the others.
class TestStorageTools : public QObject
{
    Q_OBJECT

private slots:
    void scanRefusesWhatIsNoCache_data();
    void scanRefusesWhatIsNoCache();
    void scanSetsAsideOnlyADamagedCacheOfOurs_data();
    void scanSetsAsideOnlyADamagedCacheOfOurs();
    void scanOnAReadOnlyCache();
    void scanSaysWhyTheCacheCannotBeMade();
    void scanSaysABadCatalogue_data();
    void scanSaysABadCatalogue();
    void catalogueReplacesOnlyOurs_data();
    void catalogueReplacesOnlyOurs();
    void catalogueInterruptedLeavesNothing_data();
    void catalogueInterruptedLeavesNothing();
    void catalogueRemovesWhatKilledImportsLeft();
    void firstScansAtOnce();
    void firstScansStartedTogether();
};

// "kind" chooses the file the test builds and also names it; "reason" is a piece of the message
// expected on the error channel. A kind without a branch of its own in the test is made as a
// folder.
void TestStorageTools::scanRefusesWhatIsNoCache_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a text") << "text"
                            << "not an SQLite database";
    QTest::newRow("a disc image") << "image"
                                  << "not an SQLite database";
    QTest::newRow("an empty file") << "empty"
                                   << "an empty file";
    QTest::newRow("another program's database") << "foreign"
                                                << "without the tables of a collection cache";
    QTest::newRow("a table named cache of another shape") << "othercache"
                                                          << "table cache has no column";
    QTest::newRow("marked by another program") << "otherid"
                                               << "of another program";
    QTest::newRow("a game catalogue") << "catalogue"
                                      << "a game catalogue";
    QTest::newRow("a FIFO") << "fifo"
                            << "FIFO";
    QTest::newRow("a folder") << "folder"
                              << "a folder";
}

// Gives the scanner something that is not its cache and expects three things: exit code 2, a
// message with the path and the reason, and a folder that looks the same afterwards.
void TestStorageTools::scanRefusesWhatIsNoCache()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString home = dir.path();
    writeFile(dir.filePath(QStringLiteral("umd/a.iso")), "aaaa");
    // The target has a folder to itself, so the snapshots see it and anything put beside it, but
    // neither the images nor the tool's own folders.
    const QString target = dir.filePath(QStringLiteral("place/") + kind);
    QDir().mkpath(dir.filePath(QStringLiteral("place")));
    // The image has 32768 zero bytes, which are sixteen sectors of 2048, and then the type byte
    // and CD001 that open an ISO 9660 volume descriptor. Its literal is in two pieces because
    // "\x01CD001" in one would read the C, the D and the digits as part of the hexadecimal escape.
    if (kind == QLatin1String("text"))
        writeFile(target, "my notes, not a cache\n");
    else if (kind == QLatin1String("image"))
        writeFile(target, QByteArray(32768, '\0') +
                              "\x01"
                              "CD001" +
                              QByteArray(4000, 'd'));
    else if (kind == QLatin1String("empty"))
        writeFile(target, QByteArray());
    else if (kind == QLatin1String("foreign"))
        runSql(target, {QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"),
                        QStringLiteral("INSERT INTO notes (text) VALUES ('mine')")});
    else if (kind == QLatin1String("othercache"))
        runSql(target, {QStringLiteral("CREATE TABLE cache (key TEXT PRIMARY KEY, value BLOB)")});
    else if (kind == QLatin1String("otherid"))
        runSql(target, {Databases::createCache, QStringLiteral("PRAGMA application_id = 1234")});
    else if (kind == QLatin1String("catalogue"))
        runSql(target, {Databases::createAdvpsp, Databases::createIsospsp,
                        QStringLiteral("PRAGMA application_id = %1").arg(SqliteFile::kCatalogueId)});
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(target));
    // Taken once the target is complete and before the tool starts. For the FIFO the run itself is
    // a test too: nobody writes to it, so a plain blocking open for reading would hang until
    // runTool gives up and returns -1.
    const QStringList before = folderSnapshot(dir.filePath(QStringLiteral("place")));

    // The catalogue named here does not exist, which alone makes a scan end with 1, as later tests
    // show. An exit code of 2 therefore comes from the refused cache.
    const Run run = runTool("quindle-scan",
                            {QStringLiteral("--cache"), target, QStringLiteral("--catalogue"),
                             dir.filePath(QStringLiteral("none.db")), dir.filePath(QStringLiteral("umd"))},
                            home);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(target.toUtf8() + " is not a collection cache"), run.err.constData());
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    // No output at all shows that the refusal came before any image was listed.
    QVERIFY(run.out.isEmpty());
    // Never renamed, written or joined by files of SQLite's.
    QCOMPARE(folderSnapshot(dir.filePath(QStringLiteral("place"))), before);
}

// The mark settles the matter for a file named by the user, while the place settles it for the
// program's own cache. Damaged and unmarked, a file on the command line could be anybody's and has
// to stay; the same bytes at the default place are taken for ours and moved aside.
void TestStorageTools::scanSetsAsideOnlyADamagedCacheOfOurs_data()
{
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("programsOwn");
    QTest::addColumn<bool>("setAside");
    QTest::newRow("ours, named on the command line") << true << false << true;
    QTest::newRow("unmarked, named on the command line") << false << false << false;
    QTest::newRow("unmarked, the program's own cache") << false << true << true;
}

// Damages a real cache, scans with it and follows one of two outcomes: refused with every byte
// kept, or renamed with every byte kept and a new cache made under the old name.
void TestStorageTools::scanSetsAsideOnlyADamagedCacheOfOurs()
{
    QFETCH(bool, marked);
    QFETCH(bool, programsOwn);
    QFETCH(bool, setAside);
    QTemporaryDir dir;
    const QString home = dir.path();
    writeFile(dir.filePath(QStringLiteral("umd/a.iso")), "aaaa");
    // The installed layout's cache, or one of the user's naming.
    const QString cache = programsOwn ? dir.filePath(QStringLiteral("xdg-data/quindle/userdata.db"))
                                      : dir.filePath(QStringLiteral("mine/c.db"));
    QStringList arguments{QStringLiteral("--catalogue"), dir.filePath(QStringLiteral("none.db")),
                          dir.filePath(QStringLiteral("umd"))};
    // Without the option the tool has to find the cache by itself, through the XDG_DATA_HOME that
    // runTool sets.
    if (!programsOwn)
        arguments << QStringLiteral("--cache") << cache;
    QDir().mkpath(QFileInfo(cache).absolutePath());
    // A cache whose first page after the header is garbage: SQLite cannot read its schema.
    runSql(cache, {Databases::createCache,
                   QStringLiteral("PRAGMA application_id = %1").arg(marked ? SqliteFile::kCacheId : 0)});
    QByteArray bytes = contents(cache);
    // The loop below writes up to byte 4095, so the file must hold at least that much.
    QVERIFY(bytes.size() >= 4096);
    // The first 100 bytes are SQLite's file header and are kept. The signature at the start and
    // the application_id at offset 68 thus survive, and a marked cache can still be told from an
    // unmarked one although its tables cannot be read.
    for (int i = 100; i < 4096; ++i)
        bytes[i] = char(0xA5);
    writeFile(cache, bytes);

    const Run run = runTool("quindle-scan", arguments, home);
    const QString folder = QFileInfo(cache).absolutePath();
    const QStringList aside =
        QDir(folder).entryList({QFileInfo(cache).fileName() + QStringLiteral(".corrupt-*")});
    // In the refused case the test ends here, because the checks below are about the renamed file
    // and its replacement.
    if (!setAside) {
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("is not a collection cache"), run.err.constData());
        QVERIFY(aside.isEmpty());
        QCOMPARE(contents(cache), bytes);
        return;
    }
    QCOMPARE(run.exitCode, 1); // the catalogue is missing; the scan itself went through
    QCOMPARE(aside.size(), 1);
    // The file set aside must hold the damaged bytes as they were, so whatever can still be
    // rescued from it is not lost.
    QCOMPARE(contents(QDir(folder).filePath(aside.first())), bytes);
    QVERIFY2(run.err.contains("could not be read") && run.err.contains(aside.first().toUtf8()),
             run.err.constData());
    // The old name must now lead to a new file which the storage code itself accepts as a cache,
    // and the image must be listed in the same run.
    QCOMPARE(SqliteFile::inspect(cache, SqliteFile::Kind::Cache).state, SqliteFile::Check::State::Ours);
    QVERIFY(run.out.contains("a.iso"));
}

// Scans twice with the same arguments: first as the owner, to make the cache, then as a user who
// may only read it. The second run has to say so once, list the image all the same and leave the
// folder as it was.
void TestStorageTools::scanOnAReadOnlyCache()
{
    QTemporaryDir dir;
    const QString home = dir.path();
    // QTemporaryDir makes its folder for the owner alone. Without read and enter rights for
    // others, the user that runTool switches to could reach neither the images nor the cache.
    QVERIFY(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther));
    writeFile(dir.filePath(QStringLiteral("umd/a.iso")), "aaaa");
    const QString cache = dir.filePath(QStringLiteral("shared/userdata.db"));
    QVERIFY(QDir().mkpath(QFileInfo(cache).path()));
    const QStringList arguments{QStringLiteral("--cache"), cache, QStringLiteral("--catalogue"),
                                dir.filePath(QStringLiteral("none.db")), dir.filePath(QStringLiteral("umd"))};
    QCOMPARE(runTool("quindle-scan", arguments, home).exitCode, 1); // no catalogue: said, not fatal

    // The cache and its folder as another user's: readable, not writable.
    const QString folder = dir.filePath(QStringLiteral("shared"));
    // Every file goes read-only, whatever SQLite may have left beside the database included.
    for (const QString &file : QDir(folder).entryList(QDir::Files))
        QVERIFY(QFile::setPermissions(QDir(folder).filePath(file),
                                      QFileDevice::ReadOwner | QFileDevice::ReadOther));
    // The folder loses its write right as well, since SQLite puts its journal beside the database
    // and needs to create files there in order to write.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QStringList before = folderSnapshot(folder);
    const Run run = runTool("quindle-scan", arguments, home, true);
    // The write right comes back before the first check: a failing check returns at once, and
    // QTemporaryDir could not then delete the files from a read-only folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Exactly one, so the notice is neither missing nor repeated for each image or each result
    // that could not be stored.
    QCOMPARE(run.err.count("is read-only; results are not kept"), 1);
    QVERIFY2(!run.err.contains("cannot open"), run.err.constData());
    QVERIFY2(run.out.contains("a.iso") && run.out.contains("AD98E545"), run.out.constData());
    QCOMPARE(folderSnapshot(folder), before);
}

// Here no cache exists and its folder allows no new file, unlike the read-only case above, where
// there is a cache to read. The scanner has to give the system's reason as well as the fact.
void TestStorageTools::scanSaysWhyTheCacheCannotBeMade()
{
    QTemporaryDir dir;
    const QString home = dir.path();
    QVERIFY(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther));
    writeFile(dir.filePath(QStringLiteral("umd/a.iso")), "aaaa");
    const QString folder = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther));
    // The last argument makes the run drop root's rights, which would otherwise let it create the
    // file despite the folder's permissions.
    const Run run =
        runTool("quindle-scan",
                {QStringLiteral("--cache"), folder + QStringLiteral("/c.db"), QStringLiteral("--catalogue"),
                 dir.filePath(QStringLiteral("none.db")), dir.filePath(QStringLiteral("umd"))},
                home, true);
    // As in the read-only test, the right is given back before any check can return, so that the
    // temporary folder can be removed.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(run.exitCode, 1);
    // Both parts are needed: "Permission denied" is the system's text for the failed call and
    // tells the user what to change.
    QVERIFY2(run.err.contains("Cannot create the collection cache") && run.err.contains("Permission denied"),
             run.err.constData());
    QVERIFY(QDir(folder).isEmpty());
}

// The rows go from a file that is no database to one whose tables are right but for a column, so
// each stage of the check has to give its own reason.
void TestStorageTools::scanSaysABadCatalogue_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("garbage") << "garbage"
                             << "not an SQLite database";
    QTest::newRow("empty") << "empty"
                           << "an empty file";
    QTest::newRow("another program's database") << "foreign"
                                                << "without the tables of a game catalogue";
    QTest::newRow("a table missing a column") << "nocrc"
                                              << "table isospsp has no column crc";
    QTest::newRow("a collection cache") << "cache"
                                        << "a collection cache";
}

// A bad catalogue is treated more mildly than a bad cache: the scan goes on, lists the images and
// ends with 1, where a refused cache stops it with 2. The catalogue file must come out unchanged.
void TestStorageTools::scanSaysABadCatalogue()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("umd/a.iso")), "aaaa");
    const QString catalogue = dir.filePath(QStringLiteral("cat.db"));
    // In "nocrc" both table names are right and only the column is missing, so looking for the
    // tables alone would let it through. The final branch makes a marked cache, a file of the
    // program's own but of the wrong kind.
    if (kind == QLatin1String("garbage"))
        writeFile(catalogue, QByteArray("no database at all\n").repeated(50));
    else if (kind == QLatin1String("empty"))
        writeFile(catalogue, QByteArray());
    else if (kind == QLatin1String("foreign"))
        runSql(catalogue, {QStringLiteral("CREATE TABLE notes (text TEXT)")});
    else if (kind == QLatin1String("nocrc"))
        runSql(catalogue,
               {Databases::createAdvpsp, QStringLiteral("CREATE TABLE isospsp (id INTEGER PRIMARY KEY, "
                                                        "gameid int)")});
    else
        runSql(catalogue, {Databases::createCache,
                           QStringLiteral("PRAGMA application_id = %1").arg(SqliteFile::kCacheId)});
    const QByteArray before = contents(catalogue);

    const Run run = runTool("quindle-scan",
                            {QStringLiteral("--cache"), dir.filePath(QStringLiteral("c.db")),
                             QStringLiteral("--catalogue"), catalogue, dir.filePath(QStringLiteral("umd"))},
                            dir.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(catalogue.toUtf8() + ": not a game catalogue"), run.err.constData());
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    QVERIFY(run.out.contains("a.iso")); // the images are listed all the same
    QCOMPARE(contents(catalogue), before);
}

// A 2 stands for a refusal that leaves the file alone, a 0 for a catalogue that gets replaced.
// Damage by itself is no ground for refusal as long as the mark can still be read.
void TestStorageTools::catalogueReplacesOnlyOurs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("a text") << "text" << 2;
    QTest::newRow("an empty file") << "empty" << 2;
    QTest::newRow("another program's database") << "foreign" << 2;
    QTest::newRow("a collection cache") << "cache" << 2;
    QTest::newRow("a folder") << "folder" << 2;
    QTest::newRow("an older catalogue of ours") << "catalogue" << 0;
    QTest::newRow("a damaged catalogue of ours") << "damaged" << 0;
}

// Points --output at something that already exists. The expected exit code chooses which checks
// follow: unchanged after a refusal, or a marked new catalogue with nothing else beside it.
void TestStorageTools::catalogueReplacesOnlyOurs()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString dat = dir.filePath(QStringLiteral("dumps.dat"));
    writeFile(dat, dumpList(3));
    const QString output = dir.filePath(QStringLiteral("out/") + kind);
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    if (kind == QLatin1String("text"))
        writeFile(output, "my notes\n");
    else if (kind == QLatin1String("empty"))
        writeFile(output, QByteArray());
    else if (kind == QLatin1String("foreign"))
        runSql(output, {QStringLiteral("CREATE TABLE notes (text TEXT)")});
    else if (kind == QLatin1String("cache"))
        runSql(output, {Databases::createCache});
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(output));
    else
        makeCatalogue(output);
    // "damaged" has no branch above, so it starts as the sound catalogue made by the last one. The
    // mark is set while SQLite can still read the file; then bytes 100 to 1099 are overwritten,
    // which leaves the header with its mark and keeps the file's size.
    if (kind == QLatin1String("damaged")) {
        runSql(output, {QStringLiteral("PRAGMA application_id = %1").arg(SqliteFile::kCatalogueId)});
        QByteArray bytes = contents(output);
        bytes.replace(100, 1000, QByteArray(1000, '\xA5'));
        writeFile(output, bytes);
    }
    const QStringList before = folderSnapshot(dir.filePath(QStringLiteral("out")));

    const Run run = runTool("quindle-catalogue", {QStringLiteral("--output"), output, dat}, dir.path());
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(run.err.contains(output.toUtf8() + " is not a game catalogue"), run.err.constData());
        QCOMPARE(folderSnapshot(dir.filePath(QStringLiteral("out"))), before);
        return;
    }
    // The catalogue replaced held one game and the list has three, so the count shows that the new
    // contents come from the list.
    QVERIFY2(run.out.contains("3 releases"), run.out.constData());
    const SqliteFile::Check check = SqliteFile::inspect(output, SqliteFile::Kind::Catalogue);
    QCOMPARE(check.state, SqliteFile::Check::State::Ours);
    // The older catalogue went in unmarked, so finding the mark here shows that an import adds it.
    QVERIFY(check.marked);
    QCOMPARE(othersIn(dir.filePath(QStringLiteral("out")), {kind}), QStringList());
}

void TestStorageTools::catalogueInterruptedLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Stops an import half way and expects the old catalogue byte for byte, with no temporary file
// beside it. runTool cannot serve here, as it returns only once the tool has ended.
void TestStorageTools::catalogueInterruptedLeavesNothing()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("data/database.db"));
    QVERIFY(QDir().mkpath(QFileInfo(output).path()));
    makeCatalogue(output);
    const QByteArray catalogueBefore = contents(output);
    // The list comes through a pipe that the test holds open: the import waits
    // for the rest of it with its temporary files in place.
    const QString fifo = dir.filePath(QStringLiteral("dumps.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QProcess process;
    process.start(tool("quindle-catalogue"), {QStringLiteral("--output"), output, fifo});
    QVERIFY(process.waitForStarted());
    QFile writer(fifo);
    QVERIFY(writer.open(QIODevice::WriteOnly)); // waits for the reader
    // The writer stays open after this, so the import never sees the end of the list. The 200
    // games come to about 24 kB, less than a Linux pipe holds by default, so the write does not
    // wait for the reader to catch up.
    writer.write(dumpList(200));
    // Without the flush, part of the list could stay in QFile's own buffer and not reach the
    // import.
    writer.flush();
    const QString data = dir.filePath(QStringLiteral("data"));
    // Polls until two files stand beside the catalogue. A signal sent any earlier could hit an
    // import with nothing to clean up, and the test would pass without showing anything.
    QTRY_COMPARE_WITH_TIMEOUT(othersIn(data, {QStringLiteral("database.db")}).size(), 2, 60000);
    ::kill(pid_t(process.processId()), signal);
    // The tool has to end while the pipe is still open. Closing the writer first would end the
    // list and let the import finish in the usual way.
    QVERIFY(process.waitForFinished(60000));
    writer.close();

    // QProcess reports CrashExit for a process that died of a signal. A tool that cleaned up and
    // then returned an exit code of its own would fail here, since its caller could not tell that
    // it was interrupted.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit); // ended by the signal, as asked
    QCOMPARE(othersIn(data, {QStringLiteral("database.db")}), QStringList());
    QCOMPARE(contents(output), catalogueBefore);
}

// Fills the folder with leftovers, files in use and look-alikes, runs one ordinary import and
// compares what remains by name.
void TestStorageTools::catalogueRemovesWhatKilledImportsLeft()
{
    QTemporaryDir dir;
    const QString dat = dir.filePath(QStringLiteral("dumps.dat"));
    writeFile(dat, dumpList(2));
    const QString output = dir.filePath(QStringLiteral("data/database.db"));
    QVERIFY(QDir().mkpath(QFileInfo(output).path()));
    makeCatalogue(output);
    // Two imports killed outright (one before its first write, one with its journal
    // and work file), and one still at work (it holds its lock).
    const QByteArray sqlite = QByteArray("SQLite format 3\0", 16) + QByteArray(5000, 'x');
    // These files open with SQLite's 16-byte signature, its closing zero included, followed by
    // filler. That content, together with the name, is what marks them as leftovers of an import.
    for (const char *name :
         {"database.db.import-AbC123", "database.db.import-AbC123.work", "database.db.import-AbC123-journal",
          "database.db.import-Busy00", "database.db.import-Busy00.work"})
        writeFile(dir.filePath(QStringLiteral("data/") + QLatin1String(name)), sqlite);
    // An empty file has no signature to go by, yet it has to go too, because its name fits and
    // nobody holds it.
    writeFile(dir.filePath(QStringLiteral("data/database.db.import-Zz9Yx8")), QByteArray());
    // Look-alikes of the user's stay: other names, and a name of ours on a file that is no database.
    writeFile(dir.filePath(QStringLiteral("data/database.db.import-notes.txt")), "mine");
    // The name fits the pattern exactly but the content is not a database, so this file shows that
    // the name alone is not enough to delete.
    writeFile(dir.filePath(QStringLiteral("data/database.db.import-Qq1234")), "mine");
    writeFile(dir.filePath(QStringLiteral("data/database.db.backup")), "mine");
    // The lock belongs to this open file and lasts until it is closed, so "busy" has to live past
    // the run below. The tool opens the file anew and therefore meets the lock as another
    // process's would be met.
    QFile busy(dir.filePath(QStringLiteral("data/database.db.import-Busy00")));
    QVERIFY(busy.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(busy.handle(), LOCK_EX | LOCK_NB), 0);

    const Run run = runTool("quindle-catalogue", {QStringLiteral("--output"), output, dat}, dir.path());
    QCOMPARE(run.exitCode, 0);
    // The order is that of othersIn, by name without regard to case, hence "Busy00" before
    // "notes". The .work file of the busy import stays as well although only the main file is
    // locked.
    QCOMPARE(othersIn(dir.filePath(QStringLiteral("data")), {QStringLiteral("database.db")}),
             (QStringList{"database.db.backup", "database.db.import-Busy00", "database.db.import-Busy00.work",
                          "database.db.import-notes.txt", "database.db.import-Qq1234"}));
}

// A scan that starts while another is half way through making the same new cache
// (held there) finds no empty file: both make one whole, and the first one put in
// place is the one both use.
void TestStorageTools::firstScansAtOnce()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("umd/a.iso")), "aaaa");
    // A sound catalogue this time, so that a scan without trouble ends with 0 and any other code
    // counts as a failure.
    const QString catalogue = dir.filePath(QStringLiteral("database.db"));
    makeCatalogue(catalogue);
    const QString cache = dir.filePath(QStringLiteral("cache/userdata.db"));
    QVERIFY(QDir().mkpath(QFileInfo(cache).path()));
    const QStringList arguments{QStringLiteral("--cache"), cache, QStringLiteral("--catalogue"), catalogue,
                                dir.filePath(QStringLiteral("umd"))};

    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.path());
    // The test counts on this variable to make the scan say "making" on its error channel and then
    // wait for input in the middle of creating the cache.
    environment.insert(QStringLiteral("QUINDLE_HOLD_CREATION"), QStringLiteral("1"));
    first.setProcessEnvironment(environment);
    // waitForReadyRead watches only the current read channel, which is standard output by default;
    // the loop below waits for text on the other one.
    first.setReadChannel(QProcess::StandardError);
    first.start(tool("quindle-scan"), arguments);
    QByteArray said;
    // The pieces are gathered because the word may arrive split over two reads. The loop also ends
    // when nothing more comes, and the check after it then shows what was said.
    while (!said.contains("making") && first.waitForReadyRead(60000))
        said += first.readAllStandardError();
    QVERIFY2(said.contains("making"), said.constData());

    // Runs from start to end while the first is held, so it must neither wait for the other scan
    // nor trip over its unfinished file.
    const Run second = runTool("quindle-scan", arguments, dir.path());
    QVERIFY2(second.exitCode == 0, second.err.constData());
    QVERIFY2(second.out.contains("a.iso"), second.out.constData());

    // The newline and the closed channel let the first scan go on; by now the second has already
    // put its cache in place.
    first.write("\n");
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(60000));
    said += first.readAllStandardError();
    QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0, said.constData());
    QVERIFY2(first.readAllStandardOutput().contains("a.iso"), said.constData());
    QCOMPARE(SqliteFile::inspect(cache, SqliteFile::Kind::Cache).state, SqliteFile::Check::State::Ours);
    // Only the cache itself may remain: the scan that came too late has to remove the file it
    // made.
    QCOMPARE(othersIn(QFileInfo(cache).path(), {QStringLiteral("userdata.db")}), QStringList());
}

// The same without holding either: started together, both succeed every time.
void TestStorageTools::firstScansStartedTogether()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("umd/a.iso")), "aaaa");
    const QString catalogue = dir.filePath(QStringLiteral("database.db"));
    makeCatalogue(catalogue);
    // Each round uses a new name, since the race exists only while there is no cache yet. Ten
    // rounds give the two processes several chances to overlap differently.
    for (int round = 0; round < 10; ++round) {
        const QString cache = dir.filePath(QStringLiteral("cache%1.db").arg(round));
        // Both are started before either is waited for; waiting inside the first loop would run
        // them one after the other.
        std::array<QProcess, 2> scans;
        for (QProcess &scan : scans)
            scan.start(tool("quindle-scan"), {QStringLiteral("--cache"), cache, QStringLiteral("--catalogue"),
                                              catalogue, dir.filePath(QStringLiteral("umd"))});
        for (QProcess &scan : scans) {
            QVERIFY(scan.waitForFinished(60000));
            QVERIFY2(scan.exitStatus() == QProcess::NormalExit && scan.exitCode() == 0,
                     scan.readAllStandardError().constData());
        }
    }
}

// The guiless main sets up a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestStorageTools)
#include "tst_storagetools.moc"
