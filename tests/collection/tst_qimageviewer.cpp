/*
 * Drives the image viewer from the outside: through child widgets found by object name, its public
 * slots, and simulated clicks and keys. Five small pictures are written to disk once and shared,
 * and each test builds its own viewer over them or over extra pictures it writes. The pixmap's
 * size tells which picture is shown, while the size of the label around it tells the scale. Tests
 * that need settings of their own create a TestWorkspace before the viewer, so that it outlives
 * the viewer.
 */
#include "gui/collection/qimageviewer.h"

#include "collectionfixture.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>

using namespace CollectionFixture;

namespace
{

// Five pictures told apart by their sizes: picture i is (40 + i) x (30 + i).
QSize pictureSize(int i)
{
    // Picture 0 is 40 x 30 and picture 4 is 44 x 34. The zoom tests spell out label sizes worked
    // out from these numbers, so a change here has to be carried over to them.
    return QSize(40 + i, 30 + i);
}

QLabel *imageLabel(const qImageViewer &viewer)
{
    // The viewer must own a label of this name: findChild() gives null for an unknown one, and the
    // callers use the result directly.
    return viewer.findChild<QLabel *>(QStringLiteral("imageLabel"));
}

QSize shownPictureSize(const qImageViewer &viewer)
{
    // The label scales its contents, so the pixmap keeps the picture's own size at any zoom. For
    // the zoomed size the tests read label->size().
    return imageLabel(viewer)->pixmap().size();
}

QToolButton *toolButton(const qImageViewer &viewer, const char *name)
{
    return viewer.findChild<QToolButton *>(QLatin1String(name));
}

QSize viewportRoom(const qImageViewer &viewer)
{
    // maximumViewportSize() is the viewport's size as if no scroll bar were shown, so the result
    // does not depend on whether the bars are visible at the moment.
    return viewer.findChild<QScrollArea *>(QStringLiteral("scrollArea"))->maximumViewportSize();
}

} // namespace

// Qt Test runs the private slots in the order declared here, with initTestCase() once before the
// others. A slot ending in _data fills the table for the test of the same name, which then runs
// once per row.
class TestImageViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void form();
    void paging_data();
    void paging();
    void keys_data();
    void keys();
    void fitToWindow();
    void sizeIsRemembered();
    void zoomSteps();
    void pagingKeepsZoom();
    void scrolledValue_data();
    void scrolledValue();
    void scrollBarsFollowZoom();
    void unreadablePicture();
    void shownViewerZoomsAndScrolls();

private:
    // The folder is deleted together with the test object, so the pictures last through all the
    // tests. Some tests add files of their own here and must use names other than shot0.png to
    // shot4.png.
    QTemporaryDir m_dir;
    QStringList m_pictures;
};

void TestImageViewer::initTestCase()
{
    // writePicture() hands back the path, and the paths are appended in order, so m_pictures.at(i)
    // has the size pictureSize(i). The paging checks rest on that match.
    for (int i = 0; i < 5; ++i)
        m_pictures << writePicture(m_dir.filePath(QStringLiteral("shot%1.png").arg(i)), pictureSize(i));
}

void TestImageViewer::form()
{
    qImageViewer viewer(m_pictures, 0);
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Image Viewer"));
    // Compared before show(), so this is the size the constructor gives and not one the window
    // system has had a say in.
    QCOMPARE(viewer.size(), QSize(546, 369)); // nothing remembered yet
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    const QList<QPair<QString, QString>> buttons{
        {"toolButton", "Go Previous"}, {"toolButton_2", "Go Next"},     {"toolButton_3", "Zoom In (25%)"},
        {"toolButton_4", "Zoom Out"},  {"toolButton_5", "Actual Size"}, {"toolButton_6", "Fit to Window"}};
    // The buttons stand in one row, 41 wide at steps of 50: x is 0, 50, 100 and so on up to 250,
    // in the order of the list.
    int x = 0;
    for (const auto &[name, tip] : buttons) {
        auto *button = viewer.findChild<QToolButton *>(name);
        QVERIFY2(button, qPrintable(name));
        QCOMPARE(button->toolTip(), tip);
        QCOMPARE(button->geometry(), QRect(x, 0, 41, 31));
        // Opened on the first picture: there is nothing before it.
        QCOMPARE(button->isEnabled(), name != QLatin1String("toolButton"));
        x += 50;
    }
    QVERIFY(toolButton(viewer, "toolButton_6")->isCheckable());
    QVERIFY(!viewer.fitsToWindow());
    QVERIFY(viewer.findChild<QScrollArea *>(QStringLiteral("scrollArea")));
    QVERIFY(imageLabel(viewer)->hasScaledContents());
}

