// Settings → Emulators as the user meets it: editing the list, what Test shows, Find
// emulators, the entry editor, the first start's offer, and texts that fit.

#include "gui/app/quindle.h"
#include "gui/app/settingsdialog.h"
#include "gui/launcher/emulatoreditor.h"
#include "gui/launcher/emulatoroffer.h"
#include "gui/launcher/emulatorspage.h"

#include "fakeprogram.h"
#include "modalcloser.h"
#include "testworkspace.h"
#include "textfit.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

using Launcher::EmulatorEntry;

namespace
{

// The page is looked up by its type, so it is found whether or not its tab is the current one. The
// dialog owns it, so the pointer ends with the dialog.
EmulatorsPage *page(settingsdialog &dialog)
{
    return dialog.findChild<EmulatorsPage *>();
}

// The checks are here because click() on a disabled button does nothing and would pass unseen.
// QVERIFY2 returns from this helper alone: the test is marked failed, but the calling function
// runs on to its next line.
void click(settingsdialog &dialog, const char *name)
{
    auto *button = dialog.findChild<QPushButton *>(QLatin1String(name));
    QVERIFY2(button, name);
    QVERIFY2(button->isEnabled(), name);
    button->click();
}

// The name has to be that of a button in the dialog, as the result of the search is used at once.
bool enabled(settingsdialog &dialog, const char *name)
{
    return dialog.findChild<QPushButton *>(QLatin1String(name))->isEnabled();
}

// Standard buttons are asked for by role, through the box, so the test does not depend on their
// texts. The box must hold the button asked for.
void press(settingsdialog &dialog, QDialogButtonBox::StandardButton which)
{
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which)->click();
}

// Keeps the order of the list, so a comparison of two results checks order and count as well as
// membership.
QStringList ids(const Launcher::EmulatorList &list)
{
    QStringList result;
    for (const EmulatorEntry &entry : list.entries)
        result << entry.id;
    return result;
}

// The shown name is the id in capitals: "fake-ppsspp" becomes "FAKE-PPSSPP", and the texts
// expected below are written with that. Fields not set here keep the defaults of EmulatorEntry.
EmulatorEntry userEntry(const QString &id, const QString &program, const QStringList &arguments)
{
    EmulatorEntry entry;
    entry.id = id;
    entry.name = id.toUpper();
    entry.program = program;
    entry.arguments = arguments;
    return entry;
}

// The editor answers as `change` says, without a dialog.
struct EditorGuard {
    // Stands in for the modal editor: `change` edits the entry in place, and the returned true
    // counts as OK. The function is copied into the page's static hook, but what it captures by
    // reference must outlive the guard.
    explicit EditorGuard(std::function<void(EmulatorEntry *)> change)
    {
        EmulatorsPage::setEntryEditor([change](QWidget *, EmulatorEntry *entry) {
            change(entry);
            return true;
        });
    }
    // The hook is static and so shared by every page in the process. Left in place, it would call
    // into local variables of a test that has ended.
    ~EditorGuard() { EmulatorsPage::setEntryEditor({}); }
};

// The order counts: the tests choose built-ins by row, so row 1 is branto. The last id, fenwix,
// appears in the list under the name "KALDOR (C#)".
const QStringList kBuiltIns{"voska", "branto", "norvik", "kaldor", "fenwix"};

} // namespace

// Each test makes its TestWorkspace before it touches AppSettings or builds a dialog, so settings
// are read and written there, and a test starts without the entries another one stored.
class TestEmulatorSettings : public QObject
{
    Q_OBJECT

private slots:
    void editsAreStoredOnSave();
    void cancelStoresNothing();
    void builtInsCannotBeRemoved();
    void duplicateOfABuiltInRunsItsCommand();
    void testShowsTheExactCommand_data();
    void testShowsTheExactCommand();
    void addAppImage();
    void findEmulatorsAddsWhatIsTicked();
    void editorSplitsTheArgumentLine();
    void firstStartOffersOnce();
    void noTextCut_data();
    void noTextCut();
};

