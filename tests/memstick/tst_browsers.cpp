/*
 * Drives the saves, application and demo browsers over memory stick folders built in a workspace,
 * and checks tables, message boxes and the files left on disk. init() makes the workspace and
 * points HOME and XDG_DATA_HOME into it, and cleanup() drops all three in reverse. A test first
 * fills the paths in the shared AppSettings, then builds the widget, whose constructor may already
 * make folders or reopen a source, and then picks a source in the combo box. A ModalCloser has to
 * exist before a step that opens a box, since the box blocks until it is answered. Each _data
 * function supplies the rows its test fetches.
 */
#include "fileoperations.h"
#include "modalcloser.h"
#include "pspfixtures.h"
#include "testworkspace.h"
#include "tst_memstick.h"

#include "core/disc/pspmetadata.h"
#include "core/memstick/applicationscan.h"
#include "core/memstick/demoscan.h"
#include "core/memstick/memsticksource.h"
#include "gui/memstick/applicationwidget.h"
#include "gui/memstick/browsertable.h"
#include "gui/memstick/filebrowserwidget.h"
#include "gui/memstick/saveswidget.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDirIterator>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace Fixture;

namespace
{

// Null outside a test: init() makes it and cleanup() drops it, so home(), trash() and the other
// path helpers may be called only between the two. The _data functions run before init(), which is
// why their rows hold placeholders instead of real paths.
std::unique_ptr<TestWorkspace> workspace;

// Asks for the instance on each call instead of keeping a pointer, because rememberedSource()
// resets the instance in the middle of a test and a kept pointer could then lead to the old one.
AppSettings *settings()
{
    return AppSettings::instance();
}

QString home()
{
    return workspace->path("home");
}

// NORVIK's savedata is looked for below the home folder and not below its setting, so the tests
// redirect it through HOME. norvpath decides whether the source counts as set up.
QString norvikSaves()
{
    return home() + "/norvik/vfs/ms0/PSP/SAVEDATA";
}

// Compares pixels and not the pixmap objects. The table is expected to hold a reduced copy of the
// default icon, so the expected picture goes through the same halfSize() first.
bool isDefaultIcon(const QVariant &decoration)
{
    const QPixmap icon = decoration.value<QPixmap>();
    return icon.toImage() == BrowserTable::halfSize(defaultIcon()).toImage();
}

// The values come in the order of the model's rows. A test that does not want to depend on that
// order passes the result through sorted() before it compares.
QStringList column(const QTableView *table, int column)
{
    QStringList values;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        values << table->model()->index(row, column).data().toString();
    return values;
}

// Takes the list by value, so sorting leaves the caller's own list in its order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList headers(const QTableView *table)
{
    QStringList values;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        values << table->model()->headerData(c, Qt::Horizontal).toString();
    return values;
}

// Selects the rows whose "Directory" (column 1) is one of `names`.
void selectSaves(QTableView *table, const QStringList &names)
{
    // The rows below are added with Select, which keeps what is already selected. Without this
    // step, choosing B after A would leave both selected.
    table->clearSelection();
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        // Just the cell in column 0 is passed on. The Rows flag widens it to the full row, which
        // selectedRows() needs before it reports the row at all.
        if (names.contains(table->model()->index(row, 1).data().toString()))
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Gives the first match, or -1 when no row has the value. Qt's standard models answer index(-1,
// ...) with an invalid index whose data is empty, so a missing entry shows as a failed comparison
// and not as a crash.
int rowOf(const QTableView *table, int col, const QString &value)
{
    return int(column(table, col).indexOf(value));
}

// Flattens one level of submenus: the entries of a submenu follow their parent with two leading
// spaces, as in "Copy File to", "  VOSKA". A separator has no text and gives an empty string,
// which the lists expected by launchMenu() count on.
QStringList menuTexts(const QMenu &menu)
{
    QStringList texts;
    for (QAction *action : menu.actions()) {
        texts << action->text();
        if (action->menu()) {
            for (QAction *sub : action->menu()->actions())
                texts << "  " + sub->text();
        }
    }
    return texts;
}

// The text of the tool tip the user sees over `index`, read as it is shown:
// rich text rendered, plain text as it is.
QString shownToolTip(QTableView *table, const QModelIndex &index)
{
    QToolTip::hideText();
    const QPoint at = table->visualRect(index).center();
    // An item view receives its tool tip requests at the viewport, so the event is sent there
    // directly and no pointer has to move or rest. visualRect() is in viewport coordinates, so its
    // centre serves as the local position without conversion.
    QHelpEvent event(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &event);
    // Qt shows a tool tip in a top-level label of its own that the view gives no access to, so it
    // is looked up among the application's top-level widgets by its object name.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *label = qobject_cast<QLabel *>(widget);
        if (!label || label->objectName() != QLatin1String("qtooltip_label") || !label->isVisible())
            continue;
        // A label with AutoText decides by mightBeRichText() whether it renders its text, so the
        // same test is made here. Text that would be rendered goes through a QTextDocument below,
        // which drops the tags just as the user would see it.
        if (label->textFormat() == Qt::PlainText ||
            (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
            return label->text();
        QTextDocument shown;
        shown.setHtml(label->text());
        return shown.toPlainText();
    }
    return QStringLiteral("(no tool tip)");
}

// Both overrides live at file scope so that they last from init() to cleanup(), over the whole of
// the test function and the widgets it builds.
std::unique_ptr<ScopedEnv> homeOverride;
std::unique_ptr<ScopedEnv> dataHomeOverride;

// A file that is missing or cannot be opened reads as empty, so a following contains() check fails
// instead of stopping the run.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString trashHome()
{
    return home() + "/data";
}

// The home trash in the freedesktop.org layout, a folder named Trash in the data folder. Deleted
// items lie under files, and each has a record with the ending .trashinfo under info.
QString trash()
{
    return trashHome() + "/Trash";
}

// Sets the five source settings to folders of the workspace that are laid out like memory sticks.
void layOutAllSources()
{
    // The paths follow the selector's order, 1 to 5. The savedata folders differ in depth: the
    // local folder has Saves directly below it, VOSKA and BRANTO have ms0/PSP/SAVEDATA, and
    // NORVIK's stick is made under the home folder while norvpath stays an empty folder.
    settings()->pspdevpath = workspace->path("G");
    settings()->localdir = workspace->path("local");
    settings()->voskapath = workspace->path("voska");
    settings()->brantopath = workspace->path("branto");
    settings()->norvpath = workspace->path("norvik-exe");
    QDir().mkpath(settings()->pspdevpath + "/PSP/SAVEDATA");
    QDir().mkpath(settings()->localdir + "/Saves");
    QDir().mkpath(settings()->voskapath + "/ms0/PSP/SAVEDATA");
    QDir().mkpath(settings()->brantopath + "/ms0/PSP/SAVEDATA");
    QDir().mkpath(settings()->norvpath);
    QDir().mkpath(norvikSaves());
}

} // namespace

// The workspace comes first because home() and trashHome() build their paths from it. The home
// folder is made at the end, since the overrides need just its path.
void TestBrowsers::init()
{
    workspace = std::make_unique<TestWorkspace>(false);
    homeOverride = std::make_unique<ScopedEnv>("HOME", home().toUtf8());
    // The trash of the test's own; its data folder is still to be made, as in a fresh account.
    dataHomeOverride = std::make_unique<ScopedEnv>("XDG_DATA_HOME", QFile::encodeName(trashHome()));
    QDir().mkpath(home());
}

// Goes through init() backwards, so that neither override outlives the workspace folder it names.
// A test that returns early from a failed check still comes through here, because QtTest calls
// cleanup() after each test function and data row.
void TestBrowsers::cleanup()
{
    dataHomeOverride.reset();
    homeOverride.reset();
    workspace.reset();
}

void TestBrowsers::deviceFolderAnyCase()
{
    // The lookup has to ignore case at both levels yet return the spelling on disk: asking for
    // savedata gives Psp/SaveData. A missing child folder, a missing device and an empty device
    // path give an empty string, so callers can test for that one value.
    const QString device = workspace->path("G");
    QDir().mkpath(device + "/Psp/SaveData");
    QDir().mkpath(device + "/Psp/game");
    QCOMPARE(findDeviceFolder(device, "savedata"), device + "/Psp/SaveData");
    QCOMPARE(findDeviceFolder(device, "game"), device + "/Psp/game");
    QCOMPARE(findDeviceFolder(device, "theme"), QString());
    QCOMPARE(findDeviceFolder(workspace->path("missing"), "game"), QString());
    QCOMPARE(findDeviceFolder(QString(), "game"), QString());
    // A file named like the folder is not the folder.
    write(workspace->path("H/PSP"), "file");
    QCOMPARE(findDeviceFolder(workspace->path("H"), "savedata"), QString());
}

// Each source has a row for an unset path and a row for a path without the expected folder. Titles
// and texts are compared whole, so a change of wording in the widget has to be made here too.
void TestBrowsers::saveSourceMessages_data()
{
    // The position in the source selector: 1 device, 2 local folder, 3 VOSKA, 4 BRANTO, 5 NORVIK.
    // Position 0 is the entry without a source, to which the selector returns on failure.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>(
        "setting"); // "" unset, "missing" a folder that does not exist, "bare" an empty folder
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // %1: the setting's folder, %2: the home folder

    QTest::newRow("device unset") << 1 << ""
                                  << "PSP device path not found"
                                  << "PSP device not found. Set the path of PSP device in configuration menu";
    QTest::newRow("device without psp") << 1 << "bare"
                                        << "ms0 Folder not found"
                                        << "PSP's savedata folder not found.Are you sure that %1 exists?";
    QTest::newRow("local unset") << 2 << ""
                                 << "Local path setting not found"
                                 << "Local path not found. Set the local path in configuration menu";
    QTest::newRow("local missing") << 2 << "missing"
                                   << "Saves Folder not found"
                                   << "Local Saves folder not found.Are you sure that %1/Saves exists?";
    QTest::newRow("voska unset")
        << 3 << ""
        << "VOSKA emulator path not found"
        << "VOSKA emulator not found. Set the path of voska emulator in configuration menu";
    QTest::newRow("voska bare")
        << 3 << "bare"
        << "ms0 Folder not found"
        << "VOSKA savedata folder not found.Are you sure that %1/ms0/PSP/SAVEDATA exists?";
    QTest::newRow("branto unset")
        << 4 << ""
        << "BRANTO emulator path not found"
        << "BRANTO emulator not found. Set the path of branto emulator in configuration menu";
    QTest::newRow("branto bare")
        << 4 << "bare"
        << "ms0 Folder not found"
        << "BRANTO savedata folder not found.Are you sure that %1/ms0/PSP/SAVEDATA exists?";
    QTest::newRow("norvik unset")
        << 5 << ""
        << "NORVIK emulator path not found"
        << "NORVIK emulator not found. Set the path of norvik emulator in configuration menu";
    // The text names the home folder and not the setting, because the setting is filled here and
    // what is missing is the stick below the home folder.
    QTest::newRow("norvik home folder removed")
        << 5 << "bare"
        << "ms0 Folder not found"
        << "NORVIK savedata folder not found.Are you sure that %2/norvik/vfs/ms0/PSP/SAVEDATA exists?";
}

// Choosing a source that cannot be opened has to give exactly one error box, put the selector back
// to 0 and leave an empty table that keeps its headings.
void TestBrowsers::saveSourceMessages()
{
    QFETCH(int, index);
    QFETCH(QString, setting);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // An unset source keeps a null string. For "missing" the path is setting-missing in the
    // workspace, which is not created, and for "bare" the folder setting-bare is created empty.
    const QString folder = setting.isEmpty() ? QString() : workspace->path("setting-" + setting);
    if (setting == "bare")
        QDir().mkpath(folder);
    // Indexed by selector position, with a null pointer at 0 that no row uses. For a BRANTO row,
    // index 4, the assignment below therefore writes brantopath.
    QString *fields[] = {nullptr,
                         &settings()->pspdevpath,
                         &settings()->localdir,
                         &settings()->voskapath,
                         &settings()->brantopath,
                         &settings()->norvpath};
    *fields[index] = folder;
    // Even an existing savedata folder does not open NORVIK while its setting is unset.
    QDir().mkpath(norvikSaves());

    savesWidget widget;
    // The folder is removed after the widget was built, so nothing the constructor does can bring
    // it back before the source is chosen.
    if (index == 5 && !setting.isEmpty())
        QVERIFY(QDir(home() + "/norvik").removeRecursively());
    auto *combo = widget.findChild<QComboBox *>("sourceselectCombo");
    auto *table = widget.findChild<QTableView *>("savesTable");

    // Has to exist before the index changes, because the box blocks inside setCurrentIndex().
    // Without answers the closer looks for No, does not find it here and presses Ok.
    ModalCloser closer;
    combo->setCurrentIndex(index);
    QCOMPARE(closer.boxes().size(), 1);
    const SeenBox box = closer.boxes().first();
    QCOMPARE(box.title, title);
    // replace() is used and not arg(), which fills the lowest-numbered marker present. In the
    // NORVIK row, which has just %2, arg(folder) would put the setting's folder where the home
    // folder belongs.
    QCOMPARE(box.text, text.replace("%1", folder).replace("%2", home()));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(table->model()->rowCount(), 0);
    // Without a source the table has just its visible columns. A filled table has two hidden ones
    // after them, which is why saveSources() compares the first four headings only.
    QCOMPARE(headers(table), (QStringList{"Icon", "Directory", "Game Title", "SaveData Title"}));
}

void TestBrowsers::saveSources_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("folder"); // the savedata folder, relative to the workspace ("~" is the home)
    // The mixed case matters on a case-sensitive file system: a widget that joined the fixed path
    // PSP/SAVEDATA to the device would not find this folder. The other rows use the fixed
    // spellings.
    QTest::newRow("device spelled Psp/SaveData") << 1 << "G/Psp/SaveData";
    QTest::newRow("local") << 2 << "local/Saves";
    QTest::newRow("voska") << 3 << "voska/ms0/PSP/SAVEDATA";
    QTest::newRow("branto") << 4 << "branto/ms0/PSP/SAVEDATA";
    QTest::newRow("norvik") << 5 << "~/norvik/vfs/ms0/PSP/SAVEDATA";
}

