/*
 * Checks how games are started in the emulators: which program, arguments and working folder a
 * launch uses, and what the user is told when it fails. Shell scripts stand in for the emulators
 * and for `java`. A launch runs such a script, the script writes what it received into a record
 * file, and the test waits for that file and compares it. Before a test row runs, `init()` builds
 * a new workspace, points the settings at the fake folders and puts the fake `java` first on PATH;
 * `cleanup()` undoes the PATH change. Other tests skip the processes and ask the command builder
 * directly, passing a made-up platform.
 */
#include "gui/launcher/launch.h"

#include "gui/launcher/gamelauncher.h"
#include "modalcloser.h"
#include "testworkspace.h"

#include "gui/common/appsettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QtTest>

using Launcher::Browser;
using Launcher::Emulator;

// QFETCH and addColumn carry values as QVariant, so both enums must be known to Qt's meta-type
// system. The macro has to stand at global scope, hence before the unnamed namespace.
Q_DECLARE_METATYPE(Emulator)
Q_DECLARE_METATYPE(Browser)

namespace
{

// What a fake emulator saw: its working directory and its arguments.
struct Launched {
    // Symbolic links are already resolved when a shell recorder wrote it (`pwd -P`), so compare it
    // with a canonical path.
    QString workingDirectory;
    QStringList arguments;
};

// A shell script that records its working directory and arguments (NUL-separated,
// so blanks and empty arguments survive) into `record`, written atomically.
void writeRecorder(const QString &file, const QString &record)
{
    // Callers pass files in folders that do not exist yet, and QFile does not create parent
    // folders.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile script(file);
    // QVERIFY returns from this helper alone: the test is marked as failed, but the caller runs
    // on.
    QVERIFY(script.open(QIODevice::WriteOnly));
    // printf reuses its format for each argument, so folder /e with the arguments -umd and /a.iso
    // becomes "/e", "-umd", "/a.iso", each followed by a NUL. The text goes to a .tmp file first
    // and is renamed when complete; a test that polls for the record thus cannot read half of it.
    // The record's path stands in single quotes, so it may hold blanks but no single quote.
    script.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$(pwd -P)\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
            .arg(record)
            .toUtf8());
    // Closing flushes the text, and Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
}

// Splits a record back into folder and arguments. "/e", "-u" and "/a.iso", each ended by a NUL,
// split into four fields; the empty fourth is dropped, the first becomes the folder and two
// arguments remain. An argument that was itself empty stays in the list as an empty string.
Launched readRecord(const QString &record)
{
    QFile file(record);
    // An unreadable record gives an empty result, which then fails the caller's comparison.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> fields = file.readAll().split('\0');
    fields.removeLast(); // after the last terminator
    Launched launched;
    // Needs at least one terminated field. The recorders meet this even without arguments, because
    // they write their folder first.
    launched.workingDirectory = QString::fromUtf8(fields.takeFirst());
    for (const QByteArray &field : fields)
        launched.arguments << QString::fromUtf8(field);
    return launched;
}

// The native library folder expected on the machine that runs the tests, for launches that use the
// real platform. Linux on x86_64 has its own folder; other combinations expect the Windows one.
// commandPerPlatform checks the same choice with made-up platforms.
QString expectedLibraryFolder()
{
    const bool linuxAmd64 = QSysInfo::kernelType() == QLatin1String("linux") &&
                            QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64");
    return linuxAmd64 ? QStringLiteral("lib/linux-amd64") : QStringLiteral("lib/windows-x86");
}

// The options expected before VOSKA's own arguments. Tests compare the whole list, so the order
// counts, and realJavaRunsJar picks the library path by its index, 4. The jar comes last because
// Java hands whatever follows it to the program. Both the jar and the library folder are relative,
// so they resolve only when the process starts in the emulator's folder.
QStringList javaOptions(const QString &libraries)
{
    // Lets a Java runtime that no longer knows a flag such as MaxPermSize start anyway instead of
    // stopping with an error.
    return {QStringLiteral("-XX:+IgnoreUnrecognizedVMOptions"),
            QStringLiteral("-Xmx1024m"),
            QStringLiteral("-XX:MaxPermSize=128m"),
            QStringLiteral("-XX:ReservedCodeCacheSize=64m"),
            QStringLiteral("-Djava.library.path=") + libraries,
            QStringLiteral("-jar"),
            QStringLiteral("bin/voska.jar")};
}

