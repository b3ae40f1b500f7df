// The grid of covers on a collection of 10,000 identified images, a third with
// a catalogue picture, a third with a thumbnails-folder boxart and a third with
// only the disc's ICON0: the longest GUI-thread stall while the keyboard moves
// from the first tile to the last, the covers read per second and the bytes the
// pictures hold. Run by hand:
//   QT_QPA_PLATFORM=offscreen ./bench_umdgrid [count] [key interval ms]

#include "gapmeter.h"

#include "core/collection/coverloader.h"
#include "core/collection/umdscan.h"
#include "core/storage/databases.h"
#include "core/storage/sqlitefile.h"
#include "gui/collection/umdfilterproxy.h"
#include "gui/collection/umdgridview.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>

namespace
{

constexpr int kDefaultCount = 10000;
constexpr int kDefaultKeyIntervalMs = 30; // a key held down repeats about this often
constexpr int kDistinctCovers = 48;
const QSize kCoverSize(256, 448);
const QSize kIconSize(144, 80);

void exec(QSqlQuery &query)
{
    if (!query.exec())
        qFatal("SQL failed: %s", qPrintable(query.lastQuery()));
}

// A picture that compresses like a real box art: shapes and a little noise.
QImage busyPicture(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    image.fill(QColor::fromHsv(seed * 37 % 360, 160, 200));
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), 200, random.bounded(80, 255)));
        painter.drawEllipse(QPoint(random.bounded(size.width()), random.bounded(size.height())),
                            random.bounded(10, 80), random.bounded(10, 80));
    }
    painter.end();
    for (int y = 0; y < size.height(); y += 2)
        for (int x = 0; x < size.width(); x += 3)
            image.setPixel(x, y, image.pixel(x, y) ^ (random.generate() & 0x0f0f0f));
    return image;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString crcOf(int i)
{
    return QStringLiteral("%1").arg(uint(i) * 2654435761u, 8, 16, QLatin1Char('0')).toUpper();
}