void TestBrowsers::saveSources()
{
    QFETCH(int, index);
    QFETCH(QString, folder);

    // Paths are set for all five sources although saves are written below one root. A widget that
    // opened the wrong source would then meet a missing folder and report it, and the test would
    // fail.
    settings()->pspdevpath = workspace->path("G");
    settings()->localdir = workspace->path("local");
    settings()->voskapath = workspace->path("voska");
    settings()->brantopath = workspace->path("branto");
    settings()->norvpath = workspace->path("norvik-exe");
    // mid(1) drops the tilde and keeps the slash after it, so "~/norvik/vfs" becomes the home
    // folder followed by "/norvik/vfs".
    const QString root = folder.startsWith("~") ? home() + folder.mid(1) : workspace->path(folder);
    save(root, "ULUS10041", "Lumines", "Stage 4", true);
    save(root, "NPJH00001", QString::fromUtf8("ぷよぷよ").toUtf8(), "Level 2", true);
    // A folder without a PARAM.SFO still counts as a save and is listed with empty titles and the
    // default icon. A loose file beside the saves must not be listed.
    QDir().mkpath(root + "/EMPTYSAVE");
    write(root + "/stray.txt", "not a save");

    savesWidget widget;
    auto *combo = widget.findChild<QComboBox *>("sourceselectCombo");
    auto *table = widget.findChild<QTableView *>("savesTable");
    QCOMPARE(combo->count(), 6);
    QCOMPARE(combo->itemText(index), MemoryStickSource::itemText(index));

    ModalCloser closer;
    combo->setCurrentIndex(index);
    QVERIFY(closer.boxes().isEmpty());
    QCOMPARE(combo->currentIndex(), index);
    QCOMPARE(headers(table).mid(0, 4), (QStringList{"Icon", "Directory", "Game Title", "SaveData Title"}));
    QCOMPARE(sorted(column(table, 1)), (QStringList{"EMPTYSAVE", "NPJH00001", "ULUS10041"}));
    // The hidden columns carry data for the widget: column 4 holds the save's detail text and
    // column 5 its full path. They are read from the model further down, where hiding makes no
    // difference.
    QVERIFY(table->isColumnHidden(4) && table->isColumnHidden(5));
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), 40);

    // Rows are found by folder name, since the test does not fix the order in which the saves are
    // listed.
    const int lumines = rowOf(table, 1, "ULUS10041");
    QCOMPARE(table->model()->index(lumines, 2).data().toString(), QStringLiteral("Lumines"));
    // save() passes the folder name as SAVEDATA_TITLE, so this column shows the same text as the
    // directory column.
    QCOMPARE(table->model()->index(lumines, 3).data().toString(), QStringLiteral("ULUS10041"));
    QCOMPARE(table->model()->index(lumines, 4).data().toString(), QStringLiteral("Stage 4"));
    QCOMPARE(table->model()->index(lumines, 5).data().toString(), root + "/ULUS10041");
    // The fixture draws its icon at 144 x 80. The table shows it at half that size, 72 x 40, which
    // just fits the row height of 40 checked above.
    QCOMPARE(table->model()->index(lumines, 0).data(Qt::DecorationRole).value<QPixmap>().size(),
             QSize(72, 40));
    QCOMPARE(table->model()->index(rowOf(table, 1, "NPJH00001"), 2).data().toString(),
             QString::fromUtf8("ぷよぷよ"));

    const int empty = rowOf(table, 1, "EMPTYSAVE");
    QCOMPARE(table->model()->index(empty, 2).data().toString(), QString());
    QCOMPARE(table->model()->index(empty, 3).data().toString(), QString());
    QVERIFY(isDefaultIcon(table->model()->index(empty, 0).data(Qt::DecorationRole)));
}

// The label follows the selection and not the current row, so it has to change when rows are
// selected or deselected without a click.
void TestBrowsers::saveDetailLabel()
{
    layOutAllSources();
    save(settings()->localdir + "/Saves", "A", "Game A", "Detail of A");
    save(settings()->localdir + "/Saves", "B", "Game B", "Detail of B");
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    auto *table = widget.findChild<QTableView *>("savesTable");
    auto *label = widget.findChild<QLabel *>("savedatalabel");
    QVERIFY(label->wordWrap());

    // The detail is shown while exactly one save is selected. With A and B selected there is no
    // single text to show and the label has to be empty, also right after it showed A's.
    selectSaves(table, {"A"});
    QCOMPARE(label->text(), QStringLiteral("Detail of A"));
    selectSaves(table, {"A", "B"});
    QCOMPARE(label->text(), QString());
    selectSaves(table, {"B"});
    QCOMPARE(label->text(), QStringLiteral("Detail of B"));
    // Reloading the source empties it.
    widget.RefreshSaveTable(2);
    QCOMPARE(label->text(), QString());
}

void TestBrowsers::markupShownAsText()
{
    layOutAllSources();
    const QString name = "<i>A";
    const QString detail = "<b>x</b><img src=\"file:///etc/hostname\">";
    save(settings()->localdir + "/Saves", name, "<b>Game</b>", detail.toUtf8());
    // A save with the same folder name already at the destination makes the copy ask before it
    // replaces anything. That question is what the second half of the test looks at.
    save(settings()->voskapath + "/ms0/PSP/SAVEDATA", name, "Old", "old");
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    auto *table = widget.findChild<QTableView *>("savesTable");
    auto *label = widget.findChild<QLabel *>("savedatalabel");

    selectSaves(table, {name});
    // text() returns the string as it was set, whatever the label makes of it. This check
    // therefore shows that nothing was altered, and the format check after it shows that nothing
    // is rendered.
    QCOMPARE(label->text(), detail);
    QCOMPARE(label->textFormat(), Qt::PlainText);

    // The save's name in the question is text as well.
    ModalCloser closer; // No: the old save stays
    widget.runMenuChoice("VOSKA");
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().textFormat, Qt::PlainText);
    QVERIFY(closer.boxes().first().text.contains(name));
}

void TestBrowsers::toolTipsShowMarkupAsText_data()
{
    QTest::addColumn<QString>("browser");
    QTest::newRow("saves") << "saves";
    QTest::newRow("applications") << "applications";
}

// A title is shown in its tool tip as written, never rendered as markup.
void TestBrowsers::toolTipsShowMarkupAsText()
{
    QFETCH(QString, browser);
    layOutAllSources();
    const QByteArray title = "<h1>Big</h1><img src=\"file:///etc/hostname\">";
    std::unique_ptr<QWidget> widget;
    QTableView *table = nullptr;
    // The title sits one column further right in the application table, which has two folder
    // columns before it where the saves table has one.
    int titleColumn = 0;
    if (browser == "saves") {
        save(settings()->localdir + "/Saves", "A", title, "a");
        widget = std::make_unique<savesWidget>();
        table = widget->findChild<QTableView *>("savesTable");
        titleColumn = 2;
    } else {
        write(settings()->localdir + "/Applications/GAME/App/EBOOT.PBP", pbp(appSfo(title)));
        widget = std::make_unique<applicationWidget>();
        table = widget->findChild<QTableView *>("applicationTable");
        titleColumn = 3;
    }
    widget->findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    // shownToolTip() takes the cell's place from the table's layout and Qt has to show the tip
    // over a real window, so the widget must be on screen first.
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    const QModelIndex cell = table->model()->index(0, titleColumn);
    QCOMPARE(cell.data().toString(), QString::fromUtf8(title));
    // The model's value is checked just before this, so a difference here comes from the tip
    // alone. Rendered as markup, the title would lose its tags and come back as little more than
    // Big.
    QCOMPARE(shownToolTip(table, cell), QString::fromUtf8(title));
    QToolTip::hideText();
}

// A row lists four destinations, since the source shown is left out of the five. The first and
// last entries say File for one selected save and Files for two.
void TestBrowsers::contextMenu_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("texts");

    const QStringList one{"A"};
    const QStringList two{"A", "B"};
    QTest::newRow("device, one") << 1 << one << QStringList{"Copy File to", "  Local Folder", "  VOSKA",
                                                            "  BRANTO",     "  NORVIK",       "Delete File"};
    QTest::newRow("local, two") << 2 << two << QStringList{"Copy Files to", "  PSP Device", "  VOSKA",
                                                           "  BRANTO",      "  NORVIK",     "Delete Files"};
    QTest::newRow("voska, one") << 3 << one << QStringList{"Copy File to", "  PSP Device", "  Local Folder",
                                                           "  BRANTO",     "  NORVIK",     "Delete File"};
    QTest::newRow("branto, two") << 4 << two << QStringList{"Copy Files to", "  PSP Device", "  Local Folder",
                                                            "  VOSKA",       "  NORVIK",     "Delete Files"};
    QTest::newRow("norvik, one") << 5 << one << QStringList{"Copy File to", "  PSP Device", "  Local Folder",
                                                            "  VOSKA",      "  BRANTO",     "Delete File"};
}

