// The memory sticks of today's emulators as sources of the three browsers, saves copied
// between them and the local folder, and the saves of one game.

#include "fakeprogram.h"
#include "modalcloser.h"
#include "pspfixtures.h"
#include "testworkspace.h"
#include "tst_memstick.h"

#include "core/launcher/emulatordetection.h"
#include "core/memstick/memsticksource.h"
#include "fileoperations.h"
#include "gui/memstick/applicationwidget.h"
#include "gui/memstick/filebrowserwidget.h"
#include "gui/memstick/launchbrowserwidget.h"
#include "gui/memstick/saveswidget.h"
#include "core/memstick/savebackup.h"
#include "gui/launcher/gamelauncher.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace Fixture;

namespace
{

// Shared by home(), layOutStick() and the tests. init() creates the three before each test and
// cleanup() destroys them after it. Both overrides hold paths inside the workspace, so they must
// not outlive it.
std::unique_ptr<TestWorkspace> workspace;
std::unique_ptr<ScopedEnv> homeOverride;
std::unique_ptr<ScopedEnv> configOverride;

// Needs a live workspace: before init() or after cleanup() the pointer is null.
QString home()
{
    return workspace->path("home");
}

// Keeps the order of the combo box, so comparing the result also pins the positions that the tests
// later pass to setCurrentIndex() as plain numbers.
QStringList items(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Rows hidden by a filter stay in the model, so they have to be skipped here by asking the view.
// The result is sorted to be independent of the table's own sorting; expected lists must therefore
// be written in ascending order.
QStringList shownColumn(const QTableView *table, int column)
{
    QStringList values;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (!table->isRowHidden(row))
            values << table->model()->index(row, column).data().toString();
    }
    values.sort();
    return values;
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray contents(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Lays out one emulator's memory stick below the fake home; returns its PSP folder.
QString layOutStick(const QString &kind)
{
    if (kind == QLatin1String("native"))
        return home() + "/.config/ppsspp/PSP";
    if (kind == QLatin1String("flatpak"))
        return home() + "/.var/app/org.ppsspp.PPSSPP/config/ppsspp/PSP";
    if (kind == QLatin1String("appimage")) {
        // This kind needs more than a path: the AppImage is also put at the front of the emulator
        // list in the settings. Its stick lies in the portable home of the AppImage, the folder
        // beside it with the same name plus ".home".
        const QString appImage = workspace->writeFile("Apps/PPSSPP-x86_64.AppImage", "#!/bin/sh\n");
        Launcher::EmulatorList list = AppSettings::instance()->emulatorList();
        list.entries.prepend(Launcher::appImageEntry(appImage));
        AppSettings::instance()->setEmulatorList(list);
        return appImage + ".home/.config/ppsspp/PSP";
    }
    // RetroArch's PPSSPP core: where its configuration puts saves, in a PPSSPP folder.
    write(home() + "/.config/retroarch/retroarch.cfg",
          "# written by RetroArch\nsavefile_directory = \"~/retro saves\"\nsavestate_directory = "
          "\"~/states\"\n");
    // Any other kind ends here. The configured path is quoted, starts with a tilde and contains a
    // blank, so finding this folder takes unquoting, expanding "~" to the fake home and keeping
    // the blank.
    return home() + "/retro saves/PPSSPP/PSP";
}

} // namespace

void TestEmulatorSticks::init()
{
    // Comes first because home() and every path below are taken from the workspace.
    workspace = std::make_unique<TestWorkspace>(false);
    homeOverride = std::make_unique<ScopedEnv>("HOME", home().toUtf8());
    // XDG_CONFIG_HOME takes precedence over ~/.config where it is set. Without this override a
    // value from the real session would lead away from the sticks laid out below the fake home.
    configOverride = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", QByteArray(home().toUtf8() + "/.config"));
    QDir().mkpath(home());
    // The settings object is shared by all tests and outlives the workspace, so the local folder
    // has to be pointed at the new workspace each time.
    AppSettings::instance()->localdir = workspace->path("local");
    QDir().mkpath(workspace->path("local/Saves"));
}

void TestEmulatorSticks::cleanup()
{
    // Reverse order of init(): the variables go first, while the folder they name still exists.
    configOverride.reset();
    homeOverride.reset();
    workspace.reset();
}

// "kind" selects the layout in layOutStick(); "name" is the text the source list must show for it.
// The AppImage row carries the file name in brackets, which tells several AppImages apart.
void TestEmulatorSticks::offeredAndCopied_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("native PPSSPP") << "native"
                                   << "PPSSPP";
    QTest::newRow("PPSSPP flatpak") << "flatpak"
                                    << "PPSSPP (flatpak)";
    QTest::newRow("PPSSPP AppImage with its home") << "appimage"
                                                   << "PPSSPP (PPSSPP-x86_64.AppImage)";
    QTest::newRow("RetroArch save folder") << "retroarch"
                                           << "RetroArch PPSSPP";
}

void TestEmulatorSticks::offeredAndCopied()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    const QString stick = layOutStick(kind);
    save(stick + "/SAVEDATA", "ULUS10041DATA00", "Lumen Drift", "Chapter 3");

