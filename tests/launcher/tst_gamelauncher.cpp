// Starting games as the program does: the entry of each game, fake emulators found on a
// fake PATH and home, what a missing emulator says, saves backed up before a launch, and
// play time across a quit and restart of the whole program.

#include "gui/launcher/gamelauncher.h"

#include "core/launcher/emulatordetection.h"
#include "core/launcher/followedprocess.h"
#include "core/launcher/playtracker.h"
#include "core/memstick/savebackup.h"
#include "core/storage/locations.h"
#include "fakeprogram.h"
#include "fileoperations.h"
#include "gui/app/quindle.h"
#include "gui/app/settingsdialog.h"
#include "gui/common/appsettings.h"
#include "gui/launcher/emulatorspage.h"
#include "modalcloser.h"
#include "testworkspace.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

using Launcher::EmulatorEntry;
using Launcher::LaunchItem;

namespace
{

// Runs GameLauncher from play() down to a real child process, inside a workspace folder that is
// made anew for each test. A test writes a script that records how it was started, stores entries
// through setEntries, calls play() and then compares the record with what was asked. The child
// runs on its own, so tests wait for the record file, with this limit as the most they wait.
// Message boxes are answered or noted by a ModalCloser that has to exist before the call that may
// open them. Two tests build the whole main window, one of them twice to act out a restart.
constexpr int kWaitMs = 20000;
// This value only reaches an emulator through {crc}. A game's chosen emulator and its play time
// are kept under kKey.
const QString kCrc = QStringLiteral("1A2B3C4D");
// The library's key of the game: the SHA-1 of its content.
const QString kKey = QStringLiteral("1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d1a2b3c4d");

// The upper-case name is what messages and the log file use, so expected texts say USER-1 where
// the id is user-1.
EmulatorEntry entry(const QString &id, const QString &program, const QStringList &arguments)
{
    EmulatorEntry e;
    e.id = id;
    e.name = id.toUpper();
    e.program = program;
    e.arguments = arguments;
    return e;
}

// Replaces the whole stored list. The user entries go in front of the built-ins, so with an empty
// defaultId the first of them that suits the game becomes the default. A launcher that already
// exists follows the change too, which gameKeepsItsEmulatorByContent relies on.
void setEntries(const QList<EmulatorEntry> &entries, const QString &defaultId)
{
    Launcher::EmulatorList list;
    list.entries = entries + Launcher::builtInEntries();
    list.defaultId = defaultId;
    AppSettings::instance()->setEmulatorList(list);
}

} // namespace

class TestGameLauncher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void userEntryGetsExactArguments();
    void foundEmulatorsStartAsFound_data();
    void foundEmulatorsStartAsFound();
    void gameKeepsItsEmulatorByContent();
    void missingEmulatorOffersSettings_data();
    void missingEmulatorOffersSettings();
    void settingsOpenOnTheEmulatorsPage();
    void backupBeforeLaunch();
    void playTimeSurvivesQuitWhileRunning();

private:
    std::unique_ptr<TestWorkspace> m_workspace;
    std::unique_ptr<ScopedEnv> m_cache;
};

// Qt Test calls this before each test and before each row of a table, so no row sees the records,
// library or settings of another. The locations have to be set before a launcher or window is
// built, since those take their files from there.
void TestGameLauncher::init()
{
    m_workspace = std::make_unique<TestWorkspace>();
    Locations::setCurrent(Locations::portable(m_workspace->path()));
    // Emulator logs go to the cache folder; pointing it into the workspace keeps them out of the
    // real one. An environment variable holds bytes, hence encodeName.
    m_cache = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", QFile::encodeName(m_workspace->path("cache")));
}

// Undoes init backwards: the environment and the locations stop pointing into the workspace before
// the folder itself is removed.
void TestGameLauncher::cleanup()
{
    m_cache.reset();
    Locations::setCurrent(Locations::portable());
    m_workspace.reset();
}

