/*
 * Drives a real umdWidget window with simulated mouse, key and menu input and checks what it then
 * shows, launches, copies or stores. init() builds a fresh workspace, catalogue and widget around
 * one UMD folder, and cleanup() takes them down again in reverse. A typical test writes catalogue
 * rows, cache rows and pictures first, calls refresh() to load them into the model, then selects a
 * row and reads the child widgets by object name. Tests that launch put a shell script in the
 * emulator's place; it records its arguments in a file that the test waits for.
 * AppSettings::instance() is shared by the tests and the widget, so a setting must be in place
 * before the action that reads it.
 */
#include "gui/collection/umdwidget.h"

#include "collectionfixture.h"
#include "core/launcher/followedprocess.h"
#include "core/launcher/playtracker.h"
#include "core/library/userlibrary.h"
#include "core/memstick/savebackup.h"
#include "core/storage/locations.h"
#include "fakeprogram.h"
#include "gui/collection/qimageviewer.h"
#include "gui/collection/umddetailspanel.h"
#include "gui/launcher/gamelauncher.h"
#include "modalcloser.h"
#include "privatemounts.h"
#include "scopedenv.h"

#include "core/collection/umddetails.h"
#include "gui/collection/umdtablemodel.h"
#include <QAbstractButton>
#include <QApplication>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <zlib.h>

#include <functional>

using namespace CollectionFixture;

