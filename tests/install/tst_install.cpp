// quindle installed as a package installs it, and started as a desktop menu starts it.
#include "foldersnapshot.h"
#include <QCryptographicHash>
#include <QDirIterator>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// One id names the desktop entry, the metainfo and the icons, and the tests build those paths from
// it. The macro must expand to a string literal, because QStringLiteral takes nothing else.
const QString kAppId = QStringLiteral(QUINDLE_APP_ID);

// exitCode stays at -1 unless the program ended normally, so a test that expects 0 or 1 also fails
// when the program did not start, crashed or hung. In that case err holds the reason instead of
// the program's own output.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program has ended, for at most 120 seconds. The environment given here replaces
// the inherited one completely, so callers build theirs from systemEnvironment() to keep PATH and
// the like. An empty working folder means the folder of the test itself.
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
        const QString &workingFolder = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    Run result;
    // A program that could not be started ends up here too, since the wait then returns false. The
    // exit status is asked last because it says something only about a process that has finished;
    // after a crash the exit code has no meaning and is not copied.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        // The error text is taken before the kill, which would replace it with the news of a
        // crash.
        result.err = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        process.kill();
        // Collects the killed process, so that the QProcess is not destroyed while its child still
        // runs.
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Returns an empty path when the tool is not in PATH. The callers verify that the path is not
// empty, so a missing tool fails the test and does not skip it; the warning tells how to get the
// tool.
QString requireTool(const QString &name, const QString &package)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        qWarning("%s is missing: scripts/setup installs the Debian package %s", qPrintable(name),
                 qPrintable(package));
    return path;
}

// The user's folders of one start: a home and XDG folders apart from it, so that
// a program that ignored the XDG variables would be caught writing into the home.
struct UserFolders {
    // Only the home and the runtime folder are made here. The config and data folders are left out
    // on purpose of the checks below: a program has to create them itself, and a test that plants
    // a file there first makes the path.
    explicit UserFolders(const QString &root)
        : home(root + QStringLiteral("/home"))
        , config(root + QStringLiteral("/xdg/config"))
        , data(root + QStringLiteral("/xdg/data"))
        , runtime(root + QStringLiteral("/xdg/runtime"))
    {
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        // The XDG rules want a runtime folder that only its owner can enter, and Qt warns about
        // other modes. Setting the mode afterwards makes it independent of the umask.
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Starts from the real environment and overrides the folders in it. Cache and state have no
    // member of their own and go beside the config folder: for a root of /t the config is
    // /t/xdg/config, its path() is /t/xdg, and the cache becomes /t/xdg/cache.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QFileInfo(config).path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), QFileInfo(config).path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // The offscreen platform draws into memory, so the window can open on a machine without a
        // display server.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
    QString home, config, data, runtime;
};
} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others, and skips them if it fails. A slot ending in _data
    // fills the table for the slot of the same name, which then runs once for each row.
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void iconSizes_data();
    void iconSizes();
    void desktopEntryIsValid();
    void metainfoIsValid();
    void metainfoMatchesTheInstall();
    void versionNeedsNoDisplay();
    void programStartsInTheUsersFolders();
    void programPrefersAnImportedCatalogue();
    void startupCheckFailsOnABadCatalogue();
    void startupCheckFailsOnABadLibrary();
    void scanUsesTheUsersFolders();

private:
    // Takes a path below the prefix, without a leading slash. It does not check that the file is
    // there.
    QString installed(const QString &relative) const { return m_prefix + QLatin1Char('/') + relative; }

    // Holds the installed tree and, under a name of its own for each test, the user folders. It is
    // removed together with the test object.
    QTemporaryDir m_dir;
    QString m_prefix; // DESTDIR + /usr
};

// Installs once for the whole run. The later tests share this tree, which is why those that start
// a program can compare snapshots of it to show that nothing was written there.
void TestInstall::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString destdir = m_dir.filePath(QStringLiteral("destdir"));
    m_prefix = destdir + QStringLiteral("/usr");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the prefix, so files meant for /usr land in destdir/usr and
    // no root rights are needed.
    env.insert(QStringLiteral("DESTDIR"), destdir);
    // The path of cmake is fixed when the test is built, but the build folder is read from the
    // environment at run time, so QUINDLE_BINARY_DIR has to be set for the test.
    const Run install = run(QStringLiteral(QUINDLE_CMAKE_COMMAND),
                            {QStringLiteral("--install"), qEnvironmentVariable("QUINDLE_BINARY_DIR"),
                             QStringLiteral("--prefix"), QStringLiteral("/usr")},
                            env);
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
}

