// Finding today's emulators and their memory sticks in a fake home, PATH and system folders.

#include "core/launcher/emulatordetection.h"
#include "core/launcher/emulatorsticks.h"
#include "core/memstick/memsticksource.h"

#include "fakeprogram.h"

#include <QTemporaryDir>
#include <QtTest>

using Launcher::DetectedEmulator;
using Launcher::DetectionEnvironment;

namespace
{

// A machine in a folder: "home/", "bin/" (PATH), "var/lib/flatpak/app", "snap/bin", "usr/lib".
class FakeMachine
{
public:
    // The folders exist but are empty, so a machine without a layout has nothing to detect.
    FakeMachine()
    {
        for (const char *folder : {"home", "bin", "var/lib/flatpak/app", "snap/bin", "usr/lib"})
            QDir().mkpath(path(QLatin1String(folder)));
    }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString root() const { return m_dir.path(); }
    // Every place is set to a folder inside the temporary one, so programs installed on the real
    // machine cannot slip into the results. xdgConfigHome stays unset here; the configuration is
    // then looked for in home/.config.
    DetectionEnvironment environment() const
    {
        DetectionEnvironment environment;
        environment.home = path(QStringLiteral("home"));
        environment.pathFolders = {path(QStringLiteral("bin"))};
        // The user's own flatpak folder comes first, then the one for everyone. The constructor
        // does not create the first, so most layouts also run with a missing folder.
        environment.flatpakAppFolders = {path(QStringLiteral("home/.local/share/flatpak/app")),
                                         path(QStringLiteral("var/lib/flatpak/app"))};
        environment.snapBinFolder = path(QStringLiteral("snap/bin"));
        environment.libraryFolders = {path(QStringLiteral("usr/lib"))};
        return environment;
    }
    // Lays out each "folder/" (a folder), "program*" (an executable) or "file=text".
    void layOut(const QStringList &items) const
    {
        // The last character decides the kind, and it is checked before the "=": an item ending in
        // "/" or "*" is taken whole as a path.
        for (const QString &item : items) {
            if (item.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(path(item));
            } else if (item.endsWith(QLatin1Char('*'))) {
                // Drops the star and writes a script that ends successfully; detection needs the
                // file to be executable.
                writeScript(path(item.chopped(1)), "exit 0\n");
            } else {
                // The path ends at the first "=". For `a.cfg=key = "x"` the file is a.cfg and its
                // text is `key = "x"`, because the later "=" stays part of the text.
                const QString file = path(item.section(QLatin1Char('='), 0, 0));
                QDir().mkpath(QFileInfo(file).absolutePath());
                QFile out(file);
                QVERIFY(out.open(QIODevice::WriteOnly));
                // The rows spell a line break as a backslash and an n, which become a real one
                // here.
                out.write(item.section(QLatin1Char('='), 1).toUtf8().replace("\\n", "\n"));
            }
        }
    }

private:
    // Deletes the whole machine when the object goes, so each test row starts from nothing.
    QTemporaryDir m_dir;
};

// "id: program arguments… [memory stick]" with the machine's folder written "@".
QStringList describe(const QList<DetectedEmulator> &found, const FakeMachine &machine)
{
    // One line per emulator in the order found, so comparing the lists checks the order as well. A
    // PPSSPP on PATH reads "ppsspp-path-ppsspp: ppsspp {path} [@/home/.config/ppsspp/PSP]"; an
    // unknown memory stick leaves "[]".
    QStringList lines;
    const QString root = machine.root();
    for (const DetectedEmulator &emulator : found) {
        QString line = emulator.entry.id + QStringLiteral(": ") + emulator.entry.program + QLatin1Char(' ') +
                       emulator.entry.arguments.join(QLatin1Char(' ')) + QStringLiteral(" [") +
                       emulator.entry.memoryStick + QLatin1Char(']');
        // The temporary folder has another name in each run. With "@" in its place, wherever it
        // occurs in the line, the expected texts can be fixed.
        lines << line.replace(root, QStringLiteral("@"));
    }
    return lines;
}

} // namespace

// Each test or row builds its own fake machine as a local object, so there is no common state and
// no init().
class TestEmulatorDetection : public QObject
{
    Q_OBJECT

private slots:
    void detects_data();
    void detects();
    void xdgConfigHome();
    void appImage();
    void notYetListed();
    void retroArchConfig_data();
    void retroArchConfig();
    void memorySticks_data();
    void memorySticks();
};