// A built-in's button: its entry, through the program's one launch path.
bool launchBuiltIn(Emulator emulator, Browser browser, const QString &path, QWidget *parent)
{
    // Only the path of the game is filled in; its other three fields stay empty. The result is
    // that of the launch itself: true when the program was started, false when nothing was
    // started.
    return GameLauncher::launch({path, QString(), QString(), QString()}, Launcher::builtInId(emulator), parent,
                                browser);
}
} // namespace

// Qt Test calls init() and cleanup() around each test function and, for those with a _data slot,
// around each row. Rows therefore cannot see each other's records, and a test may change folders
// or PATH without putting them back itself.
class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsEmulator_data();
    void startsEmulator();
    void folderNotSetShowsMessage_data();
    void folderNotSetShowsMessage();
    void emptyPathStartsNothing_data();
    void emptyPathStartsNothing();
    void missingProgramIsReported();
    void commandPerPlatform_data();
    void commandPerPlatform();
    void expectedExecutableMatchesTheLaunch_data();
    void expectedExecutableMatchesTheLaunch();
    void realJavaAcceptsOptions();
    void earlyExitShowsTheEndOfTheLog();
    void tailOfLog_data();
    void tailOfLog();
    void realJavaRunsJar();

private:
    // Sets up the five emulator folders with recorders and a fake `java` first on PATH.
    void installFakeEmulators(const QString &root);
    QString recordOf(Emulator emulator) const;

    // Replaced for each row; the fake emulators, their records and the written logs lie inside it.
    std::unique_ptr<TestWorkspace> m_workspace;
    // PATH as it was before the fake `java` was put in front. cleanup() restores it, and the tests
    // with a real Java go back to it early.
    QByteArray m_savedPath;
    // Root of the fake emulator folders. recordOf() builds on it, so it must be set before the
    // recorders are written.
    QString m_emulators;
};