namespace
{

// The catalogue's form of a file's CRC-32, computed independently of the scan.
QString catalogueCrc(const QByteArray &bytes)
{
    // zlib takes the length as a 32-bit uInt, which is ample for the small arrays made here.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    // Padding comes first and upper case last, because arg() writes hex digits in lower case: a
    // CRC of 0x1a2b becomes "00001a2b" and then "00001A2B". Without the zeros a small CRC would
    // not equal the eight-digit text of the catalogue.
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

// These are object names, not captions. KALDORbutton and FENWbutton both read "KALDOR", so the
// object name is what tells them apart. The tests loop over this list to check that the buttons go
// on and off together.
const QStringList kLaunchButtons{"VOSKAbutton", "KALDORbutton", "BRANTObutton", "FENWbutton", "NORVbutton"};

// The shared closer, which also closes the picture viewer and remembers what it showed.
class ViewerCloser : public ModalCloser
{
public:
    // The three lists grow together, one entry for each viewer that was closed, so the same
    // position in each describes the same viewer. An empty viewerIndexes means that no viewer
    // opened.
    QList<int> viewerIndexes;
    QList<QSize> viewerPictures;
    QList<QWidget *> viewerParents;

    ViewerCloser()
    {
        // The handler captures this, so the closer has to stay where it was constructed, and has
        // to exist before the click that opens a dialog.
        onOtherDialog([this](QDialog *dialog) {
            if (auto *viewer = qobject_cast<qImageViewer *>(dialog)) {
                // Index, picture and parent are read while the viewer is still open; after
                // reject() the code that opened it may go on and destroy it.
                viewerIndexes << viewer->shownIndex();
                viewerPictures << viewer->findChild<QLabel *>(QStringLiteral("imageLabel"))->pixmap().size();
                viewerParents << viewer->parentWidget();
            }
            // Ends the dialog's modal loop. Without this the simulated double click that opened
            // the dialog would not return and the test would hang. It applies to any dialog passed
            // to this handler, not just to viewers.
            dialog->reject();
        });
    }
};

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration, with init() before
// and cleanup() after each test and each data row. A slot ending in _data() supplies the rows of
// the slot it is named after. Helpers therefore belong in the plain private section below, or they
// would be run as tests too. Q_OBJECT in a .cpp file is also why the .moc file is included at the
// end.
class TestUmdWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAtStart();
    void refreshShowsIdentifiedRows();
    void largeCollectionFillsBetweenEvents();
    void headerClickSorts();
    void detailsOfSelectedRow();
    void multiplayerAndSize_data();
    void multiplayerAndSize();
    void picturesFollowTheRow();
    void invalidRowClearsDetails();
    void screenshotStripOpensViewer();
    void doubleClickConnectedOnce();
    void noScreenshotsNoViewer();
    void clearSelection();
    void scanRefreshesTable();
    void catalogueValuesStayInsideData_data();
    void catalogueValuesStayInsideData();
    void launchButtonsStartEmulators();
    void launchWithoutFolderShowsMessage();
    void builtInButtonCountsPlayTimeAndBacksUpSaves();
    void searchIgnoresCaseAndAccents_data();
    void searchIgnoresCaseAndAccents();
    void titlesSortByLocale();
    void viewStateIsRemembered();
    void rowMenuActs_data();
    void rowMenuActs();
    void enterLaunchesTheFirstEmulatorSet();
    void namedPictures_data();
    void namedPictures();
    void launchAfterRenameStartsTheNewPath();
    void launchWithActsOnTheRowOfTheMenu();
    void launchWithAnEntryStartsIt_data();
    void launchWithAnEntryStartsIt();
    void readOnlyLibrarySaysWhatIsNotKept();
    void libraryOfBeforeFollowsTheContent();
    void gridSharesTheListsRecords();
    void launchOfAFileThatWentSaysSo();
    void doubleClickLaunches();
    void detailsFollowTheirRecord();
    void offlineImagesAreGreyedAndNotLaunched();
    void untrustedTitleStaysText();

private:
    // A BRANTO that writes its arguments to the returned file.
    QString fakeBranto();
    QStringList launchedWith(const QString &record);
    // Two games with a release each, found in the cache as files a.iso and b.iso.
    void addTwoGames();
    // Looked up on each call rather than kept, because viewStateIsRemembered() replaces the widget
    // in the middle of a test and a stored pointer would then dangle.
    QTreeView *list() const { return m_widget->findChild<QTreeView *>(QStringLiteral("umdList")); }
    // Counts the rows of the view's own model, so those that the search and the filters leave, not
    // all records. A view without a model counts as 0, which is its possible state before the
    // first refresh.
    int listedRows() const { return list()->model() ? list()->model()->rowCount() : 0; }
    // The name must be that of an existing QLabel: the lookup is dereferenced without a check.
    // Some fields, such as the description, are QTextEdits and have to be read another way.
    QString labelText(const char *name) const { return m_widget->findChild<QLabel *>(name)->text(); }
    // Finds QPushButtons only, so the details' Play button, a QToolButton, is not reachable this
    // way. The result is null when no button has the name; formAtStart() checks this for the five
    // launch buttons.
    QAbstractButton *button(const QString &name) const { return m_widget->findChild<QPushButton *>(name); }
    void selectRow(int row);
    // Opens `menu` (by `open`, which returns when it closes) and triggers the action at
    // `path` ("Launch with", "My Emu"): false when there is none.
    bool triggerInMenu(const std::function<void()> &open, const QStringList &path);
    // Opens the row menu on `row` of the list and triggers the action at `path`.
    bool triggerInRowMenu(int row, const QStringList &path);
    // Reads the cached collection as the program does at start, and waits for it.
    void refresh();
    // Found by type alone, without an object name, so this relies on the widget holding a single
    // panel.
    UmdDetailsPanel *panel() const { return m_widget->findChild<UmdDetailsPanel *>(); }
    void showMedia();
    QListView *strip() const { return m_widget->findChild<QListView *>(QStringLiteral("listView")); }
    void doubleClickStrip(int row);

    // Declared before the widget, so that even without cleanup() the widget would be destroyed
    // first, while its workspace still exists.
    std::unique_ptr<TestWorkspace> m_workspace;
    std::unique_ptr<umdWidget> m_widget;
};

void TestUmdWidget::init()
{
    // The order matters: the workspace provides the paths, the catalogue and the UMD folder
    // setting follow, and the widget is built last, so that it finds all of them in place.
    m_workspace = std::make_unique<TestWorkspace>();
    openCatalogue();
    QDir().mkpath(m_workspace->path("umd"));
    AppSettings::instance()->umdfolders = QStringList{m_workspace->path("umd")};
    m_widget = std::make_unique<umdWidget>();
    m_widget->show();
    // The tests click at positions taken from the layout, so the window must really be on screen
    // first. When this check fails, Qt Test does not run the test that init() was called for.
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
}

void TestUmdWidget::cleanup()
{
    // The widget goes before the workspace, so that its destructor still runs with the workspace
    // alive.
    m_widget.reset();
    m_workspace.reset();
}

// Gives two games whose keys all differ: games 12 and 3, releases 21 and 22, cache rows 31 and 32.
// A value looked up by the wrong key therefore shows. The game ID joins the game number and the
// release number, so a.iso is 0012.01 and "b game.iso" is 0003.02. Sorted by ID, row 0 is "b
// game.iso" and row 1 is a.iso, which the tests below count on. The blank in the second file name
// checks that a path reaches the emulator as one argument.
void TestUmdWidget::addTwoGames()
{
    Game first{12, "First Game", "German", "Game", 3, 5, "1-2 players| Ad hoc", "<b>Bold</b> words"};
    Game second{3, "Second Game", "USA", "Demo", 8, 1, "1"};
    addGame(first);
    addGame(second);
    // The CRC is what ties a cached file to its release: AAAAAAAA here and in cache row 31 makes
    // a.iso a copy of release 21, which in turn names game 12.
    addRelease({21, 12, "AAAAAAAA", 1, "ULES-00012", "3.71", "ISO", 1000000});
    addRelease({22, 3, "BBBBBBBB", 2, "ULUS-00003", "1.00", "CSO", 1048576});
    addCacheRow(31, m_workspace->path("umd/a.iso"), "AAAAAAAA");
    addCacheRow(32, m_workspace->path("umd/b game.iso"), "BBBBBBBB");
    // The files are there (empty, as the cache rows say), so that they can be launched.
    m_workspace->writeFile("umd/a.iso", QByteArray());
    m_workspace->writeFile("umd/b game.iso", QByteArray());
}

// 2,500 cached images reach the table over several turns of the event loop, every
// one once.
void TestUmdWidget::largeCollectionFillsBetweenEvents()
{
    constexpr int count = 2500;
    QSqlDatabase cache = collectionDb();
    // One transaction around all the inserts, since SQLite would otherwise commit each of the
    // 2,500 rows by itself, which is slow. The commit comes before refresh(), as uncommitted rows
    // would not be visible through another connection. The CRCs run from 00000001 to 000009C4;
    // with no catalogue rows added, they match nothing.
    cache.transaction();
    for (int i = 1; i <= count; ++i)
        addCacheRow(i, m_workspace->path(QStringLiteral("umd/%1.iso").arg(i)),
                    QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper());
    cache.commit();
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(0);
    // A timer with interval 0 fires about once per pass of the event loop, so the counter numbers
    // the passes.
    connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
    ticker.start();
    QList<int> turnsAtInsert;
    // Notes the pass in which each batch of rows arrived. Batches inserted in one go carry the
    // same number, so the count of different numbers is the count of passes the filling was spread
    // over.
    connect(m_widget->model(), &QAbstractItemModel::rowsInserted, this, [&] { turnsAtInsert << turns; });
    refresh();
    QCOMPARE(m_widget->model()->rowCount(), count);
    QAbstractItemModel *shown = list()->model();
    QCOMPARE(shown->rowCount(), count);
    const QSet<int> distinct(turnsAtInsert.cbegin(), turnsAtInsert.cend());
    // Three different passes are enough to show that the table was not filled in a single blocking
    // step; the size of the batches is left open.
    QVERIFY2(distinct.size() >= 3, qPrintable(QString::number(distinct.size())));
    // With the row count already known to be 2,500, a set of 2,500 paths proves that no image is
    // listed twice and none is missing.
    QSet<QString> paths;
    for (int row = 0; row < shown->rowCount(); ++row)
        paths.insert(shown->index(row, 0).data(umdTableModel::PathRole).toString());
    QCOMPARE(paths.size(), count);
}

// The read only starts in RefreshUmd(); QTRY_VERIFY then runs the event loop until the widget is
// no longer busy. Catalogue and cache rows must be written before this call to be seen. A check
// that fails in a helper returns from the helper alone, so the calling test still goes on, though
// it is marked as failed.
void TestUmdWidget::refresh()
{
    m_widget->RefreshUmd();
    QTRY_VERIFY(!m_widget->isBusy());
}

// Selects with a real click, so that selection, current row and details change by the same path as
// for a user. The row is counted in the order shown, after sorting and filtering. The click lands
// in the middle of column 1, the title, so that column has to be visible.
void TestUmdWidget::selectRow(int row)
{
    QTreeView *view = list();
    const QRect rect = view->visualRect(view->model()->index(row, 1));
    QVERIFY(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(view->currentIndex().row(), row);
    // What the catalogue and the pictures add arrives from the details' own thread.
    QTRY_VERIFY(!panel()->isLoading());
}

void TestUmdWidget::showMedia()
{
    // Page 2 is "Media", as formAtStart() checks. The strip has to be on the visible page before
    // doubleClickStrip() asks it for positions and clicks there.
    m_widget->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"))->setCurrentIndex(2);
}

// A viewer opens inside the double click and holds it up until it is closed, so callers create a
// ViewerCloser first.
void TestUmdWidget::doubleClickStrip(int row)
{
    QListView *view = strip();
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    QVERIFY(rect.isValid());
    // A real double click: press and release, then the double-click event.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

void TestUmdWidget::formAtStart()
{
    // Small enough for a 1366×768 screen, and for 1600×1000 at 150% (the details scroll).
    QVERIFY2(m_widget->minimumSizeHint().height() <= 560,
             qPrintable(QString::number(m_widget->minimumSizeHint().height())));
    QVERIFY2(m_widget->minimumSizeHint().width() <= 1000,
             qPrintable(QString::number(m_widget->minimumSizeHint().width())));
    auto *tabs = m_widget->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("General"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Extra Info"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Media"));
    // Pairs of object name and caption. The order is of no account, as each button is looked up by
    // name.
    const QList<QPair<QString, QString>> buttons{{"VOSKAbutton", "VOSKA"},
                                                 {"BRANTObutton", "BRANTO"},
                                                 {"NORVbutton", "NORVIK"},
                                                 {"KALDORbutton", "KALDOR"},
                                                 {"FENWbutton", "KALDOR"}};
    for (const auto &[name, text] : buttons) {
        QVERIFY2(button(name), qPrintable(name));
        QCOMPARE(button(name)->text(), text);
        // Nothing is selected yet, so there is no image to launch.
        QVERIFY(!button(name)->isEnabled());
    }
    for (const char *name : {"collectiontitlelabel", "crclabel", "filesizelabel", "pathlabel", "coverpix"})
        QVERIFY(labelText(name).isEmpty());
    QCOMPARE(listedRows(), 0);
}

void TestUmdWidget::refreshShowsIdentifiedRows()
{
    addTwoGames();
    // Cached, but of a folder that is no UMD folder (any more).
    addCacheRow(33, m_workspace->path("elsewhere/gone.iso"), "AAAAAAAA");
    // Four images are cached but three are listed: the one outside the UMD folder is left out
    // although its CRC is known, while this one stays although the catalogue does not know its
    // CRC. Its title is then the file name without the extension.
    addCacheRow(34, m_workspace->path("umd/unknown.iso"), "CCCCCCCC");
    refresh();

    QTreeView *view = list();
    QAbstractItemModel *model = view->model();
    QCOMPARE(model->rowCount(), 3);
    // Sorted by game ID; what the catalogue does not know comes last.
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("0003.02"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("0012.01"));
    QCOMPARE(model->index(2, 1).data().toString(), QStringLiteral("unknown"));
    QCOMPARE(model->index(2, 6).data().toString(), QStringLiteral("Unknown"));
    QCOMPARE(view->header()->sortIndicatorSection(), 0);
    QCOMPARE(view->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    const QStringList headers{"GameID", "Title",  "Disc ID", "Region",    "FW",          "Type",  "Status",
                              "File",   "Size",   "Format",  "Play time", "Last played", "\u2605",
                              "Plays"};
    // Goes over all the model's columns, including those from kVisibleColumns on, which serve as
    // keys and must be hidden. headers.value() gives an empty string past its fourteen names, so a
    // further column passes only without header text.
    for (int column = 0; column < umdTableModel::ColumnCount; ++column) {
        QCOMPARE(view->isColumnHidden(column), column >= umdTableModel::kVisibleColumns);
        QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers.value(column));
    }
    QCOMPARE(model->index(1, 3).data().toString(), QStringLiteral("German"));
    // The flag is checked only where the resource is built in, so the test also passes without the
    // flag pictures.
    if (QFile::exists(QStringLiteral(":/flags/German.png")))
        QVERIFY(!model->index(1, 3).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).isNull());

    // A new table replaces the old one, and the list shows no current row.
    refresh();
    QCOMPARE(list()->model()->rowCount(), 3);
    QVERIFY(!list()->currentIndex().isValid());

    // "Show" narrows the list to the verified images, or to the others.
    auto *show = m_widget->findChild<QComboBox *>(QStringLiteral("statusFilterBox"));
    QVERIFY(show);
    // The three of old come first, as they were; the collector's filters follow.
    QCOMPARE(QStringList({show->itemText(0), show->itemText(1), show->itemText(2)}),
             QStringList({"All", "Verified", "Not verified"}));
    // Of the three rows the two with a catalogued CRC are verified, and the third is the one
    // called "unknown". `model` was fetched before the second refresh, so these counts also rely
    // on the view keeping its model object across a refresh.
    show->setCurrentIndex(1);
    QCOMPARE(model->rowCount(), 2);
    show->setCurrentIndex(2);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("unknown"));
    show->setCurrentIndex(0);
    QCOMPARE(model->rowCount(), 3);
}

void TestUmdWidget::headerClickSorts()
{
    addTwoGames();
    refresh();
    QHeaderView *header = list()->header();
    // The middle of the Title section in the header's own viewport, scrolling included: a section
    // at 80 that is 200 wide is clicked at 180. A click near an edge could start a resize instead
    // of a sort.
    const int titleX = header->sectionViewportPosition(1) + header->sectionSize(1) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(titleX, header->height() / 2));
    QCOMPARE(header->sortIndicatorSection(), 1);
    const QAbstractItemModel *model = list()->model();
    const QString firstTitle = model->index(0, 1).data().toString();
    const QString secondTitle = model->index(1, 1).data().toString();
    // The expected order is chosen by the sort indicator, so the test demands that rows and
    // indicator agree and leaves open which direction the first click gives.
    QCOMPARE(QStringList({firstTitle, secondTitle}), header->sortIndicatorOrder() == Qt::AscendingOrder
                                                         ? QStringList({"First Game", "Second Game"})
                                                         : QStringList({"Second Game", "First Game"}));
}

