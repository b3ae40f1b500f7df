// Refresh and row-change times of the UMD browser on a collection of 10,000
// identified images. Run by hand: QT_QPA_PLATFORM=offscreen ./bench_umdbrowser [count]

#include "core/jobs/umdscan.h"
#include "gapmeter.h"

#include "core/storage/databases.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/collection/umdwidget.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>

namespace
{

constexpr int kDefaultCount = 10000;
constexpr int kRuns = 7;
constexpr int kPicturedGames = 20;
constexpr int kScreenshotsPerGame = 5;
const char *const kRegions[] = {"Europe", "USA", "Japan", "German", "South Korea", "Australia"};

void exec(QSqlQuery &query)
{
    if (!query.exec())
        qFatal("SQL failed: %s", qPrintable(query.lastQuery()));
}

void writePicture(const QString &path, const QSize &size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(path, "PNG");
}

// A catalogue of `count` games with one release each, and a cache that holds
// every release's image as an available file.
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

    QSqlDatabase game = gameDb();
    game.transaction();
    QSqlQuery advpsp(game);
    advpsp.prepare(
        QStringLiteral("INSERT INTO advpsp (id,imageNumber,releaseNumber,title,type,publisher,region,"
                       "language,multiplayer,description) VALUES (?,?,?,?,?,?,?,?,?,?)"));
    QSqlQuery isospsp(game);
    isospsp.prepare(
        QStringLiteral("INSERT INTO isospsp (id,crc,isotype,grouprelease,gameid,firmware,discid,genre,"
                       "filesize,bootbinstatus,ebootbinstatus,isonumber) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"));
    for (int i = 1; i <= count; ++i) {
        const QString discId = QStringLiteral("ULES-%1").arg(i, 5, 10, QLatin1Char('0'));
        for (const QVariant &v :
             {QVariant(i), QVariant(i), QVariant(i), QVariant(QStringLiteral("Game title %1").arg(i)),
              QVariant(QStringLiteral("Game")), QVariant(QStringLiteral("Publisher")),
              QVariant(QString::fromLatin1(kRegions[i % 6])), QVariant(QStringLiteral("English")),
              QVariant(QStringLiteral("1-4 players| Ad hoc")), QVariant(QStringLiteral("<p>A game.</p>"))})
            advpsp.addBindValue(v);
        exec(advpsp);
        for (const QVariant &v :
             {QVariant(i),
              QVariant(QStringLiteral("%1").arg(uint(i) * 2654435761u, 8, 16, QLatin1Char('0')).toUpper()),
              QVariant(QStringLiteral("ISO")), QVariant(QStringLiteral("grp")), QVariant(i),
              QVariant(QStringLiteral("%1.%2").arg(1 + i % 6).arg(i % 10)), QVariant(discId),
              QVariant(QStringLiteral("Action")), QVariant(qint64(100000000) + i),
              QVariant(QStringLiteral("ok")), QVariant(QStringLiteral("ok")), QVariant(i % 100)})
            isospsp.addBindValue(v);
        exec(isospsp);
    }
    game.commit();

    QSqlDatabase collection = collectionDb();
    collection.transaction();
    QSqlQuery cache(collection);
    cache.prepare(
        QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available) VALUES (?,?,?,?,1)"));
    for (int i = 1; i <= count; ++i) {
        cache.addBindValue(QStringLiteral("/games/umd/game %1.iso").arg(i));
        cache.addBindValue(1700000000 + i);
        cache.addBindValue(qint64(100000000) + i);
        cache.addBindValue(
            QStringLiteral("%1").arg(uint(i) * 2654435761u, 8, 16, QLatin1Char('0')).toUpper());
        exec(cache);
    }
    collection.commit();