// Compares the menu's texts first and then runs every destination, so an entry that is listed but
// leads to the wrong folder is found as well.
void TestBrowsers::contextMenu()
{
    QFETCH(int, source);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, texts);

    layOutAllSources();
    // Indexed by selector position for the source and for the destination: roots[3] is VOSKA's
    // savedata folder in both roles. The empty string at 0 is not used.
    const QString roots[] = {QString(),
                             settings()->pspdevpath + "/PSP/SAVEDATA",
                             settings()->localdir + "/Saves",
                             settings()->voskapath + "/ms0/PSP/SAVEDATA",
                             settings()->brantopath + "/ms0/PSP/SAVEDATA",
                             norvikSaves()};
    save(roots[source], "A", "Game A", "a");
    save(roots[source], "B", "Game B", "b");
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(source);
    auto *table = widget.findChild<QTableView *>("savesTable");
    selectSaves(table, selected);

    QMenu menu;
    QVERIFY(widget.populateContextMenu(&menu));
    QCOMPARE(menuTexts(menu), texts);

    // Every destination copies the selected saves into its own savedata folder.
    const char *names[] = {"", "PSP Device", "Local Folder", "VOSKA", "BRANTO", "NORVIK"};
    // The rows are selected once, before this loop, so the selection has to outlive each copy. A
    // copy that cleared it would leave the next pass with nothing to do.
    for (int destination = 1; destination < 6; ++destination) {
        if (destination == source)
            continue;
        QVERIFY(texts.contains(QStringLiteral("  ") + names[destination]));
        // A new closer in each pass starts with an empty record, so the comparison below sees the
        // message of this copy alone.
        ModalCloser closer;
        widget.runMenuChoice(names[destination]);
        QCOMPARE(
            closer.texts(),
            QStringList{
                QStringLiteral("%1 save(s) copied to %2.").arg(selected.size()).arg(roots[destination])});
        for (const QString &name : selected)
            QCOMPARE(snapshot(roots[destination] + "/" + name), snapshot(roots[source] + "/" + name));
        // Hidden entries are listed too, so a temporary folder that the copy left beside the saves
        // would show up. entryList() sorts by name, which matches the order A, B in the data rows.
        QCOMPARE(QDir(roots[destination]).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 selected);
    }
}

// Goes from the menu's contents without a selection to real right-clicks, first over an unselected
// table and then over a selected save.
void TestBrowsers::contextMenuNeedsSelection()
{
    layOutAllSources();
    save(settings()->localdir + "/Saves", "A", "Game A", "a");
    savesWidget widget;
    widget.resize(840, 583);
    widget.show();
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    auto *table = widget.findChild<QTableView *>("savesTable");

    QMenu menu;
    QVERIFY(!widget.populateContextMenu(&menu));
    QVERIFY(menu.actions().isEmpty());

    // A right-click opens the menu only over a selection, and one menu however often the table was rebuilt.
    widget.RefreshSaveTable(2);
    widget.RefreshSaveTable(2);
    int menusSeen = 0;
    QStringList seenTexts;
    // An open menu is reported by activePopupWidget() and not by activeModalWidget(), so
    // ModalCloser would never see it. This timer counts each menu and closes it, and without that
    // a menu running its own event loop would hang the test.
    QTimer popupCloser;
    popupCloser.setInterval(5);
    QObject::connect(&popupCloser, &QTimer::timeout, [&] {
        if (auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            ++menusSeen;
            seenTexts = menuTexts(*popup);
            popup->close();
        }
    });
    popupCloser.start();
    const QPoint pos(10, 10);
    QContextMenuEvent unselected(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &unselected);
    QCOMPARE(menusSeen, 0);

    selectSaves(table, {"A"});
    QContextMenuEvent selectedEvent(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &selectedEvent);
    // The table was refreshed twice beforehand. If each refresh connected the menu's signal once
    // more, a single right-click would open several menus in turn and the count would exceed 1.
    QCOMPARE(menusSeen, 1);
    QCOMPARE(seenTexts.first(), QStringLiteral("Copy File to"));
}

// Crosses three ways to start a delete with three outcomes, which gives nine rows, and adds two
// rows for the menu alone: Escape as the answer, and No for two saves.
void TestBrowsers::deleteAnswer_data()
{
    QTest::addColumn<QString>("trigger"); // "menu", "button" or "key"
    QTest::addColumn<QStringList>("selected");
    // Held as an int and cast back to a StandardButton in the test. NoButton makes ModalCloser
    // press Escape, which has to count as No.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("left");

    // TRASH stands for the trash folder, which each test has its own of.
    const QString one = "Move this save to the trash?\n\nGame B (B)\n\nIt goes to the trash in TRASH.";
    const QString many =
        "Move the selected saves to the trash?\n\nGame A (A)\nGame C (C)\n\nThey go to the trash in TRASH.";
    for (const char *trigger : {"menu", "button", "key"}) {
        QTest::addRow("%s, one, no", trigger) << QString(trigger) << QStringList{"B"} << int(QMessageBox::No)
                                              << one << QStringList{"A", "B", "C"};
        QTest::addRow("%s, one, yes", trigger)
            << QString(trigger) << QStringList{"B"} << int(QMessageBox::Yes) << one << QStringList{"A", "C"};
        QTest::addRow("%s, two, yes", trigger)
            << QString(trigger) << QStringList{"A", "C"} << int(QMessageBox::Yes) << many << QStringList{"B"};
    }
    QTest::newRow("menu, one, escape") << QString("menu") << QStringList{"B"} << int(QMessageBox::NoButton)
                                       << one << QStringList{"A", "B", "C"};
    QTest::newRow("menu, two, no") << QString("menu") << QStringList{"A", "C"} << int(QMessageBox::No) << many
                                   << QStringList{"A", "B", "C"};
}

// Whatever starts the delete, it has to ask once and with the same words. After Yes the chosen
// saves must be in the trash whole, and after any other answer nothing on disk or in the table may
// have changed.
void TestBrowsers::deleteAnswer()
{
    QFETCH(QString, trigger);
    QFETCH(QStringList, selected);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, left);

    layOutAllSources();
    const QString root = settings()->voskapath + "/ms0/PSP/SAVEDATA";
    for (const QString &name : QStringList{"A", "B", "C"})
        save(root, name, "Game " + name.toUtf8(), "detail " + name.toUtf8());
    // A file in a subfolder shows that a save is moved with everything below it and not just with
    // the files at its top level.
    write(root + "/B/SUB/more.bin", "more");
    // Recorded twice before the widget exists: the whole root for a refused delete, and each save
    // by itself for an accepted one, where the saves that stay and those in the trash are compared
    // separately.
    const auto before = snapshot(root);
    QMap<QString, QMap<QString, QByteArray>> perSave;
    for (const QString &name : QStringList{"A", "B", "C"})
        perSave.insert(name, snapshot(root + "/" + name));

    savesWidget widget;
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(3);
    auto *table = widget.findChild<QTableView *>("savesTable");
    auto *label = widget.findChild<QLabel *>("savedatalabel");
    auto *deleteButton = widget.findChild<QPushButton *>("deleteButton");
    QVERIFY(!deleteButton->isEnabled());
    selectSaves(table, selected);
    QVERIFY(deleteButton->isEnabled());
    // Kept so that a refused delete can be shown to leave the table alone: if the same model is
    // still set afterwards, the table was not rebuilt.
    const QAbstractItemModel *modelBefore = table->model();

    ModalCloser closer(QList<BoxAnswer>{QMessageBox::StandardButton(answer)});
    if (trigger == "menu") {
        // runMenuChoice() is given the entry's text, and that text depends on the number of
        // selected saves.
        widget.runMenuChoice(selected.size() == 1 ? "Delete File" : "Delete Files");
    } else if (trigger == "button") {
        QTest::mouseClick(deleteButton, Qt::LeftButton);
    } else {
        // Qt matches a shortcut by the active window and the widget with the focus, so both have
        // to be in place before the key is pressed.
        widget.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&widget));
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Delete);
    }
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().title, QStringLiteral("Delete"));
    // The trash path was not known when the data row was made, because QtTest calls the _data
    // function before init() makes the workspace. The word TRASH is therefore filled in here.
    QCOMPARE(closer.boxes().first().text, QString(question).replace("TRASH", trash()));
    QCOMPARE(closer.boxes().first().buttons, QMessageBox::Yes | QMessageBox::No);
    // With No as the default button, an Enter pressed by habit keeps the saves.
    QCOMPARE(closer.boxes().first().defaultButton, QMessageBox::No);

    QCOMPARE(sorted(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)), left);
    QCOMPARE(sorted(column(table, 1)), left);
    if (answer == QMessageBox::Yes) {
        QCOMPARE(label->text(), QString());
        QVERIFY(!deleteButton->isEnabled()); // the reloaded table has no selection
        for (const QString &name : left)
            QCOMPARE(snapshot(root + "/" + name), perSave.value(name));
        // What was deleted is in the trash, whole, and the trash knows where it was.
        for (const QString &name : selected) {
            // The trash starts out empty for each row, so a save keeps its folder name there. With
            // an item of the same name already in the trash, another name would have to be chosen.
            QCOMPARE(snapshot(trash() + "/files/" + name), perSave.value(name));
            // The record has to give the absolute path the save came from, or nothing could put it
            // back there. The trash format percent-encodes this path and root is compared as it
            // is, so the check holds while the workspace path has no character that needs
            // encoding.
            QVERIFY(read(trash() + "/info/" + name + ".trashinfo")
                        .contains("\nPath=" + root.toUtf8() + "/" + name.toUtf8() + "\n"));
        }
    } else {
        // A refused delete must not even make the trash folder, which does not exist in a fresh
        // home.
        QVERIFY(!QFileInfo::exists(trash()));
        QCOMPARE(table->model(), modelBefore); // not reloaded
        QCOMPARE(snapshot(root), before);
    }
}

// Checks how the question is cut short for a long selection: the first ten saves are named and the
// others are counted.
void TestBrowsers::deleteQuestionOfManySaves()
{
    layOutAllSources();
    const QString root = settings()->localdir + "/Saves";
    QStringList names;
    // Makes SAVE00 to SAVE12. The number is padded to two digits, so sorting by name gives the
    // same order as sorting by number, with SAVE09 before SAVE10.
    for (int i = 0; i < 13; ++i) {
        names << QStringLiteral("SAVE%1").arg(i, 2, 10, QLatin1Char('0'));
        // A save without a game title is named by its folder alone; a title may hold markup.
        save(root, names.last(), i == 0 ? QByteArray() : "<b>Game</b> " + QByteArray::number(i), "d");
    }
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    auto *table = widget.findChild<QTableView *>("savesTable");
    table->selectAll();

    ModalCloser closer; // No
    widget.deleteSelected();
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().textFormat, Qt::PlainText);
    QStringList lines = closer.boxes().first().text.split('\n');
    // Two lines open the text, the question and a blank one. Ten name saves, one counts the
    // remaining 13 - 10 = 3, and a blank line and the trash line close it, 15 in all.
    QCOMPARE(lines.size(), 2 + 10 + 1 + 2);
    // The known lines are taken off at both ends, so that what remains in the list is the ten
    // saves, which can be compared in one step.
    QCOMPARE(lines.takeFirst(), QStringLiteral("Move the selected saves to the trash?"));
    QCOMPARE(lines.takeFirst(), QString());
    QCOMPARE(lines.takeLast(), "They go to the trash in " + trash() + ".");
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.takeLast(), QStringLiteral("and 3 more"));
    // Ten saves in table order, each named by its game and its folder.
    QStringList expected;
    for (int row = 0; row < 10; ++row) {
        const QString folder = table->model()->index(row, 1).data().toString();
        const QString game = table->model()->index(row, 2).data().toString();
        expected << (game.isEmpty() ? folder : game + " (" + folder + ")");
    }
    QCOMPARE(lines, expected);
    // The next two checks hold while SAVE00 and SAVE01 are among the ten rows listed first. They
    // make sure that the untitled save and a title with markup were both covered by the
    // comparison.
    QVERIFY(lines.contains("SAVE00"));
    QVERIFY(lines.contains("<b>Game</b> 1 (SAVE01)"));
    // The closer answers No when it has no answers left, so all 13 folders have to be there still.
    QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 13);
}

void TestBrowsers::deleteWithoutTrashAsksAgain_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("kept") << int(QMessageBox::No);
    QTest::newRow("deleted for good") << int(QMessageBox::Yes);
}

