// Emulator entries: placeholders, the argument line the user types, where programs are
// found, the command an entry runs, and the list kept in quindle.ini.

#include "core/launcher/emulatorentry.h"

#include "fakeprogram.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Launcher::EmulatorEntry;
using Launcher::EmulatorList;
using Launcher::LaunchItem;

// Exercises the launcher's plain functions and the entry list without starting any emulator. The
// table tests come in pairs: Qt Test runs a slot ending in _data first, then its partner once per
// row, and the partner fetches the columns by name. The other tests build fake programs or an ini
// file in a temporary folder that goes away with the test. Two small helpers supply a fixed game
// and a bare entry, so each test sets just the fields it is about. The metatype declaration lets a
// Browser value travel through such a table, as the offeredAndDefault rows need.
Q_DECLARE_METATYPE(Launcher::Browser)

namespace
{

// Quotes, a dollar sign, a semicolon, blanks and a tilde would each come out changed if a step
// passed the name through a shell or split it again. It holds no slash, so it can also serve as a
// single file name in a folder.
const QString kNastyName = QStringLiteral("it's a \"game\" $HOME; rm -rf ~.iso");

// The members are filled by position: path, disc id, title, crc. The title carries quotes and a
// command substitution too, so a title is tested as hard as a path.
LaunchItem item(const QString &path)
{
    return {path, QStringLiteral("ULUS10041"), QStringLiteral("Lumen \"Drift\" $(id)"),
            QStringLiteral("1A2B3C4D")};
}

// The name is the id in upper case, which is why the expected messages below say USER-1 for
// user-1. Fields not set here keep their defaults, and by default an entry takes both images and
// EBOOTs.
EmulatorEntry userEntry(const QString &id, const QString &program, const QStringList &arguments)
{
    EmulatorEntry entry;
    entry.id = id;
    entry.name = id.toUpper();
    entry.program = program;
    entry.arguments = arguments;
    return entry;
}

} // namespace

class TestEmulatorEntry : public QObject
{
    Q_OBJECT

private slots:
    // The _data suffix is what ties a table to its test in Qt Test, so the two names have to
    // change together.
    void expandArguments_data();
    void expandArguments();
    void splitArguments_data();
    void splitArguments();
    void joinSplitRoundTrip_data();
    void joinSplitRoundTrip();
    void findProgram();
    void userCommand();
    void builtInCommandIsTheLaunchersOwn();
    void listRoundTrip();
    void listKeepsEveryBuiltIn();
    void offeredAndDefault_data();
    void offeredAndDefault();
};

void TestEmulatorEntry::expandArguments_data()
{
    QTest::addColumn<QStringList>("templates");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");

    // The path sits directly in /games, which is the value {folder} has to give.
    const QString nasty = QStringLiteral("/games/") + kNastyName;
    QTest::newRow("every placeholder, one argument each")
        << QStringList{"{path}", "{folder}", "{discid}", "{title}", "{crc}"} << nasty
        << QStringList{nasty, "/games", "ULUS10041", "Lumen \"Drift\" $(id)", "1A2B3C4D"};
    // A placeholder may sit anywhere in an argument; the text around it stays and the result is
    // still one argument, even with the quotes and blanks of the nasty name in it.
    QTest::newRow("inside an argument")
        << QStringList{"--file={path}", "-x{crc}y"} << nasty << QStringList{"--file=" + nasty, "-x1A2B3C4Dy"};
    QTest::newRow("two in one argument")
        << QStringList{"{discid}-{crc}"} << "/a.iso" << QStringList{"ULUS10041-1A2B3C4D"};
    // The file name itself contains {crc} and {title}. Replacing one placeholder after the other
    // over the whole text would turn the inserted {crc} into 1A2B3C4D and start a file that does
    // not exist, so inserted text must not be scanned again.
    QTest::newRow("a value is never expanded again")
        << QStringList{"{path}"} << "/games/{crc} {title}.iso" << QStringList{"/games/{crc} {title}.iso"};
    // A brace that starts no known placeholder is ordinary text and must not swallow the one
    // behind it: in {{crc}} the inner part becomes 1A2B3C4D and the outer braces stay, giving
    // {1A2B3C4D}.
    QTest::newRow("unknown and unclosed braces kept")
        << QStringList{"{nope}", "{path", "}{crc}{", "{{crc}}"} << "/a.iso"
        << QStringList{"{nope}", "{path", "}1A2B3C4D{", "{1A2B3C4D}"};
    QTest::newRow("a blank stays one argument")
        << QStringList{"{path}"} << "/my games/a b.iso" << QStringList{"/my games/a b.iso"};
    QTest::newRow("no placeholders") << QStringList{"-L", "/cores/x.so"} << "/a.iso"
                                     << QStringList{"-L", "/cores/x.so"};
}