void TestEmulatorSettings::editsAreStoredOnSave()
{
    TestWorkspace ws;
    int added = 0;
    // Runs for an added entry and for an edited one, but not for a duplicate. The counter
    // therefore gives "Mine 1" to the entry added below and "Mine 2" to the same entry when it is
    // edited later.
    EditorGuard editor([&](EmulatorEntry *entry) {
        ++added;
        entry->name = QStringLiteral("Mine %1").arg(added);
        entry->program = QStringLiteral("emu%1").arg(added);
    });
    {
        settingsdialog dialog;
        dialog.showPage(settingsdialog::Page::Emulators);
        EmulatorsPage *emulators = page(dialog);
        QCOMPARE(ids(emulators->list()), kBuiltIns);

        // With row 0 selected the new entry lands at index 1, directly below it, and not at the
        // end of the list.
        emulators->setCurrentRow(0);
        emulators->addEntry(); // below the selected one
        const QString first = emulators->list().entries.at(1).id;
        QVERIFY(first.startsWith(QStringLiteral("user-")));
        QCOMPARE(emulators->list().entries.at(1).arguments, QStringList{"{path}"});
        // Adding has selected the new entry, so the duplicate is taken from row 1 and put at row
        // 2, under an id of its own.
        click(dialog, "duplicateEmulatorButton");
        const QString copy = emulators->list().entries.at(2).id;
        QVERIFY(copy != first);
        QCOMPARE(emulators->list().entries.at(2).name, QStringLiteral("Mine 1 (copy)"));
        QCOMPARE(emulators->list().entries.at(2).program, QStringLiteral("emu1"));
        // Two steps take the copy from row 2 to row 0, and the selection moves with it. The order
        // is now copy, VOSKA, Mine 1, BRANTO, and at the top there is no further way up.
        click(dialog, "moveEmulatorUpButton");
        click(dialog, "moveEmulatorUpButton");
        QCOMPARE(emulators->currentRow(), 0);
        QVERIFY(!enabled(dialog, "moveEmulatorUpButton"));
        click(dialog, "defaultEmulatorButton");
        QVERIFY(!enabled(dialog, "defaultEmulatorButton"));
        // Row 2 is Mine 1. It changes places with BRANTO and stays selected at row 3, where the
        // edit renames it to "Mine 2".
        emulators->setCurrentRow(2);
        click(dialog, "moveEmulatorDownButton");
        click(dialog, "editEmulatorButton");
        QCOMPARE(emulators->list().entries.at(3).name, QStringLiteral("Mine 2"));

        // Nothing reaches the file before Save.
        QCOMPARE(ids(AppSettings::instance()->emulatorList()), kBuiltIns);
        press(dialog, QDialogButtonBox::Save);
    }
    // The settings are opened anew from quindle.ini, so what is compared below comes from the file
    // and not from the objects the dialog worked on.
    const Launcher::EmulatorList stored = AppSettings::resetInstance(ws.path("quindle.ini"))->emulatorList();
    // Five built-ins, the added entry and its copy.
    QCOMPARE(stored.entries.size(), 7);
    QStringList names;
    for (const EmulatorEntry &entry : stored.entries)
        names << entry.name;
    QCOMPARE(names,
             (QStringList{"Mine 1 (copy)", "VOSKA", "BRANTO", "Mine 2", "NORVIK", "KALDOR", "KALDOR (C#)"}));
    // The default was set by id while the copy stood at row 0, and it has to name that same entry
    // after the round trip through the file.
    QCOMPARE(stored.defaultId, stored.entries.first().id);

    // Removing the default leaves none chosen; reopened, the page shows the stored list.
    settingsdialog dialog;
    EmulatorsPage *emulators = page(dialog);
    QCOMPARE(ids(emulators->list()), ids(stored));
    // Row 0 is the copy, a user's entry and the default. Once it is gone the list has 7 - 1 = 6
    // entries, and the selection stays at row 0 on the entry that moved up.
    emulators->setCurrentRow(0);
    click(dialog, "removeEmulatorButton");
    QCOMPARE(emulators->list().entries.size(), 6);
    QVERIFY(emulators->list().defaultId.isEmpty());
    QCOMPARE(emulators->currentRow(), 0);
}

