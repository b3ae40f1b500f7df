/*
 * Checks a grid of cover tiles laid over the same filter proxy and selection as a table, and the
 * loader that fetches the covers on a thread of its own. Records go into the table model, through
 * the proxy and from there to both views. For each tile the grid asks the loader, which answers
 * with a null image until the worker has read the cover, and from its cache afterwards. Some tests
 * build a loader directly, while others use the one inside the grid. Because reads, layout and
 * painting finish later, many checks wait for their result. Every test starts with a fresh
 * workspace and catalogue.
 */
#include "gui/collection/umdgridview.h"

#include "collectionfixture.h"
#include "core/collection/coverloader.h"
#include "core/storage/sqlitefile.h"
#include "gui/collection/umdfilterproxy.h"
#include "gui/collection/umdtablemodel.h"

#include <QApplication>
#include <QBuffer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QThread>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace CollectionFixture;
using CollectionImages::Image;
using CollectionImages::Status;
using Covers::Source;

namespace
{

// The path is made from the title, and covers are reported by path, so records used together need
// different titles. Keys that lead to a cover are left for the test to set.
Image record(const QString &title, Status status = Status::Verified)
{
    Image image;
    image.cacheId = 0;
    image.path = QStringLiteral("/umd/%1.iso").arg(title);
    image.title = title;
    image.status = status;
    image.fileSize = 1000;
    return image;
}

QByteArray pngBytes(const QSize &size, const QColor &color)
{
    // Encodes a plain picture in memory. The format has to be named for save(), as a buffer has no
    // file name to take it from.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void addDiscIcon(qint64 cacheId, const QByteArray &png)
{
    QSqlQuery insert(collectionDb());
    // The values are bound by position: the cache id, the icon, then an empty second picture. A
    // failure ends the run with qFatal(), because QVERIFY in a helper would return from the helper
    // alone and let the test go on.
    insert.prepare(Statements::setDiscPictures);
    insert.addBindValue(cacheId);
    insert.addBindValue(png);
    insert.addBindValue(QByteArray());
    if (!insert.exec())
        qFatal("discpictures: %s", qPrintable(insert.lastError().text()));
}

// A game with one release, whose catalogue picture is img/Game/<imageNumber>a.png.
void addCatalogueGame(int id, const QString &title, int imageNumber)
{
    addGame(Game(id, title, QStringLiteral("Europe"), QStringLiteral("Game"), imageNumber));
    // The release id is ten times the game id, so game 7 has release 70, which coverPreference()
    // relies on. The last value is the id as eight upper-case hex digits: 7 becomes 00000007.
    addRelease(Release(id * 10, id, QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper()));
}

// The cover of a record once the loader has read it.
QImage loadedCover(CoverLoader &loader, const Image &image, const QSize &frame, Source *source)
{
    // The first call only puts the read in the queue. The wait runs the event loop, which the
    // loader needs to receive the worker's answer.
    loader.cover(image, frame);
    if (!QTest::qWaitFor([&] { return loader.isCached(image); }))
        return QImage();
    // The second call is answered from the cache and also fills in the source. A null image can
    // mean that the wait ran out or that the record has no cover, so callers look at the source
    // too.
    return loader.cover(image, frame, source);
}

// A table model, its proxy, and the grid and the table over them, as the UMD tab holds them.
struct Views {
    // Members are destroyed in reverse order, so the grid and the table go before the proxy and
    // the model they show, and the grid goes before the table whose selection it shares.
    umdTableModel model;
    umdFilterProxy proxy;
    QTreeView table;
    UmdGridView grid;

    explicit Views(const QList<Image> &images)
    {
        model.setImages(images);
        proxy.setSourceModel(&model);
        proxy.setSortRole(umdTableModel::SortRole);
        proxy.sort(umdTableModel::TitleColumn);
        table.setModel(&proxy);
        table.setSelectionBehavior(QAbstractItemView::SelectRows);
        table.setSelectionMode(QAbstractItemView::ExtendedSelection);
        // setModel() gives the table a new selection model, so the grid can take it over only
        // after that call.
        grid.setModelAndSelection(&proxy, table.selectionModel());
        grid.resize(640, 480);
    }

    // The titles of the tiles laid out, in reading order.
    QStringList tileTitles()
    {
        QList<std::pair<QPoint, QString>> tiles;
        for (int row = 0; row < grid.model()->rowCount(); ++row) {
            // The tiles stand for the cells of the title column, so positions in the grid are
            // asked for with indexes of that column.
            const QModelIndex index = grid.model()->index(row, umdTableModel::TitleColumn);
            const QRect rect = grid.visualRect(index);
            // Rows without a place in the layout have an empty rectangle and are left out, as are
            // hidden ones.
            if (!rect.isEmpty() && !grid.isRowHidden(row))
                tiles.append({rect.topLeft(), grid.imageOf(index)->title});
        }
        // Compares y first and x second, so a tile at (160, 0) comes before one at (0, 200).
        std::sort(tiles.begin(), tiles.end(), [](const auto &a, const auto &b) {
            return std::pair(a.first.y(), a.first.x()) < std::pair(b.first.y(), b.first.x());
        });
        QStringList titles;
        for (const auto &tile : tiles)
            titles << tile.second;
        return titles;
    }

    // Gives the proxy's index of the first tile with this title, or an invalid index if the proxy
    // lets none through. Sorting or filtering moves the rows, so look the tile up again after such
    // a change.
    QModelIndex tileOf(const QString &title)
    {
        for (int row = 0; row < grid.model()->rowCount(); ++row) {
            const QModelIndex index = grid.model()->index(row, umdTableModel::TitleColumn);
            if (grid.imageOf(index)->title == title)
                return index;
        }
        return QModelIndex();
    }

    QStringList selectedTitles()
    {
        QStringList titles;
        // The selection holds proxy rows while imageAt() counts rows of the source model, so each
        // row is mapped first. The titles are sorted below so that the order of the clicks does
        // not matter.
        for (const QModelIndex &row : table.selectionModel()->selectedRows())
            titles << model.imageAt(proxy.mapToSource(row).row())->title;
        titles.sort();
        return titles;
    }

    // The paths of the tiles the viewport shows now.
    QStringList visiblePaths()
    {
        QStringList paths;
        for (int row = 0; row < grid.model()->rowCount(); ++row) {
            const QModelIndex index = grid.model()->index(row, umdTableModel::TitleColumn);
            // A tile that is only partly in view counts as visible.
            if (grid.viewport()->rect().intersects(grid.visualRect(index)))
                paths << grid.imageOf(index)->path;
        }
        return paths;
    }
};

} // namespace

class TestUmdGridView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tilesFollowTheProxy_data();
    void tilesFollowTheProxy();
    void selectionSharedWithTable();
    void keysAndClicksActivate();
    void coverPreference_data();
    void coverPreference();
    void cacheIsBounded();
    void readOffTheGuiThread();
    void scrolledAwayTilesAreNotRead();
    void offlineTileGreyed();
    void favouriteStar();
    void tileWidthRemembered();

private:
    // Held by pointer so that it can be destroyed and built anew between tests.
    std::unique_ptr<TestWorkspace> m_workspace;
};