// When no trash can take a save, it is deleted only after a second question
// that says why and that it cannot be brought back.
void TestBrowsers::deleteWithoutTrashAsksAgain()
{
    QFETCH(int, answer);
    layOutAllSources();
    const QString root = settings()->localdir + "/Saves";
    save(root, "A", "Game A", "a");
    save(root, "B", "Game B", "b");
    // A regular file in place of a parent folder makes creating the data folder fail for every
    // user. Taking away write permission would not stop a test run as root.
    write(home() + "/blocked", "a file where the data folder would be");
    // Overrides the variable a second time for the length of this function. It is a local object
    // and so ends before cleanup() drops the override made by init().
    const ScopedEnv blocked("XDG_DATA_HOME", QFile::encodeName(home() + "/blocked/data"));
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    selectSaves(widget.findChild<QTableView *>("savesTable"), {"B"});

    // The first Yes agrees to the trash. The second entry answers the question that follows when
    // the trash turns out to be unusable, so the row decides only about the permanent delete.
    ModalCloser closer({QMessageBox::Yes, QMessageBox::StandardButton(answer)});
    widget.deleteSelected();
    QCOMPARE(closer.boxes().size(), 2);
    QCOMPARE(closer.boxes().at(1).title, QStringLiteral("Delete"));
    QCOMPARE(closer.boxes().at(1).defaultButton, QMessageBox::No);
    // The reason has to name the thing that is in the way, the file called blocked, and not just
    // the data folder below it that could not be made.
    QCOMPARE(closer.boxes().at(1).text,
             "These saves could not be moved to the trash:\nB: " + home() +
                 "/blocked is not a folder\n\nDelete them permanently? They cannot be brought back.");
    // A was not selected and has to stay in both rows. B goes only after the second Yes.
    QCOMPARE(sorted(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)),
             answer == QMessageBox::Yes ? QStringList{"A"} : (QStringList{"A", "B"}));
}

// Saves on another drive (a PSP) are copied into the home trash and removed
// from the drive, which frees their space there; the question says so.
void TestBrowsers::deleteFromAnotherDrive()
{
    // On Linux this folder is normally a memory file system with a device number of its own, so it
    // can play the part of a plugged-in drive.
    QTemporaryDir device(QStringLiteral("/dev/shm/quindle-psp-XXXXXX"));
    struct stat deviceStat, homeStat;
    // Two folders on one file system share their st_dev, and a save could then be moved into the
    // trash by a rename. The copy this test is about would not happen, so it is skipped, as it is
    // when either folder cannot be examined.
    if (!device.isValid() || ::stat(QFile::encodeName(device.path()).constData(), &deviceStat) != 0 ||
        ::stat(QFile::encodeName(home()).constData(), &homeStat) != 0 || deviceStat.st_dev == homeStat.st_dev)
        QSKIP("needs /dev/shm on a file system of its own");
    settings()->pspdevpath = device.path();
    const QString root = device.path() + "/PSP/SAVEDATA";
    save(root, "ULUS10041", "Game", "detail");
    // Has to be taken before the delete, because afterwards the save exists in the trash alone.
    const auto content = snapshot(root + "/ULUS10041");
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(1);
    selectSaves(widget.findChild<QTableView *>("savesTable"), {"ULUS10041"});

    ModalCloser closer({QMessageBox::Yes});
    widget.deleteSelected();
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().text,
             "Move this save to the trash?\n\nGame (ULUS10041)\n\nIt is copied to the trash in " + trash() +
                 ", then removed from here to free its space.");
    // The folder on the drive must be completely empty, hidden entries included: anything left
    // behind would go on using the space that the delete is meant to free.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(snapshot(trash() + "/files/ULUS10041"), content);
}

// Opening the tab makes no folder: NORVIK's memory stick in the home folder is
// made by the first save copied there, and the copy says where it went.
void TestBrowsers::norvikStickMadeByTheFirstCopy()
{
    // Only the local folder and NORVIK are set up, and both savedata folders are missing at first.
    // A folder that appears can therefore only have been made by the widget.
    settings()->localdir = workspace->path("local");
    settings()->norvpath = workspace->path("norvik-exe");
    QDir().mkpath(settings()->norvpath);
    QDir().mkpath(settings()->localdir);
    {
        // Built while no save exists anywhere, and gone at the end of the block, so the widget
        // used for the copy starts afresh once the local save has been written.
        savesWidget widget;
        QVERIFY(!QFileInfo::exists(home() + "/norvik"));
        QVERIFY(!QFileInfo::exists(settings()->localdir + "/Saves"));
    }
    save(settings()->localdir + "/Saves", "A", "Game A", "a");
    savesWidget widget;
    QVERIFY(!QFileInfo::exists(home() + "/norvik"));
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    selectSaves(widget.findChild<QTableView *>("savesTable"), {"A"});
    ModalCloser closer;
    widget.runMenuChoice("NORVIK");
    // The message gives the full path below the home folder, which the user has not chosen and
    // could hardly guess from the setting.
    QCOMPARE(closer.texts(), QStringList{"1 save(s) copied to " + norvikSaves() + "."});
    QCOMPARE(snapshot(norvikSaves() + "/A"), snapshot(settings()->localdir + "/Saves/A"));
}

// The two rows differ in what is left out: the local folder is missing from the first list and
// NORVIK from the second, since a source is no destination for its own saves.
void TestBrowsers::copyButton_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QStringList>("destinations");
    QTest::newRow("local") << 2 << QStringList{"PSP Device", "VOSKA", "BRANTO", "NORVIK"};
    QTest::newRow("norvik") << 5 << QStringList{"PSP Device", "Local Folder", "VOSKA", "BRANTO"};
}

// Follows the button through its states: disabled without a source, still disabled with a source
// but no selection, enabled with a save selected, and disabled again when the selection is
// cleared.
void TestBrowsers::copyButton()
{
    QFETCH(int, source);
    QFETCH(QStringList, destinations);

    layOutAllSources();
    const QString roots[] = {QString(),
                             settings()->pspdevpath + "/PSP/SAVEDATA",
                             settings()->localdir + "/Saves",
                             settings()->voskapath + "/ms0/PSP/SAVEDATA",
                             settings()->brantopath + "/ms0/PSP/SAVEDATA",
                             norvikSaves()};
    save(roots[source], "A", "Game A", "a");
    save(roots[source], "B", "Game B", "b");
    savesWidget widget;
    auto *copyButton = widget.findChild<QPushButton *>("copyButton");
    QVERIFY(!copyButton->isEnabled());
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(source);
    QVERIFY(!copyButton->isEnabled());
    auto *table = widget.findChild<QTableView *>("savesTable");
    selectSaves(table, {"B"});
    QVERIFY(copyButton->isEnabled());

    // The button offers the context menu's destinations.
    QVERIFY(copyButton->menu());
    QStringList texts;
    for (QAction *action : copyButton->menu()->actions())
        texts << action->text();
    QCOMPARE(texts, destinations);
    QMenu contextMenu;
    QVERIFY(widget.populateContextMenu(&contextMenu));
    QStringList contextTexts;
    // The first action of the context menu holds the copy submenu. Its entries are compared with
    // the button's own menu, so that a destination added to one and forgotten in the other is
    // noticed.
    for (QAction *action : contextMenu.actions().first()->menu()->actions())
        contextTexts << action->text();
    QCOMPARE(texts, contextTexts);

    ModalCloser closer;
    // Entry 2 is BRANTO in the local row and VOSKA in the NORVIK row. Positions in the menu shift
    // with the source that is left out, so copyDestinationIndex() turns the name back into the
    // selector position used for roots.
    copyButton->menu()->actions().at(2)->trigger();
    const int destination = copyDestinationIndex(destinations.at(2));
    // The copy says where the save went.
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().icon, QMessageBox::Information);
    QCOMPARE(closer.boxes().first().text, "1 save(s) copied to " + roots[destination] + ".");
    // A lies beside B in the source but was not selected, so it must not arrive here.
    QCOMPARE(QDir(roots[destination]).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"B"});
    QCOMPARE(snapshot(roots[destination] + "/B"), snapshot(roots[source] + "/B"));

    table->clearSelection();
    QVERIFY(!copyButton->isEnabled());
}

// Copies two saves that both exist at the destination and agrees to replace just one of them, so
// the answer given for one save must not carry over to the other.
void TestBrowsers::copyIntoExistingDestination()
{
    layOutAllSources();
    const QString from = settings()->localdir + "/Saves";
    const QString to = settings()->brantopath + "/ms0/PSP/SAVEDATA";
    save(from, "A", "New A", "new");
    save(from, "B", "New B", "new");
    save(to, "A", "Old A", "old");
    save(to, "B", "Old B", "old");
    // This file exists in the old B alone. It would vanish if B were replaced in spite of the No.
    write(to + "/B/OLD_ONLY.BIN", "old");
    const auto oldB = snapshot(to + "/B");

    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    auto *table = widget.findChild<QTableView *>("savesTable");
    selectSaves(table, {"A", "B"});
    // The questions come in the order of selectedRows(), which need not be the order of the table.
    // It is read beforehand so that each answer reaches the save it is meant for.
    const QStringList order = {table->selectionModel()->selectedRows(1).at(0).data().toString(),
                               table->selectionModel()->selectedRows(1).at(1).data().toString()};
    // Yes for A, No for B, in the order the selection lists them.
    ModalCloser closer(order.first() == "A" ? QList<BoxAnswer>{QMessageBox::Yes, QMessageBox::No}
                                            : QList<BoxAnswer>{QMessageBox::No, QMessageBox::Yes});
    widget.runMenuChoice("BRANTO");
    // Two questions and one report. The report counts the save that was replaced and not the one
    // that was refused.
    QCOMPARE(closer.boxes().size(), 3);
    QCOMPARE(closer.boxes().at(2).text, "1 save(s) copied to " + to + ".");
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(closer.boxes().at(i).title, QStringLiteral("Copy"));
        QCOMPARE(closer.boxes().at(i).text,
                 QString("The save %1 already exists in %2. Replace it?").arg(order.at(i), to));
        QCOMPARE(closer.boxes().at(i).defaultButton, QMessageBox::No);
    }
    QCOMPARE(snapshot(to + "/A"), snapshot(from + "/A"));
    QCOMPARE(snapshot(to + "/B"), oldB);
    // Hidden entries count as well, so neither a half-made copy nor the old A put aside during the
    // replacement may be left next to the saves.
    QCOMPARE(sorted(QDir(to).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)),
             (QStringList{"A", "B"}));
}

void TestBrowsers::copyRefused_data()
{
    QTest::addColumn<QString>("destination");
    // A piece of the message is enough here, as it tells the reasons apart: a path that is not
    // set, or a device folder that does not exist at the moment.
    QTest::addColumn<QString>("textPart");
    QTest::newRow("voska unset") << "VOSKA"
                                 << "VOSKA emulator path";
    QTest::newRow("branto unset") << "BRANTO"
                                  << "BRANTO emulator path";
    QTest::newRow("norvik unset") << "NORVIK"
                                  << "NORVIK emulator path";
    QTest::newRow("local unset") << "Local Folder"
                                 << "local path";
    QTest::newRow("device not plugged in") << "PSP Device"
                                           << "does not exist";
}

// Tries to copy to a destination that is not available. One error box has to say why, and nothing
// may be written anywhere.
void TestBrowsers::copyRefused()
{
    QFETCH(QString, destination);
    QFETCH(QString, textPart);

    // The device is set to a drive that is not plugged in; the saves are shown from the
    // local folder, or from VOSKA when the local folder is the destination.
    settings()->pspdevpath = workspace->path("unplugged");
    const bool fromVoska = destination == "Local Folder";
    if (fromVoska) {
        settings()->voskapath = workspace->path("voska");
        save(settings()->voskapath + "/ms0/PSP/SAVEDATA", "A", "Game", "d");
    } else {
        settings()->localdir = workspace->path("local");
        save(settings()->localdir + "/Saves", "A", "Game", "d");
    }
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(fromVoska ? 3 : 2);
    selectSaves(widget.findChild<QTableView *>("savesTable"), {"A"});
    // Covers the whole workspace and not just the destination, so a folder made at an unexpected
    // place below it is noticed too, such as the mount folder of the device that is away.
    const auto before = snapshot(workspace->path());

    ModalCloser closer;
    widget.runMenuChoice(destination);
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().icon, QMessageBox::Critical);
    QVERIFY2(closer.boxes().first().text.contains(textPart), qPrintable(closer.boxes().first().text));
    QCOMPARE(snapshot(workspace->path()), before);
    // If an unset, empty path were joined with its subfolder, the result would start at the root
    // of the file system, as /ms0 or /Saves. This is outside the workspace, so the comparison
    // above could not see it.
    QVERIFY(!QFileInfo::exists("/ms0") && !QFileInfo::exists("/PSP") && !QFileInfo::exists("/Saves"));
}