void TestImageViewer::paging_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("clicks"); // n = "Go Next", p = "Go Previous"
    QTest::addColumn<int>("shown");

    QTest::newRow("opened on the third") << 2 << "" << 2;
    QTest::newRow("next twice") << 2 << "nn" << 4;
    QTest::newRow("next past the end stays") << 2 << "nnn" << 4;
    QTest::newRow("previous from the first stays") << 0 << "p" << 0;
    QTest::newRow("there and back") << 1 << "nnpp" << 1;
    // Both "next" clicks at the last picture do nothing, then "previous" goes from 4 to 3. With
    // wrapping the same clicks would go 4, 0, 1, 0.
    QTest::newRow("no wrap around") << 4 << "nnp" << 3;
}

void TestImageViewer::paging()
{
    QFETCH(int, start);
    QFETCH(QString, clicks);
    QFETCH(int, shown);

    qImageViewer viewer(m_pictures, start);
    auto *next = viewer.findChild<QToolButton *>(QStringLiteral("toolButton_2"));
    auto *previous = viewer.findChild<QToolButton *>(QStringLiteral("toolButton"));
    for (const QChar click : clicks) {
        // A disabled button ignores the click, as the user's would be.
        QTest::mouseClick(click == QLatin1Char('n') ? next : previous, Qt::LeftButton);
        // Checked after every click, so the buttons must follow the index at each step and not
        // just at the end of the row.
        QCOMPARE(previous->isEnabled(), viewer.shownIndex() > 0);
        QCOMPARE(next->isEnabled(), viewer.shownIndex() < m_pictures.size() - 1);
    }
    QCOMPARE(viewer.shownIndex(), shown);
    QCOMPARE(shownPictureSize(viewer), pictureSize(shown));
    // The slots themselves stay inside too.
    viewer.goNextAction();
    // From index 0, four calls reach the last picture and the fifth tries to pass it, so every row
    // tests the upper bound wherever its clicks ended.
    viewer.goNextAction();
    viewer.goNextAction();
    viewer.goNextAction();
    viewer.goNextAction();
    QCOMPARE(viewer.shownIndex(), 4);
    QVERIFY(!next->isEnabled());
}

void TestImageViewer::keys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("shown");
    QTest::addColumn<double>("zoom");

    using K = QList<int>;
    QTest::newRow("right pages on") << 1 << K{Qt::Key_Right, Qt::Key_Right} << 3 << 1.0;
    QTest::newRow("left pages back") << 3 << K{Qt::Key_Left} << 2 << 1.0;
    QTest::newRow("right stops at the end")
        << 3 << K{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right} << 4 << 1.0;
    QTest::newRow("left stops at the start") << 0 << K{Qt::Key_Left} << 0 << 1.0;
    QTest::newRow("page down and up")
        << 2 << K{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp} << 3 << 1.0;
    QTest::newRow("home and end") << 2 << K{Qt::Key_End} << 4 << 1.0;
    QTest::newRow("home") << 3 << K{Qt::Key_Home} << 0 << 1.0;
    // Steps multiply the zoom: one in gives 1.25, two give 1.25 x 1.25 = 1.5625, and one out gives
    // 0.8, the inverse of 1.25.
    QTest::newRow("plus zooms in") << 0 << K{Qt::Key_Plus} << 0 << 1.25;
    QTest::newRow("equals zooms in") << 0 << K{Qt::Key_Equal, Qt::Key_Equal} << 0 << 1.5625;
    QTest::newRow("minus zooms out") << 0 << K{Qt::Key_Minus} << 0 << 0.8;
    QTest::newRow("zero is actual size") << 0 << K{Qt::Key_Plus, Qt::Key_Plus, Qt::Key_0} << 0 << 1.0;
    QTest::newRow("zoom kept while paging") << 0 << K{Qt::Key_Plus, Qt::Key_Right} << 1 << 1.25;
}

