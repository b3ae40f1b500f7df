// The catalogue view on the shipped catalogue: from a collection given (or a
// filter changed) until the list is shown, and the longest the GUI thread went
// without handling events meanwhile (GapMeter), best and median of several runs.
// Run by hand: QT_QPA_PLATFORM=offscreen ./bench_catalogueview [catalogue] [runs]
// The collection holds a verified image of every second dump.

#include "gapmeter.h"

#include "core/collector/havemissing.h"
#include "gui/collector/catalogueview.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
QList<CollectionImages::Image> collectionOf(const QList<HaveMissing::Dump> &dumps)
{
    QList<CollectionImages::Image> images;
    for (int i = 0; i < dumps.size(); i += 2) {
        CollectionImages::Image image;
        image.path = QStringLiteral("/collection/%1.iso").arg(i);
        image.status = CollectionImages::Status::Verified;
        image.crc32 = dumps.at(i).crc32;
        image.releaseKey = dumps.at(i).releaseKey;
        images << image;
    }
    return images;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs `change` and waits for the list it leads to; the time in ms.
template <typename F> double untilShown(CatalogueView &view, F &&change)
{
    QEventLoop loop;
    const QMetaObject::Connection shown =
        QObject::connect(&view, &CatalogueView::listingShown, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    change();
    loop.exec();
    QObject::disconnect(shown);
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char *what, const std::vector<double> &times, const std::vector<double> &gaps)
{
    std::printf("%-34s best %7.1f ms  median %7.1f ms  longest GUI gap %5.1f ms\n", what,
                *std::min_element(times.begin(), times.end()), median(times),
                *std::max_element(gaps.begin(), gaps.end()));
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString catalogue =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUINDLE_SHIPPED_CATALOGUE);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    QTemporaryDir settings;
    AppSettings::resetInstance(settings.filePath(QStringLiteral("quindle.ini")));

    QList<HaveMissing::Dump> dumps;
    QString error;
    if (!HaveMissing::readDumps(catalogue, &dumps, &error)) {
        std::fprintf(stderr, "bench_catalogueview: %s\n", qPrintable(error));
        return 1;
    }
    const QList<CollectionImages::Image> images = collectionOf(dumps);
    std::printf("%lld dumps, %lld images held\n", qlonglong(dumps.size()), qlonglong(images.size()));

    GapMeter meter;
    std::vector<double> first, firstGaps, again, againGaps, perGame, perGameGaps;
    for (int run = 0; run < runs; ++run) {
        // A new view reads the catalogue, then compares.
        CatalogueView view(catalogue);
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
        double ms = 0;
        firstGaps.push_back(
            meter.longestGapMs([&] { ms = untilShown(view, [&] { view.setCollection(images); }); }));
        first.push_back(ms);
        // The collection changed: compared again, the catalogue already read.
        againGaps.push_back(
            meter.longestGapMs([&] { ms = untilShown(view, [&] { view.setCollection(images); }); }));
        again.push_back(ms);
        perGameGaps.push_back(meter.longestGapMs(
            [&] { ms = untilShown(view, [&] { view.setCounting(HaveMissing::Counting::PerGame); }); }));
        perGame.push_back(ms);
        view.setCounting(HaveMissing::Counting::PerDump);
    }
    report("first list (reading + comparing)", first, firstGaps);
    report("collection changed", again, againGaps);
    report("per game", perGame, perGameGaps);
    return 0;
}