// Each row lists what is on the machine and the lines that describe() must give for it. "{path}"
// stands in the arguments where the game's path goes.
void TestEmulatorDetection::detects_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("expected");

    const QString flatpakRun = QStringLiteral("flatpak run org.ppsspp.PPSSPP {path}");
    QTest::newRow("nothing") << QStringList{} << QStringList{};
    QTest::newRow("PPSSPP flatpak for the user")
        << QStringList{"bin/flatpak*", "home/.local/share/flatpak/app/org.ppsspp.PPSSPP/"}
        << QStringList{"ppsspp-flatpak: " + flatpakRun +
                       " [@/home/.var/app/org.ppsspp.PPSSPP/config/ppsspp/PSP]"};
    QTest::newRow("PPSSPP flatpak for everyone")
        << QStringList{"bin/flatpak*", "var/lib/flatpak/app/org.ppsspp.PPSSPP/"}
        << QStringList{"ppsspp-flatpak: " + flatpakRun +
                       " [@/home/.var/app/org.ppsspp.PPSSPP/config/ppsspp/PSP]"};
    // The installed app is not enough: without the `flatpak` program on PATH it could not be run,
    // so it is not offered.
    QTest::newRow("flatpak app without flatpak to run it")
        << QStringList{"var/lib/flatpak/app/org.ppsspp.PPSSPP/"} << QStringList{};
    // The builds come out in a fixed order, with lower-case ids. The headless build is on PATH too
    // but must not be listed.
    QTest::newRow("builds on PATH")
        << QStringList{"bin/PPSSPPSDL*", "bin/PPSSPPQt*", "bin/ppsspp*", "bin/PPSSPPHeadless*"}
        << QStringList{"ppsspp-path-ppssppsdl: PPSSPPSDL {path} [@/home/.config/ppsspp/PSP]",
                       "ppsspp-path-ppssppqt: PPSSPPQt {path} [@/home/.config/ppsspp/PSP]",
                       "ppsspp-path-ppsspp: ppsspp {path} [@/home/.config/ppsspp/PSP]"};
    // "=x" writes a plain file without execute permission, which does not count as a program.
    QTest::newRow("not executable on PATH") << QStringList{"bin/PPSSPPSDL=x"} << QStringList{};
    // A snap is named by its full path, as its folder is not on PATH here, and it has its own
    // home, hence the different memory stick. The other program in that folder is ignored.
    QTest::newRow("snap") << QStringList{"snap/bin/ppsspp-emu*", "snap/bin/other*"}
                          << QStringList{"ppsspp-snap-ppsspp-emu: @/snap/bin/ppsspp-emu {path} "
                                         "[@/home/snap/ppsspp-emu/current/.config/ppsspp/PSP]"};
    // There is no retroarch.cfg here to name a save folder, so the memory stick stays empty.
    QTest::newRow("RetroArch with a core in its cores folder")
        << QStringList{"bin/retroarch*", "home/.config/retroarch/cores/ppsspp_libretro.so=elf"}
        << QStringList{"retroarch: retroarch -L @/home/.config/retroarch/cores/ppsspp_libretro.so {path} []"};
    // The core lies one level deeper, in a folder named after the architecture, and must still be
    // found.
    QTest::newRow("RetroArch with a system core")
        << QStringList{"bin/retroarch*", "usr/lib/x86_64-linux-gnu/libretro/ppsspp_libretro.so=elf"}
        << QStringList{
               "retroarch: retroarch -L @/usr/lib/x86_64-linux-gnu/libretro/ppsspp_libretro.so {path} []"};
    // Two cores are present, and the one in the configured folder wins over the system's. "~" in
    // the configuration becomes the home folder, and the memory stick is PSP inside the configured
    // save folder.
    QTest::newRow("RetroArch with the core its configuration names")
        << QStringList{"bin/retroarch*",
                       "home/.config/retroarch/retroarch.cfg=libretro_directory = \"~/mycores\"\\n"
                       "savefile_directory = \"~/saves\"\\n",
                       "home/mycores/ppsspp_libretro.so=elf", "usr/lib/libretro/ppsspp_libretro.so=elf"}
        << QStringList{"retroarch: retroarch -L @/home/mycores/ppsspp_libretro.so {path} [@/home/saves/PSP]"};
    // RetroArch itself is there, but without a PPSSPP core it cannot run these games, so it is
    // left out.
    QTest::newRow("RetroArch without a PPSSPP core")
        << QStringList{"bin/retroarch*", "home/.config/retroarch/cores/other_libretro.so=elf"}
        << QStringList{};
    // The flatpak keeps its configuration below home/.var/app, so its core is looked for there and
    // not in home/.config.
    QTest::newRow("RetroArch flatpak")
        << QStringList{"bin/flatpak*", "var/lib/flatpak/app/org.libretro.RetroArch/",
                       "home/.var/app/org.libretro.RetroArch/config/retroarch/cores/ppsspp_libretro.so=elf"}
        << QStringList{
               "retroarch-flatpak: flatpak run org.libretro.RetroArch -L "
               "@/home/.var/app/org.libretro.RetroArch/config/retroarch/cores/ppsspp_libretro.so {path} []"};
}