void TestEmulatorSettings::cancelStoresNothing()
{
    TestWorkspace ws;
    EditorGuard editor([](EmulatorEntry *entry) {
        entry->name = QStringLiteral("Mine");
        entry->program = QStringLiteral("emu");
    });
    settingsdialog dialog;
    // The new entry is selected after adding, so makeDefault() applies to it. Both changes live in
    // the page alone until the dialog is saved.
    page(dialog)->addEntry();
    page(dialog)->makeDefault();
    press(dialog, QDialogButtonBox::Cancel);
    // Not even an empty or partial file may appear. The next check covers the settings held in
    // memory, which must not have taken over the page's list either.
    QVERIFY(!QFile::exists(ws.path("quindle.ini")));
    QCOMPARE(ids(AppSettings::instance()->emulatorList()), kBuiltIns);
}

void TestEmulatorSettings::builtInsCannotBeRemoved()
{
    TestWorkspace ws;
    settingsdialog dialog;
    EmulatorsPage *emulators = page(dialog);
    // Both ways of removing are tried on each row: the button is disabled, and the slot called
    // directly does nothing. As no entry goes, the row numbers stay right through the loop.
    for (int row = 0; row < kBuiltIns.size(); ++row) {
        emulators->setCurrentRow(row);
        QVERIFY(!enabled(dialog, "removeEmulatorButton"));
        emulators->removeEntry(); // nor by the slot
    }
    QCOMPARE(ids(emulators->list()), kBuiltIns);
}

void TestEmulatorSettings::duplicateOfABuiltInRunsItsCommand()
{
    TestWorkspace ws;
    // The program has to exist before the copy is made, since the copy stores the path of the
    // executable found in the folder.
    writeScript(ws.path("branto/branto"), "exit 0\n");
    settingsdialog dialog;
    // The folder is typed into the other page's field and not saved. The emulators page must take
    // it from there, not from the stored settings.
    dialog.findChild<QLineEdit *>(QStringLiteral("brantopathedit"))->setText(ws.path("branto"));
    EmulatorsPage *emulators = page(dialog);
    emulators->setCurrentRow(1);
    click(dialog, "duplicateEmulatorButton");
    // A built-in is described by its folder, a user's entry by a full command. The copy at row 2
    // therefore holds the resolved program, the image arguments and the working folder, and no
    // longer depends on the field.
    const EmulatorEntry copy = emulators->list().entries.at(2);
    QVERIFY(!copy.isBuiltIn());
    QCOMPARE(copy.name, QStringLiteral("BRANTO (copy)"));
    QCOMPARE(copy.program, ws.path("branto/branto"));
    QCOMPARE(copy.arguments, (QStringList{"-umd", "{path}", "-decrypt", "true"}));
    QCOMPARE(copy.workingFolder, ws.path("branto"));
    QVERIFY(copy.forImages);
    QVERIFY(!copy.forEboots); // its EBOOT arguments differ

    // Without its folder there is nothing to copy yet, and the user is told so.
    emulators->setCurrentRow(3); // NORVIK
    // The message box holds up click() until it is closed, so the closer has to exist before the
    // button is pressed. It also keeps the text for the check.
    ModalCloser closer;
    click(dialog, "duplicateEmulatorButton");
    QCOMPARE(closer.texts(), QStringList{"NORVIK cannot be copied yet: NORVIK's path hasn't been set. Go to "
                                         "Configuration and set the path"});
    QCOMPARE(emulators->list().entries.size(), 6);
}