    // Created only after the stick is on disk, since the list of sources is read straight after
    // construction with no refresh in between.
    savesWidget saves;
    auto *sources = saves.findChild<QComboBox *>("sourceselectCombo");
    auto *table = saves.findChild<QTableView *>("savesTable");
    // The six of old keep their places; the emulator's stick comes after them.
    QCOMPARE(items(sources), (QStringList{"None", "PSP Device", "Local folder", "VOSKA emu", "BRANTO emu",
                                          "NORVIK emu", name}));
    // The fixed sources take the positions 0 to 5, so the single emulator stick is at 6.
    sources->setCurrentIndex(6);
    // Column 1 of the saves table is the folder name, column 2 the title of the game.
    QCOMPARE(shownColumn(table, 1), QStringList{"ULUS10041DATA00"});
    QCOMPARE(shownColumn(table, 2), QStringList{"Lumen Drift"});

    table->selectRow(0);
    QMenu menu;
    QVERIFY(saves.populateContextMenu(&menu));
    QStringList destinations;
    // The first action of the context menu is the submenu with the places to copy to.
    for (QAction *action : menu.actions().first()->menu()->actions())
        destinations << action->text();
    // The stick that is being shown is not offered as a destination for its own saves. In
    // copyIntoTheStick(), where the local folder is shown, PPSSPP is the last entry.
    QCOMPARE(destinations, (QStringList{"PSP Device", "Local Folder", "VOSKA", "BRANTO", "NORVIK"}));
    // Has to exist before the choice is run, because a modal box blocks the call until something
    // closes it. It also collects the texts that are checked afterwards.
    ModalCloser closer;
    saves.runMenuChoice("Local Folder");
    QCOMPARE(closer.texts().size(), 1); // where the save went, nothing else
    QVERIFY2(closer.texts().first().contains("1 save(s) copied to"), qPrintable(closer.texts().first()));
    QCOMPARE(contents(workspace->path("local/Saves/ULUS10041DATA00/DATA.BIN")),
             contents(stick + "/SAVEDATA/ULUS10041DATA00/DATA.BIN"));
    QVERIFY(QFile::exists(stick + "/SAVEDATA/ULUS10041DATA00/PARAM.SFO")); // a copy, not a move
}

void TestEmulatorSticks::copyIntoTheStick()
{
    // A PPSSPP that has never saved: its SAVEDATA folder is made by the copy.
    const QString stick = layOutStick("native");
    // For this kind layOutStick() only returns a path and creates nothing, so the PSP folder has
    // to be made here for the stick to be found.
    QDir().mkpath(stick);
    save(workspace->path("local/Saves"), "ULUS10041DATA00", "Lumen Drift", "From the PSP");

    savesWidget saves;
    auto *sources = saves.findChild<QComboBox *>("sourceselectCombo");
    auto *table = saves.findChild<QTableView *>("savesTable");
    // For the fixed sources the enum value doubles as the position in the combo box.
    sources->setCurrentIndex(MemoryStickSource::LocalFolder);
    table->selectRow(0);
    QMenu menu;
    QVERIFY(saves.populateContextMenu(&menu));
    QVERIFY(menu.actions().first()->menu()->actions().last()->text() == QLatin1String("PPSSPP"));
    ModalCloser closer;
    saves.runMenuChoice("PPSSPP");
    QCOMPARE(closer.texts().size(), 1);
    QVERIFY2(closer.texts().first().contains("copied to"), qPrintable(closer.texts().join('\n')));
    // Compared with the literal content rather than with the source file, so two unreadable files
    // cannot pass as equal.
    QCOMPARE(contents(stick + "/SAVEDATA/ULUS10041DATA00/DATA.BIN"), QByteArray("data of ULUS10041DATA00"));

    // Shown from the stick, and remembered by its name across a restart.
    sources->setCurrentIndex(6);
    QCOMPARE(shownColumn(table, 1), QStringList{"ULUS10041DATA00"});
    QCOMPARE(AppSettings::instance()->value("browsers/savesource").toString(), QStringLiteral("ppsspp"));
    // A second widget plays the part of the restarted program: it selects the stick from the
    // stored setting alone. A stored position would not do, as the place of a stick depends on
    // which other emulators are found.
    savesWidget again;
    QCOMPARE(again.findChild<QComboBox *>("sourceselectCombo")->currentText(), QStringLiteral("PPSSPP"));
    QCOMPARE(again.currentSource(), int(MemoryStickSource::Ppsspp));
}