void TestEmulatorEntry::expandArguments()
{
    QFETCH(QStringList, templates);
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    QCOMPARE(Launcher::expandArguments(templates, item(path)), expected);
}

// For rows with ok set to false the expected column is not looked at; the test compares with its
// own marker value instead.
void TestEmulatorEntry::splitArguments_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("expected");

    // Runs of blanks and the tab count as one separator, and blanks at either end produce no empty
    // argument. The placeholder passes through as typed, since expanding is a separate step.
    QTest::newRow("blanks separate") << "  run  org.ppsspp.PPSSPP\t{path} " << true
                                     << QStringList{"run", "org.ppsspp.PPSSPP", "{path}"};
    // Between single quotes neither the dollar sign nor double quotes mean anything, so the last
    // argument keeps both.
    QTest::newRow("single quotes keep everything")
        << "-L '/my cores/x.so' '$HOME \"x\"'" << true << QStringList{"-L", "/my cores/x.so", "$HOME \"x\""};
    // Being a raw string, the line holds real backslashes: one keeps a double quote inside double
    // quotes, the other keeps a blank outside them.
    QTest::newRow("double quotes and escapes")
        << R"("a b" "c\"d" e\ f)" << true << QStringList{"a b", "c\"d", "e f"};
    // A pair of quotes with nothing inside still counts as an argument, so the splitter cannot
    // judge by collected characters alone whether a word has begun.
    QTest::newRow("empty quoted argument") << "a '' b" << true << QStringList{"a", "", "b"};
    // Quotes do not end a word: --x=, the quoted a b and the c after it run together into one
    // argument.
    QTest::newRow("quotes join a word") << "--x='a b'c" << true << QStringList{"--x=a bc"};
    QTest::newRow("nothing") << "   " << true << QStringList{};
    QTest::newRow("unclosed single") << "a 'b" << false << QStringList{};
    QTest::newRow("unclosed double") << "\"a b" << false << QStringList{};
}

void TestEmulatorEntry::splitArguments()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QStringList, expected);
    // The marker proves two things: a failing call leaves the list alone, and a successful one
    // replaces it rather than appending, because the expected lists do not contain it.
    QStringList arguments{"untouched"};
    QString error;
    QCOMPARE(Launcher::splitArguments(line, &arguments, &error), ok);
    if (ok)
        QCOMPARE(arguments, expected);
    else {
        QVERIFY(!error.isEmpty());
        QCOMPARE(arguments, QStringList{"untouched"}); // a bad line changes nothing
    }
}

// The rows are lists, not lines. How joinArguments quotes them is left open; the only demand is
// that splitArguments gives the same list back.
void TestEmulatorEntry::joinSplitRoundTrip_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain") << QStringList{"-L", "/cores/ppsspp_libretro.so", "{path}"};
    QTest::newRow("shell characters") << QStringList{kNastyName, "a;b", "`x`", "$(y)", "*", "~", "#c"};
    QTest::newRow("quotes and backslashes") << QStringList{"'", "\"", "\\", "it's", "a\\'b"};
    // Joined with mere blanks these three would vanish, so each has to be quoted.
    QTest::newRow("empty and blank") << QStringList{"", " ", "\t"};
    // An empty list must join to a line that splits into no arguments, not into one empty
    // argument.
    QTest::newRow("none") << QStringList{};
}