void TestEmulatorSettings::testShowsTheExactCommand_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("forImages");
    QTest::addColumn<QStringList>("expected"); // "@" is the workspace

    // The name holds a space, both kinds of quote, a variable, a semicolon and a tilde. The
    // program must still receive it as one unchanged argument, while the line meant for a shell
    // has to quote it.
    const QString game = QStringLiteral("@/games/it's a \"game\" $HOME; rm -rf ~.iso");
    // {discid}-{crc} shows two placeholders filled within one argument. In the one-line form the
    // quote in "it's" is written '\'', which closes the quoted text, adds an escaped quote and
    // opens it again. The plain arguments stay unquoted.
    QTest::newRow("found on PATH")
        << "fake-ppsspp" << QStringList{"--fullscreen", "{path}", "{discid}-{crc}"} << true
        << QStringList{
               "FAKE-PPSSPP with " + game + ":",
               "program: @/bin/fake-ppsspp",
               "argument 1: --fullscreen",
               "argument 2: " + game,
               "argument 3: ULUS10041-1A2B3C4D",
               "working folder: @/bin",
               "as one line: @/bin/fake-ppsspp --fullscreen '@/games/it'\\''s a \"game\" $HOME; rm -rf "
               "~.iso' ULUS10041-1A2B3C4D"};
    // With images switched off for the entry, the command is shown for an EBOOT instead of the
    // sample image. Nothing in that path needs quoting.
    QTest::newRow("EBOOTs only")
        << "fake-ppsspp" << QStringList{"{path}"} << false
        << QStringList{"FAKE-PPSSPP with @/games/PSP/GAME/EXAMPLE/EBOOT.PBP:", "program: @/bin/fake-ppsspp",
                       "argument 1: @/games/PSP/GAME/EXAMPLE/EBOOT.PBP", "working folder: @/bin",
                       "as one line: @/bin/fake-ppsspp @/games/PSP/GAME/EXAMPLE/EBOOT.PBP"};
    // The program is not in the one folder on the PATH, so the reason is shown in place of a
    // command. It names the folder searched.
    QTest::newRow("missing")
        << "gone-ppsspp" << QStringList{"{path}"} << true
        << QStringList{"FAKE-PPSSPP with " + game + ":",
                       "It would not start: Could not find gone-ppsspp for FAKE-PPSSPP (looked in @/bin)."};
}

void TestEmulatorSettings::testShowsTheExactCommand()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, forImages);
    QFETCH(QStringList, expected);
    TestWorkspace ws;
    writeScript(ws.path("bin/fake-ppsspp"), "exit 0\n");
    // PATH is narrowed to the workspace's bin folder, so a PPSSPP installed on this machine cannot
    // be picked up and "looked in" names one folder. No check between here and the restoring line
    // can leave this function early.
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(ws.path("bin")));
    EmulatorEntry entry = userEntry(QStringLiteral("fake-ppsspp"), program, arguments);
    entry.forImages = forImages;
    Launcher::EmulatorList list;
    list.entries = {entry};
    AppSettings::instance()->setEmulatorList(list);

    settingsdialog dialog;
    EmulatorsPage *emulators = page(dialog);
    // A fixed sample gives the placeholders known values: the second text fills {discid} and the
    // fourth {crc}.
    emulators->setSampleItem({ws.path(QStringLiteral("games/it's a \"game\" $HOME; rm -rf ~.iso")),
                              QStringLiteral("ULUS10041"), QStringLiteral("Example"),
                              QStringLiteral("1A2B3C4D")});
    emulators->setCurrentRow(0);
    click(dialog, "testEmulatorButton");
    qputenv("PATH", savedPath);
    QStringList lines =
        dialog.findChild<QPlainTextEdit *>(QStringLiteral("testOutput"))->toPlainText().split('\n');
    // The expected lines are written before a workspace exists, so its path is replaced by "@" in
    // the output before comparing.
    for (QString &line : lines)
        line.replace(ws.path(), QStringLiteral("@"));
    QCOMPARE(lines, expected);
}

void TestEmulatorSettings::addAppImage()
{
    TestWorkspace ws;
    writeScript(ws.path("Apps/PPSSPP-x86_64.AppImage"), "exit 0\n");
    // An AppImage that has a folder named after it with ".home" beside it runs with that folder as
    // its home. The memory stick is thus expected below it, not in the user's own home.
    QDir().mkpath(ws.path("Apps/PPSSPP-x86_64.AppImage.home/.config/ppsspp/PSP"));
    QStringList captions;
    // Answers the file question and cancels a folder question with an empty path. The captions
    // show that just one question was asked. The hook is static and refers to local variables, so
    // it is cleared right after use.
    EmulatorEntryDialog::setPathChooser([&](QWidget *, const QString &caption, bool folder) {
        captions << caption;
        return folder ? QString() : ws.path("Apps/PPSSPP-x86_64.AppImage");
    });
    settingsdialog dialog;
    EmulatorsPage *emulators = page(dialog);
    // With no row selected the entry goes to the end of the list, which is why it is read back
    // with last().
    emulators->setCurrentRow(-1);
    auto *add = dialog.findChild<QPushButton *>(QStringLiteral("addEmulatorButton"));
    add->menu()->findChild<QAction *>(QStringLiteral("addAppImage"))->trigger();
    EmulatorEntryDialog::setPathChooser({});
    QCOMPARE(captions, QStringList{"Choose the PPSSPP AppImage"});
    const EmulatorEntry added = emulators->list().entries.last();
    QCOMPARE(added.program, ws.path("Apps/PPSSPP-x86_64.AppImage"));
    QCOMPARE(added.arguments, QStringList{"{path}"});
    QCOMPARE(added.memoryStick, ws.path("Apps/PPSSPP-x86_64.AppImage.home/.config/ppsspp/PSP"));
    // The same AppImage again is a second entry, not a clash of ids.
    EmulatorEntryDialog::setPathChooser(
        [&](QWidget *, const QString &, bool) { return ws.path("Apps/PPSSPP-x86_64.AppImage"); });
    // The first AppImage took index 5, behind the five built-ins, and this one takes index 6.
    emulators->addAppImage();
    EmulatorEntryDialog::setPathChooser({});
    QCOMPARE(emulators->list().entries.size(), 7);
    QVERIFY(emulators->list().entries.at(5).id != emulators->list().entries.at(6).id);
}