void TestEmulatorSticks::stickGoneWhileShown()
{
    const QString stick = layOutStick("flatpak");
    save(stick + "/SAVEDATA", "ULUS10041DATA00", "Lumen Drift", "");
    savesWidget saves;
    auto *sources = saves.findChild<QComboBox *>("sourceselectCombo");
    // The order matters: the widget was built while the stick existed, so its entry is in the
    // list, and the folder disappears before the entry is chosen.
    QVERIFY(QDir(home() + "/.var").removeRecursively());
    ModalCloser closer;
    sources->setCurrentIndex(6);
    // Exactly one message, although falling back to "None" changes the selection of the combo box
    // a second time.
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().title, QStringLiteral("ms0 Folder not found"));
    QCOMPARE(sources->currentIndex(), 0);
}

void TestEmulatorSticks::applicationsAndDemosOfTheStick()
{
    const QString stick = layOutStick("native");
    // An EBOOT.PBP in a folder of its own is an application, a loose .pbp file directly in GAME is
    // a demo. Each browser below must list its own kind and leave out the other.
    write(stick + "/GAME/HOMEBREW/EBOOT.PBP", pbp(appSfo("Homebrew Racer", "HB0000001")));
    write(stick + "/GAME/demo.pbp", pbp(appSfo("Demo Disc", "UCUS98612")));

    applicationWidget applications;
    auto *sources = applications.findChild<QComboBox *>("sourceselectCombo");
    QCOMPARE(items(sources).last(), QStringLiteral("PPSSPP"));
    sources->setCurrentIndex(6);
    QCOMPARE(shownColumn(applications.findChild<QTableView *>("applicationTable"), 3),
             QStringList{"Homebrew Racer"});

    fileBrowserWidget demos;
    auto *demoSources = demos.findChild<QComboBox *>("sourceselectCombo");
    // The demos browser has only two fixed sources, so the stick is at position 2 here and not at
    // 6.
    QCOMPARE(items(demoSources), (QStringList{"None", "Local folder", "PPSSPP"}));
    demoSources->setCurrentIndex(2);
    QCOMPARE(shownColumn(demos.findChild<QTableView *>("fileTable"), 2), QStringList{"Demo Disc"});
}

void TestEmulatorSticks::savesOfOneGame()
{
    const QString saves = workspace->path("local/Saves");
    // Two saves of the wanted game, one of another game, and one whose name is a mere beginning of
    // the disc ID, 8 characters against 9. The folder name has to start with the ID; the reverse
    // must not count as a match.
    save(saves, "ULUS10041DATA00", "Lumen Drift", "");
    save(saves, "ULUS10041SYSTEM", "Lumen Drift", "");
    save(saves, "ULES00001DATA00", "Other Game", "");
    save(saves, "ULUS1004", "Not quite", ""); // shorter than the disc ID

    savesWidget widget;
    // isVisible() is true only when the parents are shown as well, so the checks on the button
    // need a window that is really on screen.
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto *table = widget.findChild<QTableView *>("savesTable");
    auto *showAll = widget.findChild<QPushButton *>("showAllButton");
    auto *label = widget.findChild<QLabel *>("gameFilterLabel");
    QVERIFY(!showAll->isVisible());

    // The disc ID comes with a dash while save folders and the label have none, so it is
    // normalised on the way: "ULUS-10041" becomes "ULUS10041". The call also switches the browser
    // to the given source.
    widget.showSavesOf("ULUS-10041", MemoryStickSource::LocalFolder);
    QCOMPARE(widget.currentSource(), int(MemoryStickSource::LocalFolder));
    QCOMPARE(shownColumn(table, 1), (QStringList{"ULUS10041DATA00", "ULUS10041SYSTEM"}));
    QVERIFY(showAll->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Only the saves of ULUS10041"));

    // Everything selected: only what is shown is deleted.
    table->selectAll();
    ModalCloser closer({QMessageBox::Yes});
    // The question must name the shown saves only, and the folder listing afterwards proves that
    // the hidden ones were left on disk.
    widget.deleteSelected();
    QCOMPARE(closer.boxes().size(), 1);
    QVERIFY(closer.boxes().first().text.contains("ULUS10041SYSTEM"));
    QVERIFY(!closer.boxes().first().text.contains("ULES00001DATA00"));
    QCOMPARE(QDir(saves).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"ULES00001DATA00", "ULUS1004"}));
    QCOMPARE(shownColumn(table, 1), QStringList{}); // the reload keeps the filter

    showAll->click();
    QVERIFY(widget.gameFilter().isEmpty());
    QVERIFY(!showAll->isVisible());
    QCOMPARE(shownColumn(table, 1), (QStringList{"ULES00001DATA00", "ULUS1004"}));

    // Offered sources for a "Saves of this game" menu: all but None.
    QCOMPARE(widget.sources().first().first, int(MemoryStickSource::PspDevice));
    // Six fixed sources less "None" make five; this test lays out no stick that would add another.
    QCOMPARE(widget.sources().size(), 5);
}