// The launch itself succeeds here, since the process did start; the message comes later, once the
// early exit is noticed. The test checks that it quotes the end of the output, leaves out the
// beginning and names the place of the log.
void TestLauncher::earlyExitShowsTheEndOfTheLog()
{
    // An emulator that says why and stops at once: its own output explains the failure.
    const QString folder = m_workspace->path(QStringLiteral("quitter"));
    QDir().mkpath(folder);
    QByteArray script = "#!/bin/sh\n";
    for (int line = 1; line <= 30; ++line)
        script += "echo line " + QByteArray::number(line) + "\n";
    script += "echo 'cannot open display' >&2\nexit 1\n";
    // Written under both names, so the launch finds the script whichever of the two it tries
    // first.
    for (const char *name : {"/branto", "/branto.exe"}) {
        QFile file(folder + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    // Sends the cache folder into the workspace, which keeps the log out of the user's own cache
    // and lets the check below recognise its path in the message.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_workspace->path(QStringLiteral("cache"))));
    AppSettings::instance()->brantopath = folder;
    QWidget parent;
    // Created before the launch, so that a message is recorded no matter how soon it comes.
    ModalCloser closer;
    QVERIFY(launchBuiltIn(Emulator::Branto, Launcher::Browser::Umd, m_workspace->path(QStringLiteral("a.iso")),
                             &parent));
    // The exit is noticed through the event loop, so the test has to keep it running while it
    // waits; a plain comparison here would come too early.
    QTRY_COMPARE_WITH_TIMEOUT(closer.boxes().size(), 1, 15000);
    const SeenBox box = closer.boxes().first();
    QCOMPARE(box.text, QStringLiteral("BRANTO stopped right after it started."));
    QVERIFY2(box.informativeText.contains(QStringLiteral("line 30\ncannot open display")), qPrintable(box.informativeText));
    QVERIFY2(!box.informativeText.contains(QStringLiteral("line 10\n")), qPrintable(box.informativeText));
    QVERIFY(box.informativeText.contains(m_workspace->path(QStringLiteral("cache"))));
    qunsetenv("XDG_CACHE_HOME");
}

// Rows of file content, number of lines wanted and the text expected back. Asking for 2 lines of
// a, b, c gives "b\nc", without a final line break.
void TestLauncher::tailOfLog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("expected");
    QTest::newRow("last two") << QByteArray("a\nb\nc\n") << 2 << "b\nc";
    QTest::newRow("fewer than asked") << QByteArray("a\n") << 5 << "a";
    // An empty line and one of blanks at the end do not use up the count: the single line asked
    // for is "b".
    QTest::newRow("blank end skipped") << QByteArray("a\nb\n\n  \n") << 1 << "b";
    QTest::newRow("empty") << QByteArray() << 3 << "";
    // One line of 1,048,576 bytes, then "last" without a line break after it. The unterminated
    // line must still count as a line.
    QTest::newRow("a huge log is read from its end")
        << QByteArray("x").repeated(1 << 20) + "\nlast" << 1 << "last";
}

// Writes the content to a log and asks for its tail by path. The missing-file check at the end
// does not depend on the row: a log that does not exist gives an empty text, not an error.
void TestLauncher::tailOfLog()
{
    QFETCH(QByteArray, content);
    QFETCH(int, lines);
    QFETCH(QString, expected);
    const QString log = m_workspace->path(QStringLiteral("emulator.log"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // The tail is read through a second handle, so buffered bytes must be on disk first.
    file.close();
    QCOMPARE(Launcher::tailOfFile(log, lines), expected);
    QVERIFY(Launcher::tailOfFile(m_workspace->path(QStringLiteral("none.log")), 3).isEmpty());
}

// The order matters: PATH has to be saved before the fakes change it, and the emulator root has to
// be known before recorders are written, as their record paths derive from it.
void TestLauncher::init()
{
    m_workspace = std::make_unique<TestWorkspace>();
    m_savedPath = qgetenv("PATH");
    m_emulators = m_workspace->path(QStringLiteral("emulators"));
    installFakeEmulators(m_emulators);
}

// Also runs after a failed or skipped test, so PATH does not keep pointing into a workspace that
// is gone.
void TestLauncher::cleanup()
{
    qputenv("PATH", m_savedPath);
    m_workspace.reset();
}

void TestLauncher::installFakeEmulators(const QString &root)
{
    AppSettings *settings = AppSettings::instance();
    settings->voskapath = root + QStringLiteral("/voska");
    settings->brantopath = root + QStringLiteral("/branto");
    // The blank in this folder name makes the NORVIK rows check that program path and working
    // folder survive blanks as well.
    settings->norvpath = root + QStringLiteral("/norvik dir");
    settings->kaldorpath = root + QStringLiteral("/kaldor");
    settings->fenwixpath = root + QStringLiteral("/fenwix");
    // Two as shipped for Windows, two under their ".exe"-less names.
    writeRecorder(settings->brantopath + QStringLiteral("/branto.exe"), recordOf(Emulator::Branto));
    writeRecorder(settings->norvpath + QStringLiteral("/norvik"), recordOf(Emulator::Norvik));
    writeRecorder(settings->kaldorpath + QStringLiteral("/kaldor.exe"), recordOf(Emulator::Kaldor));
    writeRecorder(settings->fenwixpath + QStringLiteral("/fenwix"), recordOf(Emulator::Fenwix));
    // VOSKA has no program of its own to replace, as it is run by Java. The folder is needed all
    // the same: launches start in its parent, and realJavaRunsJar puts a jar into it.
    QDir().mkpath(settings->voskapath + QStringLiteral("/bin"));
    const QString bin = root + QStringLiteral("/fakebin");
    // The fake `java` writes VOSKA's record, so a record for VOSKA shows that Java was called.
    writeRecorder(bin + QStringLiteral("/java"), recordOf(Emulator::Voska));
    // The old PATH stays behind the fake folder, because the recorder scripts still need `mv` from
    // it. In front, the fake wins over an installed Java.
    qputenv("PATH", QFile::encodeName(bin) + ':' + m_savedPath);
}

// The record file of one emulator, told apart by the enum's number: value 2 gives launched-2.bin.
// As the workspace is new for each row, an existing file means that this row started the program.
QString TestLauncher::recordOf(Emulator emulator) const
{
    return m_emulators + QStringLiteral("/launched-%1.bin").arg(int(emulator));
}

// One row per emulator and browser with the exact argument list expected. The browser decides the
// switch: for BRANTO, the same EBOOT.PBP goes behind -ms0 when it is an application but behind
// -file when it is a demo.
void TestLauncher::startsEmulator_data()
{
    QTest::addColumn<Emulator>("emulator");
    QTest::addColumn<Browser>("browser");
    QTest::addColumn<bool>("autorun");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("arguments");

    const QString iso = QStringLiteral("/games/umd/game.iso");
    const QString eboot = QStringLiteral("/ms/PSP/GAME/hello/EBOOT.PBP");
    const QString blanks = QStringLiteral("/games/my umd/a game (E).iso");
    // These rows start real processes, so the library folder follows the machine that runs the
    // tests.
    const QStringList java = javaOptions(expectedLibraryFolder());
    const QString u = QStringLiteral("-u"), f = QStringLiteral("-f"), r = QStringLiteral("-r");

    QTest::newRow("VOSKA umd") << Emulator::Voska << Browser::Umd << true << iso
                               << (java + QStringList{u, iso, r});
    QTest::newRow("VOSKA applications")
        << Emulator::Voska << Browser::Applications << true << eboot << (java + QStringList{f, eboot, r});
    QTest::newRow("VOSKA demos") << Emulator::Voska << Browser::Demos << true << eboot
                                 << (java + QStringList{f, eboot, r});
    // Without autorun the list ends at the game's path; the trailing -r of the other VOSKA rows is
    // missing.
    QTest::newRow("VOSKA autorun off")
        << Emulator::Voska << Browser::Umd << false << iso << (java + QStringList{u, iso});
    // The path must arrive as one argument, not split at its three blanks.
    QTest::newRow("VOSKA blanks") << Emulator::Voska << Browser::Umd << true << blanks
                                  << (java + QStringList{u, blanks, r});
    QTest::newRow("BRANTO umd") << Emulator::Branto << Browser::Umd << true << iso
                                << QStringList{"-umd", iso, "-decrypt", "true"};
    QTest::newRow("BRANTO applications")
        << Emulator::Branto << Browser::Applications << true << eboot << QStringList{"-ms0", eboot};
    QTest::newRow("BRANTO demos") << Emulator::Branto << Browser::Demos << true << eboot
                                  << QStringList{"-file", eboot};
    QTest::newRow("BRANTO blanks") << Emulator::Branto << Browser::Umd << true << blanks
                                   << QStringList{"-umd", blanks, "-decrypt", "true"};
    QTest::newRow("NORVIK umd") << Emulator::Norvik << Browser::Umd << true << iso
                                << QStringList{"-umd", iso};
    QTest::newRow("NORVIK applications")
        << Emulator::Norvik << Browser::Applications << true << eboot << QStringList{"-ms0", eboot};
    QTest::newRow("NORVIK demos") << Emulator::Norvik << Browser::Demos << true << eboot
                                  << QStringList{"-file", eboot};
    // KALDOR and FENWIX take the bare path, with no switch in front, whatever the browser.
    QTest::newRow("KALDOR umd") << Emulator::Kaldor << Browser::Umd << true << iso << QStringList{iso};
    QTest::newRow("FENWIX umd") << Emulator::Fenwix << Browser::Umd << true << blanks << QStringList{blanks};
    QTest::newRow("FENWIX applications")
        << Emulator::Fenwix << Browser::Applications << true << eboot << QStringList{eboot};
    QTest::newRow("FENWIX demos") << Emulator::Fenwix << Browser::Demos << true << eboot
                                  << QStringList{eboot};
}

void TestLauncher::startsEmulator()
{
    QFETCH(Emulator, emulator);
    QFETCH(Browser, browser);
    QFETCH(bool, autorun);
    QFETCH(QString, path);
    QFETCH(QStringList, arguments);

    // Rows with autorun on leave the setting alone and so rely on it being on by default.
    if (!autorun)
        AppSettings::instance()->setValue(SettingsKeys::voskaAutorun, false);
    // The emulator gets its working folder as a property of the new process; the launcher's own
    // current folder must stay as it was.
    const QString before = QDir::currentPath();

    QVERIFY(launchBuiltIn(emulator, browser, path, nullptr));
    QCOMPARE(QDir::currentPath(), before);

    const QString record = recordOf(emulator);
    // The program runs on its own after the launch returns, hence the wait. The record appears by
    // a rename, so once it exists it is complete.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    const Launched launched = readRecord(record);
    QCOMPARE(launched.arguments, arguments);
    // The recorder reports its folder with links resolved, so the configured folder is resolved
    // too. Otherwise a temporary folder behind a link would not match.
    QCOMPARE(
        launched.workingDirectory,
        QFileInfo(Launcher::emulatorFolder(emulator, AppSettings::instance()->values())).canonicalFilePath());
}

// Each row holds the full message expected when the emulator's folder is empty in the settings.
void TestLauncher::folderNotSetShowsMessage_data()
{
    QTest::addColumn<Emulator>("emulator");
    QTest::addColumn<Browser>("browser");
    QTest::addColumn<QString>("text");

    QTest::newRow("VOSKA") << Emulator::Voska << Browser::Umd
                           << "VOSKA's path hasn't been set. Go to Configuration and set the path";
    QTest::newRow("VOSKA applications")
        << Emulator::Voska << Browser::Applications
        << "VOSKA's path hasn't been set. Go to Configuration and set the path";
    QTest::newRow("BRANTO") << Emulator::Branto << Browser::Umd
                            << "BRANTO's path hasn't been set. Go to Configuration and set the path";
    QTest::newRow("NORVIK") << Emulator::Norvik << Browser::Demos
                            << "NORVIK's path hasn't been set. Go to Configuration and set the path";
    QTest::newRow("KALDOR") << Emulator::Kaldor << Browser::Umd
                            << "KALDOR's path hasn't been set. Go to Configuration and set the path";
    // For FENWIX the expected message carries the name KALDOR with "(C#)", unlike the other rows,
    // where the name is that of the emulator.
    QTest::newRow("FENWIX") << Emulator::Fenwix << Browser::Applications
                            << "KALDOR's (C#) path hasn't been set. Go to Configuration and set the path";
}

// A launch without a configured folder must fail with one critical message on top of the given
// page. The fake `java` is still on PATH, so for VOSKA the missing folder alone has to stop the
// launch.
void TestLauncher::folderNotSetShowsMessage()
{
    QFETCH(Emulator, emulator);
    QFETCH(Browser, browser);
    QFETCH(QString, text);

    AppSettings *settings = AppSettings::instance();
    settings->voskapath.clear();
    settings->brantopath.clear();
    settings->norvpath.clear();
    settings->kaldorpath.clear();
    settings->fenwixpath.clear();

    QWidget browserPage;
    ModalCloser closer;
    const QString before = QDir::currentPath();
    QVERIFY(!launchBuiltIn(emulator, browser, QStringLiteral("/a.iso"), &browserPage));

    // Checked without waiting: the message must have come and gone by the time the launch returns.
    QCOMPARE(closer.boxes().size(), 1);
    const SeenBox box = closer.boxes().first();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("quindle"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, &browserPage);
    QCOMPARE(QDir::currentPath(), before);
    QVERIFY(!QFile::exists(recordOf(emulator)));
}

// VOSKA and BRANTO rows run with their folders cleared, the others with working fake folders.
// Together they show that an empty game path ends the launch before the folder is looked at, and
// that it also stops a launch that could succeed.
void TestLauncher::emptyPathStartsNothing_data()
{
    QTest::addColumn<Emulator>("emulator");
    QTest::addColumn<Browser>("browser");
    QTest::newRow("VOSKA umd") << Emulator::Voska << Browser::Umd;
    QTest::newRow("BRANTO umd") << Emulator::Branto << Browser::Umd;
    QTest::newRow("KALDOR umd") << Emulator::Kaldor << Browser::Umd;
    QTest::newRow("BRANTO applications") << Emulator::Branto << Browser::Applications;
    QTest::newRow("NORVIK demos") << Emulator::Norvik << Browser::Demos;
    QTest::newRow("FENWIX applications") << Emulator::Fenwix << Browser::Applications;
}

void TestLauncher::emptyPathStartsNothing()
{
    QFETCH(Emulator, emulator);
    QFETCH(Browser, browser);

    // Not even the message about an unset folder comes up.
    AppSettings::instance()->voskapath.clear();
    AppSettings::instance()->brantopath.clear();
    ModalCloser closer;
    QVERIFY(!launchBuiltIn(emulator, browser, QString(), nullptr));
    // Gives a message that was merely queued the chance to appear before the list is checked.
    QCoreApplication::processEvents();
    QVERIFY(closer.boxes().isEmpty());
    // Nothing was started, so no record can ever appear.
    QVERIFY(!QFile::exists(recordOf(emulator)));
}

// Three reasons why a configured emulator does not start, each with its own message: no program in
// the folder, a program that cannot be executed, and no Java runtime.
void TestLauncher::missingProgramIsReported()
{
    AppSettings::instance()->brantopath = m_workspace->path(QStringLiteral("empty"));
    QDir().mkpath(AppSettings::instance()->brantopath);
    QWidget page;
    {
        // The inner blocks give each case its own closer, so the count of one message is not mixed
        // with the case before.
        ModalCloser closer;
        QVERIFY(!launchBuiltIn(Emulator::Branto, Browser::Umd, QStringLiteral("/a.iso"), &page));
        QCOMPARE(closer.boxes().size(), 1);
        const SeenBox box = closer.boxes().first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.parent, &page);
        // It names what was looked for and where.
        QCOMPARE(box.text, QStringLiteral("Could not find branto.exe or branto in %1.")
                               .arg(m_workspace->path(QStringLiteral("empty"))));
    }

    // Found but not startable (no execute permission): the reason is shown.
    {
        m_workspace->writeFile(QStringLiteral("noexec/branto"), "#!/bin/sh\n");
        AppSettings::instance()->brantopath = m_workspace->path(QStringLiteral("noexec"));
        ModalCloser closer;
        QVERIFY(!launchBuiltIn(Emulator::Branto, Browser::Umd, QStringLiteral("/a.iso"), &page));
        // The message must begin with the full path of the file; the rest is the system's reason,
        // which varies and is therefore not compared.
        QCOMPARE(closer.texts().size(), 1);
        QVERIFY2(
            closer.texts().first().startsWith(QStringLiteral("Could not start %1: ")
                                                  .arg(m_workspace->path(QStringLiteral("noexec/branto")))),
            qPrintable(closer.texts().first()));
    }

    // No Java runtime on PATH: VOSKA cannot start either, and says so.
    AppSettings::instance()->voskapath = AppSettings::instance()->brantopath;
    // PATH is replaced as a whole by one folder without programs, so an installed Java cannot be
    // found either. VOSKA's folder is set, which takes the launch past the folder check to the
    // search for Java.
    qputenv("PATH", QFile::encodeName(m_workspace->path(QStringLiteral("empty"))));
    ModalCloser closer;
    QVERIFY(!launchBuiltIn(Emulator::Voska, Browser::Umd, QStringLiteral("/a.iso"), &page));
    QCOMPARE(closer.texts(),
             QStringList{"Could not find the Java runtime (java on the PATH) that runs VOSKA."});
}

// Each row names a platform, the files present in the emulator's folder and the program expected.
// An empty program means that no valid command may come out.
void TestLauncher::commandPerPlatform_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("cpu");
    QTest::addColumn<Emulator>("emulator");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("program"); // relative to the folder, or absolute
    QTest::addColumn<QStringList>("javaOptions");

    const QStringList none;
    QTest::newRow("windows VOSKA") << true << "x86_64" << Emulator::Voska << none
                                   << "C:\\Windows\\System32\\javaw.exe" << javaOptions("lib/windows-x86");
    QTest::newRow("linux amd64 VOSKA")
        << false << "x86_64" << Emulator::Voska << none << "java" << javaOptions("lib/linux-amd64");
    // Linux alone is not enough for the Linux library folder; another processor falls back to the
    // Windows one.
    QTest::newRow("linux arm VOSKA") << false << "arm64" << Emulator::Voska << none << "java"
                                     << javaOptions("lib/windows-x86");
    QTest::newRow("windows exe") << true << "x86_64" << Emulator::Branto << QStringList{"branto.exe"}
                                 << "branto.exe" << none;
    // On Windows the name without ".exe" does not count, although the same file is accepted on
    // Linux.
    QTest::newRow("windows no exe") << true << "x86_64" << Emulator::Branto << QStringList{"branto"} << ""
                                    << none;
    QTest::newRow("linux prefers exe") << false << "x86_64" << Emulator::Norvik
                                       << QStringList{"norvik", "norvik.exe"} << "norvik.exe" << none;
    QTest::newRow("linux falls back")
        << false << "x86_64" << Emulator::Kaldor << QStringList{"kaldor"} << "kaldor" << none;
    QTest::newRow("linux nothing") << false << "x86_64" << Emulator::Fenwix << QStringList{"fenwix.sh"} << ""
                                   << none;
    // Writing "fenwix/x" creates a folder called fenwix, which must not be taken for the program.
    QTest::newRow("folder named like program")
        << false << "x86_64" << Emulator::Fenwix << QStringList{"fenwix/x"} << "" << none;
}

// The platform is passed in as a value, so the Windows rules can be checked on Linux and the other
// way round. Nothing is started; the finished command is compared.
void TestLauncher::commandPerPlatform()
{
    QFETCH(bool, windows);
    QFETCH(QString, cpu);
    QFETCH(Emulator, emulator);
    QFETCH(QStringList, files);
    QFETCH(QString, program);
    QFETCH(QStringList, javaOptions);

    const QString folder = m_workspace->path(QStringLiteral("emu"));
    QDir().mkpath(folder);
    for (const QString &file : files)
        m_workspace->writeFile(QStringLiteral("emu/") + file, "#!/bin/sh\n");

    Launcher::Platform platform;
    platform.windows = windows;
    platform.kernelType = windows ? QStringLiteral("winnt") : QStringLiteral("linux");
    platform.cpuArchitecture = cpu;
    const Launcher::Command command =
        Launcher::buildCommand(emulator, Browser::Umd, folder, QStringLiteral("/g.iso"), false, platform);

    if (program.isEmpty()) {
        QVERIFY(!command.isValid());
        return;
    }
    // A bare emulator name is made absolute against the folder, and `java` is replaced by its
    // place on PATH. Java's path on Windows is already absolute and is compared as it stands.
    QString expectedProgram = program;
    if (emulator == Emulator::Voska && !windows)
        expectedProgram = QStandardPaths::findExecutable(QStringLiteral("java")); // the fake one
    else if (emulator != Emulator::Voska)
        expectedProgram = QDir(folder).absoluteFilePath(program);
    QCOMPARE(command.program, expectedProgram);
    QCOMPARE(command.workingDirectory, folder);
    // buildCommand was called with autorun off, so no -r follows the path.
    if (emulator == Emulator::Voska)
        QCOMPARE(command.arguments, (javaOptions + QStringList{"-u", "/g.iso"}));
}

// `names` is the text shown for what is looked for and `found` is the file that must be picked.
// Both depend on the platform: Windows looks for "kaldor.exe" alone, while Linux also accepts the
// name without the ending.
void TestLauncher::expectedExecutableMatchesTheLaunch_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<Emulator>("emulator");
    QTest::addColumn<bool>("folderSet");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("found"); // relative to the folder; empty: nothing found

    const QStringList none;
    QTest::newRow("linux both names")
        << false << Emulator::Branto << true << QStringList{"branto"} << "branto.exe or branto"
        << "branto";
    QTest::newRow("linux prefers exe")
        << false << Emulator::Norvik << true << QStringList{"norvik", "norvik.exe"} << "norvik.exe or norvik"
        << "norvik.exe";
    QTest::newRow("windows exe only")
        << true << Emulator::Kaldor << true << QStringList{"kaldor"} << "kaldor.exe"
        << "";
    QTest::newRow("other file") << false << Emulator::Fenwix << true << QStringList{"fenwix.sh"}
                                << "fenwix.exe or fenwix"
                                << "";
    QTest::newRow("folder named like the program")
        << false << Emulator::Fenwix << true << QStringList{"fenwix/x"} << "fenwix.exe or fenwix"
        << "";
    // An empty setting is no folder: the working folder's files must not count.
    QTest::newRow("no folder") << false << Emulator::Branto << false << QStringList{"branto"}
                               << "branto.exe or branto"
                               << "";
    QTest::newRow("VOSKA jar") << false << Emulator::Voska << true << QStringList{"bin/voska.jar"}
                               << "bin/voska.jar"
                               << "bin/voska.jar";
    // A jar directly in the emulator's folder does not count; it has to lie in bin.
    QTest::newRow("VOSKA without jar")
        << false << Emulator::Voska << true << QStringList{"voska.jar"} << "bin/voska.jar"
        << "";
}