void TestEmulatorSettings::findEmulatorsAddsWhatIsTicked()
{
    TestWorkspace ws;
    EmulatorEntry flatpak =
        userEntry(QStringLiteral("ppsspp-flatpak"), QStringLiteral("flatpak"),
                  {QStringLiteral("run"), QStringLiteral("org.ppsspp.PPSSPP"), QStringLiteral("{path}")});
    EmulatorEntry sdl =
        userEntry(QStringLiteral("ppsspp-path-ppssppsdl"), QStringLiteral("PPSSPPSDL"), {"{path}"});
    EmulatorEntry retroarch =
        userEntry(QStringLiteral("retroarch"), QStringLiteral("retroarch"),
                  {QStringLiteral("-L"), QStringLiteral("/c.so"), QStringLiteral("{path}")});
    // Each find pairs an entry with a text saying where it was found. The offer shows that text as
    // the second line of the item.
    const QList<Launcher::DetectedEmulator> found{
        {flatpak, QStringLiteral("flatpak org.ppsspp.PPSSPP (installed for you)")},
        {sdl, QStringLiteral("/usr/bin/PPSSPPSDL")},
        {retroarch, QStringLiteral("/usr/bin/retroarch with /c.so")}};
    // A fixed answer replaces the search of this machine, so the result does not depend on what is
    // installed.
    EmulatorsPage::setDetector([&] { return found; });

    settingsdialog dialog;
    EmulatorsPage *emulators = page(dialog);
    QStringList offered;
    ModalCloser closer;
    // The handler runs while click() below is still waiting for the offer to close, so it must be
    // set first, and `offered` is complete when click() returns. Unticking one row shows that the
    // others start ticked.
    closer.onOtherDialog([&](QDialog *offer) {
        auto *list = offer->findChild<QListWidget *>(QStringLiteral("foundList"));
        for (int row = 0; row < list->count(); ++row)
            offered << list->item(row)->text();
        list->item(1)->setCheckState(Qt::Unchecked); // not PPSSPPSDL
        offer->findChild<QPushButton *>(QStringLiteral("addButton"))->click();
    });
    click(dialog, "findEmulatorsButton");
    QCOMPARE(offered, (QStringList{"PPSSPP-FLATPAK\n    flatpak org.ppsspp.PPSSPP (installed for you)",
                                   "PPSSPP-PATH-PPSSPPSDL\n    /usr/bin/PPSSPPSDL",
                                   "RETROARCH\n    /usr/bin/retroarch with /c.so"}));
    // Finds go in front of the built-ins in the order found, without the unticked one. As no
    // default was set, the first of them becomes the default.
    QCOMPARE(ids(emulators->list()), (QStringList{"ppsspp-flatpak", "retroarch"} + kBuiltIns));
    QCOMPARE(emulators->list().defaultId, QStringLiteral("ppsspp-flatpak"));

    // Asked again, only what is not listed yet is offered; once all are, the user is told.
    offered.clear();
    // Takes the place of the first handler. It adds nothing and turns the offer down.
    closer.onOtherDialog([&](QDialog *offer) {
        auto *list = offer->findChild<QListWidget *>(QStringLiteral("foundList"));
        for (int row = 0; row < list->count(); ++row)
            offered << list->item(row)->text();
        offer->reject();
    });
    click(dialog, "findEmulatorsButton");
    QCOMPARE(offered, QStringList{"PPSSPP-PATH-PPSSPPSDL\n    /usr/bin/PPSSPPSDL"});
    QCOMPARE(emulators->list().entries.size(), 7); // Not now adds nothing
    // The one find left is listed already, so a message appears in place of the offer. It is the
    // sole text collected, which shows that the two earlier searches gave no message.
    EmulatorsPage::setDetector([&] { return found.mid(0, 1); });
    click(dialog, "findEmulatorsButton");
    QCOMPARE(closer.texts(), QStringList{"Every emulator found is in the list already."});
    QVERIFY(!QFile::exists(ws.path("quindle.ini"))); // still nothing stored before Save
}