    // Pictures for the rows that the row-change runs select (the first rows by game ID).
    for (int i = 1; i <= kPicturedGames; ++i) {
        writePicture(QStringLiteral("data/img/Game/%1a.png").arg(i), QSize(104, 181));
        writePicture(QStringLiteral("data/img/Game/%1b.png").arg(i), QSize(320, 181));
        for (int s = 0; s < kScreenshotsPerGame; ++s)
            writePicture(
                QStringLiteral("data/screenshots/ULES-%1/%2.png").arg(i, 5, 10, QLatin1Char('0')).arg(s),
                QSize(480, 272));
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultCount;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("data"));
    AppSettings::resetInstance(dir.filePath(QStringLiteral("quindle.ini")));
    fillCollection(count);

    umdWidget browser;
    browser.resize(1100, 700);
    browser.show();
    QCoreApplication::processEvents();

    // How long the window stops responding while the table loads and reloads.
    GapMeter meter;
    const double firstGap = meter.longestGapMs([&] {
        browser.RefreshUmd();
        QCoreApplication::processEvents();
    });
    double reloadGap = 0;
    for (int run = 0; run < 3; ++run) {
        reloadGap = std::max(reloadGap, meter.longestGapMs([&] {
            browser.RefreshUmd();
            QCoreApplication::processEvents();
        }));
    }
    auto *list = browser.findChild<QTreeView *>(QStringLiteral("umdList"));

    // The query alone, to tell the database's share from the view's.
    std::vector<double> fills;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        umdTableModel model;
        model.setImages(UmdScan::cachedImages(collectionDb().databaseName(), gameDb().databaseName()));
        fills.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::vector<double> refreshes;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        browser.RefreshUmd();
        QCoreApplication::processEvents(); // layout and first paint of the new table
        refreshes.push_back(timer.nsecsElapsed() / 1e6);
    }
    const int rows = list->model()->rowCount();

    std::vector<double> rowChanges;
    for (int run = 0; run < 4 * kRuns; ++run) {
        const QModelIndex index = list->model()->index(run % kPicturedGames, 1);
        QElapsedTimer timer;
        timer.start();
        list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
        QCoreApplication::processEvents(); // repaint of the details and the strip
        rowChanges.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Typing into the search box, a key at a time, then clearing it: the filter
    // and the view's update for each keystroke.
    auto *search = browser.findChild<QLineEdit *>(QStringLiteral("searchBox"));
    std::vector<double> keystrokes;
    for (int run = 0; run < 3; ++run) {
        for (const QString &typed :
             {QStringLiteral("g"), QStringLiteral("ga"), QStringLiteral("gam"), QStringLiteral("game"),
              QStringLiteral("game "), QStringLiteral("game 1"), QStringLiteral("game 12"),
              QStringLiteral("game 123"), QString()}) {
            QElapsedTimer timer;
            timer.start();
            search->setText(typed);
            QCoreApplication::processEvents(); // the view's relayout and paint
            keystrokes.push_back(timer.nsecsElapsed() / 1e6);
        }
    }

    std::printf("rows listed:        %d\n", rows);
    std::printf("search keystroke (median): %.1f ms (max %.1f, %zu keystrokes)\n", median(keystrokes),
                *std::max_element(keystrokes.begin(), keystrokes.end()), keystrokes.size());
    std::printf("model fill (median): %.1f ms\n", median(fills));
    std::printf("longest GUI stall: first load %.1f ms, reload %.1f ms\n", firstGap, reloadGap);
    std::printf("refresh (median):   %.1f ms (min %.1f, max %.1f, %d runs)\n", median(refreshes),
                *std::min_element(refreshes.begin(), refreshes.end()),
                *std::max_element(refreshes.begin(), refreshes.end()), kRuns);
    std::printf("row change (median): %.1f ms (min %.1f, max %.1f, %d runs)\n", median(rowChanges),
                *std::min_element(rowChanges.begin(), rowChanges.end()),
                *std::max_element(rowChanges.begin(), rowChanges.end()), 4 * kRuns);
    closeDatabases();
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