void TestGameLauncher::userEntryGetsExactArguments()
{
    const QString record = m_workspace->path(QStringLiteral("record.bin"));
    // The program's own name contains a blank, so a start that joined program and arguments into
    // one line would fail.
    writeRecorder(m_workspace->path(QStringLiteral("emu/bin/my emu")), record);
    EmulatorEntry mine =
        entry(QStringLiteral("user-1"), m_workspace->path(QStringLiteral("emu/bin/my emu")),
              {QStringLiteral("--game"), QStringLiteral("{path}"), QStringLiteral("--id={discid}"),
               QStringLiteral("{title}"), QStringLiteral("{crc}"), QStringLiteral("{folder}")});
    // Differs on purpose from emu/bin, the folder of the program, which would be used if none were
    // set.
    mine.workingFolder = m_workspace->path(QStringLiteral("emu"));
    setEntries({mine}, QString());

    const QString game =
        m_workspace->writeFile(QStringLiteral("games/it's a \"game\" $HOME; rm -rf ~.iso"), "iso");
    GameLauncher launcher(Locations::current().libraryFile);
    // Placed before play(), so that a box nobody expects is noted here and fails the check on its
    // texts.
    ModalCloser closer;
    // The entry is named in the call, so neither the game's own choice nor the default matters
    // here. The title has backticks and $( ) that a shell would act on.
    QVERIFY(launcher.play({game, QStringLiteral("ULUS10041"), QStringLiteral("A `title` & $(x)"), kCrc, kKey},
                          QStringLiteral("user-1"), nullptr));
    QVERIFY2(closer.texts().isEmpty(), qPrintable(closer.texts().join('\n')));
    // play() returns once the emulator is started; the script writes its record some time later.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), kWaitMs);
    QCOMPARE(readRecord(record), (Launched{m_workspace->path(QStringLiteral("emu")),
                                           {"--game", game, "--id=ULUS10041", "A `title` & $(x)", kCrc,
                                            m_workspace->path("games")}}));
    // Its output went to its own log in the user's cache folder.
    QVERIFY(Launcher::logFileNamed(QStringLiteral("USER-1"))
                .startsWith(m_workspace->path(QStringLiteral("cache/"))));
    QVERIFY(QFile::exists(Launcher::logFileNamed(QStringLiteral("USER-1"))));
}

void TestGameLauncher::foundEmulatorsStartAsFound_data()
{
    QTest::addColumn<QStringList>("programs"); // fake programs in the fake PATH folder
    QTest::addColumn<QStringList>("folders");  // below the fake home
    QTest::addColumn<QString>("core");         // a core file below the fake home
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("arguments"); // "@" is the fake home, "{path}" the game

    // The flatpak command alone says nothing about PPSSPP; the row therefore also creates the
    // folder of the installed app.
    QTest::newRow("PPSSPP flatpak")
        << QStringList{"flatpak"} << QStringList{".local/share/flatpak/app/org.ppsspp.PPSSPP/current/active"}
        << QString() << "ppsspp-flatpak" << QStringList{"run", "org.ppsspp.PPSSPP", "{path}"};
    // Here a file decides: RetroArch is offered with the core found below the home folder, and the
    // core's full path goes in front of the game.
    QTest::newRow("RetroArch and its PPSSPP core")
        << QStringList{"retroarch"} << QStringList{} << ".config/retroarch/cores/ppsspp_libretro.so"
        << "retroarch" << QStringList{"-L", "@/.config/retroarch/cores/ppsspp_libretro.so", "{path}"};
}

void TestGameLauncher::foundEmulatorsStartAsFound()
{
    QFETCH(QStringList, programs);
    QFETCH(QStringList, folders);
    QFETCH(QString, core);
    QFETCH(QString, id);
    QFETCH(QStringList, arguments);

    const QString home = m_workspace->path(QStringLiteral("home"));
    const QString bin = m_workspace->path(QStringLiteral("bin"));
    const QString record = m_workspace->path(QStringLiteral("record.bin"));
    for (const QString &program : programs)
        writeRecorder(bin + QLatin1Char('/') + program, record);
    for (const QString &folder : folders)
        QDir().mkpath(home + QLatin1Char('/') + folder);
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the E of ELF would become part of \x7f.
    if (!core.isEmpty())
        m_workspace->writeFile(QStringLiteral("home/") + core, "\x7f"
                                                               "ELF");
    ScopedEnv homeEnv("HOME", QFile::encodeName(home));
    // The fake folder comes first, so its flatpak wins over an installed one. The system folders
    // stay behind it for the commands a shell script needs.
    ScopedEnv path("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
    // By the XDG rules an empty value counts as not set, so the configuration is looked for in
    // .config below the fake home, where the core file was put.
    ScopedEnv config("XDG_CONFIG_HOME", QByteArray());

    // What the user is offered (as this machine's detection finds it), taken as offered.
    EmulatorsPage::setDetector({});
    const QList<Launcher::DetectedEmulator> found = EmulatorsPage::detect();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().entry.id, id);
    setEntries({found.first().entry}, QString());

    const QString game = m_workspace->writeFile(QStringLiteral("games/Lumen Drift (USA).iso"), "iso");
    GameLauncher launcher(Locations::current().libraryFile);
    QCOMPARE(launcher.entryFor(kKey, Launcher::Browser::Umd)->id, id); // the default, being the only one set
    ModalCloser closer;
    // The empty id leaves the choice to the launcher: the game has none of its own, so the default
    // applies.
    QVERIFY(launcher.play({game, QStringLiteral("ULUS10041"), QStringLiteral("Lumen Drift"), kCrc, kKey}, QString(),
                          nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), kWaitMs);
    QStringList expected;
    for (const QString &argument : arguments)
        expected << (argument == QLatin1String("{path}") ? game : QString(argument).replace('@', home));
    QCOMPARE(readRecord(record).arguments, expected);
}