void TestEmulatorSettings::editorSplitsTheArgumentLine()
{
    TestWorkspace ws;
    EmulatorEntry entry =
        userEntry(QStringLiteral("user-1"), QStringLiteral("emu"), {"-L", "/my cores/x.so", "{path}"});
    // The dialog is not shown or executed. Its fields are driven directly, and entry() reads the
    // result from them.
    EmulatorEntryDialog editor(entry);
    auto *arguments = editor.findChild<QLineEdit *>(QStringLiteral("argumentsEdit"));
    auto *shown = editor.findChild<QLabel *>(QStringLiteral("argumentsShown"));
    QPushButton *ok = editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    // Shown as typed, quoted where needed; read back as the same list.
    QCOMPARE(arguments->text(), QStringLiteral("-L '/my cores/x.so' {path}"));
    QCOMPARE(shown->text(), QStringLiteral("One argument each:\n1: -L\n2: /my cores/x.so\n3: {path}"));
    // The whole entry is compared, so fields the dialog does not show must come through unchanged
    // too.
    QCOMPARE(editor.entry(), entry);

    // An open quote leaves the line without a clear split, so the label gives the reason and OK
    // stays disabled until it is mended.
    arguments->setText(QStringLiteral("--title \"{title}"));
    QCOMPARE(shown->text(), QStringLiteral("A \" quote is not closed."));
    QVERIFY(!ok->isEnabled());

    arguments->setText(QStringLiteral("--title"));
    arguments->setCursorPosition(arguments->text().size());
    auto *insert = editor.findChild<QPushButton *>(QStringLiteral("placeholderButton"));
    // Chosen by its position in the menu, so a new order of the placeholders needs a new index
    // here. A space is put in front of the text; without it, "--title{title}" would be a single
    // argument.
    insert->menu()->actions().at(3)->trigger(); // {title}
    QCOMPARE(arguments->text(), QStringLiteral("--title {title}"));
    QVERIFY(ok->isEnabled());
    editor.findChild<QCheckBox *>(QStringLiteral("ebootsCheck"))->setChecked(false);
    editor.findChild<QCheckBox *>(QStringLiteral("backupCheck"))->setChecked(true);
    editor.findChild<QLineEdit *>(QStringLiteral("memoryStickEdit"))->setText(QStringLiteral("/stick/PSP"));
    const EmulatorEntry edited = editor.entry();
    // The id stays, so saving changes the existing entry instead of creating another.
    QCOMPARE(edited.id, entry.id);
    QCOMPARE(edited.arguments, (QStringList{"--title", "{title}"}));
    QVERIFY(!edited.forEboots);
    QVERIFY(edited.backupSaves);
    QCOMPARE(edited.memoryStick, QStringLiteral("/stick/PSP"));

    editor.findChild<QLineEdit *>(QStringLiteral("programEdit"))->clear();
    QVERIFY(!ok->isEnabled()); // no program, nothing to start

    // A built-in keeps its command: only its backup changes.
    EmulatorEntry voska = Launcher::builtInEntries().first();
    EmulatorEntryDialog builtIn(voska);
    QVERIFY(!builtIn.findChild<QLineEdit *>(QStringLiteral("programEdit"))->isEnabled());
    builtIn.findChild<QCheckBox *>(QStringLiteral("backupCheck"))->setChecked(true);
    // The same change is made to the local entry and the two are compared whole, which shows that
    // the backup flag is all that differs.
    voska.backupSaves = true;
    QCOMPARE(builtIn.entry(), voska);
}