// Here the failure has one cause that concerns both saves. It has to be reported in a single box
// that lists each of them, not in one box per save.
void TestBrowsers::copyOntoRegularFile()
{
    layOutAllSources();
    save(settings()->voskapath + "/ms0/PSP/SAVEDATA", "A", "Game", "d");
    save(settings()->voskapath + "/ms0/PSP/SAVEDATA", "B", "Game", "d");
    // Where the local savedata folder must go, a regular file is in the way.
    QVERIFY(QDir(settings()->localdir + "/Saves").removeRecursively());
    write(settings()->localdir + "/Saves", "in the way");
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(3);
    selectSaves(widget.findChild<QTableView *>("savesTable"), {"A", "B"});
    const auto before = snapshot(settings()->localdir);

    ModalCloser closer;
    widget.runMenuChoice("Local Folder");
    QCOMPARE(closer.boxes().size(), 1); // one message for both saves
    const QString text = closer.boxes().first().text;
    QVERIFY2(text.contains("A: ") && text.contains("B: "), qPrintable(text));
    // The file in the way has to keep its contents: the copy may fail on it but must not clear it
    // away.
    QCOMPARE(snapshot(settings()->localdir), before);
}

void TestBrowsers::copyIntoTheSaveItself()
{
    // VOSKA's folder was set to the save's own folder: its savedata folder would be inside the save.
    layOutAllSources();
    const QString saveA = save(settings()->localdir + "/Saves", "A", "Game", "d");
    settings()->voskapath = saveA;
    // A recursive copy into a folder below its own source would meet its own output again and
    // again. The copy has to be refused before it makes a folder, so the tree must be the same
    // afterwards.
    const auto before = snapshot(settings()->localdir);

    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    selectSaves(widget.findChild<QTableView *>("savesTable"), {"A"});
    ModalCloser closer;
    widget.runMenuChoice("VOSKA");
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().icon, QMessageBox::Critical);
    QVERIFY2(closer.boxes().first().text.contains("A: "), qPrintable(closer.boxes().first().text));
    QCOMPARE(snapshot(settings()->localdir), before);
}

// A replacement that breaks off after it has begun has to end with the old save in place, as if
// the copy had not been tried.
void TestBrowsers::copyFailingHalfWay()
{
    layOutAllSources();
    const QString from = settings()->localdir + "/Saves";
    const QString to = settings()->voskapath + "/ms0/PSP/SAVEDATA";
    save(from, "A", "New", "new");
    // The save gets a subfolder, so the copy consists of several steps and can fail between them.
    write(from + "/A/SUB/x.bin", "x");
    save(to, "A", "Old", "old");
    const auto before = snapshot(to);

    savesWidget widget;
    FailingOperations failing(2);
    // The widget does its file work through this object, so a failure can be brought about at a
    // fixed point without a full or faulty drive. It has to be set before the copy is started.
    widget.setFileOperations(&failing);
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    selectSaves(widget.findChild<QTableView *>("savesTable"), {"A"});

    ModalCloser closer({QMessageBox::Yes});
    widget.runMenuChoice("VOSKA");
    QCOMPARE(closer.boxes().size(), 2); // the question, then one message with the failure
    QCOMPARE(closer.boxes().at(1).icon, QMessageBox::Critical);
    QVERIFY(closer.boxes().at(1).text.contains("A: "));
    // Compares the whole destination folder: the old files must be back with their contents, and
    // no part of the new copy or of a backup may remain beside them.
    QCOMPARE(snapshot(to), before);
}

// The local folder has to exist and be set before the widget is built, because the constructor
// makes Applications/GAME below it. The applications are written afterwards and are read when the
// source is chosen.
void TestBrowsers::applicationListing()
{
    settings()->localdir = workspace->path("local");
    QDir().mkpath(settings()->localdir);
    applicationWidget widget; // creates Applications/GAME
    const QString game = settings()->localdir + "/Applications/GAME";
    QVERIFY(QFileInfo(game).isDir());
    write(game + "/MyApp/EBOOT.PBP", pbp(appSfo("My App", "HBRW00001", "5.00"), png(144, 80)));
    // The file name has to be recognised in any case but kept as it is spelled, since the path
    // column is used to open the file later.
    write(game + "/Other/Eboot.Pbp", pbp(appSfo("Other App")));
    // This file and the next one must not be listed. The scan takes an EBOOT exactly one folder
    // below GAME, and these lie directly in it and two folders below it.
    write(game + "/EBOOT.PBP", pbp(appSfo("Top level")));
    write(game + "/Deep/Sub/EBOOT.PBP", pbp(appSfo("Too deep")));
    // A file without a known signature is still listed, with an empty title and the default icon.
    // It is the empty entry among the titles compared below.
    write(game + "/NoSignature/EBOOT.PBP", "plain text");

    auto *table = widget.findChild<QTableView *>("applicationTable");
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    QCOMPARE(headers(table).mid(0, 6),
             (QStringList{"Icon", "Game Dir", "Application Dir", "Title", "Disc ID", "FW"}));
    QVERIFY(table->isColumnHidden(6));
    QCOMPARE(sorted(column(table, 3)), (QStringList{"", "My App", "Other App"}));
    const int row = rowOf(table, 3, "My App");
    QCOMPARE(table->model()->index(row, 1).data().toString(), QStringLiteral("GAME"));
    QCOMPARE(table->model()->index(row, 2).data().toString(), QStringLiteral("MyApp"));
    QCOMPARE(table->model()->index(row, 4).data().toString(), QStringLiteral("HBRW00001"));
    QCOMPARE(table->model()->index(row, 5).data().toString(), QStringLiteral("5.00"));
    // The last column is hidden and holds the full path of the file to start.
    QCOMPARE(table->model()->index(row, 6).data().toString(), game + "/MyApp/EBOOT.PBP");
    QCOMPARE(table->model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().size(), QSize(72, 40));
    QCOMPARE(table->model()->index(rowOf(table, 3, "Other App"), 6).data().toString(),
             game + "/Other/Eboot.Pbp");
    QVERIFY(isDefaultIcon(table->model()->index(rowOf(table, 3, ""), 0).data(Qt::DecorationRole)));
}

void TestBrowsers::localFolderSpellings_data()
{
    QTest::addColumn<QString>("setting"); // "@" is the workspace, which is also the working folder
    QTest::newRow("trailing slash") << "@/local/";
    QTest::newRow("dot slash") << "./local";
    QTest::newRow("relative") << "local";
    QTest::newRow("doubled slashes") << "@//local//";
    QTest::newRow("dot-dot") << "@/other/../local";
}

// Whatever way the local folder is written in the settings, the three browsers have to show and
// return the same tidy absolute paths. Otherwise one file could appear under two names and the
// halves of a split application would not be matched.
void TestBrowsers::localFolderSpellings()
{
    QFETCH(QString, setting);

    const QString local = workspace->path("local");
    const QString game = local + "/Applications/GAME";
    // MyApp and the folder with the percent sign after the same name form one split application.
    // The plain folder holds the program and the other one the title and icon.
    write(game + "/MyApp/EBOOT.PBP", elf());
    write(game + "/MyApp%/EBOOT.PBP", pbp(appSfo("Split App")));
    write(game + "/Solo/EBOOT.PBP", pbp(appSfo("Solo")));
    write(local + "/Demos/demo.pbp", pbp(appSfo("Demo")));
    save(local + "/Saves", "A", "Game", "d");
    QDir().mkpath(workspace->path("other"));
    settings()->localdir = setting.replace("@", workspace->path());
    ModalCloser closer;
    // Moves the current index as well as the selection, as a click does, so it works for a widget
    // that follows either of them.
    const auto choose = [](QTableView *table, int row) {
        table->selectionModel()->setCurrentIndex(table->model()->index(row, 1),
                                                 QItemSelectionModel::SelectCurrent);
    };

    // One row for the split application, and every path in the one spelling.
    applicationWidget applications;
    applications.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    auto *applicationTable = applications.findChild<QTableView *>("applicationTable");
    // Three EBOOT files give two rows, because the percent folder has none of its own.
    QCOMPARE(sorted(column(applicationTable, 6)),
             (QStringList{game + "/MyApp/EBOOT.PBP", game + "/Solo/EBOOT.PBP"}));
    // The row is found by the title, which comes from the percent folder, while the path it
    // returns is that of the plain folder.
    choose(applicationTable, rowOf(applicationTable, 3, "Split App"));
    QCOMPARE(applications.selectedPath(), game + "/MyApp/EBOOT.PBP");

    fileBrowserWidget demos;
    demos.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(1);
    auto *demoTable = demos.findChild<QTableView *>("fileTable");
    QCOMPARE(column(demoTable, 5), QStringList{local + "/Demos/demo.pbp"});
    choose(demoTable, 0);
    QCOMPARE(demos.selectedPath(), local + "/Demos/demo.pbp");

    savesWidget saves;
    saves.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    QCOMPARE(column(saves.findChild<QTableView *>("savesTable"), 5), QStringList{local + "/Saves/A"});
    // One closer watches over all three browsers, so a complaint from any of them about the
    // spelling fails the test here.
    QVERIFY2(closer.boxes().isEmpty(), qPrintable(closer.texts().join('\n')));
}

void TestBrowsers::twinFolders_data()
{
    QTest::addColumn<bool>("percentFirst");
    QTest::newRow("plain folder listed first") << false;
    QTest::newRow("percent folder listed first") << true;
}

// Checks the merging of a split application twice: first with entries added by hand in a fixed
// order, then by scanning the folder.
void TestBrowsers::twinFolders()
{
    QFETCH(bool, percentFirst);

    const QString game = workspace->path("GAME");
    const QString plain = write(game + "/MyApp/EBOOT.PBP", elf());
    const QString percent = write(game + "/MyApp%/EBOOT.PBP", pbp(appSfo("Split App"), png(20, 10)));
    // Each half has to recognise the pair from its own path, and both have to lead to the plain
    // folder's EBOOT as the file to start.
    QVERIFY(isSplitApplication(plain));
    QVERIFY(isSplitApplication(percent));
    QCOMPARE(launchEbootPath(percent), plain);
    QCOMPARE(launchEbootPath(plain), plain);

    // The order in which a file system lists two folders is not fixed, so both orders are tried.
    // Either way the single entry takes its title and its 20 x 10 icon from the percent half and
    // its path and folder name from the plain half.
    QList<applicationEntry> list;
    const QStringList order = percentFirst ? QStringList{percent, plain} : QStringList{plain, percent};
    for (const QString &eboot : order)
        addApplicationEntry(list, makeApplicationEntry(eboot), eboot);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().title, QStringLiteral("Split App"));
    QCOMPARE(list.first().icon.size(), QSize(20, 10));
    QCOMPARE(list.first().launchPath, plain);
    QCOMPARE(list.first().applicationDir, QStringLiteral("MyApp"));
    QCOMPARE(list.first().gameDir, QStringLiteral("GAME"));

    // The scan of the real folder agrees, whatever order the file system lists them in.
    QList<applicationEntry> scanned;
    scanGameFolder(game, scanned);
    QCOMPARE(scanned.size(), 1);
    QCOMPARE(scanned.first().title, QStringLiteral("Split App"));
    QCOMPARE(scanned.first().launchPath, plain);
}