void TestGameLauncher::gameKeepsItsEmulatorByContent()
{
    const QString recordA = m_workspace->path(QStringLiteral("a.bin"));
    const QString recordB = m_workspace->path(QStringLiteral("b.bin"));
    writeRecorder(m_workspace->path(QStringLiteral("emu/a")), recordA);
    writeRecorder(m_workspace->path(QStringLiteral("emu/b")), recordB);
    setEntries({entry(QStringLiteral("user-a"), m_workspace->path(QStringLiteral("emu/a")), {"{path}"}),
                entry(QStringLiteral("user-b"), m_workspace->path(QStringLiteral("emu/b")), {"{path}"})},
               QStringLiteral("user-a"));
    GameLauncher launcher(Locations::current().libraryFile);
    QSignalSpy changed(&launcher, &GameLauncher::recordChanged);
    // The key goes in with upper-case letters and the signal reports it in lower case, so one game
    // cannot end up with two records that differ in letter case.
    QVERIFY(launcher.setGameEmulator(kKey.toUpper(), QStringLiteral("user-b")));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toString(), kKey);

    // Starts a game and tells by the record file which of the two emulators ran. The words
    // "nothing" and "timeout" make a failed comparison say whether the start was refused or no
    // record came.
    const auto startsWith = [&](const QString &path, const QString &key) -> QString {
        // A record left by an earlier call would end the wait at once and give the wrong answer,
        // so both go first.
        QFile::remove(recordA);
        QFile::remove(recordB);
        ModalCloser closer;
        // The disc id is the same in every call; only path and key change, which shows that the
        // key decides.
        if (!launcher.play({path, QStringLiteral("ULUS10041"), QString(), QString(), key}, QString(), nullptr))
            return QStringLiteral("nothing");
        if (!QTest::qWaitFor([&] { return QFile::exists(recordA) || QFile::exists(recordB); }, kWaitMs))
            return QStringLiteral("timeout");
        return QFile::exists(recordB) ? QStringLiteral("b") : QStringLiteral("a");
    };
    // The ISO, then the same game renamed and converted to CSO: the same content.
    QCOMPARE(startsWith(m_workspace->path(QStringLiteral("games/Game.iso")), kKey), QStringLiteral("b"));
    QCOMPARE(startsWith(m_workspace->path(QStringLiteral("games/Game (renamed).cso")), kKey),
             QStringLiteral("b"));
    // Forty times f is the key of some other content. That game has made no choice, so it gets the
    // default although its disc id is the same.
    QCOMPARE(startsWith(m_workspace->path(QStringLiteral("games/Other.iso")), QString(40, QLatin1Char('f'))),
             QStringLiteral("a"));
    // The last call started emulator a, so its record is still there and shows that the game's
    // path arrived as its only argument.
    QCOMPARE(readRecord(recordA).arguments,
             QStringList{m_workspace->path(QStringLiteral("games/Other.iso"))});

    // An entry the game chose that is gone: the default again, and the choice can be forgotten.
    setEntries({entry(QStringLiteral("user-a"), m_workspace->path(QStringLiteral("emu/a")), {"{path}"})},
               QStringLiteral("user-a"));
    // The game's record still names user-b, which is no longer in the list; entryFor must then
    // give a usable entry instead of null.
    QCOMPARE(launcher.entryFor(kKey, Launcher::Browser::Umd)->id, QStringLiteral("user-a"));
    QVERIFY(launcher.setGameEmulator(kKey, QString()));
    QVERIFY(launcher.library()->record(kKey).emulatorId.isEmpty());
}

void TestGameLauncher::missingEmulatorOffersSettings_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("text"); // "@" is the workspace
    QTest::addColumn<bool>("pressSettings");
    // A program given as a path is reported with that path, and the row with a bare name lists the
    // folders searched. The last column decides which button gets pressed.
    QTest::newRow("gone AppImage, settings asked")
        << "@/Apps/PPSSPP.AppImage"
        << "Could not find PPSSPP.AppImage for USER-1: @/Apps/PPSSPP.AppImage is not there or cannot be run."
        << true;
    QTest::newRow("name not on PATH, closed")
        << "PPSSPPSDL"
        << "Could not find PPSSPPSDL for USER-1 (looked in @/empty)." << false;
}