// Compares the whole result as text. The loop then checks what that text leaves out: a name, a
// note on where the emulator was found, and that a detected entry does not pass for a built-in
// one.
void TestEmulatorDetection::detects()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, expected);
    FakeMachine machine;
    machine.layOut(layout);
    const QList<DetectedEmulator> found = Launcher::detectEmulators(machine.environment());
    QCOMPARE(describe(found, machine), expected);
    for (const DetectedEmulator &emulator : found) {
        QVERIFY(!emulator.entry.name.isEmpty());
        QVERIFY(!emulator.where.isEmpty());
        QVERIFY(!emulator.entry.isBuiltIn());
    }
}

// With xdgConfigHome set, it replaces home/.config for both PPSSPP and RetroArch. A core lies in
// both places, and the one below xdg must be taken. The expected PPSSPP memory stick does not
// exist on disk, so detection reports it without requiring the folder.
void TestEmulatorDetection::xdgConfigHome()
{
    FakeMachine machine;
    machine.layOut({"bin/PPSSPPSDL*", "bin/retroarch*", "xdg/retroarch/cores/ppsspp_libretro.so=elf",
                    "home/.config/retroarch/cores/ppsspp_libretro.so=elf"});
    DetectionEnvironment environment = machine.environment();
    environment.xdgConfigHome = machine.path(QStringLiteral("xdg"));
    QCOMPARE(describe(Launcher::detectEmulators(environment), machine),
             (QStringList{"ppsspp-path-ppssppsdl: PPSSPPSDL {path} [@/xdg/ppsspp/PSP]",
                          "retroarch: retroarch -L @/xdg/retroarch/cores/ppsspp_libretro.so {path} []"}));
}

// An AppImage may have a portable home beside it, a folder with the same name plus ".home". When
// that exists, the memory stick is the PSP folder inside it; without it, as for Bare.AppImage, the
// memory stick stays empty.
void TestEmulatorDetection::appImage()
{
    FakeMachine machine;
    machine.layOut({"apps/PPSSPP-x86_64.AppImage*", "apps/PPSSPP-x86_64.AppImage.home/.config/ppsspp/PSP/",
                    "apps/Bare.AppImage*"});
    const Launcher::EmulatorEntry withHome =
        Launcher::appImageEntry(machine.path(QStringLiteral("apps/PPSSPP-x86_64.AppImage")));
    QCOMPARE(withHome.program, machine.path(QStringLiteral("apps/PPSSPP-x86_64.AppImage")));
    QCOMPARE(withHome.arguments, QStringList{"{path}"});
    QCOMPARE(withHome.memoryStick,
             machine.path(QStringLiteral("apps/PPSSPP-x86_64.AppImage.home/.config/ppsspp/PSP")));
    // The id is the file name in lower case behind "appimage-".
    QCOMPARE(withHome.id, QStringLiteral("appimage-ppsspp-x86_64.appimage"));
    QVERIFY(
        Launcher::appImageEntry(machine.path(QStringLiteral("apps/Bare.AppImage"))).memoryStick.isEmpty());
}