// Folder names alone do not make a pair. The plain EBOOT has no signature here, so the two are
// listed as separate entries and each starts its own file.
void TestBrowsers::unsignedTwin()
{
    const QString game = workspace->path("GAME");
    const QString plain = write(game + "/MyApp/EBOOT.PBP", "no signature here");
    const QString percent = write(game + "/MyApp%/EBOOT.PBP", pbp(appSfo("Percent App")));
    QVERIFY(!isSplitApplication(percent));

    QList<applicationEntry> list;
    scanGameFolder(game, list);
    QCOMPARE(list.size(), 2);
    QStringList launchPaths{list.at(0).launchPath, list.at(1).launchPath};
    // Sorted on both sides, because the scan may list the two folders in either order.
    QCOMPARE(sorted(launchPaths), sorted({plain, percent}));
}

// For names that begin with this prefix the percent sign goes in front instead of at the end. The
// pair has to be found from both sides and start the folder without the sign.
void TestBrowsers::sceTwins()
{
    const QString game = workspace->path("GAME");
    const QString sce = write(game + "/__SCE__Demo/EBOOT.PBP", elf());
    const QString percentSce = write(game + "/%__SCE__Demo/EBOOT.PBP", pbp(appSfo("SCE Demo")));
    // Each folder finds the other, though "__SCE__Demo%" does not exist.
    QVERIFY(isSplitApplication(sce));
    QVERIFY(isSplitApplication(percentSce));
    QCOMPARE(launchEbootPath(sce), sce);
    QCOMPARE(launchEbootPath(percentSce), sce);

    QList<applicationEntry> list;
    scanGameFolder(game, list);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().launchPath, sce);
    QCOMPARE(list.first().applicationDir, QStringLiteral("__SCE__Demo"));

    // Case matters in the prefixes: "__sce__" has no twin.
    const QString lowerSce = write(workspace->path("GAME2/__sce__Demo/EBOOT.PBP"), elf());
    // Both files carry the signature that made the pair above count as split, so the lower-case
    // prefix is the one thing that can keep these two apart.
    const QString lower = write(workspace->path("GAME2/%__sce__Demo/EBOOT.PBP"), elf());
    QVERIFY(!isSplitApplication(lower));
    QVERIFY(!isSplitApplication(lowerSce));

    // A twin without a signed EBOOT does not split the application.
    const QString alone = write(workspace->path("GAME3/__SCE__Alone/EBOOT.PBP"), elf());
    write(workspace->path("GAME3/%__SCE__Alone/EBOOT.PBP"), "no signature here");
    QVERIFY(!isSplitApplication(alone));
}

// The texts name the folder that was looked for. The device row names just the setting's folder,
// the local and emulator rows the GAME folder expected below it, and NORVIK's row the one below
// the home folder.
void TestBrowsers::applicationMessages_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("settingSet");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // %1 the setting's folder, %2 the home

    QTest::newRow("device unset") << 1 << false << "PSP device path not found"
                                  << "PSP device not found. Set the path of PSP device in configuration menu";
    QTest::newRow("device without game") << 1 << true << "GAME Folder not found"
                                         << "PSP's GAME folder not found.Are you sure that %1 exists?";
    QTest::newRow("local unset") << 2 << false << "Local path setting not found"
                                 << "Local path not found. Set the local path in configuration menu";
    QTest::newRow("local without GAME")
        << 2 << true << "ms0 Folder not found"
        << "Local GAME folder not found.Are you sure that %1/Applications/GAME exists?";
    QTest::newRow("voska unset")
        << 3 << false << "VOSKA emulator path not found"
        << "VOSKA emulator not found. Set the path of voska emulator in configuration menu";
    QTest::newRow("voska without GAME")
        << 3 << true << "ms0 Folder not found"
        << "VOSKA GAME folder not found.Are you sure that %1/ms0/PSP/GAME exists?";
    QTest::newRow("branto unset")
        << 4 << false << "BRANTO emulator path not found"
        << "BRANTO emulator not found. Set the path of branto emulator in configuration menu";
    QTest::newRow("branto without GAME")
        << 4 << true << "ms0 Folder not found"
        << "BRANTO GAME folder not found.Are you sure that %1/ms0/PSP/GAME exists?";
    // The folder is there in this row, so the message can only come from the empty setting. An
    // installed stick must not open a source that is not set up.
    QTest::newRow("norvik unset though its folder exists")
        << 5 << false << "NORVIK emulator path not found"
        << "NORVIK emulator not found. Set the path of norvik emulator in configuration menu";
    QTest::newRow("norvik without GAME")
        << 5 << true << "ms0 Folder not found"
        << "NORVIK GAME folder not found.Are you sure that %2/norvik/vfs/ms0/PSP/GAME exists?";
}

// The counterpart of saveSourceMessages() for applications: one box, the selector back at 0 and an
// empty table.
void TestBrowsers::applicationMessages()
{
    QFETCH(int, index);
    QFETCH(bool, settingSet);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // A folder that exists; the local folder's GAME is removed after the constructor made it.
    const QString folder = settingSet ? workspace->path("setting") : QString();
    if (settingSet)
        QDir().mkpath(folder);
    QString *fields[] = {nullptr,
                         &settings()->pspdevpath,
                         &settings()->localdir,
                         &settings()->voskapath,
                         &settings()->brantopath,
                         &settings()->norvpath};
    *fields[index] = folder;
    // Makes NORVIK's GAME folder for the rows in which the tested path is unset. It matters to the
    // NORVIK row, and the others do not look at it.
    if (!settingSet)
        QDir().mkpath(home() + "/norvik/vfs/ms0/PSP/GAME");
    applicationWidget widget;
    if (index == 2 && settingSet)
        QVERIFY(QDir(folder + "/Applications").removeRecursively());

    auto *combo = widget.findChild<QComboBox *>("sourceselectCombo");
    ModalCloser closer;
    combo->setCurrentIndex(index);
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().title, title);
    QCOMPARE(closer.boxes().first().text, text.replace("%1", folder).replace("%2", home()));
    QCOMPARE(closer.boxes().first().icon, QMessageBox::Critical);
    QCOMPARE(combo->currentIndex(), 0);
    auto *table = widget.findChild<QTableView *>("applicationTable");
    QCOMPARE(table->model()->rowCount(), 0);
    // An empty table has the six visible columns. The seventh, with the path, comes with a
    // listing.
    QCOMPARE(table->model()->columnCount(), 6);
}

void TestBrowsers::applicationSelection_data()
{
    QTest::addColumn<int>("reloadTo"); // the source shown after the reload
    QTest::newRow("source set to None") << 0;
    QTest::newRow("same source reloaded") << 4;
    QTest::newRow("another source") << 2;
}

// A row chosen earlier must be forgotten with the listing it belonged to. Otherwise a run button
// would start an application that is no longer shown as selected.
void TestBrowsers::applicationSelection()
{
    QFETCH(int, reloadTo);

    // VOSKA, FENWIX and NORVIK stay unset: started with a path, each would complain.
    settings()->brantopath = workspace->path("branto");
    settings()->localdir = workspace->path("local");
    const QString game = settings()->brantopath + "/ms0/PSP/GAME";
    write(game + "/One/EBOOT.PBP", pbp(appSfo("One")));
    write(game + "/Two/EBOOT.PBP", pbp(appSfo("Two")));
    const QString three =
        write(settings()->localdir + "/Applications/GAME/Three/EBOOT.PBP", pbp(appSfo("Three")));

    applicationWidget widget;
    // The buttons stay enabled without a selection, so it is up to the run slots to do nothing
    // while selectedPath() is empty. The checks below rely on that.
    for (const char *name : {"VOSKAbutton", "FENWbutton", "NORVbutton"})
        QVERIFY(widget.findChild<QPushButton *>(name)->isEnabled());
    QCOMPARE(widget.selectedPath(), QString());

    auto *combo = widget.findChild<QComboBox *>("sourceselectCombo");
    auto *table = widget.findChild<QTableView *>("applicationTable");
    combo->setCurrentIndex(4);
    // Looks the title up at the time of the call, so the same helper works on the table as it is
    // after the reload.
    const auto choose = [&](const QString &title) {
        table->selectionModel()->setCurrentIndex(table->model()->index(rowOf(table, 3, title), 1),
                                                 QItemSelectionModel::SelectCurrent);
    };
    choose("Two");
    QCOMPARE(widget.selectedPath(), game + "/Two/EBOOT.PBP");

    // A combo box set to the index it already has emits no change, so a reload of the same source
    // has to be called for directly.
    if (reloadTo == combo->currentIndex())
        widget.RefreshApplicationTable(reloadTo);
    else
        combo->setCurrentIndex(reloadTo);
    QCOMPARE(combo->currentIndex(), reloadTo);
    QCOMPARE(widget.selectedPath(), QString());
    ModalCloser closer;
    // None of these emulators has a path here, so a start with a leftover file would open a box.
    // BRANTO has a path and would not complain about a missing one, so its slot is left out.
    for (const char *slot : {"RunVOSKA", "RunFENWIX", "RunNORV"})
        QVERIFY(QMetaObject::invokeMethod(&widget, slot));
    QVERIFY2(closer.boxes().isEmpty(), qPrintable(closer.texts().join('\n')));

    // A row chosen in the new table counts again.
    if (reloadTo != 0) {
        choose(reloadTo == 2 ? "Three" : "One");
        QCOMPARE(widget.selectedPath(), reloadTo == 2 ? three : game + "/One/EBOOT.PBP");
    }
}

// Follows one widget through listing, selection and reload. As with the applications, the local
// folder has to be set before the widget is built.
void TestBrowsers::demosListing()
{
    settings()->localdir = workspace->path("local");
    QDir().mkpath(settings()->localdir);
    fileBrowserWidget widget; // creates Demos
    const QString demos = settings()->localdir + "/Demos";
    write(demos + "/game.pbp", pbp(appSfo("Demo Game", "NPUG80001", "3.50"), png(144, 80)));
    write(demos + "/noicon.pbp", pbp(appSfo("No Icon")));
    write(demos + "/demo.elf", elf());
    // Neither the text file nor the PBP in the subfolder may be listed: the demo browser takes PBP
    // and ELF files directly in its folder.
    write(demos + "/readme.txt", "text");
    write(demos + "/Sub/EBOOT.PBP", pbp(appSfo("In a sub-folder")));

    auto *combo = widget.findChild<QComboBox *>("sourceselectCombo");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(1), QStringLiteral("Local folder"));
    combo->setCurrentIndex(1);
    auto *table = widget.findChild<QTableView *>("fileTable");
    QCOMPARE(headers(table).mid(0, 5), (QStringList{"Icon", "Demo Name", "Title", "Disc ID", "FW"}));
    QVERIFY(table->isColumnHidden(5));
    QCOMPARE(sorted(column(table, 1)), (QStringList{"demo.elf", "game.pbp", "noicon.pbp"}));

    const int pbpRow = rowOf(table, 1, "game.pbp");
    QCOMPARE(table->model()->index(pbpRow, 2).data().toString(), QStringLiteral("Demo Game"));
    QCOMPARE(table->model()->index(pbpRow, 3).data().toString(), QStringLiteral("NPUG80001"));
    QCOMPARE(table->model()->index(pbpRow, 4).data().toString(), QStringLiteral("3.50"));
    QCOMPARE(table->model()->index(pbpRow, 0).data(Qt::DecorationRole).value<QPixmap>().size(),
             QSize(72, 40));

    // An ELF program has no PARAM.SFO and no icon, so its texts stay empty. It shows the same
    // default icon as a PBP whose icon part is empty.
    const int elfRow = rowOf(table, 1, "demo.elf");
    QCOMPARE(table->model()->index(elfRow, 2).data().toString(), QString());
    QCOMPARE(table->model()->index(elfRow, 3).data().toString(), QString());
    QVERIFY(isDefaultIcon(table->model()->index(elfRow, 0).data(Qt::DecorationRole)));
    QVERIFY(isDefaultIcon(table->model()->index(rowOf(table, 1, "noicon.pbp"), 0).data(Qt::DecorationRole)));

    table->selectionModel()->setCurrentIndex(table->model()->index(elfRow, 1),
                                             QItemSelectionModel::SelectCurrent);
    QCOMPARE(widget.selectedPath(), demos + "/demo.elf");

    // Every reload forgets the row: Run starts nothing (FENWIX is unset and would complain).
    ModalCloser closer;
    widget.RefreshFilesTable(1);
    QCOMPARE(widget.selectedPath(), QString());
    QVERIFY(QMetaObject::invokeMethod(&widget, "RunFENWIX"));
    // A table view gets a new selection model when its model is replaced. If the widget listened
    // to the old one only, this choice would go unnoticed after the reload.
    table->selectionModel()->setCurrentIndex(table->model()->index(rowOf(table, 1, "game.pbp"), 1),
                                             QItemSelectionModel::SelectCurrent);
    QCOMPARE(widget.selectedPath(), demos + "/game.pbp");
    combo->setCurrentIndex(0);
    QCOMPARE(widget.selectedPath(), QString());
    QVERIFY(QMetaObject::invokeMethod(&widget, "RunFENWIX"));
    QVERIFY2(closer.boxes().isEmpty(), qPrintable(closer.texts().join('\n')));
}