void TestEmulatorEntry::joinSplitRoundTrip()
{
    QFETCH(QStringList, arguments);
    QStringList back;
    QVERIFY(Launcher::splitArguments(Launcher::joinArguments(arguments), &back));
    QCOMPARE(back, arguments);
}

void TestEmulatorEntry::findProgram()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    // The runnable program lies in the second folder only, so finding it shows that the search
    // goes on past a first folder that has no usable match.
    writeScript(second + QStringLiteral("/PPSSPPSDL"), "exit 0\n");
    QDir().mkpath(first + QStringLiteral("/PPSSPPSDL")); // a folder of that name is no program
    // Created without execute permission, so the file exists but cannot be run. The folder it goes
    // into was made by the mkpath call above, so that call has to come first.
    QFile plain(dir.filePath(QStringLiteral("first/notrunnable")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    // The first folder is passed twice and must be reported once, in search order, because this
    // list ends up in the message the user reads.
    Launcher::ProgramLookup lookup = Launcher::findProgram(QStringLiteral("PPSSPPSDL"), {first, first, second});
    QCOMPARE(lookup.found, second + QStringLiteral("/PPSSPPSDL"));
    QCOMPARE(lookup.lookedIn, (QStringList{first, second}));

    lookup = Launcher::findProgram(QStringLiteral("notrunnable"), {first, second});
    QVERIFY(lookup.found.isEmpty());
    QCOMPARE(lookup.lookedIn, (QStringList{first, second}));

    // A path is taken as it is, never looked up on PATH.
    lookup = Launcher::findProgram(second + QStringLiteral("/PPSSPPSDL"), {first});
    QCOMPARE(lookup.found, second + QStringLiteral("/PPSSPPSDL"));
    // With a full path, lookedIn holds that path itself rather than a folder, and the folder given
    // for the search is not mentioned.
    lookup = Launcher::findProgram(first + QStringLiteral("/PPSSPPSDL"), {second});
    QVERIFY(lookup.found.isEmpty());
    QCOMPARE(lookup.lookedIn, QStringList{first + QStringLiteral("/PPSSPPSDL")});

    // Empty parts of PATH are dropped. A shell takes them for the current folder; here they add
    // nothing to search.
    QCOMPARE(Launcher::pathFolders(QStringLiteral("/a::/b:")), (QStringList{"/a", "/b"}));
}

void TestEmulatorEntry::userCommand()
{
    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("bin"));
    writeScript(bin + QStringLiteral("/emu"), "exit 0\n");
    // No file is created under this name: preparing a command works on the text of the path and
    // does not need the game to be there.
    const QString path = dir.filePath(kNastyName);

    EmulatorEntry entry =
        userEntry(QStringLiteral("user-1"), QStringLiteral("emu"),
                  {QStringLiteral("--game"), QStringLiteral("{path}"), QStringLiteral("{title}")});
    // The last argument takes the place of PATH, so the result does not depend on what is
    // installed on the machine running the test.
    Launcher::PreparedCommand prepared =
        Launcher::prepareCommand(entry, Launcher::Browser::Umd, item(path), Settings(), {bin});
    QVERIFY2(prepared.problem.isEmpty(), qPrintable(prepared.problem));
    QCOMPARE(prepared.command.program, bin + QStringLiteral("/emu"));
    // Three templates give exactly three arguments, although path and title contain blanks and
    // quotes.
    QCOMPARE(prepared.command.arguments, (QStringList{"--game", path, "Lumen \"Drift\" $(id)"}));
    QCOMPARE(prepared.command.workingDirectory, bin); // the program's folder when none is given

    // The working folder takes placeholders too. The game lies directly in the temporary folder,
    // so {folder} gives dir.path() and no longer the program's folder.
    entry.workingFolder = QStringLiteral("{folder}");
    prepared =
        Launcher::prepareCommand(entry, Launcher::Browser::Applications, item(path), Settings(), {bin});
    QCOMPARE(prepared.command.workingDirectory, dir.path());

    // Gone: says where it looked, and that it is the program that is missing.
    prepared =
        Launcher::prepareCommand(entry, Launcher::Browser::Umd, item(path), Settings(),
                                 {dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("b"))});
    QVERIFY(!prepared.command.isValid());
    QVERIFY(prepared.programMissing);
    QCOMPARE(prepared.problem,
             QStringLiteral("Could not find emu for USER-1 (looked in %1, %2).")
                 .arg(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("b"))));
    // Now the program is a path instead of a bare name. The message then shortens it to the file
    // name and gives the full path once, with no list of folders.
    entry.program = dir.filePath(QStringLiteral("gone/PPSSPP.AppImage"));
    prepared = Launcher::prepareCommand(entry, Launcher::Browser::Umd, item(path), Settings(), {bin});
    QVERIFY(prepared.programMissing);
    QCOMPARE(prepared.problem,
             QStringLiteral("Could not find PPSSPP.AppImage for USER-1: %1 is not there or cannot "
                            "be run.")
                 .arg(entry.program));
}

