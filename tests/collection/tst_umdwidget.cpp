#include "gui/collection/umdwidget.h"

#include "collectionfixture.h"
#include "gui/collection/qimageviewer.h"
#include "modalcloser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <zlib.h>

using namespace CollectionFixture;

namespace
{

// The catalogue's form of a file's CRC-32, computed independently of the scan.
QString catalogueCrc(const QByteArray &bytes)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

const QStringList kLaunchButtons{"VOSKAbutton", "KALDORbutton", "BRANTObutton", "FENWbutton", "NORVbutton"};

// The shared closer, which also closes the picture viewer and remembers what it showed.
class ViewerCloser : public ModalCloser
{
public:
    QList<int> viewerIndexes;
    QList<QSize> viewerPictures;
    QList<QWidget *> viewerParents;

    ViewerCloser()
    {
        onOtherDialog([this](QDialog *dialog) {
            if (auto *viewer = qobject_cast<qImageViewer *>(dialog)) {
                viewerIndexes << viewer->shownIndex();
                viewerPictures << viewer->findChild<QLabel *>(QStringLiteral("imageLabel"))->pixmap().size();
                viewerParents << viewer->parentWidget();
            }
            dialog->reject();
        });
    }
};

} // namespace

class TestUmdWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAtStart();
    void refreshShowsIdentifiedRows();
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

private:
    // Two games with a release each, found in the cache as files a.iso and b.iso.
    void addTwoGames();
    QTreeView *list() const { return m_widget->findChild<QTreeView *>(QStringLiteral("umdList")); }
    int listedRows() const { return list()->model() ? list()->model()->rowCount() : 0; }
    QString labelText(const char *name) const { return m_widget->findChild<QLabel *>(name)->text(); }
    QAbstractButton *button(const QString &name) const { return m_widget->findChild<QPushButton *>(name); }
    void selectRow(int row);
    void showMedia();
    QListView *strip() const { return m_widget->findChild<QListView *>(QStringLiteral("listView")); }
    void doubleClickStrip(int row);

    std::unique_ptr<TestWorkspace> m_workspace;
    std::unique_ptr<umdWidget> m_widget;
};

void TestUmdWidget::init()
{
    m_workspace = std::make_unique<TestWorkspace>();
    openCatalogue();
    m_widget = std::make_unique<umdWidget>();
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
}

void TestUmdWidget::cleanup()
{
    m_widget.reset();
    m_workspace.reset();
}

void TestUmdWidget::addTwoGames()
{
    Game first{12, "First Game", "German", "Game", 3, 5, "1-2 players| Ad hoc", "<b>Bold</b> words"};
    Game second{3, "Second Game", "USA", "Demo", 8, 1, "1"};
    addGame(first);
    addGame(second);
    addRelease({21, 12, "AAAAAAAA", 1, "ULES-00012", "3.71", "ISO", 1000000});
    addRelease({22, 3, "BBBBBBBB", 2, "ULUS-00003", "1.00", "CSO", 1048576});
    addCacheRow(31, m_workspace->path("umd/a.iso"), "AAAAAAAA");
    addCacheRow(32, m_workspace->path("umd/b game.iso"), "BBBBBBBB");
}

void TestUmdWidget::selectRow(int row)
{
    QTreeView *view = list();
    const QRect rect = view->visualRect(view->model()->index(row, 1));
    QVERIFY(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(view->currentIndex().row(), row);
}

void TestUmdWidget::showMedia()
{
    m_widget->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"))->setCurrentIndex(2);
}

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
    QVERIFY(m_widget->minimumSize() == QSize(840, 605));
    auto *tabs = m_widget->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("General"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Extra Info"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Media"));
    const QList<QPair<QString, QString>> buttons{{"VOSKAbutton", "VOSKA"},
                                                 {"BRANTObutton", "BRANTO"},
                                                 {"NORVbutton", "NORVIK"},
                                                 {"KALDORbutton", "KALDOR"},
                                                 {"FENWbutton", "KALDOR"}};
    for (const auto &[name, text] : buttons) {
        QVERIFY2(button(name), qPrintable(name));
        QCOMPARE(button(name)->text(), text);
        QVERIFY(!button(name)->isEnabled());
    }
    for (const char *name : {"collectiontitlelabel", "crclabel", "filesizelabel", "pathlabel", "coverpix"})
        QVERIFY(labelText(name).isEmpty());
    QCOMPARE(listedRows(), 0);
}