// The settings show whether an emulator was found, and a launch looks for it again. This test ties
// the two answers together so that they cannot drift apart.
void TestLauncher::expectedExecutableMatchesTheLaunch()
{
    QFETCH(bool, windows);
    QFETCH(Emulator, emulator);
    QFETCH(bool, folderSet);
    QFETCH(QStringList, files);
    QFETCH(QString, names);
    QFETCH(QString, found);

    const QString folder = m_workspace->path(QStringLiteral("emu"));
    QDir().mkpath(folder);
    for (const QString &file : files) {
        m_workspace->writeFile(QStringLiteral("emu/") + file, "#!/bin/sh\n");
        m_workspace->writeFile(file, "#!/bin/sh\n"); // in the working folder too
    }
    Launcher::Platform platform;
    platform.windows = windows;
    platform.kernelType = windows ? QStringLiteral("winnt") : QStringLiteral("linux");
    platform.cpuArchitecture = QStringLiteral("x86_64");

    const Launcher::ExpectedExecutable expected =
        Launcher::expectedExecutable(emulator, folderSet ? folder : QString(), platform);
    QCOMPARE(expected.names, names);
    QCOMPARE(expected.found, found.isEmpty() ? QString() : QDir(folder).absoluteFilePath(found));
    QCOMPARE(expected.needsRuntime, emulator == Emulator::Voska);
    // For VOSKA the file found is the jar, while the program started is Java. The comparison of
    // the two below would not hold, so its runtime is checked here instead.
    if (emulator == Emulator::Voska) {
        QCOMPARE(expected.runtime, Launcher::javaProgram(platform));
        return;
    }
    QVERIFY(expected.runtime.isEmpty());
    // What the settings call found is what a launch starts.
    const Launcher::Command command = Launcher::buildCommand(
        emulator, Browser::Umd, folderSet ? folder : QString(), QStringLiteral("/g.iso"), false, platform);
    // Where nothing was found, both sides are empty, so the rows without a program are covered
    // too.
    QCOMPARE(command.program, expected.found);
}