// Qt Test calls init() and cleanup() around every test function and every data row, so files and
// database rows from one never reach the next.
void TestUmdGridView::init()
{
    m_workspace = std::make_unique<TestWorkspace>();
    openCatalogue();
}

void TestUmdGridView::cleanup()
{
    m_workspace.reset();
}

void TestUmdGridView::tilesFollowTheProxy_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("show");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("tiles");

    // The records are handed over as Gamma, Beta, Alpha, Delta, so this order can come only from
    // the proxy's sorting.
    QTest::newRow("all, by title") << QString() << int(umdFilterProxy::ShowAll) << false
                                   << QStringList{"Alpha", "Beta", "Delta", "Gamma"};
    QTest::newRow("reversed") << QString() << int(umdFilterProxy::ShowAll) << true
                              << QStringList{"Gamma", "Delta", "Beta", "Alpha"};
    QTest::newRow("search hides a tile")
        << QStringLiteral("ta") << int(umdFilterProxy::ShowAll) << false << QStringList{"Beta", "Delta"};
    // Beta is set up as modified and Delta as unknown, which leaves the other two.
    QTest::newRow("verified only") << QString() << int(umdFilterProxy::ShowVerified) << false
                                   << QStringList{"Alpha", "Gamma"};
    QTest::newRow("nothing matches") << QStringLiteral("zzz") << int(umdFilterProxy::ShowAll) << false
                                     << QStringList{};
}