void TestUmdWidget::refreshShowsIdentifiedRows()
{
    addTwoGames();
    addCacheRow(33, m_workspace->path("umd/gone.iso"), "AAAAAAAA", false);
    addCacheRow(34, m_workspace->path("umd/unknown.iso"), "CCCCCCCC");
    m_widget->RefreshUmd();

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
    const QStringList headers{"GameID", "Title", "Disc ID", "Region", "FW", "Type", "Status", "File", "Size"};
    for (int column = 0; column < 12; ++column) {
        QCOMPARE(view->isColumnHidden(column), column >= 9);
        QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers.value(column));
    }
    QCOMPARE(model->index(1, 3).data().toString(), QStringLiteral("German"));
    if (QFile::exists(QStringLiteral(":/flags/German.png")))
        QVERIFY(!model->index(1, 3).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).isNull());

    // A new table replaces the old one, and the list shows no current row.
    m_widget->RefreshUmd();
    QCOMPARE(list()->model()->rowCount(), 3);
    QVERIFY(!list()->currentIndex().isValid());

    // "Show" narrows the list to the verified images, or to the others.
    auto *show = m_widget->findChild<QComboBox *>(QStringLiteral("statusFilterBox"));
    QVERIFY(show);
    QCOMPARE(show->count(), 3);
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
    m_widget->RefreshUmd();
    QHeaderView *header = list()->header();
    const int titleX = header->sectionViewportPosition(1) + header->sectionSize(1) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(titleX, header->height() / 2));
    QCOMPARE(header->sortIndicatorSection(), 1);
    const QAbstractItemModel *model = list()->model();
    const QString firstTitle = model->index(0, 1).data().toString();
    const QString secondTitle = model->index(1, 1).data().toString();
    QCOMPARE(QStringList({firstTitle, secondTitle}), header->sortIndicatorOrder() == Qt::AscendingOrder
                                                         ? QStringList({"First Game", "Second Game"})
                                                         : QStringList({"Second Game", "First Game"}));
}

void TestUmdWidget::detailsOfSelectedRow()
{
    addTwoGames();
    m_widget->RefreshUmd();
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
    QCOMPARE(labelText("filesizelabel"), QStringLiteral("file 0 bytes, catalogue 976.6 KB"));
    QCOMPARE(labelText("bootbinstatuslabel"), QStringLiteral("boot 21"));
    QCOMPARE(labelText("ebootbinstatuslabel"), QStringLiteral("eboot 21"));
    QCOMPARE(labelText("pathlabel"), m_workspace->path("umd/a.iso"));
    QCOMPARE(m_widget->findChild<QTextEdit *>("multiplayerlabel")->toPlainText(),
             QStringLiteral("1-2 players\nAd hoc"));
    const QString description = m_widget->findChild<QTextEdit *>("descriptionTextEdit")->toHtml();
    QVERIFY2(description.contains(QStringLiteral("font-weight")), qPrintable(description));
    for (const QString &name : kLaunchButtons)
        QVERIFY(button(name)->isEnabled());

    selectRow(0);
    QCOMPARE(labelText("collectiontitlelabel"), QStringLiteral("0003.02 - Second Game"));
    QCOMPARE(labelText("filesizelabel"), QStringLiteral("file 0 bytes, catalogue 1.0 MB"));
    QCOMPARE(labelText("pathlabel"), m_workspace->path("umd/b game.iso"));
}

