// Times the have/missing lists of the shipped catalogue (reading its dumps and
// comparing them with a collection), per dump and per game, best and median of
// several runs. Usage: bench_collector [catalogue] [runs]
// The collection holds a verified image of every second dump and a modified
// copy of every seventh, as the program's identification gives them.

#include "core/collection/collectionimages.h"
#include "core/collector/havemissing.h"
#include "core/storage/databases.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Goes by the index alone: even dumps become Verified, odd multiples of seven Modified, the rest
// are skipped. Evenness is tested first, so dump 14 is Verified although seven divides it.
// Fourteen dumps give eight images: 0, 2, 4, 6, 8, 10 and 12 verified, 7 modified.
QList<CollectionImages::Image> collectionOf(const QList<HaveMissing::Dump> &dumps)
{
    QList<CollectionImages::Image> images;
    for (int i = 0; i < dumps.size(); ++i) {
        const HaveMissing::Dump &dump = dumps.at(i);
        CollectionImages::Image image;
        image.path = QStringLiteral("/collection/%1.iso").arg(i);
        if (i % 2 == 0) {
            image.status = CollectionImages::Status::Verified;
            image.crc32 = dump.crc32;
        } else if (i % 7 == 0) {
            image.status = CollectionImages::Status::Modified;
            image.crc32 = QStringLiteral("DEADBEEF");
        } else {
            continue;
        }
        // Set for both kinds: a modified copy carries a made-up CRC, so the release key is what
        // still ties it to its dump.
        image.releaseKey = dump.releaseKey;
        images << image;
    }
    return images;
}

// Takes a copy, so sorting leaves the caller's run order alone. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString catalogue =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUINDLE_SHIPPED_CATALOGUE);
    // atoi gives 0 for text that is not a number; raising that to 1 keeps the vectors given to
    // min_element below from being empty.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    // This first read is not timed. It supplies the dumps the collection is made from and the
    // count printed later.
    QList<HaveMissing::Dump> dumps;
    QString error;
    if (!HaveMissing::readDumps(catalogue, &dumps, &error)) {
        std::fprintf(stderr, "bench_collector: %s\n", qPrintable(error));
        return 1;
    }
    const QList<CollectionImages::Image> images = collectionOf(dumps);

    for (const HaveMissing::Counting counting :
         {HaveMissing::Counting::PerDump, HaveMissing::Counting::PerGame}) {
        HaveMissing::Options options;
        options.counting = counting;
        options.preferredRegions = {QStringLiteral("Europe"), QStringLiteral("USA"), QStringLiteral("Japan")};
        options.preferredLanguages = {QStringLiteral("English")};
        std::vector<double> reads, compares, totals;
        HaveMissing::Listing listing;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            // One clock runs through both steps. With 40 ms after reading and 55 ms after
            // comparing, the compare took 15 ms and the total is 55 ms.
            timer.start();
            QList<HaveMissing::Dump> read;
            if (!HaveMissing::readDumps(catalogue, &read, &error)) {
                std::fprintf(stderr, "bench_collector: %s\n", qPrintable(error));
                return 1;
            }
            const qint64 afterRead = timer.nsecsElapsed();
            listing = HaveMissing::compare(read, images, options);
            const qint64 afterCompare = timer.nsecsElapsed();
            reads.push_back(ms(afterRead));
            compares.push_back(ms(afterCompare - afterRead));
            totals.push_back(ms(afterCompare));
        }
        std::printf("%s: %d dumps, %lld images: %d present, %d missing, %d regions\n",
                    counting == HaveMissing::Counting::PerDump ? "per dump" : "per game", int(dumps.size()),
                    static_cast<long long>(images.size()), listing.held(), int(listing.missing.size()),
                    int(listing.regions.size()));
        // Each best is picked on its own, so the read and compare figures may come from different
        // runs and need not add up to the total.
        std::printf("  read catalogue %.1f ms, compare %.1f ms, missing list ready in %.1f ms "
                    "(best of %d; median %.1f ms)\n",
                    *std::min_element(reads.begin(), reads.end()),
                    *std::min_element(compares.begin(), compares.end()),
                    *std::min_element(totals.begin(), totals.end()), runs, median(totals));
    }
    return 0;
}