void TestUmdWidget::detailsOfSelectedRow()
{
    addTwoGames();
    refresh();
    // The texts of game and release fields such as "Pub 12", "Genre 21" and "boot 21" carry the
    // number of the record they belong to, so a value taken from the other game or release would
    // fail here.
    selectRow(1); // 0012.01

    QCOMPARE(labelText("collectiontitlelabel"), QStringLiteral("0012.01 - First Game"));
    QCOMPARE(labelText("collectiontypelabel"), QStringLiteral("Game (5 releases)"));
    QCOMPARE(labelText("collectiondiscidlabel"), QStringLiteral("ULES-00012"));
    QCOMPARE(labelText("collectionregionlabel"), QStringLiteral("German"));
    QCOMPARE(labelText("collectionfwlabel"), QStringLiteral("3.71"));
    QCOMPARE(labelText("publishercollectionlabel"), QStringLiteral("Pub 12"));
    QCOMPARE(labelText("genrelcollectionlabel"), QStringLiteral("Genre 21"));
    QCOMPARE(labelText("languagecollectionlabel"), QStringLiteral("English"));
    QCOMPARE(labelText("crclabel"), QStringLiteral("AAAAAAAA"));
    QCOMPARE(labelText("collectionisotypelabel"), QStringLiteral("ISO"));
    // Both sizes are shown because they differ: the file is empty, and 1,000,000 / 1,024 is
    // 976.56, rounded to 976.6 KiB.
    QCOMPARE(labelText("filesizelabel"), QStringLiteral("file 0 bytes, catalogue 976.6 KiB"));
    QCOMPARE(labelText("bootbinstatuslabel"), QStringLiteral("boot 21"));
    QCOMPARE(labelText("ebootbinstatuslabel"), QStringLiteral("eboot 21"));
    QCOMPARE(labelText("pathlabel"), m_workspace->path("umd/a.iso"));
    QCOMPARE(m_widget->findChild<QTextEdit *>("multiplayerlabel")->toPlainText(),
             QStringLiteral("1-2 players\nAd hoc"));
    const QString description = m_widget->findChild<QTextEdit *>("descriptionTextEdit")->toHtml();
    // Qt writes bold text as a font-weight style in toHtml(). Finding it proves that the
    // description was taken as markup; shown as plain text, the tags would come back escaped.
    QVERIFY2(description.contains(QStringLiteral("font-weight")), qPrintable(description));
    for (const QString &name : kLaunchButtons)
        QVERIFY(button(name)->isEnabled());

    // Going to another row must replace the fields of the first one, not add to them.
    selectRow(0);
    QCOMPARE(labelText("collectiontitlelabel"), QStringLiteral("0003.02 - Second Game"));
    QCOMPARE(labelText("filesizelabel"), QStringLiteral("file 0 bytes, catalogue 1.0 MiB"));
    QCOMPARE(labelText("pathlabel"), m_workspace->path("umd/b game.iso"));
}

// Each row gives the catalogue's multiplayer text, what the field shows of it, the catalogue's
// size, the expected size text and the size of the file. The file size was added as the last
// column, so it stands after the text it helps to decide. Where both sizes are equal, only one is
// shown.
void TestUmdWidget::multiplayerAndSize_data()
{
    QTest::addColumn<QString>("multiplayer");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("sizeText");

    QTest::addColumn<qint64>("fileSize");
    QTest::newRow("two parts") << "A| B"
                               << "A\nB" << qint64(1000000) << "976.6 KiB" << qint64(1000000);
    // The text is cut at a bar followed by a blank. The first two parts are shown on lines of
    // their own and a third is dropped. A size of zero is written out as "0 bytes".
    QTest::newRow("three parts show two") << "1-4 players| Ad hoc| Infrastructure"
                                          << "1-4 players\nAd hoc" << qint64(0) << "0 bytes" << qint64(0);
    // Two parts that are both "<unkn>" are shown as a single "unknown", not as two lines.
    QTest::newRow("unknown in words") << "<unkn>| <unkn>"
                                      << "unknown" << qint64(1048576) << "1.0 MiB" << qint64(1048576);
    QTest::newRow("no bar") << "1 player"
                            << "1 player" << qint64(1572864) << "1.5 MiB" << qint64(1572864);
    // A bar without a blank after it does not separate, so the text stays whole. 1,800,000,000 /
    // 1,073,741,824 is 1.676, shown as 1.7 GiB.
    QTest::newRow("bar without blank") << "1|2"
                                       << "1|2" << qint64(1800000000) << "1.7 GiB" << qint64(1800000000);
    // An empty second part still keeps its line break, unlike the case without a bar, which stays
    // on one line.
    QTest::newRow("empty second part") << "A| "
                                       << "A\n"
                                       << qint64(123) << "123 bytes" << qint64(123);
    QTest::newRow("one byte") << "1"
                              << "1" << qint64(1) << "1 byte" << qint64(1);
    // A trimmed or padded dump: both sizes, so the difference shows.
    QTest::newRow("file differs") << "1"
                                  << "1" << qint64(792199168) << "file 3.0 MiB, catalogue 755.5 MiB"
                                  << qint64(3 * 1024 * 1024);
}

void TestUmdWidget::multiplayerAndSize()
{
    QFETCH(QString, multiplayer);
    QFETCH(QString, shown);
    QFETCH(qint64, size);
    QFETCH(QString, sizeText);
    QFETCH(qint64, fileSize);

    addGame({1, "One", "USA", "Game", 1, 1, multiplayer});
    // The release and the cache row share a CRC, so the file is identified. That lets its size be
    // compared with the catalogue's, which is set separately below.
    Release release{1, 1, "12345678"};
    release.fileSize = size;
    addRelease(release);
    addCacheRow(1, m_workspace->path("umd/a.iso"), "12345678", true, fileSize);
    refresh();
    selectRow(0);
    QCOMPARE(m_widget->findChild<QTextEdit *>("multiplayerlabel")->toPlainText(), shown);
    QCOMPARE(labelText("filesizelabel"), sizeText);
}

void TestUmdWidget::picturesFollowTheRow()
{
    addTwoGames();
    // A picture is found by the game's type as folder and its image number as file name, with "a"
    // for the cover and "b" for the in-game picture: type Game and number 3 give img/Game/3a.png.
    // Each picture has a size of its own, which is how the checks tell which one was loaded.
    writePicture(m_workspace->path("data/img/Game/3a.png"), QSize(104, 181));
    writePicture(m_workspace->path("data/img/Game/3b.png"), QSize(320, 181));
    writePicture(m_workspace->path("data/img/Demo/8b.png"), QSize(300, 170));
    refresh();

    auto *cover = m_widget->findChild<QLabel *>("coverpix");
    auto *ingame = m_widget->findChild<QLabel *>("screenshotpix");
    selectRow(1); // game 12, type Game, image number 3
    QCOMPARE(cover->pixmap().size(), QSize(104, 181));
    QCOMPARE(ingame->pixmap().size(), QSize(320, 181));
    // The label takes the size of the cover instead of scaling the picture.
    QCOMPARE(cover->size(), QSize(104, 181));

    selectRow(0); // type Demo, image number 8: no cover
    // Number 8 has no "a" picture, so the cover of the row before must go; otherwise the details
    // would show another game's box.
    QVERIFY(cover->pixmap().isNull());
    QCOMPARE(ingame->pixmap().size(), QSize(300, 170));
}

void TestUmdWidget::invalidRowClearsDetails()
{
    addTwoGames();
    // Lies directly in the screenshots folder. If an empty disc ID led to that folder itself, this
    // picture would turn up in the strip and the last check would fail.
    writePicture(m_workspace->path("data/screenshots/loose.png"), QSize(10, 10));
    refresh();
    selectRow(1);
    QCOMPARE(labelText("pathlabel"), m_workspace->path("umd/a.iso"));
    // With no folder configured, the scan has nothing to keep, so the rows go and the selection
    // with them.
    AppSettings::instance()->umdfolders.clear();
    m_widget->scanUmds(); // no folder configured: the table empties and the buttons go off
    QTRY_VERIFY(!m_widget->isBusy());
    for (const QString &name : kLaunchButtons)
        QVERIFY(!button(name)->isEnabled());

    // Nothing of the previous game stays to be launched.
    m_widget->onCurrentChanged(QModelIndex());
    for (const char *name : {"collectiontitlelabel", "crclabel", "pathlabel", "collectiondiscidlabel"})
        QVERIFY2(labelText(name).isEmpty(), name);
    QVERIFY(m_widget->findChild<QLabel *>("coverpix")->pixmap().isNull());
    for (const QString &name : kLaunchButtons)
        QVERIFY(!button(name)->isEnabled());
    // An empty disc ID lists nothing, not the screenshot folder itself.
    QCOMPARE(strip()->model()->rowCount(), 0);
}