void TestUmdGridView::tilesFollowTheProxy()
{
    QFETCH(QString, search);
    QFETCH(int, show);
    QFETCH(bool, descending);
    QFETCH(QStringList, tiles);

    Views views({record("Gamma"), record("Beta", Status::Modified), record("Alpha"),
                 record("Delta", Status::Unknown)});
    views.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&views.grid));
    // Fixes the starting point, unfiltered and ascending, so each row tests a change to tiles
    // already on screen.
    QCOMPARE(views.tileTitles(), (QStringList{"Alpha", "Beta", "Delta", "Gamma"}));

    views.proxy.setSearchText(search);
    views.proxy.setShow(umdFilterProxy::Show(show));
    views.proxy.sort(umdTableModel::TitleColumn, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // The grid may lay its tiles out again only once events are handled, so the comparison is
    // repeated until it holds or times out.
    QTRY_COMPARE(views.tileTitles(), tiles);
}

void TestUmdGridView::selectionSharedWithTable()
{
    Views views({record("Alpha"), record("Beta"), record("Gamma"), record("Delta")});
    views.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&views.grid));

    // Clicks in the grid select whole rows of the table.
    QTest::mouseClick(views.grid.viewport(), Qt::LeftButton, {},
                      views.grid.visualRect(views.tileOf("Beta")).center());
    QCOMPARE(views.selectedTitles(), QStringList{"Beta"});
    // A click has to move the table's current index as well as its selection.
    QCOMPARE(views.model.imageAt(views.proxy.mapToSource(views.table.currentIndex()).row())->title,
             QStringLiteral("Beta"));
    // With Ctrl the click adds to the selection instead of replacing it.
    QTest::mouseClick(views.grid.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      views.grid.visualRect(views.tileOf("Gamma")).center());
    QCOMPARE(views.selectedTitles(), (QStringList{"Beta", "Gamma"}));

    // A row the table selects (on its first column) is the grid's selected tile,
    // and the grid's keys move on from it.
    const QModelIndex alpha = views.tileOf("Alpha").siblingAtColumn(umdTableModel::GameIdColumn);
    // The current index is set in another column than the one the grid shows. The Rows flag
    // extends the selection over the whole row and so to the title cell, which is what the grid
    // looks at.
    views.table.selectionModel()->setCurrentIndex(alpha, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    QVERIFY(views.grid.selectionModel()->isSelected(views.tileOf("Alpha")));
    QVERIFY(!views.grid.selectionModel()->isSelected(views.tileOf("Beta")));
    views.grid.setFocus();
    // In title order Beta follows Alpha, so one step to the right must select it, starting from
    // the current index the table has set.
    QTest::keyClick(&views.grid, Qt::Key_Right);
    QCOMPARE(views.selectedTitles(), QStringList{"Beta"});
}

