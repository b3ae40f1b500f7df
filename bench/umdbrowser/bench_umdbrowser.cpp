// The UMD tab on a collection of 10,000 identified images on disk, as at a
// start of the program: how soon the cached rows are visible, how long the GUI
// thread is held during the background rescan and while a burst of 500 new
// files arrives through the folder watch, and the time of a row change.
// Run by hand: QT_QPA_PLATFORM=offscreen ./bench_umdbrowser [count]

#include "gapmeter.h"
#include "syntheticcollection.h"

#include "core/collection/collectionfeed.h"
#include "core/collection/umdscan.h"
#include "core/storage/databases.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/collection/umdwidget.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{

using namespace SyntheticCollection;

constexpr int kDefaultCount = 10000;
constexpr int kBurst = 500;
constexpr int kRuns = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop until `done`, at most `limitMs`; false when it timed out.
bool waitFor(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultCount;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("data"));
    const QString umd = dir.filePath(QStringLiteral("umd"));
    QDir().mkpath(umd);
    AppSettings::resetInstance(dir.filePath(QStringLiteral("quindle.ini")));
    writeCatalogue(count + kBurst);
    for (int i = 1; i <= count; ++i)
        writeImage(umd, i, true);
    openDatabases();
    AppSettings::instance()->setUmdFolders({umd});

    // The cache of an earlier session: every file read once.
    {
        UmdScan::Scanner scanner(collectionDb().databaseName(), gameDb().databaseName());
        UmdScan::Request request;
        request.folders = {umd};
        request.wholeCollection = true;
        if (!scanner.scan(request))
            qFatal("the first scan failed");
    }

    // A start of the program: the tab is made, the cached collection loaded, the rescan begun.
    GapMeter meter;
    QElapsedTimer sinceStart;
    double rowsVisibleMs = -1;
    double rescanEndMs = -1;
    auto browser = std::make_unique<umdWidget>();
    auto *list = browser->findChild<QTreeView *>(QStringLiteral("umdList"));
    const double startGap = meter.longestGapMs([&] {
        sinceStart.start();
        browser->resize(1100, 700);
        browser->show();

        browser->scanUmds();

        waitFor([&] { return list->model() && list->model()->rowCount() == count; }, 60000);
        rowsVisibleMs = sinceStart.nsecsElapsed() / 1e6;
        waitFor([&] { return !browser->isBusy(); }, 120000);
        rescanEndMs = sinceStart.nsecsElapsed() / 1e6;
    });

    // A rescan of the unchanged collection while 500 new files arrive through the watch.
    double burstMs = -1;
    bool burstSeen = false;
    const double burstGap = meter.longestGapMs([&] {
        QElapsedTimer timer;
        timer.start();
        browser->scanUmds();
        for (int i = count + 1; i <= count + kBurst; ++i) {
            writeImage(umd, i, false);
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        burstSeen = waitFor(
            [&] {
                if (list->model()->rowCount() != count + kBurst)
                    return false;
                // Listed and read: the last one's status is known.
                const umdTableModel *model = browser->model();
                const CollectionImages::Image *last =
                    model->imageOfPath(QFileInfo(QStringLiteral("%1/game %2.iso").arg(umd).arg(count + kBurst))
                                           .canonicalFilePath());
                return last && last->scanned;
            },
            60000);
        burstMs = timer.nsecsElapsed() / 1e6;
        waitFor([&] { return !browser->isBusy(); }, 60000);
    });

    std::vector<double> rowChanges;
    for (int run = 0; run < 4 * kRuns; ++run) {
        const QModelIndex index = list->model()->index(run % kPicturedGames, 1);
        QElapsedTimer timer;
        timer.start();
        list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
        QCoreApplication::processEvents(); // repaint of the row and the record's own fields
        rowChanges.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Typing into the search box, a key at a time, then clearing it.
    auto *search = browser->findChild<QLineEdit *>(QStringLiteral("searchBox"));
    std::vector<double> keystrokes;
    for (int run = 0; run < 3; ++run) {
        for (const QString &typed :
             {QStringLiteral("g"), QStringLiteral("ga"), QStringLiteral("gam"), QStringLiteral("game"),
              QStringLiteral("game "), QStringLiteral("game 1"), QStringLiteral("game 12"),
              QStringLiteral("game 123"), QString()}) {
            QElapsedTimer timer;
            timer.start();
            search->setText(typed);
            QCoreApplication::processEvents();
            keystrokes.push_back(timer.nsecsElapsed() / 1e6);
        }
    }

    std::printf("images:                       %d cached, %d arriving\n", count, kBurst);
    std::printf("rows visible after start:     %.0f ms\n", rowsVisibleMs);
    std::printf("background rescan done after: %.0f ms\n", rescanEndMs);
    std::printf("longest GUI stall, start and rescan: %.1f ms\n", startGap);
    std::printf("burst of %d new files listed and read: %s after %.0f ms\n", kBurst,
                burstSeen ? "all" : "NOT all", burstMs);
    std::printf("longest GUI stall, rescan with the burst: %.1f ms\n", burstGap);
    std::printf("row change (median): %.1f ms (max %.1f, %d runs)\n", median(rowChanges),
                *std::max_element(rowChanges.begin(), rowChanges.end()), 4 * kRuns);
    std::printf("search keystroke (median): %.1f ms (max %.1f, %zu keystrokes)\n", median(keystrokes),
                *std::max_element(keystrokes.begin(), keystrokes.end()), keystrokes.size());
    browser.reset();
    closeDatabases();
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