// The catalogue, the cache and the pictures: the covers are links to a few
// distinct files, as many as the pictures would be in number, not in bytes.
void fillCollection(int count)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(Databases::gameFile);
        db.open();
        QSqlQuery query(db);
        query.exec(Databases::createAdvpsp.chopped(1) +
                   QStringLiteral(", multiplayer varchar(100), description text)"));
        query.exec(Databases::createIsospsp);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    openDatabases();

    QDir().mkpath(QStringLiteral("covers"));
    QDir().mkpath(QStringLiteral("data/img/Game"));
    QDir().mkpath(QStringLiteral("thumbs/Named_Boxarts"));
    QList<QByteArray> icons;
    for (int k = 0; k < kDistinctCovers; ++k) {
        busyPicture(kCoverSize, k).save(QStringLiteral("covers/%1.png").arg(k), "PNG");
        icons << png(busyPicture(kIconSize, 1000 + k));
    }

    QSqlDatabase game = gameDb();
    game.transaction();
    QSqlQuery advpsp(game);
    advpsp.prepare(
        QStringLiteral("INSERT INTO advpsp (id,imageNumber,releaseNumber,title,type,publisher,region,"
                       "language) VALUES (?,?,1,?,'Game','Publisher','Europe','English')"));
    QSqlQuery isospsp(game);
    isospsp.prepare(
        QStringLiteral("INSERT INTO isospsp (id,crc,isotype,grouprelease,gameid,firmware,discid,genre,"
                       "filesize,bootbinstatus,ebootbinstatus,isonumber) "
                       "VALUES (?,?,'ISO',?,?,'6.60',?,'Action',?,'ok','ok',1)"));
    for (int i = 1; i <= count; ++i) {
        const QString title = QStringLiteral("Game title %1").arg(i, 5, 10, QLatin1Char('0'));
        advpsp.addBindValue(i);
        advpsp.addBindValue(i);
        advpsp.addBindValue(title);
        exec(advpsp);
        isospsp.addBindValue(i);
        isospsp.addBindValue(crcOf(i));
        isospsp.addBindValue(title + QStringLiteral(" (Europe)"));
        isospsp.addBindValue(i);
        isospsp.addBindValue(QStringLiteral("ULES-%1").arg(i, 5, 10, QLatin1Char('0')));
        isospsp.addBindValue(qint64(100000000) + i);
        exec(isospsp);
        const QString picture =
            QDir::current().absoluteFilePath(QStringLiteral("covers/%1.png").arg(i % kDistinctCovers));
        if (i % 3 == 0)
            QFile::link(picture, QStringLiteral("data/img/Game/%1a.png").arg(i));
        else if (i % 3 == 1)
            QFile::link(picture, QStringLiteral("thumbs/Named_Boxarts/%1 (Europe).png").arg(title));
    }
    game.commit();

    QSqlDatabase collection = collectionDb();
    collection.transaction();
    QSqlQuery cache(collection);
    cache.prepare(QStringLiteral(
        "INSERT INTO cache (id,path,lastmodified,filesize,crc32,available) VALUES (?,?,?,?,?,1)"));
    QSqlQuery pictures(collection);
    pictures.prepare(Statements::setDiscPictures);
    for (int i = 1; i <= count; ++i) {
        cache.addBindValue(i);
        cache.addBindValue(QStringLiteral("/games/umd/game %1.iso").arg(i));
        cache.addBindValue(1700000000 + i);
        cache.addBindValue(qint64(100000000) + i);
        cache.addBindValue(crcOf(i));
        exec(cache);
        pictures.addBindValue(i);
        pictures.addBindValue(icons.at(i % kDistinctCovers));
        pictures.addBindValue(QByteArray());
        exec(pictures);
    }
    collection.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultCount;
    const int interval = argc > 2 ? std::max(0, atoi(argv[2])) : kDefaultKeyIntervalMs;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("data"));
    AppSettings::resetInstance(dir.filePath(QStringLiteral("quindle.ini")));
    AppSettings::instance()->thumbnailsFolder = dir.filePath(QStringLiteral("thumbs"));
    fillCollection(count);

    umdTableModel model;
    model.setImages(UmdScan::cachedImages(SqliteFile::fileOf(collectionDb()), SqliteFile::fileOf(gameDb())));
    umdFilterProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setSortRole(umdTableModel::SortRole);
    proxy.sort(umdTableModel::TitleColumn);
    QTreeView table;
    table.setModel(&proxy);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    UmdGridView grid;
    grid.setModelAndSelection(&proxy, table.selectionModel());
    grid.resize(1100, 700);
    CoverLoader *covers = grid.coverLoader();

    GapMeter meter;
    const double showGap = meter.longestGapMs([&] {
        grid.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents();
    });
    grid.setFocus();
    grid.setCurrentIndex(proxy.index(0, umdTableModel::TitleColumn));

    // Down, held: one tile row per key, from the first tile to the last.
    qint64 peakBytes = 0;
    int loadedWhileScrolling = 0;
    const QMetaObject::Connection counting =
        QObject::connect(covers, &CoverLoader::coverLoaded, [&] { ++loadedWhileScrolling; });
    int keys = 0;
    QElapsedTimer scrollClock;
    const double scrollGap = meter.longestGapMs([&] {
        QEventLoop loop;
        QTimer key;
        key.setInterval(interval);
        int lastRow = -1;
        QObject::connect(&key, &QTimer::timeout, [&] {
            // The last tile row reached: Down moves no more.
            if (grid.currentIndex().row() == lastRow) {
                loop.quit();
                return;
            }
            lastRow = grid.currentIndex().row();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QApplication::sendEvent(&grid, &press);
            ++keys;
            peakBytes = std::max(peakBytes, covers->cachedBytes());
        });
        scrollClock.start();
        key.start();
        loop.exec();
    });
    const double scrollSeconds = scrollClock.nsecsElapsed() / 1e9;
    QObject::disconnect(counting);

    // Jumps: to the top and back to the end.
    const double jumpGap = meter.longestGapMs([&] {
        for (const Qt::Key jump : {Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageUp}) {
            QKeyEvent press(QEvent::KeyPress, jump, Qt::NoModifier);
            QApplication::sendEvent(&grid, &press);
            QCoreApplication::processEvents();
        }
    });

    // The reading alone: every cover of the first 3,000 records (all three kinds).
    covers->clear();
    covers->setPaused(true);
    const int asked = std::min(3000, model.rowCount());
    for (int row = 0; row < asked; ++row)
        covers->cover(*model.imageAt(row), grid.coverFrame());
    QElapsedTimer readClock;
    readClock.start();
    covers->setPaused(false);
    while (covers->pendingCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double readSeconds = readClock.nsecsElapsed() / 1e9;

    std::printf("images:                 %d (tile %d px, cover frame %dx%d)\n", count, grid.tileWidth(),
                grid.coverFrame().width(), grid.coverFrame().height());
    std::printf(
        "longest GUI stall: show %.1f ms, Down held %.1f ms (%d keys, %.1f s), Home/End/PgUp %.1f ms\n",
        showGap, scrollGap, keys, scrollSeconds, jumpGap);
    std::printf("covers read while scrolling: %d (%.0f per s)\n", loadedWhileScrolling,
                loadedWhileScrolling / scrollSeconds);
    std::printf("covers read, queue full: %d in %.2f s = %.0f per s\n", asked, readSeconds,
                asked / readSeconds);
    std::printf("picture cache: peak %.1f MiB while scrolling, %.1f MiB now, bound %.0f MiB\n",
                peakBytes / 1048576.0, covers->cachedBytes() / 1048576.0, covers->cacheLimit() / 1048576.0);
    closeDatabases();
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