void TestImageViewer::keys()
{
    QFETCH(int, start);
    QFETCH(QList<int>, keys);
    QFETCH(int, shown);
    QFETCH(double, zoom);

    TestWorkspace ws;
    qImageViewer viewer(m_pictures, start);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // Whatever holds the focus: the scroll area would take the arrows for itself.
    viewer.findChild<QScrollArea *>(QStringLiteral("scrollArea"))->setFocus();
    // The focus widget is asked for again before each key, as a key may move the focus. It is null
    // when no window of the application is active, and then the key goes to the viewer itself.
    for (const int key : keys)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &viewer, Qt::Key(key));
    QCOMPARE(viewer.shownIndex(), shown);
    // QCOMPARE compares doubles with a small tolerance, so rounding in the multiplied steps does
    // not matter.
    QCOMPARE(viewer.zoom(), zoom);
    QCOMPARE(shownPictureSize(viewer), pictureSize(shown));
}

void TestImageViewer::fitToWindow()
{
    TestWorkspace ws;
    const QString wide = writePicture(m_dir.filePath(QStringLiteral("wide.png")), QSize(1600, 400));
    const QString tall = writePicture(m_dir.filePath(QStringLiteral("tall.png")), QSize(100, 1000));
    // One picture for each case: the first is limited by the window's width, the second by its
    // height, and the third, 40 x 30, has to be enlarged.
    qImageViewer viewer({wide, tall, m_pictures.first()}, 0);
    viewer.resize(600, 500);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QLabel *label = imageLabel(viewer);
    QToolButton *fit = toolButton(viewer, "toolButton_6");

    QTest::mouseClick(fit, Qt::LeftButton);
    QVERIFY(viewer.fitsToWindow());
    QVERIFY(fit->isChecked());
    QSize room = viewportRoom(viewer);
    // The whole picture in view, as large as the window allows, its shape kept.
    QCOMPARE(label->width(), room.width());
    QVERIFY(label->height() <= room.height());
    // The picture is four times as wide as high: a room 580 wide would give a height of 400 x 580
    // / 1600 = 145.
    QCOMPARE(label->height(), qRound(400.0 * room.width() / 1600));
    auto *area = viewer.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    // Pending layout events may still change the ranges of the scroll bars, so they are handled
    // before the ranges are read. A maximum of 0 means there is nothing to scroll.
    QCoreApplication::processEvents();
    QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(area->verticalScrollBar()->maximum(), 0);

    // Paging fits each picture: a tall one by its height, a small one grows.
    QTest::keyClick(&viewer, Qt::Key_Right);
    QCOMPARE(label->height(), room.height());
    QVERIFY(label->width() <= room.width());
    QTest::keyClick(&viewer, Qt::Key_Right);
    // Which side limits this picture depends on the shape of the room, so either one may be the
    // side that fills it.
    QVERIFY(label->width() == room.width() || label->height() == room.height());
    QVERIFY(viewer.zoom() > 1.0);

    // The window grows: the picture follows.
    viewer.resize(900, 700);
    QCoreApplication::processEvents();
    // The room measured before belongs to the smaller window and has to be taken again after the
    // resize.
    room = viewportRoom(viewer);
    QVERIFY(label->width() == room.width() || label->height() == room.height());
    QVERIFY(label->width() <= room.width() && label->height() <= room.height());

    // Zooming leaves the fit, from the size shown.
    const double fitted = viewer.zoom();
    QTest::keyClick(&viewer, Qt::Key_Plus);
    QVERIFY(!viewer.fitsToWindow());
    QVERIFY(!fit->isChecked());
    QCOMPARE(viewer.zoom(), fitted * 1.25);

    // F fits again; 0 goes back to the picture's own size.
    QTest::keyClick(&viewer, Qt::Key_F);
    QVERIFY(viewer.fitsToWindow());
    QTest::keyClick(&viewer, Qt::Key_0);
    QVERIFY(!viewer.fitsToWindow());
    // The viewer is at its third picture, which is m_pictures.first(), hence pictureSize(0).
    QCOMPARE(label->size(), pictureSize(0));
}