void TestUmdWidget::screenshotStripOpensViewer()
{
    addTwoGames();
    const QString folder = m_workspace->path("data/screenshots/ULES-00012/");
    // Written out of order and with different widths, so that both the sorting by name and the
    // picture opened can be told: A is 10 wide, b 20 and c 30. The picture in the subfolder must
    // not be counted, which leaves three of the four.
    writePicture(folder + "c.png", QSize(30, 10));
    writePicture(folder + "A.png", QSize(10, 10));
    writePicture(folder + "b.png", QSize(20, 10));
    QDir().mkpath(folder + "sub");
    writePicture(folder + "sub/d.png", QSize(40, 10));
    refresh();
    selectRow(1);
    showMedia();

    QCOMPARE(strip()->model()->rowCount(), 3);
    // The strip shows thumbnails only, so an item has an icon but no text.
    QVERIFY(strip()->model()->index(0, 0).data().toString().isEmpty());
    QVERIFY(!strip()->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).isNull());

    ViewerCloser closer;
    doubleClickStrip(1);
    QCOMPARE(closer.viewerIndexes, QList<int>{1});
    QCOMPARE(closer.viewerPictures, QList<QSize>{QSize(20, 10)}); // b.png: A, b, c by name
    QCOMPARE(closer.viewerParents, QList<QWidget *>{panel()});
}

void TestUmdWidget::doubleClickConnectedOnce()
{
    addTwoGames();
    writePicture(m_workspace->path("data/screenshots/ULES-00012/a.png"), QSize(10, 10));
    writePicture(m_workspace->path("data/screenshots/ULUS-00003/a.png"), QSize(12, 12));
    refresh();
    // Going back and forth would pile up connections if the strip were connected anew for each
    // row. Each extra connection would open one more viewer, and the count below would be above 1.
    for (int row : {1, 0, 1, 0, 1})
        selectRow(row);
    m_widget->onCurrentChanged(list()->currentIndex()); // the same row again
    showMedia();

    ViewerCloser closer;
    doubleClickStrip(0);
    QCoreApplication::processEvents();
    QCOMPARE(closer.viewerIndexes.size(), 1);
}

