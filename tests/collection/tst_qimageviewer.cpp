#include "gui/collection/qimageviewer.h"

#include "collectionfixture.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace CollectionFixture;

namespace
{

// Five pictures told apart by their sizes: picture i is (40 + i) x (30 + i).
QSize pictureSize(int i)
{
    return QSize(40 + i, 30 + i);
}

QLabel *imageLabel(const qImageViewer &viewer)
{
    return viewer.findChild<QLabel *>(QStringLiteral("imageLabel"));
}

QSize shownPictureSize(const qImageViewer &viewer)
{
    return imageLabel(viewer)->pixmap().size();
}

} // namespace

class TestImageViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void form();
    void paging_data();
    void paging();
    void zoomSteps();
    void pagingKeepsZoom();
    void scrolledValue_data();
    void scrolledValue();
    void scrollBarsFollowZoom();
    void unreadablePicture();
    void shownViewerZoomsAndScrolls();

private:
    QTemporaryDir m_dir;
    QStringList m_pictures;
};

void TestImageViewer::initTestCase()
{
    for (int i = 0; i < 5; ++i)
        m_pictures << writePicture(m_dir.filePath(QStringLiteral("shot%1.png").arg(i)), pictureSize(i));
}

void TestImageViewer::form()
{
    qImageViewer viewer(m_pictures, 0);
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Image Viewer"));
    QCOMPARE(viewer.size(), QSize(546, 369));
    const QList<QPair<QString, QString>> buttons{{"toolButton", "Go Previous"},
                                                 {"toolButton_2", "Go Next"},
                                                 {"toolButton_3", "Zoom In (25%)"},
                                                 {"toolButton_4", "Zoom Out"},
                                                 {"toolButton_5", "Actual Size"}};
    int x = 0;
    for (const auto &[name, tip] : buttons) {
        auto *button = viewer.findChild<QToolButton *>(name);
        QVERIFY2(button, qPrintable(name));
        QCOMPARE(button->toolTip(), tip);
        QCOMPARE(button->geometry(), QRect(x, 0, 41, 31));
        QVERIFY(button->isEnabled());
        x += 50;
    }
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
    for (const QChar click : clicks)
        QTest::mouseClick(click == QLatin1Char('n') ? next : previous, Qt::LeftButton);
    QCOMPARE(viewer.shownIndex(), shown);
    QCOMPARE(shownPictureSize(viewer), pictureSize(shown));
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
    QCOMPARE(zoomed, QSize(63, 47)); // 62.5 and 46.875

    viewer.goNextAction(); // 41 x 31, set without a resize
    QCOMPARE(viewer.zoom(), 1.5625);
    QCOMPARE(label->size(), zoomed);
    QCOMPARE(shownPictureSize(viewer), pictureSize(1));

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

    place();
    viewer.zoomOutAction();
    for (QScrollBar *bar : bars)
        QCOMPARE(bar->value(), 60);

    place();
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
    file.close();

    qImageViewer viewer({text, m_pictures.first()}, 0);
    QVERIFY(imageLabel(viewer)->pixmap().isNull());
    viewer.zoomInAction();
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

    viewer.actualSizeAction();
    QCoreApplication::processEvents();
    QCOMPARE(imageLabel(viewer)->size(), pictureSize(0));
}

QObject *createImageViewerTest()
{
    return new TestImageViewer;
}

#include "tst_qimageviewer.moc"