void TestEmulatorSettings::firstStartOffersOnce()
{
    TestWorkspace ws;
    EmulatorEntry flatpak =
        userEntry(QStringLiteral("ppsspp-flatpak"), QStringLiteral("flatpak"),
                  {QStringLiteral("run"), QStringLiteral("org.ppsspp.PPSSPP"), QStringLiteral("{path}")});
    EmulatorsPage::setDetector([&] {
        return QList<Launcher::DetectedEmulator>{{flatpak, QStringLiteral("here")}};
    });
    int offers = 0;
    // One start of the program: the closer exists before the window and outlives it, so it meets
    // the dialogs of the start-up. The offer is accepted and counted; other dialogs are turned
    // down.
    const auto start = [&] {
        ModalCloser closer; // the first-run question about UMD folders, and its settings dialog
        closer.onOtherDialog([&](QDialog *dialog) {
            if (qobject_cast<EmulatorOfferDialog *>(dialog)) {
                ++offers;
                dialog->findChild<QPushButton *>(QStringLiteral("addButton"))->click();
            } else {
                dialog->reject();
            }
        });
        quindle window;
        window.show();
        // Runs the event loop so that start-up dialogs can open and be answered. The second start
        // gives an unwanted offer the same time to show itself.
        QTest::qWait(200);
        window.close();
    };
    start();
    QCOMPARE(offers, 1);
    QCOMPARE(ids(AppSettings::instance()->emulatorList()), QStringList{"ppsspp-flatpak"} + kBuiltIns);
    QCOMPARE(AppSettings::instance()->emulatorList().defaultId, QStringLiteral("ppsspp-flatpak"));
    // The second start must begin with no database left open by the first.
    closeDatabases();

    // Asked once: not again, even after the user removed what was added.
    Launcher::EmulatorList builtInsOnly;
    builtInsOnly.entries = Launcher::builtInEntries();
    // The list is again as on a first start, and the detector still finds the Flatpak. Only the
    // remembered question can hold the offer back.
    AppSettings::instance()->setEmulatorList(builtInsOnly);
    start();
    QCOMPARE(offers, 1);
}

// Size 0 stands for leaving the application's font as it is.
void TestEmulatorSettings::noTextCut_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::newRow("default font") << 0;
    QTest::newRow("12 pt") << 12;
}

void TestEmulatorSettings::noTextCut()
{
    QFETCH(int, pointSize);
    TestWorkspace ws;
    EmulatorEntry backedUp =
        userEntry(QStringLiteral("user-1"), QStringLiteral("flatpak"),
                  {QStringLiteral("run"), QStringLiteral("org.ppsspp.PPSSPP"), QStringLiteral("{path}")});
    backedUp.backupSaves = true;
    Launcher::EmulatorList list;
    list.entries = QList<EmulatorEntry>{backedUp} + Launcher::builtInEntries();
    list.defaultId = backedUp.id;
    AppSettings::instance()->setEmulatorList(list);
    // The font belongs to the whole application. It is changed before the dialogs are built, so
    // they are laid out with it, and put back before the last comparison, because a failing
    // QCOMPARE returns at once.
    const QFont saved = QApplication::font();
    if (pointSize > 0) {
        QFont font = saved;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }
    QStringList cut;
    {
        settingsdialog dialog;
        dialog.showPage(settingsdialog::Page::Emulators);
        dialog.show();
        // Sizes are final only once the window has been laid out and shown, so the texts are
        // measured after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        cut = TextFit::cutTexts(&dialog);
        EmulatorEntryDialog editor(backedUp);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        cut += TextFit::cutTexts(&editor);
        EmulatorOfferDialog offer(
            {{backedUp, QStringLiteral("flatpak org.ppsspp.PPSSPP (installed for everyone)")}});
        offer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&offer));
        cut += TextFit::cutTexts(&offer);
    }
    QApplication::setFont(saved);
    QCOMPARE(cut, QStringList());
}

// The test class is declared in this source and not in a header, so its generated meta-object code
// has to be included below.
QTEST_MAIN(TestEmulatorSettings)
#include "tst_emulatorsettings.moc"