void TestGameLauncher::missingEmulatorOffersSettings()
{
    QFETCH(QString, program);
    QFETCH(QString, text);
    QFETCH(bool, pressSettings);
    QDir().mkpath(m_workspace->path(QStringLiteral("empty")));
    // PATH holds nothing but an empty folder, which makes the lookup fail on every machine and
    // fixes the list of folders in the message.
    ScopedEnv path("PATH", QFile::encodeName(m_workspace->path(QStringLiteral("empty"))));
    // Here replace() changes the fetched row value itself, turning @ into the workspace path
    // before the entry is built.
    setEntries({entry(QStringLiteral("user-1"), program.replace('@', m_workspace->path()), {"{path}"})},
               QStringLiteral("user-1"));
    GameLauncher launcher(Locations::current().libraryFile);
    QSignalSpy settings(&launcher, &GameLauncher::emulatorSettingsRequested);
    QWidget page;
    // The answer is set before the box opens. Both rows see the same box with the same buttons;
    // they differ in the one pressed.
    ModalCloser closer({pressSettings ? BoxAnswer("Emulator settings…") : BoxAnswer(QMessageBox::Ok)});
    QVERIFY(!launcher.play({m_workspace->path(QStringLiteral("a.iso")), QString(), QString(), kCrc, kKey},
                           QString(), &page));
    QCOMPARE(closer.boxes().size(), 1);
    const SeenBox box = closer.boxes().first();
    QCOMPARE(box.text, text.replace('@', m_workspace->path()));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The widget given to play() has to be the parent of the box, and the signal must carry it as
    // well, so that the settings open over the right window.
    QCOMPARE(box.parent, &page);
    QVERIFY(box.buttonTexts.contains(QStringLiteral("Emulator settings…")));
    // Closing the box with OK must not ask for the settings.
    QCOMPARE(settings.size(), pressSettings ? 1 : 0);
    if (pressSettings)
        QCOMPARE(settings.first().at(0).value<QWidget *>(), &page);
    // A record equal to a fresh GameRecord means that the failed start left no trace in the
    // library.
    QCOMPARE(launcher.library()->record(kKey), GameRecord()); // nothing played
}