// From three detected emulators, those already in the user's list must be left out, whether they
// are known by id or by the same command. The list holds the first one found and a hand-made entry
// for PPSSPPSDL, so only `ppsspp` is new.
void TestEmulatorDetection::notYetListed()
{
    FakeMachine machine;
    machine.layOut(
        {"bin/PPSSPPSDL*", "bin/ppsspp*", "bin/flatpak*", "var/lib/flatpak/app/org.ppsspp.PPSSPP/"});
    const QList<DetectedEmulator> found = Launcher::detectEmulators(machine.environment());
    QCOMPARE(found.size(), 3);

    Launcher::EmulatorList list;
    list.entries = Launcher::builtInEntries();
    list.entries << found.at(0).entry; // offered before and taken
    Launcher::EmulatorEntry own;       // the same command, added by hand
    // The id differs from the detected one on purpose: here the program and its arguments alone
    // must give the match.
    own.id = QStringLiteral("user-1");
    own.program = QStringLiteral("PPSSPPSDL");
    own.arguments = {QStringLiteral("{path}")};
    list.entries << own;
    const QList<DetectedEmulator> fresh = Launcher::notYetListed(found, list);
    QCOMPARE(fresh.size(), 1);
    QCOMPARE(fresh.first().entry.id, QStringLiteral("ppsspp-path-ppsspp"));
}

// Rows of configuration text, a key and the folder expected; an empty folder means that the value
// names no usable place.
void TestEmulatorDetection::retroArchConfig_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("folder"); // "~" is the home folder

    QTest::newRow("quoted, home") << QByteArray("savefile_directory = \"~/.config/retroarch/saves\"\n")
                                  << "savefile_directory"
                                  << "~/.config/retroarch/saves";
    QTest::newRow("absolute with blanks")
        << QByteArray("# saves\nsavefile_directory = \"/data/my saves\"\n") << "savefile_directory"
        << "/data/my saves";
    // Without quotes the value ends before the "#", and the blank in front of it is dropped too:
    // "/cores # mine" gives "/cores".
    QTest::newRow("unquoted with comment")
        << QByteArray("libretro_directory=/cores # mine\n") << "libretro_directory"
        << "/cores";
    QTest::newRow("default is no folder")
        << QByteArray("savefile_directory = \"default\"\n") << "savefile_directory"
        << "";
    // A value starting with ":" is relative to RetroArch's own place, which is not known here, so
    // it gives no folder.
    QTest::newRow("relative to RetroArch")
        << QByteArray("savefile_directory = \":/saves\"\n") << "savefile_directory"
        << "";
    QTest::newRow("commented out") << QByteArray("# savefile_directory = \"/x\"\n") << "savefile_directory"
                                   << "";
    // A key may occur twice; the later line replaces the earlier one, giving "/b".
    QTest::newRow("last one counts") << QByteArray(
                                            "savefile_directory = \"/a\"\nsavefile_directory = \"/b\"\n")
                                     << "savefile_directory"
                                     << "/b";
}

// Tests two steps in a row: reading the file into keys and values, then turning one value into a
// folder. The home folder is made up, so the result cannot depend on the folder being there.
void TestEmulatorDetection::retroArchConfig()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, folder);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("retroarch.cfg"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text);
    // The configuration is read again by its path, so the text must be written out first.
    out.close();
    const QString home = QStringLiteral("/home/someone");
    // The row's "~" is filled in the same way: "~/.config/retroarch/saves" becomes
    // "/home/someone/.config/retroarch/saves".
    QCOMPARE(Launcher::retroArchFolder(Launcher::readRetroArchConfig(file).value(key), home),
             folder.replace(QStringLiteral("~"), home));
    // A missing configuration gives an empty map, so callers need not check for the file first.
    QVERIFY(Launcher::readRetroArchConfig(dir.filePath(QStringLiteral("none.cfg"))).isEmpty());
}