// For a built-in entry prepareCommand must give the same command as buildCommand. The test
// compares the two instead of spelling the command out, so a change in buildCommand does not need
// repeating here.
void TestEmulatorEntry::builtInCommandIsTheLaunchersOwn()
{
    QTemporaryDir dir;
    writeScript(dir.filePath(QStringLiteral("branto/branto")), "exit 0\n");
    Settings settings;
    settings.brantopath = dir.filePath(QStringLiteral("branto"));
    const EmulatorEntry branto = Launcher::builtInEntries().at(1);
    // Entries are picked by index in these tests; this check fails early if the order of the
    // built-ins changes.
    QCOMPARE(branto.builtIn, Launcher::Emulator::Branto);

    for (Launcher::Browser browser :
         {Launcher::Browser::Umd, Launcher::Browser::Applications, Launcher::Browser::Demos}) {
        const Launcher::PreparedCommand prepared =
            Launcher::prepareCommand(branto, browser, item(QStringLiteral("/g/a b.iso")), settings);
        const Launcher::Command expected = Launcher::buildCommand(
            Launcher::Emulator::Branto, browser, settings.brantopath, QStringLiteral("/g/a b.iso"), true);
        QCOMPARE(prepared.command.program, expected.program);
        QCOMPARE(prepared.command.arguments, expected.arguments);
        QCOMPARE(prepared.command.workingDirectory, expected.workingDirectory);
    }

    // Folder not set, and program not in its folder: the launcher's own texts.
    Launcher::PreparedCommand prepared = Launcher::prepareCommand(
        Launcher::builtInEntries().at(2), Launcher::Browser::Umd, item("/a.iso"), settings);
    QVERIFY(prepared.folderNotSet);
    QCOMPARE(prepared.problem,
             QStringLiteral("NORVIK's path hasn't been set. Go to Configuration and set the path"));
    settings.norvpath = dir.path();
    prepared = Launcher::prepareCommand(Launcher::builtInEntries().at(2), Launcher::Browser::Umd,
                                        item("/a.iso"), settings);
    QVERIFY(prepared.programMissing);
    QCOMPARE(prepared.problem, Launcher::missingProgramText(Launcher::Emulator::Norvik, dir.path()));
}