void TestUmdGridView::keysAndClicksActivate()
{
    Views views({record("Alpha"), record("Beta")});
    views.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&views.grid));
    // Both spies are in place before any input, so the counts below cover everything the grid
    // emits.
    QSignalSpy activated(&views.grid, &QAbstractItemView::activated);
    QSignalSpy menu(&views.grid, &QWidget::customContextMenuRequested);

    views.grid.setCurrentIndex(views.tileOf("Beta"));
    QTest::keyClick(&views.grid, Qt::Key_Return);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(views.grid.imageOf(activated.at(0).at(0).value<QModelIndex>())->title, QStringLiteral("Beta"));

    const QPoint alpha = views.grid.visualRect(views.tileOf("Alpha")).center();
    // A real double click: press and release, then the double-click event.
    QTest::mouseClick(views.grid.viewport(), Qt::LeftButton, {}, alpha);
    QTest::mouseDClick(views.grid.viewport(), Qt::LeftButton, {}, alpha);
    // Exactly one more than before: the single click that precedes the double click must not
    // activate the tile as well.
    QCOMPARE(activated.size(), 2);
    QCOMPARE(views.grid.imageOf(activated.last().at(0).value<QModelIndex>())->title, QStringLiteral("Alpha"));

    QContextMenuEvent event(QContextMenuEvent::Mouse, alpha, views.grid.viewport()->mapToGlobal(alpha));
    QApplication::sendEvent(views.grid.viewport(), &event);
    QCOMPARE(menu.size(), 1);
    // The position the signal carries is passed straight to indexAt(), which expects viewport
    // coordinates, so this also checks that it needs no conversion.
    QCOMPARE(views.grid.imageOf(views.grid.indexAt(menu.at(0).at(0).toPoint()))->title,
             QStringLiteral("Alpha"));
}

void TestUmdGridView::coverPreference_data()
{
    QTest::addColumn<bool>("catalogue");
    QTest::addColumn<bool>("brokenCatalogue");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<bool>("icon");
    QTest::addColumn<int>("source");
    QTest::addColumn<QColor>("colour");

    const QColor red(Qt::red), green(Qt::green), blue(Qt::blue);
    // Sources are tried in the order catalogue, thumbnails, disc. In each row the sources ranked
    // below the expected one are present too, so a wrong order would show another colour.
    QTest::newRow("catalogue first") << true << false << true << true << int(Source::Catalogue) << red;
    QTest::newRow("thumbnails next") << false << false << true << true << int(Source::Thumbnails) << green;
    // The broken file has the same path as the good one would, so a row sets one of these two
    // flags at most.
    QTest::newRow("unreadable catalogue picture")
        << false << true << true << true << int(Source::Thumbnails) << green;
    QTest::newRow("the disc's icon") << false << false << false << true << int(Source::Disc) << blue;
    QTest::newRow("placeholder") << false << false << false << false << int(Source::None) << QColor();
}

void TestUmdGridView::coverPreference()
{
    QFETCH(bool, catalogue);
    QFETCH(bool, brokenCatalogue);
    QFETCH(bool, thumbnail);
    QFETCH(bool, icon);
    QFETCH(int, source);
    QFETCH(QColor, colour);

    // The picture number differs from the game id on purpose of the lookup: game 7 must lead to
    // 42a.png.
    addCatalogueGame(7, QStringLiteral("Seven"), 42);
    addCacheRow(5, QStringLiteral("/umd/seven.iso"), QStringLiteral("ABCDEF01"));
    if (catalogue)
        writePicture(m_workspace->path("data/img/Game/42a.png"), QSize(100, 200), Qt::red);
    if (brokenCatalogue)
        m_workspace->writeFile("data/img/Game/42a.png", "not a picture");
    if (thumbnail)
        writePicture(m_workspace->path("thumbs/Named_Boxarts/Seven (Europe)_ Part 1.png"), QSize(100, 200),
                     Qt::green);
    if (icon)
        addDiscIcon(5, pngBytes(QSize(144, 80), Qt::blue));

    // The keys below repeat those of the rows added above: cache id 5 for the disc's icon, game 7,
    // and release 70, which is 7 x 10.
    Image image = record("Seven");
    image.path = QStringLiteral("/umd/seven.iso");
    image.cacheId = 5;
    image.gameKey = 7;
    image.releaseKey = 70;
    image.dumpName = QStringLiteral("Seven (Europe): Part 1"); // the ':' is '_' in the file name

    // The loader is given the databases' files and not their open connections, as a Qt SQL
    // connection may be used only on the thread that opened it and the loader reads on another.
    CoverLoader loader(SqliteFile::fileOf(gameDb()), SqliteFile::fileOf(collectionDb()));
    loader.setThumbnailsFolder(m_workspace->path("thumbs"));
    Source from = Source::None;
    const QImage cover = loadedCover(loader, image, QSize(50, 50), &from);
    QCOMPARE(int(from), source);
    QCOMPARE(loader.pendingCount(), 0);
    // Without any source the image is null, so there is no colour or size left to compare.
    if (source == int(Source::None)) {
        QVERIFY(cover.isNull());
        return;
    }
    // The middle pixel is far from the edges, where scaling might blend the colour.
    QCOMPARE(cover.pixelColor(cover.width() / 2, cover.height() / 2), colour);
    // Fitted into the frame, its shape kept.
    const QSize original = source == int(Source::Disc) ? QSize(144, 80) : QSize(100, 200);
    // A 100 x 200 picture becomes 25 x 50. The icon of 144 x 80 becomes 50 x 27, because scaled()
    // drops the fraction of 27.8.
    QCOMPARE(cover.size(), original.scaled(50, 50, Qt::KeepAspectRatio));
}