// "Saves of this game" shows the game's backups beside its saves; a restore asks first,
// and keeps the saves it replaces as a backup of their own.
void TestEmulatorSticks::backupsOfOneGame()
{
    const QString saves = workspace->path("local/Saves");
    const QString live = save(saves, "ULUS10041DATA00", "Lumen Drift", "now");
    save(saves, "ULUS10041SYSTEM", "Lumen Drift", "");
    const QString backups = QFileInfo(GameLauncher::backupRoot()).absoluteFilePath();
    // Backups lie under the root by disc ID, then by a folder named after a time, then the saves.
    // The early time makes this backup older than the one the restore will create.
    const QString older =
        save(backups + "/ULUS10041/20200101-120000", "ULUS10041DATA00", "Lumen Drift", "then");
    // Belongs to another game, so it must not appear in the list, whose count is expected to be 1.
    save(backups + "/ULES00001/20200101-120000", "ULES00001DATA00", "Other Game", "");

    savesWidget widget;
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto *list = widget.findChild<QListWidget *>("backupList");
    auto *restore = widget.findChild<QPushButton *>("restoreBackupButton");
    QVERIFY(list && restore);
    QVERIFY(!list->isVisible()); // every save shown: no one game's backups

    widget.showSavesOf("ULUS-10041", MemoryStickSource::LocalFolder);
    QVERIFY(list->isVisible());
    QCOMPARE(list->count(), 1);
    QVERIFY2(list->item(0)->text().contains("ULUS10041DATA00"), qPrintable(list->item(0)->text()));
    QVERIFY(!restore->isEnabled());
    list->setCurrentRow(0);
    QVERIFY(restore->isEnabled());

    // Serves twice: to prove that answering No changes no file, and later to recognise the
    // replaced save inside the new backup.
    const auto before = snapshot(saves);
    {
        // Each answer has a closer in a scope of its own, so the one that says No is gone before
        // the one that says Yes is created.
        ModalCloser no({QMessageBox::No});
        restore->click();
        QCOMPARE(no.boxes().size(), 1);
        QVERIFY2(no.boxes().first().text.contains("ULUS10041DATA00"), qPrintable(no.boxes().first().text));
    }
    QCOMPARE(snapshot(saves), before);
    QCOMPARE(list->count(), 1);

    // Selected anew, so that the second attempt does not depend on the selection surviving the
    // refused one.
    list->setCurrentRow(0);
    {
        ModalCloser yes({QMessageBox::Yes});
        restore->click();
        QCOMPARE(yes.boxes().size(), 1);
    }
    QCOMPARE(snapshot(live), snapshot(older));
    // The saves it replaced are the newest backup now.
    QCOMPARE(list->count(), 2);
    // The newest backup comes first in this list, so kept.first() is the one made by the restore.
    // The details "now" and "then" make the PARAM.SFO files differ, which shows which version it
    // holds.
    const QStringList kept = saveBackups(backups, "ULUS10041");
    QCOMPARE(kept.size(), 2);
    QCOMPARE(snapshot(kept.first() + "/ULUS10041DATA00").value("PARAM.SFO"),
             before.value("ULUS10041DATA00/PARAM.SFO"));

    widget.findChild<QPushButton *>("showAllButton")->click();
    QVERIFY(!list->isVisible());
}