// An expected line holds the source number, key, name and folder of a stick. Unlike detects(),
// these rows need no installed program: an existing PSP folder is what counts.
void TestEmulatorDetection::memorySticks_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("appImages");
    QTest::addColumn<QStringList>("expected"); // "index key name folder"

    // The configuration folder alone, without PSP inside, is not a memory stick.
    QTest::newRow("none") << QStringList{"home/.config/ppsspp/"} << QStringList{} << QStringList{};
    QTest::newRow("native") << QStringList{"home/.config/ppsspp/PSP/SAVEDATA/"} << QStringList{}
                            << QStringList{"6 ppsspp PPSSPP @/home/.config/ppsspp/PSP"};
    QTest::newRow("flatpak")
        << QStringList{"home/.var/app/org.ppsspp.PPSSPP/config/ppsspp/PSP/"} << QStringList{}
        << QStringList{
               "7 ppsspp-flatpak PPSSPP (flatpak) @/home/.var/app/org.ppsspp.PPSSPP/config/ppsspp/PSP"};
    QTest::newRow("snap")
        << QStringList{"home/snap/ppsspp-emu/current/.config/ppsspp/PSP/"} << QStringList{}
        << QStringList{"8 ppsspp-snap PPSSPP (snap) @/home/snap/ppsspp-emu/current/.config/ppsspp/PSP"};
    // AppImages are numbered from 11 in the order given. B has no home and is skipped without
    // using up a number, so C gets 12.
    QTest::newRow("AppImages, only those with a home")
        << QStringList{"apps/A.AppImage*", "apps/A.AppImage.home/.config/ppsspp/PSP/", "apps/B.AppImage*",
                       "apps/C.AppImage*", "apps/C.AppImage.home/.config/ppsspp/PSP/"}
        << QStringList{"apps/A.AppImage", "apps/B.AppImage", "apps/C.AppImage"}
        << QStringList{
               "11 appimage:@/apps/A.AppImage PPSSPP (A.AppImage) @/apps/A.AppImage.home/.config/ppsspp/PSP",
               "12 appimage:@/apps/C.AppImage PPSSPP (C.AppImage) @/apps/C.AppImage.home/.config/ppsspp/PSP"};
    // Both folders exist; the PSP folder below PPSSPP is preferred to the one directly in the save
    // folder.
    QTest::newRow("RetroArch save folder with a PPSSPP sub-folder")
        << QStringList{"home/.config/retroarch/retroarch.cfg=savefile_directory = \"~/ra saves\"\\n",
                       "home/ra saves/PPSSPP/PSP/SAVEDATA/", "home/ra saves/PSP/"}
        << QStringList{} << QStringList{"9 retroarch RetroArch PPSSPP @/home/ra saves/PPSSPP/PSP"};
    QTest::newRow("RetroArch save folder itself")
        << QStringList{"home/.config/retroarch/retroarch.cfg=savefile_directory = \"~/ra\"\\n",
                       "home/ra/PSP/"}
        << QStringList{} << QStringList{"9 retroarch RetroArch PPSSPP @/home/ra/PSP"};
    // "default" names no save folder, so the PSP folder beside the configuration must not be
    // reported.
    QTest::newRow("RetroArch with saves beside the games")
        << QStringList{"home/.config/retroarch/retroarch.cfg=savefile_directory = \"default\"\\n",
                       "home/.config/retroarch/PSP/"}
        << QStringList{} << QStringList{};
    QTest::newRow("RetroArch flatpak")
        << QStringList{"home/.var/app/org.libretro.RetroArch/config/retroarch/"
                       "retroarch.cfg=savefile_directory = "
                       "\"~/.var/app/org.libretro.RetroArch/config/retroarch/saves\"\\n",
                       "home/.var/app/org.libretro.RetroArch/config/retroarch/saves/PPSSPP/PSP/"}
        << QStringList{}
        << QStringList{"10 retroarch-flatpak RetroArch PPSSPP (flatpak) "
                       "@/home/.var/app/org.libretro.RetroArch/config/retroarch/saves/PPSSPP/PSP"};
}

// The AppImages are passed separately, as full paths, because they can lie in any folder and are
// not found through the environment.
void TestEmulatorDetection::memorySticks()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, appImages);
    QFETCH(QStringList, expected);
    FakeMachine machine;
    machine.layOut(layout);
    QStringList programs;
    for (const QString &appImage : appImages)
        programs << machine.path(appImage);
    QStringList found;
    const QString root = machine.root();
    for (const EmulatorStick &stick : findEmulatorSticks(machine.environment(), programs)) {
        // The number is filled in first and the three texts in one call, so a "%" followed by a
        // digit in a name or folder is not taken for a placeholder.
        QString line =
            QStringLiteral("%1 %2 %3 %4").arg(stick.source).arg(stick.key, stick.name, stick.pspFolder);
        found << line.replace(root, QStringLiteral("@"));
    }
    QCOMPARE(found, expected);
}

// Uses no widgets, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestEmulatorDetection)
#include "tst_emulatordetection.moc"