void TestUmdWidget::noScreenshotsNoViewer()
{
    addTwoGames();
    writePicture(m_workspace->path("data/screenshots/ULES-00012/a.png"), QSize(10, 10));
    QDir().mkpath(m_workspace->path("data/screenshots/ULUS-00003"));
    refresh();
    // First a row that has a screenshot, so that the strip holds something which the empty folder
    // of the next row must clear away.
    selectRow(1);
    selectRow(0); // an empty folder
    showMedia();
    QCOMPARE(strip()->model()->rowCount(), 0);

    ViewerCloser closer;
    // An empty strip has no item to aim at, so doubleClickStrip() cannot be used; a fixed point
    // inside the viewport stands in for it.
    QTest::mouseClick(strip()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseDClick(strip()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    // A viewer would have opened (and been closed) within the double click itself.
    QCoreApplication::processEvents();
    QVERIFY(closer.viewerIndexes.isEmpty());
}

void TestUmdWidget::clearSelection()
{
    m_widget->clearUmdSelection(); // before the first refresh: nothing to clear
    addTwoGames();
    refresh();
    selectRow(0);
    QVERIFY(list()->selectionModel()->hasSelection());
    m_widget->clearUmdSelection();
    QVERIFY(!list()->selectionModel()->hasSelection());
}

void TestUmdWidget::scanRefreshesTable()
{
    // Two image files whose CRCs the catalogue knows, and one it does not.
    const QByteArray first(4096, 'x');
    // The scan reads real file content here, unlike the tests that write cache rows by hand. The
    // name Two.CSO also checks that an extension in capitals is picked up. Its CRC is that of the
    // plain bytes written.
    const QByteArray second("second image");
    m_workspace->writeFile("umd/one.iso", first);
    m_workspace->writeFile("umd/Two.CSO", second);
    m_workspace->writeFile("umd/three.iso", QByteArray("unknown"));
    addGame({1, "One"});
    addGame({2, "Two"});
    addRelease({1, 1, catalogueCrc(first)});
    addRelease({2, 2, catalogueCrc(second), 4});
    AppSettings::instance()->umdfolders = QStringList{m_workspace->path("umd")};

    m_widget->scanUmds();
    // scanUmds() only starts the work, so this looks at the buttons while the scan may still be
    // running.
    for (const QString &name : kLaunchButtons)
        QVERIFY(!button(name)->isEnabled());
    // The limit of 20 seconds is generous for slow machines; the wait ends as soon as the
    // condition holds.
    QTRY_COMPARE_WITH_TIMEOUT(listedRows(), 3, 20000);
    // Listed first, identified once read: the scan's end is what the rows wait for.
    QTRY_COMPARE_WITH_TIMEOUT(list()->model()->index(1, 0).data().toString(), QStringLiteral("0002.04"), 20000);
    QCOMPARE(list()->model()->index(2, 1).data().toString(), QStringLiteral("three"));
    // Still no current row: the buttons wait for the user.
    for (const QString &name : kLaunchButtons)
        QVERIFY(!button(name)->isEnabled());

    // Every folder removed: the games of removed folders go from the table.
    AppSettings::instance()->umdfolders.clear();
    // A scan without folders still has work to do: the three files are on disk as before, yet
    // their rows must go, because their folder is no longer one of the collection.
    m_widget->scanUmds();
    QTRY_COMPARE_WITH_TIMEOUT(listedRows(), 0, 20000);
}

// The type and the disc ID become parts of picture paths. Type "../../outside" would turn
// data/img/<type>/3a.png into outside/3a.png, and disc ID ".." would turn data/screenshots/<id>
// into data itself. The test shows neither cover nor screenshots for such values.
void TestUmdWidget::catalogueValuesStayInsideData_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("discId");
    QTest::newRow("type climbs out") << "../../outside"
                                     << "ULES-00012";
    QTest::newRow("disc ID climbs out") << "Game"
                                        << "../../outside";
    QTest::newRow("disc ID is the parent") << "Game"
                                           << "..";
    QTest::newRow("disc ID holds a slash") << "Game"
                                           << "ULES/00012";
}

void TestUmdWidget::catalogueValuesStayInsideData()
{
    QFETCH(QString, type);
    QFETCH(QString, discId);
    addGame({12, "First Game", "German", type, 3});
    addRelease({21, 12, "AAAAAAAA", 1, discId});
    addCacheRow(31, m_workspace->path("umd/a.iso"), "AAAAAAAA");
    // Pictures lie exactly where the climbing paths would lead, so an empty cover and an empty
    // strip mean that the path was not followed, rather than that no file was there.
    writePicture(m_workspace->path("outside/3a.png"), QSize(10, 10));
    writePicture(m_workspace->path("data/loose.png"), QSize(10, 10));
    refresh();
    selectRow(0);
    QVERIFY(m_widget->findChild<QLabel *>("coverpix")->pixmap().isNull());
    QCOMPARE(strip()->model()->rowCount(), 0);
}

void TestUmdWidget::launchButtonsStartEmulators()
{
    addTwoGames();
    const QString folder = m_workspace->path("branto");
    const QString record = m_workspace->path("branto-launched.txt");
    // The script writes its working directory and then each argument on a line. It writes to a
    // .tmp file and renames it, so that once the record exists it is complete; the test could
    // otherwise read half of it. `pwd -P` gives the path without symbolic links, which is why the
    // check compares with canonicalFilePath().
    m_workspace->writeFile(
        "branto/branto.exe",
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
            .arg(record)
            .toUtf8());
    // The new file needs the owner's execute permission, or the system would refuse to start it.
    QFile::setPermissions(folder + "/branto.exe",
                          QFile::permissions(folder + "/branto.exe") | QFile::ExeOwner);
    AppSettings::instance()->brantopath = folder;
    refresh();
    selectRow(0);

    // The emulator has to run in its own folder, but that must be set for the child process alone:
    // the program's own working directory is compared before and after.
    const QString before = QDir::currentPath();
    QTest::mouseClick(button("BRANTObutton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The path with a blank arrives as a single line, so it was passed as one argument and not
    // split by a shell.
    QCOMPARE(lines, (QStringList{QFileInfo(folder).canonicalFilePath(), "-umd",
                                 m_workspace->path("umd/b game.iso"), "-decrypt", "true"}));
    QCOMPARE(QDir::currentPath(), before);
}

void TestUmdWidget::launchWithoutFolderShowsMessage()
{
    addTwoGames();
    refresh();
    selectRow(0);
    ViewerCloser closer;
    // No emulator path is set in this test. Each click opens a message box that the closer
    // dismisses, so the second click can follow at once and the texts come in the order of the
    // clicks.
    QTest::mouseClick(button("FENWbutton"), Qt::LeftButton);
    QTest::mouseClick(button("VOSKAbutton"), Qt::LeftButton);
    QCOMPARE(closer.texts(),
             (QStringList{"KALDOR's (C#) path hasn't been set. Go to Configuration and set the path",
                          "VOSKA's path hasn't been set. Go to Configuration and set the path"}));
    QList<QWidget *> parents;
    for (const SeenBox &box : closer.boxes())
        parents << box.parent;
    // A box with the widget as its parent stays in front of the program's window and blocks it.
    QCOMPARE(parents, (QList<QWidget *>{m_widget.get(), m_widget.get()}));
}

// The five built-in buttons start through the same launcher as Play: the game's saves are
// backed up first when its entry asks for that, and its play time is counted.
void TestUmdWidget::builtInButtonCountsPlayTimeAndBacksUpSaves()
{
    // Following a started process depends on the running kernel, so where that is not possible the
    // test is skipped rather than failed.
    if (!Launcher::canFollowProcesses())
        QSKIP("this kernel has no pidfd_open");
    addTwoGames();
    // Puts the program's own files under the workspace for the length of this test. Resetting in
    // the destructor matters because a failed QVERIFY returns at once, and the tests after this
    // one would otherwise keep the location.
    struct PortableHere {
        explicit PortableHere(const QString &folder) { Locations::setCurrent(Locations::portable(folder)); }
        ~PortableHere() { Locations::setCurrent(Locations::portable()); }
    } here(m_workspace->path("home"));
    ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(m_workspace->path("cache")));
    // BRANTO plays until the test lets it go (or its workspace is gone).
    const QString folder = m_workspace->path("branto");
    const QString record = m_workspace->path("launched.bin");
    const QString stop = m_workspace->path("stop");
    // The record is separated by NUL bytes, which cannot occur in an argument. After writing it
    // the script stays alive, so that there is a running process to follow, until the stop file
    // appears. It also ends when its folder is gone, so a test that fails early leaves no process
    // behind.
    writeScript(folder + "/branto",
                QStringLiteral("printf '%s\\0' \"$(pwd -P)\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n"
                               "while [ ! -e '%2' ] && [ -d '%3' ]; do sleep 0.05; done\n")
                    .arg(record, stop, folder)
                    .toUtf8());
    AppSettings::instance()->brantopath = folder;
    const QString stick = m_workspace->path("stick/PSP");
    Launcher::EmulatorList emulators;
    emulators.entries = Launcher::builtInEntries();
    // Starts from the built-in entries and changes the BRANTO one alone, so the button finds its
    // usual entry, now with a memory stick folder and the wish for a backup.
    for (Launcher::EmulatorEntry &entry : emulators.entries) {
        if (entry.builtIn == Launcher::Emulator::Branto) {
            entry.memoryStick = stick;
            entry.backupSaves = true;
        }
    }
    AppSettings::instance()->setEmulatorList(emulators);
    // The launcher is not handed to the widget; that it exists is enough for the button to use it.
    // It has to be there before the click and stay until the script has ended, because its tracker
    // counts the run.
    GameLauncher launcher(m_workspace->path("library.db"));
    refresh();
    selectRow(0);
    const auto &shown = panel()->shownImage();
    // The play time key and the save folder depend on these values, so empty ones would make the
    // later checks say nothing.
    QVERIFY(shown && !shown->crc32.isEmpty() && !shown->discId.isEmpty());
    // Play time is kept by content.
    const QString key = umdTableModel::libraryKey(*shown);
    QVERIFY(!key.isEmpty());
    const QString discId = saveDiscId(shown->discId);
    // Without a save folder that bears the game's disc ID there would be nothing to back up and no
    // backup to count.
    m_workspace->writeFile(QStringLiteral("stick/PSP/SAVEDATA/%1DATA00/DATA.BIN").arg(discId), "level 3");

    ModalCloser closer;
    QTest::mouseClick(button("BRANTObutton"), Qt::LeftButton);
    QVERIFY2(closer.texts().isEmpty(), qPrintable(closer.texts().join('\n')));
    // Checked right after the click: the script waits for the stop file, so the run is still open.
    // The backup in the next check also exists by now, which shows that the click does not return
    // before it is made.
    QVERIFY(launcher.tracker()->isFollowing(key));
    QCOMPARE(saveBackups(GameLauncher::backupRoot(), discId).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QCOMPARE(readRecord(record).arguments.mid(0, 1), QStringList{"-umd"});
    // Lets the script leave its loop; the tracker must then notice by itself that the process has
    // ended.
    m_workspace->writeFile("stop", QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(launcher.tracker()->runningCount(), 0, 15000);
}

// Each row gives what is typed and the titles that remain. A match may be part of any of several
// fields: title, disc ID, region, CRC or file name. Case and accents are ignored on both sides, so
// "ÉTÉ" also finds "Ete Simple".
void TestUmdWidget::searchIgnoresCaseAndAccents_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("empty keeps all") << "" << QStringList{"Été Éternel", "Ete Simple", "Harbor"};
    QTest::newRow("accents ignored") << "ete" << QStringList{"Été Éternel", "Ete Simple"};
    QTest::newRow("accents typed") << "ÉTÉ" << QStringList{"Été Éternel", "Ete Simple"};
    QTest::newRow("disc ID") << "ules-00002" << QStringList{"Ete Simple"};
    // As printed on a case, or typed without the dash.
    QTest::newRow("disc ID without dash") << "ULES00002" << QStringList{"Ete Simple"};
    QTest::newRow("disc ID with a space") << "ules 00002" << QStringList{"Ete Simple"};
    QTest::newRow("region") << "france" << QStringList{"Été Éternel"};
    QTest::newRow("crc") << "cccc" << QStringList{"Harbor"};
    QTest::newRow("file name") << "harbor (usa).cso" << QStringList{"Harbor"};
    QTest::newRow("nothing") << "zelda" << QStringList{};
}

void TestUmdWidget::searchIgnoresCaseAndAccents()
{
    QFETCH(QString, text);
    QFETCH(QStringList, titles);
    addGame({1, "Été Éternel", "France"});
    addGame({2, "Ete Simple", "Europe"});
    addGame({3, "Harbor", "USA"});
    addRelease({1, 1, "AAAAAAAA", 1, "ULES-00001"});
    addRelease({2, 2, "BBBBBBBB", 1, "ULES-00002"});
    addRelease({3, 3, "CCCCCCCC", 1, "ULUS-00003"});
    addCacheRow(1, m_workspace->path("umd/ete.iso"), "AAAAAAAA");
    addCacheRow(2, m_workspace->path("umd/simple.iso"), "BBBBBBBB");
    addCacheRow(3, m_workspace->path("umd/Harbor (USA).cso"), "CCCCCCCC");
    refresh();

    // Ctrl+F goes to the search box.
    QTest::keyClick(list(), Qt::Key_F, Qt::ControlModifier);
    auto *search = m_widget->findChild<QLineEdit *>(QStringLiteral("searchBox"));
    // Typing goes to the box only if the shortcut, pressed in the list, really moved the focus.
    QVERIFY(search->hasFocus());
    QTest::keyClicks(search, text);
    QStringList shown;
    for (int row = 0; row < listedRows(); ++row)
        shown << list()->model()->index(row, umdTableModel::TitleColumn).data().toString();
    // Both lists are sorted alike, because the test is about which titles stay and not about their
    // order.
    shown.sort();
    titles.sort();
    QCOMPARE(shown, titles);
}

void TestUmdWidget::titlesSortByLocale()
{
    int id = 0;
    // Zulu is added first and apple last, so the order of insertion cannot pass for a sorted one.
    // By plain character codes the list would run Ete, Zulu, apple, Été. The checks look at both
    // ends and leave open which of the two similar titles comes first.
    for (const char *title : {"Zulu", "Été", "Ete", "apple"}) {
        ++id;
        addGame({id, QString::fromUtf8(title)});
        const QString crc = QStringLiteral("%1").arg(id, 8, 10, QLatin1Char('0'));
        addRelease({id, id, crc});
        addCacheRow(id, m_workspace->path(QStringLiteral("umd/%1.iso").arg(id)), crc);
    }
    refresh();
    list()->sortByColumn(umdTableModel::TitleColumn, Qt::AscendingOrder);
    QStringList shown;
    for (int row = 0; row < listedRows(); ++row)
        shown << list()->model()->index(row, umdTableModel::TitleColumn).data().toString();
    // "Été" beside "Ete", not after "Zulu"; small letters among capitals.
    QCOMPARE(shown.last(), QStringLiteral("Zulu"));
    QCOMPARE(shown.first(), QStringLiteral("apple"));
}

void TestUmdWidget::viewStateIsRemembered()
{
    addTwoGames();
    // An image the catalogue does not know, so that the "Verified" filter has something to hide:
    // without it, two rows would be listed whether or not the filter was restored.
    addCacheRow(40, m_workspace->path("umd/unknown.iso"), "DDDDDDDD");
    refresh();
    QHeaderView *header = list()->header();
    list()->sortByColumn(umdTableModel::TitleColumn, Qt::DescendingOrder);
    list()->setColumnHidden(umdTableModel::RegionColumn, true);
    // moveSection() takes positions on screen, not column numbers, hence the call to visualIndex()
    // for the File column.
    header->moveSection(header->visualIndex(umdTableModel::FileColumn), 0);
    header->resizeSection(umdTableModel::TitleColumn, 333);
    m_widget->findChild<QComboBox *>(QStringLiteral("statusFilterBox"))->setCurrentIndex(1);
    auto *splitter = m_widget->findChild<QSplitter *>(QStringLiteral("umdSplitter"));
    // The two widths and the handle add up to the whole splitter, so Qt need not rescale them.
    // They are still read back, because minimum sizes may change them, and the sizes read back are
    // what must return.
    splitter->setSizes({300, splitter->width() - 300 - splitter->handleWidth()});
    const QList<int> sizes = splitter->sizes();
    // Saved first and then destroyed: the second widget has no link to the first other than what
    // was stored.
    m_widget->saveViewState();
    m_widget.reset();

    m_widget = std::make_unique<umdWidget>();
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
    refresh();
    // The earlier header belonged to the destroyed widget, so it has to be fetched again.
    header = list()->header();
    QCOMPARE(header->sortIndicatorSection(), int(umdTableModel::TitleColumn));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(list()->isColumnHidden(umdTableModel::RegionColumn));
    QCOMPARE(header->visualIndex(umdTableModel::FileColumn), 0);
    QCOMPARE(header->sectionSize(umdTableModel::TitleColumn), 333);
    QCOMPARE(m_widget->findChild<QComboBox *>(QStringLiteral("statusFilterBox"))->currentIndex(), 1);
    QCOMPARE(listedRows(), 2); // verified only
    QCOMPARE(m_widget->findChild<QSplitter *>(QStringLiteral("umdSplitter"))->sizes(), sizes);
    // The keys stay hidden whatever was stored.
    QVERIFY(list()->isColumnHidden(umdTableModel::CacheKeyColumn));
}

void TestUmdWidget::rowMenuActs_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("signal"); // "convert" or "rename": what the main window is asked
    // Copies take every selected row, one per line.
    QTest::newRow("copy CRC") << "Copy CRC"
                              << "AAAAAAAA\nBBBBBBBB"
                              << "";
    QTest::newRow("copy disc ID") << "Copy disc ID"
                                  << "ULES-00012\nULUS-00003"
                                  << "";
    // The workspace's path is known only at run time, so the row holds the word PATHS, which the
    // test replaces with the two paths.
    QTest::newRow("copy path") << "Copy path"
                               << "PATHS"
                               << "";
    QTest::newRow("convert") << "ISO → CSO"
                             << ""
                             << "convert";
    QTest::newRow("rename") << "Rename…"
                            << ""
                            << "rename";
}

void TestUmdWidget::rowMenuActs()
{
    QFETCH(QString, action);
    QFETCH(QString, clipboard);
    QFETCH(QString, signal);
    addTwoGames();
    refresh();
    list()->sortByColumn(umdTableModel::GameIdColumn, Qt::DescendingOrder); // 0012.01 (a.iso) first
    selectRow(0);
    const QRect second = list()->visualRect(list()->model()->index(1, 1));
    // With Ctrl held the click adds the second row to the selection instead of replacing the
    // first. The row menu then has to act on both.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
    const QStringList both{m_workspace->path("umd/a.iso"), m_workspace->path("umd/b game.iso")};
    QCOMPARE(m_widget->selectedPaths(), both);

    QSignalSpy converts(m_widget.get(), &umdWidget::convertRequested);
    QSignalSpy renames(m_widget.get(), &umdWidget::renameRequested);
    // Emptied first, so that the cases that copy nothing really check for an empty clipboard and
    // not for text left by an earlier row.
    QGuiApplication::clipboard()->clear();
    bool found = false;
    // The menu runs its own event loop and blocks the code that opened it. The timer is therefore
    // set before the menu is opened, and it fires inside that loop, where the menu is the active
    // popup.
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QList<QAction *> actions = menu->actions();
        // The list grows while it is walked, as the actions of each submenu are appended to it, so
        // entries at any depth are found. This needs the index loop: appending may move the list's
        // storage and would break a range-based one.
        for (int i = 0; i < actions.size(); ++i) {
            if (actions[i]->menu())
                actions += actions[i]->menu()->actions();
        }
        for (QAction *candidate : actions) {
            if (candidate->text() == action) {
                found = true;
                candidate->trigger();
            }
        }
        // Lets the menu's loop end, also when no action matched; the call that opened the menu
        // returns only then.
        menu->close();
    });
    const QPoint at = list()->visualRect(list()->model()->index(0, 1)).center();
    // Emits the list's signal by name, as a right click at that point would. It is a direct call,
    // so it comes back once the menu is closed and `found` is settled.
    QMetaObject::invokeMethod(list(), "customContextMenuRequested", Q_ARG(QPoint, at));
    QVERIFY(found);
    if (clipboard == QLatin1String("PATHS"))
        clipboard = both.join(QLatin1Char('\n'));
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    // The widget converts and renames nothing itself: it asks by signal, exactly once and just for
    // the action chosen, and passes both paths in the order shown.
    QCOMPARE(converts.count(), signal == QLatin1String("convert") ? 1 : 0);
    QCOMPARE(renames.count(), signal == QLatin1String("rename") ? 1 : 0);
    if (!converts.isEmpty()) {
        QCOMPARE(converts.first().at(0).value<JobType>(), ConvertIsoToCso);
        QCOMPARE(converts.first().at(1).toStringList(), both);
    }
    if (!renames.isEmpty())
        QCOMPARE(renames.first().at(0).toStringList(), both);
}