void TestLauncher::realJavaAcceptsOptions()
{
    // The fake `java` in front would accept whatever it is given, so the check means something
    // only with the PATH from before.
    qputenv("PATH", m_savedPath);
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    if (java.isEmpty())
        QSKIP("no Java runtime installed");

    // The options up to the jar, asking only for the version: the runtime must start.
    QStringList options = Launcher::voskaJavaOptions(Launcher::Platform::current());
    // Cuts the list before -jar: the five options at index 0 to 4 stay, and no jar is needed.
    options.resize(options.indexOf(QStringLiteral("-jar")));
    QCOMPARE(QProcess::execute(java, options + QStringList{"-version"}), 0);
}

// Runs VOSKA's command line through a real Java, which the shell recorder cannot do: the options,
// the relative jar path and the library path have to work in practice.
void TestLauncher::realJavaRunsJar()
{
    qputenv("PATH", m_savedPath);
    const QString javac = QStandardPaths::findExecutable(QStringLiteral("javac"));
    const QString jar = QStandardPaths::findExecutable(QStringLiteral("jar"));
    if (QStandardPaths::findExecutable(QStringLiteral("java")).isEmpty() || javac.isEmpty() || jar.isEmpty())
        QSKIP("no Java development kit installed");

    // A stand-in for the emulator's jar that records its folder, library path and arguments.
    const QString voska = AppSettings::instance()->voskapath;
    const QString sources = m_workspace->path(QStringLiteral("javasrc"));
    // Writes the same NUL-separated form as the shell recorder, with the library path added after
    // the folder, so readRecord can read it. It also renames the finished file into place. The raw
    // string passes '\0' on to Java as written.
    m_workspace->writeFile(QStringLiteral("javasrc/Main.java"), R"(
import java.nio.file.*;
public class Main {
    public static void main(String[] args) throws Exception {
        StringBuilder out = new StringBuilder(System.getProperty("user.dir"));
        out.append('\0').append(System.getProperty("java.library.path"));
        for (String arg : args) out.append('\0').append(arg);
        out.append('\0');
        Path done = Paths.get(System.getProperty("user.dir"), "launched.bin");
        Path part = Paths.get(done.toString() + ".tmp");
        Files.write(part, out.toString().getBytes("UTF-8"));
        Files.move(part, done, StandardCopyOption.ATOMIC_MOVE);
    }
})");
    QCOMPARE(QProcess::execute(javac, QStringList{"-d", sources, sources + "/Main.java"}), 0);
    // The letters stand for create, file name and entry point. The entry point goes into the
    // manifest, without which `java -jar` would not know which class to run.
    const QStringList jarArguments{"cfe", voska + "/bin/voska.jar", "Main", "-C", sources, "Main.class"};
    QCOMPARE(QProcess::execute(jar, jarArguments), 0);

    const QString path = QStringLiteral("/games/my umd/game.iso");
    // The command names the jar as bin/voska.jar, so this works only if the process starts in
    // VOSKA's folder.
    QVERIFY(launchBuiltIn(Emulator::Voska, Browser::Umd, path, nullptr));
    const QString record = voska + QStringLiteral("/launched.bin");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
    const Launched launched = readRecord(record);
    QCOMPARE(launched.workingDirectory, QFileInfo(voska).canonicalFilePath());
    QCOMPARE(launched.arguments, (QStringList{Launcher::voskaJavaOptions(Launcher::Platform::current())
                                                  .at(4)
                                                  .mid(QStringLiteral("-Djava.library.path=").size()),
                                              "-u", path, "-r"}));
}

// Creates a full QApplication, which the widgets and message boxes here need.
QTEST_MAIN(TestLauncher)
#include "test_launcher.moc"