void TestEmulatorSticks::userEmulatorsForEboots_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("applications") << "applications";
    QTest::newRow("demos") << "demos";
}

void TestEmulatorSticks::userEmulatorsForEboots()
{
    QFETCH(QString, kind);
    const QString local = workspace->path("local");
    // Applications are looked for in a folder each below Applications/GAME, demos as loose files
    // in Demos.
    const QString eboot = kind == QLatin1String("applications")
                              ? local + "/Applications/GAME/Homebrew/EBOOT.PBP"
                              : local + "/Demos/demo.pbp";
    write(eboot, pbp(appSfo("Homebrew")));
    const QString record = workspace->path("record.bin");
    writeRecorder(workspace->path("bin/ppsspp"), record);
    Launcher::EmulatorEntry ppsspp;
    ppsspp.id = QStringLiteral("user-ppsspp");
    ppsspp.name = QStringLiteral("PPSSPP");
    ppsspp.program = workspace->path("bin/ppsspp");
    // "{path}" is replaced by the selected file at launch, so the program receives "--eboot"
    // followed by the path of the EBOOT.
    ppsspp.arguments = {QStringLiteral("--eboot"), QStringLiteral("{path}")};
    // A copy that differs in id, name and forEboots. It is first in the list and also the default,
    // so both the context menu and the Play button have to pass over it.
    Launcher::EmulatorEntry isoOnly = ppsspp;
    isoOnly.id = QStringLiteral("user-iso");
    isoOnly.name = QStringLiteral("ISO ONLY");
    isoOnly.forEboots = false;
    Launcher::EmulatorList list;
    list.entries = QList<Launcher::EmulatorEntry>{isoOnly, ppsspp} + Launcher::builtInEntries();
    list.defaultId = isoOnly.id; // not for EBOOTs: Play takes the first one that is
    AppSettings::instance()->setEmulatorList(list);
    // Of the built-in emulators only VOSKA is given a path here, and it is the only one of them
    // expected in the menus below.
    AppSettings::instance()->voskapath = workspace->path("voska");

    std::unique_ptr<LaunchBrowserWidget> widget;
    if (kind == QLatin1String("applications"))
        widget = std::make_unique<applicationWidget>();
    else
        widget = std::make_unique<fileBrowserWidget>();
    auto *sources = widget->findChild<QComboBox *>("sourceselectCombo");
    // Looked up by text because the position differs: 2 in the applications browser, 1 in the
    // demos browser.
    sources->setCurrentIndex(sources->findText("Local folder"));
    auto *table = widget->findChild<QTableView *>();
    // Makes the cell current and selects it in one step.
    table->selectionModel()->setCurrentIndex(table->model()->index(0, 1), QItemSelectionModel::SelectCurrent);
    QCOMPARE(widget->selectedPath(), eboot);

    QMenu menu;
    QVERIFY(widget->populateContextMenu(&menu));
    QStringList texts;
    for (QAction *action : menu.actions())
        texts << action->text();
    // The empty text is the separator. "ISO ONLY" is missing because its entry is not for EBOOTs.
    QCOMPARE(texts, (QStringList{"Launch with PPSSPP", "Launch with VOSKA", "", "Open containing folder"}));
    ModalCloser closer;
    menu.actions().first()->trigger();
    // The program runs as a process of its own, so its record appears some time after trigger()
    // has returned.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QCOMPARE(readRecord(record).arguments, (QStringList{"--eboot", eboot}));

    // Play starts the default for EBOOTs; its menu lists what the browser offers.
    QFile::remove(record);
    auto *play = widget->findChild<QToolButton *>("playButton");
    QVERIFY(play);
    play->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QCOMPARE(readRecord(record).arguments, (QStringList{"--eboot", eboot}));
    // The menu is filled when it is about to be shown. Emitting the signal by hand fills it
    // without opening a popup.
    emit play->menu()->aboutToShow();
    QStringList offered;
    for (QAction *action : play->menu()->actions())
        offered << action->text();
    QCOMPARE(offered, (QStringList{"PPSSPP", "VOSKA"}));
    // The closer has existed since before the first launch, so this covers both launches.
    QVERIFY2(closer.texts().isEmpty(), qPrintable(closer.texts().join('\n')));
}