void TestUmdWidget::enterLaunchesTheFirstEmulatorSet()
{
    addTwoGames();
    const QString record = m_workspace->path("norvik-launched.txt");
    const QString script =
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record);
    // The script is written under both names, so the test does not depend on which of them the
    // widget looks for in the folder.
    for (const char *program : {"norvik/norvik", "norvik/norvik.exe"}) {
        m_workspace->writeFile(program, script.toUtf8());
        QFile::setPermissions(m_workspace->path(program),
                              QFile::permissions(m_workspace->path(program)) | QFile::ExeOwner);
    }
    // VOSKA and BRANTO unset: NORVIK is the first emulator set.
    AppSettings::instance()->norvpath = m_workspace->path("norvik");
    refresh();
    selectRow(0);
    // Return is pressed in the list itself and no button is touched, so the widget has to pick the
    // emulator.
    QTest::keyClick(list(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains(m_workspace->path("umd/b game.iso")));
}

void TestUmdWidget::namedPictures_data()
{
    QTest::addColumn<QString>("dumpName");
    QTest::addColumn<QStringList>("files"); // in the thumbnails folder
    QTest::addColumn<QString>("cover");
    QTest::addColumn<QString>("ingame");
    // The first row provides all three kinds of picture, and the snap is preferred to the title
    // picture. The colon and the slash cannot stand in file names everywhere and become "_".
    QTest::newRow("box art and snap")
        << "Game: Part 1/2 (USA)"
        << QStringList{"Named_Boxarts/Game_ Part 1_2 (USA).png", "Named_Snaps/Game_ Part 1_2 (USA).png",
                       "Named_Titles/Game_ Part 1_2 (USA).png"}
        << "Named_Boxarts/Game_ Part 1_2 (USA).png"
        << "Named_Snaps/Game_ Part 1_2 (USA).png";
    // The ampersand and the eight characters after the blank each become one "_", while the blank
    // stays: nine replacements in all. Without a snap the title picture serves as the in-game one.
    QTest::newRow("title when no snap")
        << "A&B <*?>|\"\\`" << QStringList{"Named_Titles/A_B ________.png"} << ""
        << "Named_Titles/A_B ________.png";
    QTest::newRow("nothing") << "Game" << QStringList{} << ""
                             << "";
}

void TestUmdWidget::namedPictures()
{
    QFETCH(QString, dumpName);
    QFETCH(QStringList, files);
    QFETCH(QString, cover);
    QFETCH(QString, ingame);
    for (const QString &file : files)
        writePicture(m_workspace->path("thumbs/" + file), QSize(8, 8));
    const UmdDetails::NamedPictures found = UmdDetails::namedPictures(m_workspace->path("thumbs"), dumpName);
    // A QString that is null equals an empty one, so "nothing found" compares equal whichever of
    // the two is returned.
    QCOMPARE(found.cover, cover.isEmpty() ? QString() : m_workspace->path("thumbs/" + cover));
    QCOMPARE(found.ingame, ingame.isEmpty() ? QString() : m_workspace->path("thumbs/" + ingame));
    // No thumbnails folder configured means no pictures, whatever the name of the dump.
    QVERIFY(UmdDetails::namedPictures(QString(), dumpName).cover.isEmpty());
}

// An earlier record is removed first, because launchedWith() takes the mere existence of the file
// as the sign of a launch. Unlike the script in launchButtonsStartEmulators(), this one leaves out
// the working directory. It must be called before the launch, as it also sets the emulator's
// folder.
QString TestUmdWidget::fakeBranto()
{
    const QString folder = m_workspace->path("branto");
    const QString record = m_workspace->path("branto-launched.txt");
    QFile::remove(record);
    m_workspace->writeFile("branto/branto.exe",
                           QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                               .arg(record)
                               .toUtf8());
    QFile::setPermissions(folder + "/branto.exe",
                          QFile::permissions(folder + "/branto.exe") | QFile::ExeOwner);
    AppSettings::instance()->brantopath = folder;
    return record;
}