void TestBrowsers::demosMessages_data()
{
    QTest::addColumn<bool>("settingSet");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("local unset") << false << "Local path setting not found"
                                 << "Local path not found. Set the local path in configuration menu";
    QTest::newRow("Demos missing") << true << "Demo Folder not found"
                                   << "Local Demos folder not found.Are you sure that %1/Demos exists?";
}

// Unlike the saves and application rows with a set path, the folder here is not made at all, which
// also shows that the constructor makes Demos only below a local folder that exists.
void TestBrowsers::demosMessages()
{
    QFETCH(bool, settingSet);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // A local folder that does not exist: the browser must not create it.
    const QString folder = settingSet ? workspace->path("nolocal") : QString();
    settings()->localdir = folder;
    fileBrowserWidget widget;
    if (settingSet)
        QVERIFY(!QFileInfo::exists(folder));
    auto *combo = widget.findChild<QComboBox *>("sourceselectCombo");
    ModalCloser closer;
    combo->setCurrentIndex(1);
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().title, title);
    QCOMPARE(closer.boxes().first().text, text.replace("%1", folder));
    QCOMPARE(combo->currentIndex(), 0);
    // The hidden path column is absent while nothing is listed, so five columns remain.
    QCOMPARE(widget.findChild<QTableView *>("fileTable")->model()->columnCount(), 5);
}

void TestBrowsers::launchWithoutSelection()
{
    // No emulator is set: a launch with a path would complain; without one nothing may happen.
    const QString before = QDir::currentPath();
    applicationWidget applications;
    fileBrowserWidget demos;
    applications.show();
    demos.show();
    ModalCloser closer;
    // Both browsers take part in one loop through their common base QObject. The casts give the
    // list a single element type, which the two different pointers would not.
    for (QObject *widget : {static_cast<QObject *>(&applications), static_cast<QObject *>(&demos)}) {
        for (const char *slot : {"RunVOSKA", "RunFENWIX", "RunBRANTO", "RunNORV"})
            QVERIFY(QMetaObject::invokeMethod(widget, slot));
        // The clicks follow the direct calls to show that the buttons lead to the same harmless
        // end. BRANTO is tried through its slot alone.
        for (const char *button : {"VOSKAbutton", "FENWbutton", "NORVbutton"})
            QTest::mouseClick(widget->findChild<QPushButton *>(button), Qt::LeftButton);
    }
    // The slots run at once; anything they might have posted is handled before the check.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(closer.boxes().isEmpty());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // Starting a program in its own folder could move the working folder of this process as well.
    // With nothing to start it has to stay where it was.
    QCOMPARE(QDir::currentPath(), before);
}

namespace
{

// The three browsers behind one face, for the tests that treat them alike.
struct Browser {
    std::unique_ptr<QWidget> widget;
    // Both pointers lead to children of the widget and must not be used once it is gone. Returning
    // a Browser from a function moves the owner and not the widget, so they stay good.
    QComboBox *sources = nullptr;
    QTableView *table = nullptr;
    int localPosition = 0; // the selector's entry of the local folder
    // The INI key under which this browser keeps its last source, with the group before the slash.
    QString iniKey;
};

// A kind other than saves or applications gives the demo browser. The settings must be ready
// before the call, because the constructor opens the remembered source again.
Browser makeBrowser(const QString &kind)
{
    Browser browser;
    QString tableName;
    if (kind == "saves") {
        browser.widget = std::make_unique<savesWidget>();
        tableName = "savesTable";
        browser.localPosition = 2;
        browser.iniKey = "browsers/savesource";
    } else if (kind == "applications") {
        browser.widget = std::make_unique<applicationWidget>();
        tableName = "applicationTable";
        browser.localPosition = 2;
        browser.iniKey = "browsers/applicationsource";
    } else {
        browser.widget = std::make_unique<fileBrowserWidget>();
        tableName = "fileTable";
        browser.localPosition = 1;
        browser.iniKey = "browsers/demosource";
    }
    browser.sources = browser.widget->findChild<QComboBox *>("sourceselectCombo");
    browser.table = browser.widget->findChild<QTableView *>(tableName);
    return browser;
}

// A local folder with one save, one application and one demo; returns the folder
// that holds the entry `kind` lists.
QString layOutLocalFolder(const QString &kind)
{
    // Names a little longer than the columns' usual widths.
    const QString local = workspace->path("local");
    // The three entries are written whatever kind is asked for, so each browser finds exactly one
    // row and row 0 is always the one to use.
    save(local + "/Saves", "ULUS10501DATA00", "Lumen Drift: The Lighthouse Keeper", "a");
    write(local + "/Applications/GAME/TinyTrackerMusic/EBOOT.PBP",
          pbp(appSfo("Tiny Tracker (music) for the PSP", "HBRW00011"), png()));
    write(local + "/Demos/lumen-drift-trial-version.pbp", pbp(appSfo("Lumen Drift Trial Version"), png()));
    settings()->localdir = local;
    if (kind == "saves")
        return local + "/Saves";
    // The application's file lies in a folder of its own, which is therefore the containing
    // folder. A save or demo lies directly in the folder its browser lists.
    if (kind == "applications")
        return local + "/Applications/GAME/TinyTrackerMusic";
    return local + "/Demos";
}

// A stand-in emulator program that writes its working folder and arguments, one a line, to `record`.
void writeEmulator(const QString &program, const QString &record)
{
    // The script writes to a second file and renames it when it is complete, so a test that waits
    // for record to appear cannot read half of it. arg() fills each %1 and leaves %s alone. The
    // path stands in single quotes in the script and so must not contain one.
    write(program,
          QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
              .arg(record)
              .toUtf8());
    // Without the execute bit the script could not be started. A failed check here returns from
    // this helper alone, and the test that called it goes on.
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
}

// Dropping empty parts removes the piece after the last line break, but it would also drop an
// empty argument. A file that cannot be opened gives an empty list.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The parts of a table (its corner button, its headers) size themselves.
bool insideItemView(const QWidget *w)
{
    // Starts at the parent, so the view itself does not count as being inside a view, while a
    // widget at any depth below it does.
    for (const QWidget *parent = w->parentWidget(); parent; parent = parent->parentWidget()) {
        if (qobject_cast<const QAbstractItemView *>(parent))
            return true;
    }
    return false;
}

// Searches the top level of the menu and gives null when no entry has the text, so a caller can
// check the result before it triggers the action.
QAction *actionNamed(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

void TestBrowsers::launchMenu_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("emulators"); // the emulator folders that are set
    QTest::addColumn<QStringList>("texts");

    for (const char *kind : {"applications", "demos"}) {
        QTest::addRow("%s, none set", kind)
            << QString(kind) << QStringList{}
            << QStringList{"No emulator is set up (Options → Settings)", "", "Open containing folder"};
        // The emulators are named here in the opposite order to the menu, which shows that the
        // menu keeps an order of its own. The empty text stands for the separator.
        QTest::addRow("%s, two set", kind)
            << QString(kind) << QStringList{"norvik", "voska"}
            << QStringList{"Launch with VOSKA", "Launch with NORVIK", "", "Open containing folder"};
        QTest::addRow("%s, all set", kind)
            << QString(kind) << QStringList{"voska", "fenwix", "norvik", "branto", "kaldor"}
            << QStringList{"Launch with VOSKA",
                           "Launch with KALDOR (C#)",
                           "Launch with NORVIK",
                           "Launch with BRANTO",
                           "",
                           "Open containing folder"};
    }
}

void TestBrowsers::launchMenu()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, emulators);
    QFETCH(QStringList, texts);

    layOutLocalFolder(kind);
    // Paired by position with the names below, so the two lists have to be kept in the same order.
    // A name missing from that list would give -1 and point outside the array.
    QString *fields[] = {&settings()->voskapath, &settings()->fenwixpath, &settings()->norvpath,
                         &settings()->brantopath, &settings()->kaldorpath};
    const QStringList names{"voska", "fenwix", "norvik", "branto", "kaldor"};
    for (const QString &emulator : emulators)
        *fields[names.indexOf(emulator)] = workspace->path(emulator);

    Browser browser = makeBrowser(kind);
    // The cast is not checked at run time, so it is right only for the browsers that derive from
    // this class. The data rows name applications and demos and never saves.
    auto *widget = static_cast<LaunchBrowserWidget *>(browser.widget.get());
    browser.widget->resize(840, 583);
    browser.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(browser.widget.get()));
    browser.sources->setCurrentIndex(browser.localPosition);
    QCOMPARE(browser.table->model()->rowCount(), 1);

    QMenu unselected;
    QVERIFY(!widget->populateContextMenu(&unselected));

    // A right-click on a row selects it and opens the menu for it.
    QStringList seenTexts;
    // The menu blocks while it is open, so the timer has to read its texts and close it from
    // inside that wait.
    QTimer popupCloser;
    popupCloser.setInterval(5);
    QObject::connect(&popupCloser, &QTimer::timeout, [&] {
        if (auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            seenTexts = menuTexts(*popup);
            popup->close();
        }
    });
    popupCloser.start();
    // Aims at the middle of a cell in the one row. The table has been shown before, so
    // visualRect() gives its real place.
    const QPoint pos = browser.table->visualRect(browser.table->model()->index(0, 1)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, browser.table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(browser.table->viewport(), &event);
    QCOMPARE(seenTexts, texts);
    QVERIFY(!widget->selectedPath().isEmpty());
    QCOMPARE(browser.table->selectionModel()->selectedRows().size(), 1);
}

// A application on a memory stick is passed with -ms0 and a demo with -file, while KALDOR gets the
// path alone. The program names come with and without .exe, so that both spellings are looked for
// in the folder.
void TestBrowsers::launchFromMenu_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("emulator");
    QTest::addColumn<QString>("program"); // in the emulator's folder
    // "@" stands for the path of the selected entry, which is filled in by the test because the
    // workspace does not exist yet when the rows are made.
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("application, NORVIK") << "applications"
                                         << "NORVIK"
                                         << "norvik" << QStringList{"-ms0", "@"};
    QTest::newRow("application, BRANTO") << "applications"
                                         << "BRANTO"
                                         << "branto.exe" << QStringList{"-ms0", "@"};
    QTest::newRow("application, KALDOR (C#)") << "applications"
                                              << "KALDOR (C#)"
                                              << "fenwix" << QStringList{"@"};
    QTest::newRow("demo, NORVIK") << "demos"
                                  << "NORVIK"
                                  << "norvik.exe" << QStringList{"-file", "@"};
    QTest::newRow("demo, BRANTO") << "demos"
                                  << "BRANTO"
                                  << "branto" << QStringList{"-file", "@"};
}