// Each of the five tools gives two rows, the program and its man page, and five single files
// follow, which makes 15 rows. A new tool needs only its name in the list.
void TestInstall::installedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("executable");
    for (const char *tool : {"quindle", "quindle-scan", "quindle-convert", "quindle-catalogue", "quindle-device"}) {
        QTest::addRow("bin/%s", tool) << QStringLiteral("bin/%1").arg(QLatin1String(tool)) << true;
        QTest::addRow("man page of %s", tool)
            << QStringLiteral("share/man/man1/%1.1.gz").arg(QLatin1String(tool)) << false;
    }
    // Plain literals fit the QString column because QTestData turns a const char * into a QString.
    QTest::newRow("catalogue") << "share/quindle/database.db" << false;
    QTest::newRow("catalogue licence") << "share/doc/quindle/catalogue/LICENSE-CC-BY-SA-4.0.txt" << false;
    QTest::newRow("desktop entry") << QStringLiteral("share/applications/%1.desktop").arg(kAppId) << false;
    QTest::newRow("metainfo") << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId) << false;
    QTest::newRow("scalable icon") << QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId)
                                   << false;
}

void TestInstall::installedFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, executable);
    const QFileInfo info(installed(file));
    QVERIFY2(info.isFile() && info.size() > 0, qPrintable(info.filePath()));
    // Compared in both directions: a program without its execute bit fails, and so does a data
    // file that has one.
    QCOMPARE(info.isExecutable(), executable);
    // Shipped data is the package's: nobody but root may change it, not even through the group.
    QVERIFY(!(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)));
}

void TestInstall::iconSizes_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {48, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestInstall::iconSizes()
{
    QFETCH(int, size);
    // The first arg() fills both places marked %1, so 48 gives 48x48, and the second one fills %2
    // with the id.
    const QString icon =
        installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
    QImageReader reader(icon);
    // A missing or unreadable file has an empty format and fails here. The size below comes from
    // the header, so the folder name is checked against the real picture.
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), QSize(size, size));
}

void TestInstall::desktopEntryIsValid()
{
    const QString validator =
        requireTool(QStringLiteral("desktop-file-validate"), QStringLiteral("desktop-file-utils"));
    QVERIFY(!validator.isEmpty());
    // The exit code alone is not enough, as a warning can leave it at 0; the output is searched as
    // well.
    const Run check = run(validator, {installed(QStringLiteral("share/applications/%1.desktop").arg(kAppId))},
                          QProcessEnvironment::systemEnvironment());
    // Hints are advice; errors and warnings are not.
    QVERIFY2(check.exitCode == 0 && !check.out.contains(QStringLiteral("error:")) &&
                 !check.out.contains(QStringLiteral("warning:")),
             qPrintable(check.out + check.err));
}

void TestInstall::metainfoIsValid()
{
    const QString validator = requireTool(QStringLiteral("appstreamcli"), QStringLiteral("appstream"));
    QVERIFY(!validator.isEmpty());
    // Without the network the result does not depend on remote pages being reachable. Without
    // colours no escape sequence stands before the letter that the pattern below looks for at the
    // start of a line.
    const Run check =
        run(validator,
            {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--no-color"),
             installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId))},
            QProcessEnvironment::systemEnvironment());
    // The multiline option lets the anchor match after each line break; without it only the first
    // line would be looked at. A line starting with "E: " or "W: " fails the test, one starting
    // with "I: " does not.
    static const QRegularExpression problem(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption);
    QVERIFY2(check.exitCode == 0 && !problem.match(check.out).hasMatch(), qPrintable(check.out + check.err));
}

// Follows the chain a software centre follows, from the metainfo to the desktop entry and on to
// the icon and program names. Both files are searched as text, so another spelling of the same
// XML, such as single quotes, would fail.
void TestInstall::metainfoMatchesTheInstall()
{
    QFile metainfo(installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId)));
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(metainfo.readAll());
    QVERIFY(xml.contains(QStringLiteral("<id>%1</id>").arg(kAppId)));
    // The launchable names the installed desktop entry, whose icon is installed.
    static const QRegularExpression launchable(
        QStringLiteral("<launchable type=\"desktop-id\">([^<]+)</launchable>"));
    // Without a match captured(1) is an empty string, which the next comparison rejects.
    const QString desktopId = launchable.match(xml).captured(1);
    QCOMPARE(desktopId, kAppId + QStringLiteral(".desktop"));
    QFile desktop(installed(QStringLiteral("share/applications/") + desktopId));
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(desktop.readAll());
    // The line breaks on both sides make this a whole line, so the value must be the id and
    // nothing more. The Exec line is left open at its end because arguments may follow the program
    // name.
    QVERIFY(entry.contains(QStringLiteral("\nIcon=%1\n").arg(kAppId)));
    QVERIFY(entry.contains(QStringLiteral("\nExec=quindle")));
    // Every release of the project is in the metadata, so software centres show it.
    QVERIFY2(xml.contains(QStringLiteral("<release version=\"%1\"").arg(QStringLiteral(QUINDLE_VERSION))),
             "the metainfo lists no release of this version");
}