// Waits up to 15 seconds while the event loop runs, then returns the arguments, one per line. When
// no record appears or it cannot be read, the list is empty, so a caller's contains() fails as it
// should. Empty parts are skipped because the text ends in a line break; an empty argument would
// be lost as well.
QStringList TestUmdWidget::launchedWith(const QString &record)
{
    if (!QTest::qWaitFor([&] { return QFile::exists(record); }, 15000))
        return {};
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestUmdWidget::launchAfterRenameStartsTheNewPath()
{
    addTwoGames();
    const QString record = fakeBranto();
    refresh();
    selectRow(0); // b game.iso
    // Renamed by the rename tool: the file moves, and its record with it.
    const QString renamed = m_workspace->path("umd/Second Game.iso");
    QVERIFY(QFile::rename(m_workspace->path("umd/b game.iso"), renamed));
    // Told to the model only after the file has moved, so that the record never names a path that
    // is not there. The label must follow at once, without a new click on the row, and the launch
    // below must use the same new path.
    m_widget->model()->renamePath(m_workspace->path("umd/b game.iso"), renamed);
    QCOMPARE(labelText("pathlabel"), renamed);
    QTest::mouseClick(button("BRANTObutton"), Qt::LeftButton);
    QVERIFY(launchedWith(record).contains(renamed));
}

void TestUmdWidget::launchWithActsOnTheRowOfTheMenu()
{
    addTwoGames();
    const QString record = fakeBranto();
    refresh();
    list()->sortByColumn(umdTableModel::GameIdColumn, Qt::DescendingOrder); // a.iso, then b game.iso
    selectRow(0);
    const QRect second = list()->visualRect(list()->model()->index(1, 1));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
    // The setup only means something if the current row and the row of the menu differ. A launch
    // by current row would start "b game.iso"; the menu's row is a.iso.
    QCOMPARE(list()->currentIndex().row(), 1); // b game.iso is current, both are selected
    bool triggered = false;
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *action : menu->actions()) {
            // Looks only at the submenu "Launch with", as the name of the emulator alone might
            // also stand elsewhere in the menu.
            if (action->text() != QStringLiteral("Launch with") || !action->menu())
                continue;
            for (QAction *entry : action->menu()->actions()) {
                if (entry->text() == QStringLiteral("BRANTO")) {
                    triggered = true;
                    entry->trigger();
                }
            }
        }
        menu->close();
    });
    // The menu is opened on the first row, which is not the current one.
    const QPoint at = list()->visualRect(list()->model()->index(0, 1)).center();
    QMetaObject::invokeMethod(list(), "customContextMenuRequested", Q_ARG(QPoint, at));
    QVERIFY(triggered);
    const QStringList arguments = launchedWith(record);
    QVERIFY2(arguments.contains(m_workspace->path("umd/a.iso")), qPrintable(arguments.join(',')));
}

// Walks down the menu by the texts in `path`. An entry with a submenu leads one level down and the
// first one without is triggered. A text that is not found, a disabled action or a path that ends
// on a submenu closes the menu and gives false. The lambda refers to local variables, so `open`
// must not return before the timer has fired, which holds for a menu that blocks until it closes.
bool TestUmdWidget::triggerInMenu(const std::function<void()> &open, const QStringList &path)
{
    bool triggered = false;
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QMenu *level = menu;
        for (const QString &text : path) {
            QAction *found = nullptr;
            for (QAction *action : level->actions()) {
                if (action->text() == text)
                    found = action;
            }
            if (!found || !found->isEnabled())
                break;
            if (found->menu()) {
                level = found->menu();
                continue;
            }
            triggered = true;
            // Closed before the action runs, because the action may open a message box, and that
            // should not appear while the popup still holds the input.
            menu->close();
            found->trigger();
            return;
        }
        menu->close();
    });
    open();
    return triggered;
}

// The row is counted in the order shown. It need not be the current or a selected one; the menu is
// opened at its title cell.
bool TestUmdWidget::triggerInRowMenu(int row, const QStringList &path)
{
    const QPoint at = list()->visualRect(list()->model()->index(row, 1)).center();
    return triggerInMenu(
        [&] { QMetaObject::invokeMethod(list(), "customContextMenuRequested", Q_ARG(QPoint, at)); }, path);
}

// "Launch with → an entry" and "Play ▾ → Play with …" go through the program's launcher with
// the entry the user chose: the emulator gets the game of the row (and nothing freed on the way).
void TestUmdWidget::launchWithAnEntryStartsIt_data()
{
    QTest::addColumn<bool>("fromDetails");
    QTest::newRow("row menu, Launch with") << false;
    QTest::newRow("details, Play with") << true;
}