void TestUmdGridView::cacheIsBounded()
{
    constexpr int kCovers = 8;
    const QSize frame(40, 40);
    // Four bytes for each pixel: 40 x 40 x 4 = 6400. The pictures are exactly as large as the
    // frame, so no scaling changes this amount.
    const qint64 perCover = qint64(frame.width()) * frame.height() * 4;
    QList<Image> images;
    for (int i = 1; i <= kCovers; ++i) {
        Image image = record(QStringLiteral("Game %1").arg(i));
        image.cacheId = i;
        image.gameKey = i;
        addCatalogueGame(i, image.title, i);
        writePicture(m_workspace->path(QStringLiteral("data/img/Game/%1a.png").arg(i)), frame, Qt::red);
        images << image;
    }
    CoverLoader loader(SqliteFile::fileOf(gameDb()), SqliteFile::fileOf(collectionDb()));
    // Three and a half covers, or 22400 bytes: three take 19200 and fit, while a fourth would make
    // 25600. The extra half keeps the limit off an exact multiple.
    loader.setCacheLimit(3 * perCover + perCover / 2);
    for (const Image &image : std::as_const(images)) {
        Source from = Source::None;
        QVERIFY(!loadedCover(loader, image, frame, &from).isNull());
        QCOMPARE(from, Source::Catalogue);
        // The limit has to hold after every single load, not just once all the pictures are in.
        QVERIFY(loader.cachedBytes() <= loader.cacheLimit());
    }
    // The most recent stay; the first were let go and are read again when asked.
    QCOMPARE(loader.cachedBytes(), 3 * perCover);
    QVERIFY(loader.isCached(images.last()));
    QVERIFY(!loader.isCached(images.first()));
    // A cover that was let go is treated like one never read: the answer is null and one new read
    // is queued.
    QVERIFY(loader.cover(images.first(), frame).isNull());
    QCOMPARE(loader.pendingCount(), 1);
    QVERIFY(QTest::qWaitFor([&] { return loader.isCached(images.first()); }));
}

void TestUmdGridView::readOffTheGuiThread()
{
    writePicture(m_workspace->path("data/img/Game/1a.png"), QSize(30, 30), Qt::red);
    addCatalogueGame(1, QStringLiteral("One"), 1);
    Image image = record("One");
    image.gameKey = 1;

    CoverLoader loader(SqliteFile::fileOf(gameDb()), SqliteFile::fileOf(collectionDb()));
    // Written on the worker's thread and read on this one, hence atomic.
    std::atomic<QThread *> readOn{nullptr};
    // The direct connection runs the lambda on the thread that emits the signal. An automatic one
    // would be queued to this object's thread and would record the GUI thread instead.
    connect(
        loader.worker(), &CoverWorker::loaded, this,
        [&readOn](const Covers::Loaded &) { readOn = QThread::currentThread(); }, Qt::DirectConnection);
    QSignalSpy loaded(&loader, &CoverLoader::coverLoaded);
    // Never waits: the first answer is "not yet".
    QVERIFY(loader.cover(image, QSize(30, 30)).isNull());
    // Waiting runs the event loop, through which the worker's answer gets back to the loader.
    QVERIFY(loaded.wait());
    QCOMPARE(loaded.at(0).at(0).toString(), image.path);
    // The loader hears of the picture before the worker's other receivers may have.
    QTRY_VERIFY(readOn.load());
    QVERIFY(readOn.load() != QThread::currentThread());
    QCOMPARE(readOn.load(), loader.workerThread());
    QVERIFY(!loader.cover(image, QSize(30, 30)).isNull());
}