void TestInstall::versionNeedsNoDisplay()
{
    // As over ssh or in a package script: no display, no platform chosen.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The platform variable goes as well: if the test itself runs with offscreen set, the program
    // would inherit it and a need for a display would stay hidden.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    const Run version = run(installed(QStringLiteral("bin/quindle")), {QStringLiteral("--version")}, env);
    QCOMPARE(version.exitCode, 0);
    // The whole output is compared, so any extra line fails. The version macro is joined to its
    // neighbours as a string literal at compile time.
    QCOMPARE(version.out, QStringLiteral("quindle " QUINDLE_VERSION "\n"));
}

void TestInstall::programStartsInTheUsersFolders()
{
    const UserFolders user(m_dir.filePath(QStringLiteral("start")));
    // Taken before the first start and compared after both, to catch files written into the
    // installed tree.
    const QStringList prefixBefore = folderSnapshot(m_prefix);

    // As a desktop menu starts it: from the home folder.
    const Run start = run(installed(QStringLiteral("bin/quindle")), {QStringLiteral("--startup-check")},
                          user.environment(), user.home);
    QVERIFY2(start.exitCode == 0, qPrintable(start.out + start.err));

    const QString catalogue = installed(QStringLiteral("share/quindle/database.db"));
    // The line break after the path makes sure that the path ends there and is not just the
    // beginning of a longer one.
    QVERIFY2(start.out.contains(QStringLiteral("Game catalogue: ") + catalogue + QLatin1Char('\n')),
             qPrintable(start.out));
    const QString settings = user.config + QStringLiteral("/quindle/quindle.ini");
    QVERIFY2(start.out.contains(QStringLiteral("Settings: ") + settings), qPrintable(start.out));

    // The settings (the window's place, stored on closing) and the cache are the user's.
    QFile ini(settings);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("windowsize"));
    QFile cache(user.data + QStringLiteral("/quindle/userdata.db"));
    QVERIFY(cache.open(QIODevice::ReadOnly));
    // The header of an SQLite file is 16 bytes long and ends in a zero byte. The length is given
    // because the constructor would otherwise stop at that zero and keep 15 bytes.
    QCOMPARE(cache.read(16), QByteArray("SQLite format 3\0", 16));

    // Nothing in the working folder, nothing next to the program.
    QCOMPARE(QDir(user.home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QCOMPARE(folderSnapshot(m_prefix), prefixBefore);

    // A second start finds all it made and writes nothing new next to the program either.
    const Run again = run(installed(QStringLiteral("bin/quindle")), {QStringLiteral("--startup-check")},
                          user.environment(), user.home);
    QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
    QCOMPARE(folderSnapshot(m_prefix), prefixBefore);
}

void TestInstall::programPrefersAnImportedCatalogue()
{
    const UserFolders user(m_dir.filePath(QStringLiteral("imported")));
    const QString dat = user.home + QStringLiteral("/dumps.dat");
    QFile file(dat);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One game is enough, since the test asks which catalogue is opened and not what is found in
    // it.
    file.write(
        "game (\n\tname \"Lumen Drift (Europe)\"\n\tregion \"Europe\"\n\tserial \"ULES-01501\"\n"
        "\trom ( name \"Lumen Drift (Europe).iso\" size 2048 crc 1234ABCD serial \"ULES-01501\" )\n)\n");
    // Closing writes the buffered text out before another process reads the file.
    file.close();
    // Nothing here creates this folder, so quindle-catalogue has to do it. The start afterwards
    // must report this file although the shipped catalogue is still installed.
    const QString imported = user.data + QStringLiteral("/quindle/database.db");
    const Run build = run(installed(QStringLiteral("bin/quindle-catalogue")),
                          {QStringLiteral("--output"), imported, dat}, user.environment(), user.home);
    QVERIFY2(build.exitCode == 0, qPrintable(build.out + build.err));

    const Run start = run(installed(QStringLiteral("bin/quindle")), {QStringLiteral("--startup-check")},
                          user.environment(), user.home);
    QVERIFY2(start.exitCode == 0, qPrintable(start.out + start.err));
    QVERIFY2(start.out.contains(QStringLiteral("Game catalogue: ") + imported + QLatin1Char('\n')),
             qPrintable(start.out));
}

void TestInstall::startupCheckFailsOnABadCatalogue()
{
    // An imported catalogue that is no database: said, and the check fails.
    const UserFolders user(m_dir.filePath(QStringLiteral("badcatalogue")));
    const QString imported = user.data + QStringLiteral("/quindle/database.db");
    QDir().mkpath(QFileInfo(imported).path());
    QFile file(imported);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text is 25 bytes long, and 100 times that gives the 2500 bytes expected at the end. An
    // unchanged size shows that the program did not replace or empty the bad file.
    file.write(QByteArray("garbage, not a catalogue\n").repeated(100));
    file.close();

    const Run start = run(installed(QStringLiteral("bin/quindle")), {QStringLiteral("--startup-check")},
                          user.environment(), user.home);
    // Exactly 1 is asked for: run() gives -1 for a crash or a timeout, so neither can pass as the
    // expected failure.
    QCOMPARE(start.exitCode, 1);
    QVERIFY2(start.err.contains(QStringLiteral("database.db")) &&
                 start.err.contains(QStringLiteral("not an SQLite database")),
             qPrintable(start.err));
    QCOMPARE(QFileInfo(imported).size(), qint64(2500));
}

void TestInstall::startupCheckFailsOnABadLibrary()
{
    // The user's library, not a database: said like a catalogue, and left as it is.
    const UserFolders user(m_dir.filePath(QStringLiteral("badlibrary")));
    const QString library = user.data + QStringLiteral("/quindle/library.db");
    QDir().mkpath(QFileInfo(library).path());
    QFile file(library);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 21 bytes repeated 10 times make the 210 bytes checked after the start.
    file.write(QByteArray("my notes about games\n").repeated(10));
    file.close();

    const Run start = run(installed(QStringLiteral("bin/quindle")), {QStringLiteral("--startup-check")},
                          user.environment(), user.home);
    QCOMPARE(start.exitCode, 1);
    QVERIFY2(start.err.contains(library) && start.err.contains(QStringLiteral("not a database")),
             qPrintable(start.err));
    QCOMPARE(QFileInfo(library).size(), qint64(210));
}

void TestInstall::scanUsesTheUsersFolders()
{
    const UserFolders user(m_dir.filePath(QStringLiteral("scan")));
    const QStringList prefixBefore = folderSnapshot(m_prefix);
    const QString scan = installed(QStringLiteral("bin/quindle-scan"));

    const Run help = run(scan, {QStringLiteral("--help")}, user.environment(), user.home);
    QCOMPARE(help.exitCode, 0);
    // The catalogue expected here is the shipped one, because this user has imported none.
    for (const QString &path : {user.config + QStringLiteral("/quindle/quindle.ini"),
                                user.data + QStringLiteral("/quindle/userdata.db"),
                                installed(QStringLiteral("share/quindle/database.db"))})
        QVERIFY2(help.out.contains(path), qPrintable(help.out));

    const QString umds = user.home + QStringLiteral("/umds");
    QDir().mkpath(umds);
    QFile image(umds + QStringLiteral("/homebrew.iso"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    // Filler bytes without any disc structure: the scan has to list a file that it cannot match to
    // a game.
    image.write(QByteArray(4096, 'h'));
    image.close();
    // Status 0: the image was read and the shipped catalogue opened.
    const Run listed = run(scan, {umds}, user.environment(), user.home);
    QVERIFY2(listed.exitCode == 0, qPrintable(listed.out + listed.err));
    QVERIFY(listed.out.contains(QStringLiteral("homebrew.iso")));
    QVERIFY(QFileInfo(user.data + QStringLiteral("/quindle/userdata.db")).isFile());
    // Hidden entries are included, so a folder such as .config made in the home would show up
    // beside umds.
    QCOMPARE(QDir(user.home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"umds"}));
    QCOMPARE(folderSnapshot(m_prefix), prefixBefore);
}

// The test runs without a GUI application object, so it needs no display itself; the programs it
// starts bring their own. The moc file is included because the Q_OBJECT class is declared in a
// source file.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