void TestGameLauncher::settingsOpenOnTheEmulatorsPage()
{
    setEntries({entry(QStringLiteral("user-1"), m_workspace->path(QStringLiteral("gone")), {"{path}"})},
               QStringLiteral("user-1"));
    quindle window(nullptr, quindle::Start::Unattended);
    QString shownPage;
    ModalCloser closer({BoxAnswer("Emulator settings…")});
    // Runs when a dialog other than a message box opens, which happens while play() is still busy.
    // It notes the current tab and rejects the dialog so that play() can return. If no tab widget
    // is found, shownPage stays empty and the comparison below fails.
    closer.onOtherDialog([&](QDialog *dialog) {
        if (auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget")))
            shownPage = tabs->tabText(tabs->currentIndex());
        dialog->reject();
    });
    QVERIFY(!window.gameLauncher()->play(
        {m_workspace->path(QStringLiteral("a.iso")), QString(), QString(), kCrc, kKey}, QString(), &window));
    QCOMPARE(shownPage, QStringLiteral("Emulators"));
}

void TestGameLauncher::backupBeforeLaunch()
{
    const QString stick = m_workspace->path(QStringLiteral("stick/PSP"));
    // Two folders start with the game's disc id and belong to it; the one starting with ULES00001
    // belongs to another game and must not be copied.
    m_workspace->writeFile(QStringLiteral("stick/PSP/SAVEDATA/ULUS10041DATA00/DATA.BIN"), "level 3");
    m_workspace->writeFile(QStringLiteral("stick/PSP/SAVEDATA/ULUS10041DATA00/PARAM.SFO"), "sfo");
    m_workspace->writeFile(QStringLiteral("stick/PSP/SAVEDATA/ULUS10041SYSTEM/SYS.BIN"), "system");
    m_workspace->writeFile(QStringLiteral("stick/PSP/SAVEDATA/ULES00001DATA00/DATA.BIN"), "another game");
    const QString record = m_workspace->path(QStringLiteral("record.bin"));
    writeRecorder(m_workspace->path(QStringLiteral("emu/run")), record);
    EmulatorEntry backingUp =
        entry(QStringLiteral("user-1"), m_workspace->path(QStringLiteral("emu/run")), {"{path}"});
    backingUp.memoryStick = stick;
    backingUp.backupSaves = true;
    setEntries({backingUp}, QString());

    GameLauncher launcher(Locations::current().libraryFile);
    const QString root = GameLauncher::backupRoot();
    // The older copies below are written to this folder by its literal name, so the check makes
    // sure it is the one the launcher uses.
    QCOMPARE(root, m_workspace->path(QStringLiteral("data/save-backups")));
    // Older copies from earlier days: five already.
    for (int day = 1; day <= 5; ++day)
        m_workspace->writeFile(
            QStringLiteral("data/save-backups/ULUS10041/2020010%1-120000/ULUS10041DATA00/DATA.BIN").arg(day),
            "old");
    ModalCloser closer;
    QVERIFY(launcher.play(
        {m_workspace->path(QStringLiteral("a.iso")), QStringLiteral("ULUS-10041"), QString(), kCrc, kKey},
        QString(), nullptr));
    QVERIFY(closer.texts().isEmpty());
    // There is no wait before this: the backup must be complete when play() returns, or the
    // emulator could change the saves while they are being copied.
    const QStringList backups = saveBackups(root, QStringLiteral("ULUS10041"));
    // Five old copies plus the new one make six, and one is dropped to keep five.
    QCOMPARE(backups.size(), 5);
    QVERIFY(!backups.first().contains(QStringLiteral("/2020")));         // the new one, first
    QVERIFY(backups.last().endsWith(QStringLiteral("20200102-120000"))); // the oldest went
    // Names the game's two save folders and no more, so a copy of the other game's saves would
    // fail here.
    QCOMPARE(QDir(backups.first()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             (QStringList{"ULUS10041DATA00", "ULUS10041SYSTEM"}));
    QFile copied(backups.first() + QStringLiteral("/ULUS10041DATA00/DATA.BIN"));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("level 3"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), kWaitMs); // and it started
    // The saves themselves are untouched.
    QVERIFY(QFile::exists(stick + QStringLiteral("/SAVEDATA/ULUS10041DATA00/DATA.BIN")));
}

void TestGameLauncher::playTimeSurvivesQuitWhileRunning()
{
    // After the restart the emulator is no child of the window that has to notice its end. This
    // needs the kernel's pidfd support, and without it the test is skipped rather than failed.
    if (!Launcher::canFollowProcesses())
        QSKIP("this kernel has no pidfd_open");
    const QString record = m_workspace->path(QStringLiteral("ended.bin"));
    // The script sleeps before it writes its record, so the file marks the end of the emulator and
    // not its start.
    writeRecorder(m_workspace->path(QStringLiteral("emu/run")), record, "sleep 3\n");
    setEntries({entry(QStringLiteral("user-1"), m_workspace->path(QStringLiteral("emu/run")), {"{path}"})},
               QStringLiteral("user-1"));
    const LaunchItem game{m_workspace->path(QStringLiteral("a.iso")), QStringLiteral("ULUS10041"), QString(),
                          kCrc, kKey};
    {
        quindle window(nullptr, quindle::Start::Unattended);
        window.show();
        QVERIFY(window.gameLauncher()->play(game, QString(), &window));
        // Leaves about two of the three seconds for closing the first window and building the
        // second while the emulator still runs.
        QTest::qWait(1000);
        window.close();
    } // the program has quit; the emulator plays on
    // If the record were there already, the emulator would have ended before the restart and the
    // rest would test nothing.
    QVERIFY(!QFile::exists(record));
    // The second window has to find the running game from what is stored on disk, as a new process
    // would, and not through connections left open by the first.
    closeDatabases();

    quindle window(nullptr, quindle::Start::Unattended);
    // Connected straight after the window is built, while the script should still be asleep, so
    // that the signal for its end is not missed.
    QSignalSpy added(window.gameLauncher(), &GameLauncher::playTimeAdded);
    QVERIFY(window.gameLauncher()->tracker()->isFollowing(kKey));
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, kWaitMs);
    QVERIFY(QFile::exists(record)); // it was never stopped
    const qint64 total = added.first().at(1).toLongLong();
    // At least 3 seconds means that the whole sleep counts, including the part when no window
    // existed. The upper limit leaves room for a slow machine.
    QVERIFY2(total >= 3 && total < 10, qPrintable(QString::number(total)));
    // The game had no play time before, so the stored sum equals the one session reported: nothing
    // is lost or counted twice across the restart.
    QCOMPARE(window.gameLauncher()->library()->record(kKey).playSeconds, total);
}

// Widgets and message boxes are used here, so the tests need a full QApplication.
QTEST_MAIN(TestGameLauncher)
#include "tst_gamelauncher.moc"