void TestUmdWidget::launchWithAnEntryStartsIt()
{
    QFETCH(bool, fromDetails);
    addTwoGames();
    const QString record = m_workspace->path("launched.bin");
    // Both the program's path and the path of the image contain a blank, so neither may be split
    // on the way.
    writeRecorder(m_workspace->path("emu/bin/my emu"), record);
    Launcher::EmulatorEntry mine;
    mine.id = QStringLiteral("user-1");
    mine.name = QStringLiteral("My Emu");
    mine.program = m_workspace->path("emu/bin/my emu");
    // "{path}" is replaced with the path of the image at launch, as the expected arguments below
    // show.
    mine.arguments = {QStringLiteral("--game"), QStringLiteral("{path}")};
    // A copy with its own ID, name and program. It stands first in the list and is the default,
    // yet no file is written for it. If the launcher fell back to the default instead of the
    // chosen entry, no record would appear.
    Launcher::EmulatorEntry other = mine;
    other.id = QStringLiteral("user-2");
    other.name = QStringLiteral("Other Emu");
    other.program = m_workspace->path("emu/bin/other");
    Launcher::EmulatorList emulators;
    emulators.entries = QList<Launcher::EmulatorEntry>{other, mine} + Launcher::builtInEntries();
    emulators.defaultId = other.id;
    AppSettings::instance()->setEmulatorList(emulators);
    ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(m_workspace->path("cache")));
    GameLauncher launcher(m_workspace->path("library.db"));
    refresh();
    list()->sortByColumn(umdTableModel::GameIdColumn, Qt::DescendingOrder); // a.iso, then b game.iso
    selectRow(1);

    ModalCloser closer;
    if (fromDetails) {
        auto *play = panel()->findChild<QToolButton *>(QStringLiteral("playButton"));
        QVERIFY(play);
        // QToolButton::showMenu() returns only once the menu has closed, which is what
        // triggerInMenu() needs.
        QVERIFY(triggerInMenu([play] { play->showMenu(); }, {QStringLiteral("Play with My Emu")}));
    } else {
        QVERIFY(triggerInRowMenu(1, {QStringLiteral("Launch with"), QStringLiteral("My Emu")}));
    }
    // A launch that was refused would say so in a message box, so its text is printed here instead
    // of waiting 15 seconds for a record.
    QVERIFY2(closer.texts().isEmpty(), qPrintable(closer.texts().join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QCOMPARE(readRecord(record).arguments,
             (QStringList{QStringLiteral("--game"), m_workspace->path("umd/b game.iso")}));
}

// A library of before kept the star by CRC: once the collection shows which content
// that CRC is, the star moves to it, and an image forged to the CRC takes nothing.
void TestUmdWidget::libraryOfBeforeFollowsTheContent()
{
    addTwoGames();
    {
        // The dump list names a.iso's content by its SHA-1.
        QSqlQuery hashes(gameDb());
        // The hash columns are added first, since the UPDATE needs them. The fixture's sha1OfCrc()
        // then gives release 21 the same SHA-1 that the test expects for a.iso.
        QVERIFY(hashes.exec(Databases::addMd5Column) && hashes.exec(Databases::addSha1Column));
        QVERIFY(hashes.exec(QStringLiteral("UPDATE isospsp SET sha1 = '%1' WHERE id = 21")
                                .arg(CollectionFixture::sha1OfCrc(QStringLiteral("AAAAAAAA")))));
    }
    const QString file = m_workspace->path("library.db");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QString backup, problem;
        // Only the first two steps of the schema are applied, which gives a library in the older
        // form whose games are keyed by CRC. The star is then written in that form.
        QVERIFY2(UserLibrary::upgrade(db, file, UserLibrary::schema().mid(0, 2), &backup, &problem),
                 qPrintable(problem));
        QSqlQuery insert(db);
        QVERIFY(insert.exec(QStringLiteral("INSERT INTO games (crc, favourite) VALUES ('AAAAAAAA', 1)")));
        // The query is finished and the connection closed within the block, so that no object
        // still uses the connection when removeDatabase() is called after it; Qt warns otherwise.
        insert.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v2"));
    // b game.iso forged to a.iso's CRC: a content of its own.
    {
        QSqlQuery forge(collectionDb());
        // A hash of forty f's differs from that of a.iso, so the two files agree in their CRC but
        // not in their content.
        QVERIFY(forge.exec(QStringLiteral("UPDATE cache SET crc32 = 'AAAAAAAA', sha1 = '%1' WHERE id = 32")
                               .arg(QString(40, QLatin1Char('f')))));
    }
    // Opened on the older file before refresh(), so that the library is in place when the
    // collection shows which SHA-1 belongs to the CRC.
    GameLauncher launcher(file);
    refresh();
    const umdTableModel *model = m_widget->model();
    QVERIFY(model->libraryRecord(CollectionFixture::sha1OfCrc(QStringLiteral("AAAAAAAA"))).favourite);
    // The record must have moved and not been copied: nothing may remain under the CRC, or it
    // could still be applied to the second file.
    QVERIFY(!launcher.library()->hasCrcRecords());
    QVERIFY(launcher.library()->record(CollectionFixture::sha1OfCrc(QStringLiteral("AAAAAAAA"))).favourite);
    // These are rows of the widget's own model, not of the sorted list, so selectRow() could not
    // be used with them.
    const int a = model->rowOfPath(m_workspace->path("umd/a.iso"));
    const int b = model->rowOfPath(m_workspace->path("umd/b game.iso"));
    QVERIFY(a >= 0 && b >= 0);
    QVERIFY(model->index(a, umdTableModel::StatusColumn).data(umdTableModel::FavouriteRole).toBool());
    QVERIFY(!model->index(b, umdTableModel::StatusColumn).data(umdTableModel::FavouriteRole).toBool());
    QCOMPARE(model->imageAt(b)->status, CollectionImages::Status::CrcCollision);
}

// A library that cannot be written is said at once when a change to it is lost.
void TestUmdWidget::readOnlyLibrarySaysWhatIsNotKept()
{
    // An empty answer means that private mounts can be made here; any other text is the reason for
    // skipping.
    const QString cannot = PrivateMounts::unavailable();
    if (!cannot.isEmpty())
        QSKIP(qPrintable(cannot));
    addTwoGames();
    const QString folder = m_workspace->path("library");
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/library.db");
    {
        // Creates the library while its folder can still be written. The block closes it again
        // before the folder becomes read-only.
        UserLibrary library(file);
        QVERIFY(library.isOpen());
    }
    PrivateMounts::Leftovers leftovers;
    leftovers.add(folder);
    QCOMPARE(PrivateMounts::bindReadOnly(folder), QString());
    {
        // The launcher lives in a block of its own so that its library file is closed before the
        // folder is unmounted; the system refuses to unmount what is still in use.
        GameLauncher launcher(file);
        QVERIFY(launcher.library()->isOpen());
        QVERIFY(launcher.library()->isReadOnly());
        refresh();
        selectRow(0);

        ModalCloser closer;
        QVERIFY(triggerInRowMenu(0, {QStringLiteral("Add to favourites")}));
        QCOMPARE(closer.texts().size(), 1);
        // The message has to give the reason and the file, with the path written as the platform
        // does.
        QVERIFY2(closer.texts().first().contains(QStringLiteral("read-only")) &&
                     closer.texts().first().contains(QDir::toNativeSeparators(file)),
                 qPrintable(closer.texts().first()));
        // Nothing shows as kept: the row is no favourite.
        QVERIFY(!m_widget->model()->libraryRecord(CollectionFixture::sha1OfCrc(QStringLiteral("AAAAAAAA"))).favourite);
    }
    QCOMPARE(PrivateMounts::unmount(folder), QString());
}

// The grid shows the list's rows with its selection; the choice is remembered.
void TestUmdWidget::gridSharesTheListsRecords()
{
    addTwoGames();
    refresh();
    auto *grid = m_widget->findChild<QAbstractItemView *>(QStringLiteral("umdGrid"));
    QVERIFY(grid);
    m_widget->setGridShown(true);
    QVERIFY(grid->isVisible());
    QCOMPARE(grid->model()->rowCount(), list()->model()->rowCount());
    selectRow(1);
    // Both views use one selection model object, not two kept in step, so a row chosen in either
    // is chosen in both. That is only possible because they also share the model.
    QCOMPARE(grid->selectionModel(), list()->selectionModel());
    QVERIFY(grid->selectionModel()->isRowSelected(1, QModelIndex()));
    // The choice is stored as soon as the view is switched, without waiting for saveViewState().
    QVERIFY(AppSettings::instance()->value(QStringLiteral("umd/grid")).toBool());
    m_widget->setGridShown(false);
    QVERIFY(list()->isVisible());
    QVERIFY(!AppSettings::instance()->value(QStringLiteral("umd/grid")).toBool());
}

void TestUmdWidget::launchOfAFileThatWentSaysSo()
{
    addTwoGames();
    const QString record = fakeBranto();
    refresh();
    selectRow(0);
    // Deleted outside the program, before any scan noticed.
    QVERIFY(QFile::remove(m_workspace->path("umd/b game.iso")));
    ViewerCloser closer;
    QTest::mouseClick(button("BRANTObutton"), Qt::LeftButton);
    QCOMPARE(closer.texts().size(), 1);
    QVERIFY2(closer.texts().first().contains(QStringLiteral("no longer there")),
             qPrintable(closer.texts().first()));
    // A script started by mistake would need a moment to write its record, so its absence counts
    // only after a short wait.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(record));
}

void TestUmdWidget::doubleClickLaunches()
{
    addTwoGames();
    const QString record = fakeBranto();
    refresh();
    const QRect rect = list()->visualRect(list()->model()->index(1, 1));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    // The double click follows a plain click on the same cell, as with a real mouse. No button is
    // used, and row 1 is a.iso.
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(launchedWith(record).contains(m_workspace->path("umd/a.iso")));
}

void TestUmdWidget::detailsFollowTheirRecord()
{
    addTwoGames();
    refresh();
    selectRow(1);
    QCOMPARE(labelText("crclabel"), QStringLiteral("AAAAAAAA"));
    // A rescan finds the file changed: the details say so without another click.
    CollectionImages::Image changed = *m_widget->model()->imageOfPath(m_workspace->path("umd/a.iso"));
    // Works on a copy of the record and hands it back through applyFound(), as the model's own
    // record is replaced by the one found for the same path. The labels are compared right after
    // it, without running the event loop, so the details must be updated within that call.
    changed.crc32 = QStringLiteral("12345678");
    changed.status = CollectionImages::Status::Unknown;
    m_widget->model()->applyFound({changed});
    QCOMPARE(labelText("crclabel"), QStringLiteral("12345678"));
    QVERIFY(labelText("statuslabel").startsWith(QStringLiteral("Unknown")));
    // A record that goes takes its details along: the details follow the new current row.
    m_widget->model()->applyGone({m_workspace->path("umd/a.iso")});
    QVERIFY(labelText("pathlabel") != m_workspace->path("umd/a.iso"));
    // Whether another row becomes current is left open. The details must agree with currentImage()
    // in either case, and be empty when there is none.
    QCOMPARE(labelText("pathlabel"), m_widget->currentImage() ? m_widget->currentImage()->path : QString());
}

void TestUmdWidget::offlineImagesAreGreyedAndNotLaunched()
{
    addTwoGames();
    refresh();
    // The flag is set for the folder while the files are still on disk, so the buttons go off
    // because of the flag and not because a file is missing.
    m_widget->model()->setFolderOffline(m_workspace->path("umd"), true);
    selectRow(0);
    const QModelIndex status = list()->model()->index(0, umdTableModel::StatusColumn);
    // The word is added to the end of the status, so the status itself stays readable. A
    // foreground colour is otherwise the view's own affair, and its presence here is what greys
    // the row.
    QVERIFY(status.data().toString().endsWith(QStringLiteral("offline")));
    QVERIFY(status.data(Qt::ForegroundRole).isValid());
    for (const QString &name : kLaunchButtons)
        QVERIFY(!button(name)->isEnabled());
    QVERIFY(m_widget->summaryText().contains(QStringLiteral("2 offline")));
    // Hidden and shown again with the "Offline" box.
    auto *offline = m_widget->findChild<QCheckBox *>(QStringLiteral("showOfflineBox"));
    offline->setChecked(false);
    // Both images lie in the offline folder, so hiding offline ones empties the list; ticking the
    // box brings both back without a refresh.
    QCOMPARE(listedRows(), 0);
    offline->setChecked(true);
    QCOMPARE(listedRows(), 2);
    m_widget->model()->setFolderOffline(m_workspace->path("umd"), false);
    QVERIFY(!status.data().toString().contains(QStringLiteral("offline")));
}

void TestUmdWidget::untrustedTitleStaysText()
{
    // An unknown homebrew disc whose PARAM.SFO title is markup.
    addCacheRow(1, m_workspace->path("umd/x.iso"), "0F0F0F0F");
    // The title is written straight into the cache, where the scan would have put it. The
    // catalogue does not know the CRC, so this title is what the details have to show.
    execOrFail(
        collectionDb(),
        {QStringLiteral("UPDATE cache SET title = '<h1>Big</h1><img src=\"/etc/x.png\">' WHERE id = 1")});
    refresh();
    selectRow(0);
    auto *title = m_widget->findChild<QLabel *>(QStringLiteral("collectiontitlelabel"));
    QCOMPARE(title->text(), QStringLiteral("<h1>Big</h1><img src=\"/etc/x.png\">"));
    // A QLabel guesses the format by default and would render this title as a heading with a
    // picture loaded from disk. The fixed plain format prevents that, and the text above shows the
    // tags as they are.
    QCOMPARE(title->textFormat(), Qt::PlainText);
}

// The class is known only in this file, so others get the test as a plain QObject. It has no
// parent, so the caller has to delete it.
QObject *createUmdWidgetTest()
{
    return new TestUmdWidget;
}

#include "tst_umdwidget.moc"
