// The program started as a user starts it, on a collection of 10,000 images it has
// seen before (every one in the cache): the main window is made and shown, the
// cached rows fill the table, the folders are watched and rescanned in the
// background. Printed: the longest time the window went without handling events
// from its first showing through the end of that rescan (target ≤ 50 ms), and the
// catalogue view's switches over that collection — counting, show, region and
// sort — each until its list is shown and the longest GUI gap meanwhile (target
// ≤ 24 ms). Run by hand: QT_QPA_PLATFORM=offscreen ./bench_startup [count] [runs]

#include "gapmeter.h"
#include "syntheticcollection.h"

#include "core/collection/collectionfeed.h"
#include "core/collection/umdscan.h"
#include "core/storage/databases.h"
#include "gui/app/quindle.h"
#include "gui/collection/umdwidget.h"
#include "gui/collector/catalogueview.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

namespace
{
constexpr int kDefaultCount = 10000;
constexpr int kDefaultRuns = 5;
constexpr double kStallTargetMs = 50;
constexpr double kSwitchTargetMs = 24;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double largest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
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

QString loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return QString::fromStdString(one + " " + five + " " + fifteen);
}

const char *verdict(double value, double target)
{
    return value <= target ? "met" : "MISSED";
}

struct Switch {
    const char *name;
    std::function<void(CatalogueView &)> change;
    std::vector<double> times, gaps, cpu;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultCount;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : kDefaultRuns;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("data"));
    const QString umd = dir.filePath(QStringLiteral("umd"));
    QDir().mkpath(umd);
    AppSettings::resetInstance(dir.filePath(QStringLiteral("quindle.ini")));
    SyntheticCollection::writeCatalogue(count);
    for (int i = 1; i <= count; ++i)
        SyntheticCollection::writeImage(umd, i, true);
    AppSettings::instance()->setUmdFolders({umd});
    // The cache of an earlier session: every file read once.
    openDatabases();
    {
        UmdScan::Scanner scanner(collectionDb().databaseName(), gameDb().databaseName());
        UmdScan::Request request;
        request.folders = {umd};
        request.wholeCollection = true;
        if (!scanner.scan(request))
            qFatal("the first scan failed");
    }
    closeDatabases();
    std::printf("load average before: %s\n", qPrintable(loadAverage()));

    // The start: the window is made (nothing is shown yet), then shown, and runs
    // until its first rescan has ended and every row is in the table.
    QElapsedTimer sinceStart;
    sinceStart.start();
    auto window = std::make_unique<quindle>(nullptr, quindle::Start::Unattended);
    const double madeMs = sinceStart.nsecsElapsed() / 1e6;
    umdWidget *umdTab = window->umdTab();
    auto *list = umdTab->findChild<QTreeView *>(QStringLiteral("umdList"));
    double rowsVisibleMs = -1, rescanEndMs = -1;
    bool rescanEnded = false;
    bool finishedOnce = false;
    QObject::connect(umdTab, &umdWidget::scanFinished, [&] { finishedOnce = true; });
    // Its first showing (styles, fonts, the first paint) is timed apart: the window is
    // not on screen before it.
    window->resize(1280, 800);
    QElapsedTimer shown;
    shown.start();
    window->show();
    QCoreApplication::processEvents();
    const double firstPaintMs = shown.nsecsElapsed() / 1e6;
    GapMeter meter;
    const double startStall = meter.longestGapMs([&] {
        waitFor([&] { return list->model() && list->model()->rowCount() == count; }, 120000);
        rowsVisibleMs = sinceStart.nsecsElapsed() / 1e6;
        rescanEnded = waitFor([&] { return finishedOnce && !umdTab->isBusy(); }, 300000);
        rescanEndMs = sinceStart.nsecsElapsed() / 1e6;
    });
    const double startStallCpu = meter.longestCpuMs();
    const qsizetype watches = umdTab->feed()->watchCount();

    // The catalogue view over the collection, as View → Catalogue opens it.
    window->showCatalogueView();
    auto *view = window->findChild<CatalogueView *>();
    if (!view)
        qFatal("no catalogue view");
    waitFor([&] { return !view->isListing(); }, 60000);
    auto *showCombo = view->findChild<QComboBox *>(QStringLiteral("showCombo"));
    auto *regionCombo = view->findChild<QComboBox *>(QStringLiteral("regionCombo"));
    auto *table = view->findChild<QTreeView *>(QStringLiteral("dumpsView"));
    std::vector<Switch> switches{
        {"per game", [](CatalogueView &v) { v.setCounting(HaveMissing::Counting::PerGame); }, {}, {}, {}},
        {"per dump", [](CatalogueView &v) { v.setCounting(HaveMissing::Counting::PerDump); }, {}, {}, {}},
        {"one region", [&](CatalogueView &) { regionCombo->setCurrentIndex(2); }, {}, {}, {}},
        {"all regions", [&](CatalogueView &) { regionCombo->setCurrentIndex(0); }, {}, {}, {}},
        {"sort by size", [&](CatalogueView &) { table->sortByColumn(4, Qt::DescendingOrder); }, {}, {}, {}},
        {"sort by name", [&](CatalogueView &) { table->sortByColumn(0, Qt::AscendingOrder); }, {}, {}, {}},
        {"show missing", [&](CatalogueView &) { showCombo->setCurrentIndex(0); }, {}, {}, {}},
        {"show all", [&](CatalogueView &) { showCombo->setCurrentIndex(2); }, {}, {}, {}},
        {"show have", [&](CatalogueView &) { showCombo->setCurrentIndex(1); }, {}, {}, {}},
    };
    // "Have" lists the 10,000 held dumps: the switches run on the larger list.
    showCombo->setCurrentIndex(1);
    waitFor([&] { return !view->isListing(); }, 60000);
    for (int run = 0; run < runs; ++run) {
        for (Switch &change : switches) {
            QElapsedTimer timer;
            double ms = 0;
            change.gaps.push_back(meter.longestGapMs([&] {
                timer.start();
                change.change(*view);
                waitFor([&] { return !view->isListing(); }, 60000);
                QCoreApplication::processEvents(); // the list painted
                ms = timer.nsecsElapsed() / 1e6;
            }));
            change.times.push_back(ms);
            change.cpu.push_back(meter.longestCpuMs());
        }
    }

    std::printf("images:                         %d cached (%s), %lld folder watches\n", count,
                rescanEnded ? "rescan ended" : "rescan NOT ended", qlonglong(watches));
    std::printf("window made (before it shows):  %.0f ms\n", madeMs);
    std::printf("rows visible after start:       %.0f ms\n", rowsVisibleMs);
    std::printf("first rescan done after:        %.0f ms\n", rescanEndMs);
    std::printf("window first painted in:        %.0f ms\n", firstPaintMs);
    std::printf("longest GUI stall, shown through the first rescan: %.1f ms (target <= %.0f ms: %s); "
                "most GUI-thread processor time in one stall: %.1f ms\n",
                startStall, kStallTargetMs, verdict(startStall, kStallTargetMs), startStallCpu);
    std::printf("catalogue view switches (%d runs, %lld dumps held), median / max until shown, the longest GUI "
                "gap and the most processor time in one:\n",
                runs, qlonglong(view->listing().held()));
    double worst = 0;
    for (const Switch &change : switches) {
        const double gap = largest(change.gaps);
        worst = std::max({worst, median(change.times), gap});
        std::printf("  %-14s %6.1f / %6.1f ms, gap %5.1f ms, cpu %5.1f ms\n", change.name, median(change.times),
                    largest(change.times), gap, largest(change.cpu));
    }
    std::printf("catalogue view switches, worst median or gap: %.1f ms (target <= %.0f ms: %s)\n", worst,
                kSwitchTargetMs, verdict(worst, kSwitchTargetMs));
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    window.reset();
    closeDatabases();
    QDir::setCurrent(QDir::tempPath());
    return startStall <= kStallTargetMs && worst <= kSwitchTargetMs ? 0 : 1;
}