void TestEmulatorEntry::listRoundTrip()
{
    QTemporaryDir dir;
    EmulatorList list;
    EmulatorEntry flatpak =
        userEntry(QStringLiteral("ppsspp-flatpak"), QStringLiteral("flatpak"),
                  {QStringLiteral("run"), QStringLiteral("org.ppsspp.PPSSPP"), QStringLiteral("{path}")});
    flatpak.memoryStick = QStringLiteral("/home/u/.var/app/org.ppsspp.PPSSPP/config/ppsspp/PSP");
    flatpak.backupSaves = true;
    // These arguments hold what has a meaning of its own in a QSettings ini file: the comma
    // separates list items, quotes enclose them and a leading @ marks encoded values. An empty
    // item and non-ASCII letters come on top.
    EmulatorEntry odd = userEntry(QStringLiteral("user-odd"), QStringLiteral("/opt/a,b/emu"),
                                  {QStringLiteral("a,b"), QString(), QStringLiteral("\"q\""),
                                   QStringLiteral("@x"), QStringLiteral("é ü {crc}")});
    odd.forImages = false;
    odd.workingFolder = QStringLiteral("{folder}");
    // QSettings ini files do not tell a list of one item from a plain string and write an empty
    // list in a form of its own, so one entry has a single argument, with a comma in it, and the
    // next has none.
    EmulatorEntry single =
        userEntry(QStringLiteral("user-single"), QStringLiteral("emu"), {QStringLiteral("x,y")});
    single.forEboots = false;
    EmulatorEntry none = userEntry(QStringLiteral("user-none"), QStringLiteral("emu"), {});
    // A built-in with a changed field: its options have to be stored as well, not just its id and
    // place.
    EmulatorEntry voska = Launcher::builtInEntries().at(0);
    voska.backupSaves = true;
    // The user's order, built-ins between their own.
    list.entries = {flatpak, Launcher::builtInEntries().at(4), odd, voska, single, none};
    // Indexes 4, 0 and then 1 to 3 put each of the five built-ins in once. This matters for the
    // size check, since reading adds any that are absent.
    list.entries << Launcher::builtInEntries().mid(1, 3);
    list.defaultId = QStringLiteral("user-odd");

    const QString ini = dir.filePath(QStringLiteral("quindle.ini"));
    {
        // The block ends the life of this object, and its destructor writes the pending changes to
        // the file.
        QSettings file(ini, QSettings::IniFormat);
        file.setValue(QStringLiteral("/emupath/voskapath"), QStringLiteral("/v")); // others' keys stay
        Launcher::writeEmulatorList(file, list);
    }
    QSettings file(ini, QSettings::IniFormat);
    const EmulatorList back = Launcher::readEmulatorList(file);
    QCOMPARE(back.entries.size(), list.entries.size());
    for (int i = 0; i < list.entries.size(); ++i)
        QVERIFY2(back.entries.at(i) == list.entries.at(i), qPrintable(list.entries.at(i).id));
    QCOMPARE(back.defaultId, list.defaultId);
    QCOMPARE(file.value(QStringLiteral("/emupath/voskapath")).toString(), QStringLiteral("/v"));

    // Written again shorter: no entry of the longer list is left behind.
    QSettings rewrite(ini, QSettings::IniFormat);
    // Index 2 is user-odd, behind flatpak and the built-in from index 4. The list shrinks from
    // nine entries to eight, so the ninth stored one must go as well.
    list.entries.removeAt(2);
    Launcher::writeEmulatorList(rewrite, list);
    // No sync is needed before this: QSettings objects open on the same file within one process
    // see each other's changes at once.
    QSettings reread(ini, QSettings::IniFormat);
    const Launcher::EmulatorList shorter = Launcher::readEmulatorList(reread);
    QVERIFY(!shorter.find(QStringLiteral("user-odd")));
    QCOMPARE(shorter.entries.size(), list.entries.size());
}