void TestUmdWidget::multiplayerAndSize_data()
{
    QTest::addColumn<QString>("multiplayer");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("sizeText");

    QTest::addColumn<qint64>("fileSize");
    QTest::newRow("two parts") << "A| B"
                               << "A\nB" << qint64(1000000) << "976.6 KB" << qint64(1000000);
    QTest::newRow("three parts show two") << "1-4 players| Ad hoc| Infrastructure"
                                          << "1-4 players\nAd hoc" << qint64(0) << "0 bytes" << qint64(0);
    QTest::newRow("unknown in words") << "<unkn>| <unkn>"
                                      << "unknown" << qint64(1048576) << "1.0 MB" << qint64(1048576);
    QTest::newRow("no bar") << "1 player"
                            << "1 player" << qint64(1572864) << "1.5 MB" << qint64(1572864);
    QTest::newRow("bar without blank") << "1|2"
                                       << "1|2" << qint64(1800000000) << "1.7 GB" << qint64(1800000000);
    QTest::newRow("empty second part") << "A| "
                                       << "A\n"
                                       << qint64(123) << "123 bytes" << qint64(123);
    QTest::newRow("one byte") << "1" << "1" << qint64(1) << "1 byte" << qint64(1);
    // A trimmed or padded dump: both sizes, so the difference shows.
    QTest::newRow("file differs") << "1"
                                  << "1" << qint64(792199168) << "file 3.0 MB, catalogue 755.5 MB"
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
    Release release{1, 1, "12345678"};
    release.fileSize = size;
    addRelease(release);
    addCacheRow(1, m_workspace->path("umd/a.iso"), "12345678", true, fileSize);
    m_widget->RefreshUmd();
    selectRow(0);
    QCOMPARE(m_widget->findChild<QTextEdit *>("multiplayerlabel")->toPlainText(), shown);
    QCOMPARE(labelText("filesizelabel"), sizeText);
}

void TestUmdWidget::picturesFollowTheRow()
{
    addTwoGames();
    writePicture(m_workspace->path("data/img/Game/3a.png"), QSize(104, 181));
    writePicture(m_workspace->path("data/img/Game/3b.png"), QSize(320, 181));
    writePicture(m_workspace->path("data/img/Demo/8b.png"), QSize(300, 170));
    m_widget->RefreshUmd();

    auto *cover = m_widget->findChild<QLabel *>("coverpix");
    auto *ingame = m_widget->findChild<QLabel *>("screenshotpix");
    selectRow(1); // game 12, type Game, image number 3
    QCOMPARE(cover->pixmap().size(), QSize(104, 181));
    QCOMPARE(ingame->pixmap().size(), QSize(320, 181));
    QCOMPARE(cover->size(), QSize(104, 181));

    selectRow(0); // type Demo, image number 8: no cover
    QVERIFY(cover->pixmap().isNull());
    QCOMPARE(ingame->pixmap().size(), QSize(300, 170));
}

void TestUmdWidget::invalidRowClearsDetails()
{
    addTwoGames();
    writePicture(m_workspace->path("data/screenshots/loose.png"), QSize(10, 10));
    m_widget->RefreshUmd();
    selectRow(1);
    QCOMPARE(labelText("pathlabel"), m_workspace->path("umd/a.iso"));
    m_widget->scanUmds(); // no folder configured: the table empties and the buttons go off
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
    writePicture(folder + "c.png", QSize(30, 10));
    writePicture(folder + "A.png", QSize(10, 10));
    writePicture(folder + "b.png", QSize(20, 10));
    QDir().mkpath(folder + "sub");
    writePicture(folder + "sub/d.png", QSize(40, 10));
    m_widget->RefreshUmd();
    selectRow(1);
    showMedia();

    QCOMPARE(strip()->model()->rowCount(), 3);
    QVERIFY(strip()->model()->index(0, 0).data().toString().isEmpty());
    QVERIFY(!strip()->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).isNull());

    ViewerCloser closer;
    doubleClickStrip(1);
    QCOMPARE(closer.viewerIndexes, QList<int>{1});
    QCOMPARE(closer.viewerPictures, QList<QSize>{QSize(20, 10)}); // b.png: A, b, c by name
    QCOMPARE(closer.viewerParents, QList<QWidget *>{m_widget.get()});
}