// Starts a small script in place of an emulator and compares the working folder and the arguments
// it writes down, so the launch is tested through a real process.
void TestBrowsers::launchFromMenu()
{
    QFETCH(QString, kind);
    QFETCH(QString, emulator);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    layOutLocalFolder(kind);
    const QString folder = workspace->path("emulator");
    const QString record = workspace->path("launched.txt");
    writeEmulator(folder + "/" + program, record);
    // The three settings share one folder that holds just the program of this row. The menu entry
    // decides which name is looked for, so a mix-up of emulators finds no program.
    settings()->norvpath = settings()->brantopath = settings()->fenwixpath = folder;

    Browser browser = makeBrowser(kind);
    auto *widget = static_cast<LaunchBrowserWidget *>(browser.widget.get());
    browser.sources->setCurrentIndex(browser.localPosition);
    browser.table->selectionModel()->setCurrentIndex(browser.table->model()->index(0, 1),
                                                     QItemSelectionModel::SelectCurrent);
    const QString path = widget->selectedPath();
    QVERIFY(!path.isEmpty());

    QMenu menu;
    QVERIFY(widget->populateContextMenu(&menu));
    QAction *launch = actionNamed(menu, "Launch with " + emulator);
    QVERIFY(launch);
    ModalCloser closer;
    launch->trigger();
    // The program runs as a process of its own, so the test waits until the record appears and
    // goes on at once when it does. The 15 seconds are an upper limit for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QVERIFY2(closer.boxes().isEmpty(), qPrintable(closer.texts().join('\n')));
    for (QString &argument : arguments) {
        if (argument == "@")
            argument = path;
    }
    // The script prints its folder with symbolic links resolved, so the expected folder is
    // resolved too. The arguments are compared exactly as they were passed.
    QCOMPARE(readLines(record), QStringList{QFileInfo(folder).canonicalFilePath()} + arguments);
}

void TestBrowsers::openContainingFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens"); // whether anything on the system opens folders
    QTest::newRow("application") << "applications" << true;
    QTest::newRow("demo") << "demos" << true;
    QTest::newRow("application, nothing opens folders") << "applications" << false;
    QTest::newRow("demo, nothing opens folders") << "demos" << false;
}

// Puts its own handler in place of the system's file manager, so no window opens, and the address
// handed over can be compared.
void TestBrowsers::openContainingFolder()
{
    QFETCH(QString, kind);
    QFETCH(bool, opens);

    const QString folder = layOutLocalFolder(kind);
    UrlRecorder recorder;
    // A handler without that slot makes QDesktopServices::openUrl() fail, as where
    // no file manager is set up.
    QDesktopServices::setUrlHandler("file", &recorder, opens ? "open" : "noSuchSlot");
    Browser browser = makeBrowser(kind);
    auto *widget = static_cast<LaunchBrowserWidget *>(browser.widget.get());
    browser.sources->setCurrentIndex(browser.localPosition);
    browser.table->selectionModel()->setCurrentIndex(browser.table->model()->index(0, 1),
                                                     QItemSelectionModel::SelectCurrent);
    QMenu menu;
    QVERIFY(widget->populateContextMenu(&menu));
    ModalCloser closer;
    actionNamed(menu, "Open containing folder")->trigger();
    // Has to come before the checks. A failed check returns from the function at once, and the
    // handler would then stay registered for a recorder that no longer exists.
    QDesktopServices::unsetUrlHandler("file");
    if (opens) {
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(closer.boxes().isEmpty());
        return;
    }
    QCOMPARE(closer.boxes().size(), 1);
    const SeenBox &box = closer.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.textFormat, Qt::PlainText);
    // Where nothing can open the folder, the message has to name it and offer to copy its path, so
    // that the user can still get there by hand.
    QVERIFY2(box.text.contains("Nothing on this system opens folders") && box.text.contains(folder),
             qPrintable(box.text));
    QVERIFY(box.buttonTexts.contains("Copy path"));
}

void TestBrowsers::rememberedSource_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"saves", "applications", "demos"})
        QTest::newRow(kind) << QString(kind);
}

// Each browser shows the source of the last run again; one that is away at start
// (an unplugged device) shows nothing, says nothing, and is shown again once it is back.
void TestBrowsers::rememberedSource()
{
    QFETCH(QString, kind);

    layOutLocalFolder(kind);
    const QString ini = workspace->path("quindle.ini");
    // Plays a new start of the program: the settings are read again from the INI file and a new
    // browser is built on them. The local folder is then assigned once more, so its value does not
    // depend on what the new instance has read.
    const auto restart = [&] {
        AppSettings::resetInstance(ini);
        settings()->localdir = workspace->path("local");
        return makeBrowser(kind);
    };
    const auto stored = [&](const QString &key) { return QSettings(ini, QSettings::IniFormat).value(key); };
    ModalCloser closer;
    {
        // Each run is in a block of its own, so its browser is destroyed before restart() replaces
        // the settings it worked with.
        Browser browser = makeBrowser(kind);
        QCOMPARE(browser.sources->currentIndex(), 0);
        browser.sources->setCurrentIndex(browser.localPosition);
        QCOMPARE(browser.table->model()->rowCount(), 1);
    }
    {
        Browser browser = restart();
        // The source is stored as a word and not as a position, as the same word stands for
        // position 2 in two of the browsers and for 1 in the demo browser.
        QCOMPARE(stored(browser.iniKey).toString(), QStringLiteral("local"));
        QCOMPARE(browser.sources->currentIndex(), browser.localPosition);
        QCOMPARE(browser.table->model()->rowCount(), 1);
    }
    // The whole local folder is away, as on a drive that is not plugged in.
    const QString local = workspace->path("local");
    const QString away = workspace->path("away");
    QVERIFY(QDir().rename(local, away));
    {
        Browser browser = restart();
        QCOMPARE(browser.sources->currentIndex(), 0);
        QCOMPARE(browser.table->model()->rowCount(), 0);
        // The selector shows 0 because the folder is away, not because the user chose it. If that
        // fallback were stored, the source would not come back together with the folder.
        QCOMPARE(stored(browser.iniKey).toString(), QStringLiteral("local"));
    }
    QVERIFY2(closer.boxes().isEmpty(), qPrintable(closer.texts().join('\n')));
    // A browser that made its subfolder at start would have brought the local folder back, empty.
    // The rename that follows would then fail, since its target has to be free.
    QVERIFY(!QFileInfo::exists(local));
    QVERIFY(QDir().rename(away, local));
    {
        Browser browser = restart();
        QCOMPARE(browser.sources->currentIndex(), browser.localPosition);
        QCOMPARE(browser.table->model()->rowCount(), 1);
        // Choosing "None" is remembered as well.
        browser.sources->setCurrentIndex(0);
    }
    {
        Browser browser = restart();
        QCOMPARE(stored(browser.iniKey).toString(), QStringLiteral("none"));
        QCOMPARE(browser.sources->currentIndex(), 0);
        // A source chosen now that cannot be opened is reported, and "None" it shows is remembered.
        settings()->localdir = workspace->path("missing");
        // In contrast to a start, this choice was made just now, so it has to be answered with a
        // message. It gives the first box of the whole test.
        browser.sources->setCurrentIndex(browser.localPosition);
        QCOMPARE(closer.boxes().size(), 1);
        QCOMPARE(browser.sources->currentIndex(), 0);
        QCOMPARE(stored(browser.iniKey).toString(), QStringLiteral("none"));
    }
}

void TestBrowsers::noTextIsCut_data()
{
    QTest::addColumn<QString>("kind");
    // A size above 0 is taken as it is and scale is then not used.
    QTest::addColumn<double>("pointSize"); // 0: the default font
    QTest::addColumn<double>("scale");     // of the default font's size
    for (const char *kind : {"saves", "applications", "demos"}) {
        QTest::addRow("%s, default font", kind) << QString(kind) << 0.0 << 1.0;
        QTest::addRow("%s, 1.5 times the font", kind) << QString(kind) << 0.0 << 1.5;
        QTest::addRow("%s, 12 pt", kind) << QString(kind) << 12.0 << 1.0;
    }
}

// Every label, button and selector gets the room its text needs at the tab's
// size, with a larger font too.
void TestBrowsers::noTextIsCut()
{
    QFETCH(QString, kind);
    QFETCH(double, pointSize);
    QFETCH(double, scale);

    layOutLocalFolder(kind);
    Browser browser = makeBrowser(kind);
    QFont font = browser.widget->font();
    // With a point size of 0 the default is scaled: 10 pt and a factor of 1.5 give 15 pt. The font
    // is set before the source is chosen, so the columns are fitted with it in force.
    font.setPointSizeF(pointSize > 0 ? pointSize : font.pointSizeF() * scale);
    browser.widget->setFont(font);
    browser.sources->setCurrentIndex(browser.localPosition);
    browser.table->selectRow(0);
    // The smallest size the widget allows is the hardest case: a text that fits here has its room
    // at larger sizes too.
    browser.widget->resize(browser.widget->minimumSize());
    browser.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(browser.widget.get()));

    int checked = 0;
    for (QWidget *w : browser.widget->findChildren<QWidget *>()) {
        const bool hasText =
            qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w);
        // Passes over hidden widgets, children that are windows of their own, such as a drop-down
        // list, and the inner parts of the table.
        if (!hasText || !w->isVisible() || w->window() != browser.widget.get() || insideItemView(w))
            continue;
        auto *label = qobject_cast<QLabel *>(w);
        // A label that wraps can fold its text into more lines, so its preferred width is no
        // requirement and its minimum is used. Other widgets show one line and need their full
        // preferred width.
        const QSize needed = label && label->wordWrap() ? label->minimumSizeHint() : w->sizeHint();
        const QString name = w->objectName();
        QVERIFY2(
            w->width() >= needed.width(),
            qPrintable(QStringLiteral("%1: width %2 < %3").arg(name).arg(w->width()).arg(needed.width())));
        QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(name));
        // A widget can have its full size and still reach over the edge of the tab, so its place
        // is checked too, in the tab's own coordinates.
        const QRect inWidget(w->mapTo(browser.widget.get(), QPoint(0, 0)), w->size());
        QVERIFY2(browser.widget->rect().contains(inWidget), qPrintable(name));
        ++checked;
    }
    // Without a lower limit the test would also pass if the conditions above had skipped every
    // widget.
    QVERIFY(checked >= 4);

    // The columns show their titles and their cells whole (the icon too).
    const QHeaderView *header = browser.table->horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
        if (browser.table->isColumnHidden(column))
            continue;
        const QString title = browser.table->model()->headerData(column, Qt::Horizontal).toString();
        const int width = browser.table->columnWidth(column);
        QVERIFY2(width >= header->sectionSizeHint(column), qPrintable(title));
        // The cast is needed because QTableView declares sizeHintForColumn() protected while its
        // base class has it public. The call still reaches the table's own version, since it is
        // virtual.
        QVERIFY2(width >= static_cast<const QAbstractItemView *>(browser.table)->sizeHintForColumn(column),
                 qPrintable(title));
    }
}

void TestBrowsers::longTextsElided()
{
    // A title longer than a column may grow is elided in the table and whole in its tool tip.
    layOutAllSources();
    // W is among the widest letters, so 200 of them are far wider than the largest width a column
    // is given.
    const QByteArray title(200, 'W');
    save(settings()->localdir + "/Saves", "A", title, "a");
    savesWidget widget;
    widget.findChild<QComboBox *>("sourceselectCombo")->setCurrentIndex(2);
    auto *table = widget.findChild<QTableView *>("savesTable");
    // The column stops growing at its limit instead of taking the full width of the title, which
    // would push the columns after it out of sight.
    QCOMPARE(table->columnWidth(2), BrowserTable::kMaxColumnWidth);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QCOMPARE(shownToolTip(table, table->model()->index(0, 2)), QString::fromLatin1(title));
    QToolTip::hideText();
    // Short texts keep the widths the columns always had.
    QCOMPARE(table->columnWidth(1), 120);
    QCOMPARE(table->columnWidth(3), 180);
}