void TestUmdGridView::scrolledAwayTilesAreNotRead()
{
    QList<Image> images;
    for (int i = 0; i < 300; ++i)
        images << record(QStringLiteral("Game %1").arg(i, 3, 10, QLatin1Char('0')));
    Views views(images);
    // The small window shows only a few of the 300 tiles, so the top and the bottom of the list
    // have none in common.
    views.grid.resize(400, 300);
    CoverLoader *loader = views.grid.coverLoader();
    // Paused before the grid is shown, so requests gather in the queue and can be counted before
    // any is read.
    loader->setPaused(true);
    QSignalSpy loaded(loader, &CoverLoader::coverLoaded);
    views.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&views.grid));
    QTRY_VERIFY(loader->pendingCount() > 0);
    const QStringList top = views.visiblePaths();
    QVERIFY(!top.isEmpty());
    // One request per visible tile: the grid must not ask for tiles outside the viewport.
    QCOMPARE(loader->pendingCount(), top.size());

    views.grid.scrollToBottom();
    // Scrolling takes effect with a delay, so wait until the first tile has left the view before
    // listing the visible ones.
    QTRY_VERIFY(!views.visiblePaths().contains(top.first()));
    QCoreApplication::processEvents();
    const QStringList bottom = views.visiblePaths();
    // The count equals the visible tiles again, so the requests for the tiles at the top have been
    // dropped and not merely added to.
    QTRY_COMPARE(loader->pendingCount(), bottom.size());

    loader->setPaused(false);
    QTRY_COMPARE(loader->pendingCount(), 0);
    QStringList read;
    // The signal's first argument is the record's path. These records have no cover to find, yet a
    // finished read is reported for them all the same.
    for (const QList<QVariant> &arguments : std::as_const(loaded))
        read << arguments.at(0).toString();
    // Covers may be read in another order than the tiles have, so both lists are sorted. A path
    // from the top in this list would mean that a tile scrolled away was still read.
    read.sort();
    QStringList expected = bottom;
    expected.sort();
    QCOMPARE(read, expected);
}

void TestUmdGridView::offlineTileGreyed()
{
    writePicture(m_workspace->path("data/img/Game/1a.png"), QSize(60, 84), Qt::red);
    addCatalogueGame(1, QStringLiteral("One"), 1);
    Image online = record("Online");
    online.gameKey = 1;
    // Both records belong to game 1 and so share one picture. Any difference between the two tiles
    // comes from the offline flag.
    Image offline = record("Offline");
    offline.gameKey = 1;
    offline.offline = true;
    Views views({online, offline});
    views.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&views.grid));
    CoverLoader *loader = views.grid.coverLoader();
    // Both covers must have arrived, or the pixels below would be those of placeholders.
    QTRY_VERIFY(loader->isCached(online) && loader->isCached(offline));

    const auto coverCentre = [&](const QString &title) {
        const QRect tile = views.grid.visualRect(views.tileOf(title));
        // The cover frame starts 6 pixels below the tile's top edge, so half its height further
        // down is the middle of the cover. This has to match the way the grid paints its tiles.
        const QPoint centre(tile.center().x(), tile.top() + 6 + views.grid.coverFrame().height() / 2);
        return views.grid.viewport()->grab().toImage().pixelColor(centre);
    };
    QTRY_COMPARE(coverCentre("Online"), QColor(Qt::red));
    const QColor greyed = coverCentre("Offline");
    QVERIFY2(greyed != QColor(Qt::red), qPrintable(greyed.name()));
    QVERIFY(greyed.green() > 0 && greyed.blue() > 0); // the background shows through
}