void TestImageViewer::sizeIsRemembered()
{
    TestWorkspace ws;
    {
        // The inner scope destroys this viewer before the settings are read back, as would have
        // happened by the time the program ends.
        qImageViewer viewer(m_pictures, 0);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        viewer.resize(700, 520);
        QTest::keyClick(&viewer, Qt::Key_Escape); // closed as the user closes it
        QVERIFY(!viewer.isVisible());
    }
    QSettings ini(ws.path(QStringLiteral("quindle.ini")), QSettings::IniFormat);
    // A missing key would give an invalid size here, so the comparison also proves that the key
    // was written.
    QCOMPARE(ini.value(qImageViewer::sizeKey).toSize(), QSize(700, 520));

    // The next viewer, even after a restart, opens at that size.
    AppSettings::resetInstance(ws.path(QStringLiteral("quindle.ini")))->load();
    // Opened on another picture than the first viewer, and compared without being shown: the size
    // comes from the settings alone.
    qImageViewer again(m_pictures, 1);
    QCOMPARE(again.size(), QSize(700, 520));
}

void TestImageViewer::zoomSteps()
{
    qImageViewer viewer(m_pictures, 4); // 44 x 34
    QLabel *label = imageLabel(viewer);
    QCOMPARE(label->size(), QSize(44, 34));
    QCOMPARE(viewer.zoom(), 1.0);

    viewer.zoomInAction();
    QCOMPARE(viewer.zoom(), 1.25);
    QCOMPARE(label->size(), QSize(55, 43)); // 42.5 rounds up

    // Zooming out multiplies by 0.8, and 1.25 x 0.8 = 1.0, so one step in and one step out cancel.
    viewer.zoomOutAction();
    QCOMPARE(viewer.zoom(), 1.0);
    QCOMPARE(label->size(), QSize(44, 34));

    viewer.zoomOutAction();
    viewer.zoomOutAction();
    QCOMPARE(label->size(), QSize(28, 22)); // 0.64 x: 28.16 and 21.76
    viewer.actualSizeAction();
    QCOMPARE(viewer.zoom(), 1.0);
    QCOMPARE(label->size(), QSize(44, 34));
}

void TestImageViewer::pagingKeepsZoom()
{
    qImageViewer viewer(m_pictures, 0); // 40 x 30
    QLabel *label = imageLabel(viewer);
    viewer.zoomInAction();
    viewer.zoomInAction();
    const QSize zoomed = label->size();
    // The height shows that the label is sized from the picture and the total zoom: 30 x 1.5625 =
    // 46.875, so 47. Rounding after each step would go from 30 to 38 and then to 48.
    QCOMPARE(zoomed, QSize(63, 47)); // 62.5 and 46.875

    viewer.goNextAction(); // 41 x 31, set without a resize
    QCOMPARE(viewer.zoom(), 1.5625);
    QCOMPARE(label->size(), zoomed);
    QCOMPARE(shownPictureSize(viewer), pictureSize(1));

    // The next zoom step works from the picture now shown, 41 x 31, and not from the label size
    // kept while paging. The first picture would give 50 x 38 here.
    viewer.zoomOutAction();
    QCOMPARE(viewer.zoom(), 1.25);
    QCOMPARE(label->size(), QSize(51, 39)); // 51.25 and 38.75
}

void TestImageViewer::scrolledValue_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("pageStep");
    QTest::addColumn<int>("expected");

    // The rows fit factor x value + (factor - 1) x pageStep / 2, which keeps the middle of the
    // view in place. For this row that is 1.25 x 100 + 0.25 x 100 = 150: the middle moves from 200
    // to 250, and half a page less is 150.
    QTest::newRow("zoom in") << 1.25 << 100 << 200 << 150;
    QTest::newRow("zoom out") << 0.8 << 100 << 200 << 60;
    QTest::newRow("zoom in at the top") << 1.25 << 0 << 200 << 25;
    QTest::newRow("zoom out truncates") << 0.8 << 33 << 17 << 24;            // 26.4 - 1.7 = 24.7
    QTest::newRow("zoom out truncates toward zero") << 0.8 << 0 << 15 << -1; // -1.5
}