void TestUmdWidget::doubleClickConnectedOnce()
{
    addTwoGames();
    writePicture(m_workspace->path("data/screenshots/ULES-00012/a.png"), QSize(10, 10));
    writePicture(m_workspace->path("data/screenshots/ULUS-00003/a.png"), QSize(12, 12));
    m_widget->RefreshUmd();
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
    m_widget->RefreshUmd();
    selectRow(1);
    selectRow(0); // an empty folder
    showMedia();
    QCOMPARE(strip()->model()->rowCount(), 0);

    ViewerCloser closer;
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
    m_widget->RefreshUmd();
    selectRow(0);
    QVERIFY(list()->selectionModel()->hasSelection());
    m_widget->clearUmdSelection();
    QVERIFY(!list()->selectionModel()->hasSelection());
}

void TestUmdWidget::scanRefreshesTable()
{
    // Two image files whose CRCs the catalogue knows, and one it does not.
    const QByteArray first(4096, 'x');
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
    for (const QString &name : kLaunchButtons)
        QVERIFY(!button(name)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(listedRows(), 3, 20000);
    QCOMPARE(list()->model()->index(1, 0).data().toString(), QStringLiteral("0002.04"));
    QCOMPARE(list()->model()->index(2, 1).data().toString(), QStringLiteral("three"));
    // Still no current row: the buttons wait for the user.
    for (const QString &name : kLaunchButtons)
        QVERIFY(!button(name)->isEnabled());

    // Every folder removed: the games of removed folders go from the table.
    AppSettings::instance()->umdfolders.clear();
    m_widget->scanUmds();
    QTRY_COMPARE_WITH_TIMEOUT(listedRows(), 0, 20000);
}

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
    writePicture(m_workspace->path("outside/3a.png"), QSize(10, 10));
    writePicture(m_workspace->path("data/loose.png"), QSize(10, 10));
    m_widget->RefreshUmd();
    selectRow(0);
    QVERIFY(m_widget->findChild<QLabel *>("coverpix")->pixmap().isNull());
    QCOMPARE(strip()->model()->rowCount(), 0);
}

void TestUmdWidget::launchButtonsStartEmulators()
{
    addTwoGames();
    const QString folder = m_workspace->path("branto");
    const QString record = m_workspace->path("branto-launched.txt");
    m_workspace->writeFile(
        "branto/branto.exe",
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
            .arg(record)
            .toUtf8());
    QFile::setPermissions(folder + "/branto.exe",
                          QFile::permissions(folder + "/branto.exe") | QFile::ExeOwner);
    AppSettings::instance()->brantopath = folder;
    m_widget->RefreshUmd();
    selectRow(0);

    const QString before = QDir::currentPath();
    QTest::mouseClick(button("BRANTObutton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{QFileInfo(folder).canonicalFilePath(), "-umd",
                                 m_workspace->path("umd/b game.iso"), "-decrypt", "true"}));
    QCOMPARE(QDir::currentPath(), before);
}

void TestUmdWidget::launchWithoutFolderShowsMessage()
{
    addTwoGames();
    m_widget->RefreshUmd();
    selectRow(0);
    ViewerCloser closer;
    QTest::mouseClick(button("FENWbutton"), Qt::LeftButton);
    QTest::mouseClick(button("VOSKAbutton"), Qt::LeftButton);
    QCOMPARE(closer.texts(),
             (QStringList{"KALDOR's (C#) path hasn't been set. Go to Configuration and set the path",
                          "VOSKA's path hasn't been set. Go to Configuration and set the path"}));
    QList<QWidget *> parents;
    for (const SeenBox &box : closer.boxes())
        parents << box.parent;
    QCOMPARE(parents, (QList<QWidget *>{m_widget.get(), m_widget.get()}));
}

QObject *createUmdWidgetTest()
{
    return new TestUmdWidget;
}

#include "tst_umdwidget.moc"