void TestEmulatorEntry::listKeepsEveryBuiltIn()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("quindle.ini"));
    {
        // Nothing stored: the five, in the order of the buttons.
        QSettings file(ini, QSettings::IniFormat);
        const EmulatorList list = Launcher::readEmulatorList(file);
        QCOMPARE(list.entries, Launcher::builtInEntries());
        QVERIFY(!list.hasUserEntries());
    }
    {
        // A file naming some of them, one twice, and an entry without id.
        QFile out(ini);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // QSettings stores an array as a size plus keys numbered from 1, with a backslash as
        // separator. Entry 3 repeats norvik and entry 4 has a name but no id, so both are dropped
        // on reading.
        out.write(
            "[emulators]\nentries\\size=4\nentries\\1\\id=norvik\nentries\\2\\id=user-a\n"
            "entries\\2\\name=A\nentries\\2\\program=a\nentries\\3\\id=norvik\nentries\\4\\name=nameless\n");
    }
    QSettings file(ini, QSettings::IniFormat);
    const EmulatorList list = Launcher::readEmulatorList(file);
    QStringList ids;
    for (const EmulatorEntry &entry : list.entries)
        ids << entry.id;
    // Stored entries keep their place: norvik, then user-a. The four built-ins the file does not
    // name follow in their usual order.
    QCOMPARE(ids, (QStringList{"norvik", "user-a", "voska", "branto", "kaldor", "fenwix"}));
    QVERIFY(list.hasUserEntries());
}

void TestEmulatorEntry::offeredAndDefault_data()
{
    QTest::addColumn<QString>("defaultId");
    QTest::addColumn<Launcher::Browser>("browser");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("expectedDefault");

    // Entries: kaldor (folder set), images-only user entry, eboots-only user entry, branto (folder unset).
    QTest::newRow("default offered") << "user-images" << Launcher::Browser::Umd
                                     << QStringList{"kaldor", "user-images"} << "user-images";
    QTest::newRow("default not for EBOOTs: first offered")
        << "user-images" << Launcher::Browser::Demos << QStringList{"user-eboots"} << "user-eboots";
    // KALDOR's folder is set in the test, so it is missing here because of the kind of game, not
    // because of its settings.
    QTest::newRow("KALDOR takes no EBOOT")
        << "kaldor" << Launcher::Browser::Applications << QStringList{"user-eboots"} << "user-eboots";
    // Branto could run the image, but without a folder it is not offered. The choice then falls to
    // the first offered entry, kaldor, just as for an id that no longer exists.
    QTest::newRow("unset folder is never the default")
        << "branto" << Launcher::Browser::Umd << QStringList{"kaldor", "user-images"} << "kaldor";
    QTest::newRow("unknown default") << "gone" << Launcher::Browser::Umd
                                     << QStringList{"kaldor", "user-images"} << "kaldor";
}

void TestEmulatorEntry::offeredAndDefault()
{
    QFETCH(QString, defaultId);
    QFETCH(Launcher::Browser, browser);
    QFETCH(QStringList, offered);
    QFETCH(QString, expectedDefault);

    // Neither program is created, and yet the entries are expected to be offered. What counts is
    // the kind of game and, for built-ins, a set folder; a missing program shows up when the
    // command is prepared.
    EmulatorEntry images = userEntry(QStringLiteral("user-images"), QStringLiteral("a"), {});
    images.forEboots = false;
    EmulatorEntry eboots = userEntry(QStringLiteral("user-eboots"), QStringLiteral("b"), {});
    eboots.forImages = false;
    EmulatorList list;
    // Indexes 3 and 1 are kaldor and branto. The user entries stand between them, so the expected
    // lists also check that the order is kept.
    list.entries = {Launcher::builtInEntries().at(3), images, eboots, Launcher::builtInEntries().at(1)};
    list.defaultId = defaultId;
    Settings settings;
    settings.kaldorpath = QStringLiteral("/k");

    QStringList ids;
    for (const EmulatorEntry &entry : list.offeredFor(browser, settings))
        ids << entry.id;
    QCOMPARE(ids, offered);
    const EmulatorEntry *chosen = list.defaultFor(browser, settings);
    // The result is a pointer that may be null, so it is checked before the next line reads
    // through it.
    QVERIFY(chosen);
    QCOMPARE(chosen->id, expectedDefault);
}

// Nothing here needs widgets, so the test runs with a core application and without a display. The
// moc file is included below because a class with Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(TestEmulatorEntry)
#include "tst_emulatorentry.moc"