void TestImageViewer::scrolledValue()
{
    QFETCH(double, factor);
    QFETCH(int, value);
    QFETCH(int, pageStep);
    QFETCH(int, expected);
    QCOMPARE(qImageViewer::scrolledValue(factor, value, pageStep), expected);
}

void TestImageViewer::scrollBarsFollowZoom()
{
    qImageViewer viewer(m_pictures, 0);
    auto *area = viewer.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QScrollBar *bars[] = {area->horizontalScrollBar(), area->verticalScrollBar()};
    // Gives both bars a known state, since pictures this small leave nothing to scroll. setRange()
    // comes before setValue(), which clamps to the range in force.
    auto place = [&bars] {
        for (QScrollBar *bar : bars) {
            bar->setRange(0, 1000);
            bar->setPageStep(200);
            bar->setValue(100);
        }
    };

    place();
    viewer.zoomInAction();
    for (QScrollBar *bar : bars)
        QCOMPARE(bar->value(), 150);

    // The step before has moved the bars, so each step starts again from 100. The expected values
    // are those of the "zoom in" and "zoom out" rows of scrolledValue_data().
    place();
    viewer.zoomOutAction();
    for (QScrollBar *bar : bars)
        QCOMPARE(bar->value(), 60);

    place();
    // One step in and one out have brought the zoom back to 1.0, so there is nothing to rescale
    // and the bars stay at 100.
    viewer.actualSizeAction();
    for (QScrollBar *bar : bars)
        QCOMPARE(bar->value(), 100);
}

void TestImageViewer::unreadablePicture()
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    // Closing writes the buffered text to disk, so the viewer finds a file that has content but
    // cannot be decoded as a picture.
    file.close();

    qImageViewer viewer({text, m_pictures.first()}, 0);
    QVERIFY(imageLabel(viewer)->pixmap().isNull());
    viewer.zoomInAction();
    // An empty pixmap has the size 0 x 0 and stays so at any zoom. Paging on from it must still
    // show the next picture.
    QCOMPARE(imageLabel(viewer)->size(), QSize(0, 0));
    viewer.goNextAction();
    QCOMPARE(shownPictureSize(viewer), pictureSize(0));
}

void TestImageViewer::shownViewerZoomsAndScrolls()
{
    // On screen the form's layout runs: it must not stretch or snap back the picture.
    const QString big = writePicture(m_dir.filePath(QStringLiteral("big.png")), QSize(800, 600));
    qImageViewer viewer({big, m_pictures.first()}, 0);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // Layout requests wait in the event queue, so a layout that disturbs the label would do so
    // only here. The same call therefore stands before each size check below.
    QCoreApplication::processEvents();
    QCOMPARE(imageLabel(viewer)->size(), QSize(800, 600));

    viewer.zoomInAction();
    QCoreApplication::processEvents();
    QCOMPARE(imageLabel(viewer)->size(), QSize(1000, 750));
    auto *scrollArea = viewer.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QVERIFY(scrollArea->horizontalScrollBar()->maximum() > 0);
    QVERIFY(scrollArea->verticalScrollBar()->maximum() > 0);

    viewer.goNextAction();
    QCoreApplication::processEvents();
    QCOMPARE(imageLabel(viewer)->size(), QSize(1000, 750)); // paging never resizes

    // Actual size refers to the picture now shown, so the label drops from 1000 x 750 to 40 x 30.
    viewer.actualSizeAction();
    QCoreApplication::processEvents();
    QCOMPARE(imageLabel(viewer)->size(), pictureSize(0));
}

QObject *createImageViewerTest()
{
    // The object has no parent, so it belongs to the caller, who sees it as a plain QObject
    // because the class is local to this source file.
    return new TestImageViewer;
}

#include "tst_qimageviewer.moc"