void TestUmdGridView::favouriteStar()
{
    // The hashes differ between the two records, because the library record is attached by SHA-1.
    // Equal ones would mark both tiles.
    Image liked = record("Liked");
    liked.crc32 = QStringLiteral("AAAAAAAA");
    liked.sha1 = CollectionFixture::sha1OfCrc(liked.crc32);
    Image other = record("Other");
    other.crc32 = QStringLiteral("BBBBBBBB");
    other.sha1 = CollectionFixture::sha1OfCrc(other.crc32);
    Views views({liked, other});
    views.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&views.grid));

    // The star's middle, at the top left of the cover (here the placeholder).
    const QColor gold(0xff, 0xc4, 0x1a);
    const auto starCentre = [&](const QString &title) {
        const QRect tile = views.grid.visualRect(views.tileOf(title));
        // The cover is centred across the tile and starts 6 pixels below its top.
        const QPoint cover(tile.left() + (tile.width() - views.grid.coverFrame().width()) / 2,
                           tile.top() + 6);
        // The star is a seventh of the cover's width, kept between 14 and 26: 140 gives 20, 70
        // gives 14 instead of 10, and 210 gives 26 instead of 30. With 20, its middle is 2 + 10 =
        // 12 pixels in from the corner.
        const int size = std::clamp(views.grid.coverFrame().width() / 7, 14, 26);
        return views.grid.viewport()->grab().toImage().pixelColor(cover + QPoint(2 + size / 2, 2 + size / 2));
    };
    // No star before the change, so the gold found later can come only from the new library
    // record.
    QVERIFY(starCentre("Liked") != gold);
    GameRecord favourite;
    favourite.favourite = true;
    // Only the model is told. The grid has to repaint the tile by itself, which the repeated
    // comparison waits for.
    views.model.setLibraryRecord(liked.sha1, favourite);
    QTRY_COMPARE(starCentre("Liked"), gold);
    QVERIFY(starCentre("Other") != gold);
}

void TestUmdGridView::tileWidthRemembered()
{
    Views views(QList<Image>{record("Alpha"), record("Beta"), record("Gamma"), record("Delta")});
    views.grid.resize(700, 400);
    views.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&views.grid));
    // Created without a parent, so the test owns the slider. Being declared after the views, it is
    // destroyed before the grid it controls.
    std::unique_ptr<QSlider> slider(views.grid.sizeSlider(nullptr));
    QCOMPARE(slider->value(), views.grid.tileWidth());

    // The link works both ways: here the slider sets the grid's width, and further down
    // setTileWidth() moves the slider.
    slider->setValue(200);
    QCOMPARE(views.grid.tileWidth(), 200);
    // The new width is known at once, but the tiles take it on only with the next layout.
    QTRY_COMPARE(views.grid.visualRect(views.tileOf("Alpha")).width(), 200);
    views.grid.setTileWidth(1000); // beyond the slider's end
    QCOMPARE(views.grid.tileWidth(), UmdGridView::kMaxTileWidth);
    QCOMPARE(slider->value(), UmdGridView::kMaxTileWidth);
    views.grid.setTileWidth(10);
    QCOMPARE(views.grid.tileWidth(), UmdGridView::kMinTileWidth);
    // A width between the two limits, so the value read back later is neither a clamped one nor
    // the one set by the slider.
    views.grid.setTileWidth(250);

    // A new grid (the next start) has the width the user left.
    AppSettings::resetInstance(m_workspace->path("quindle.ini"));
    // This grid has no model and is never shown, so the remembered width must be in place once it
    // is constructed.
    UmdGridView next;
    QCOMPARE(next.tileWidth(), 250);
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestUmdGridView)
#include "tst_umdgridview.moc"
