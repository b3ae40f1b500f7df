// Times building the game database from the shipped DATs (best of several runs),
// and the import of the dump list alone over it, which keeps the other lists' facts.
// Usage: bench_catalogue [runs]

#include "core/catalogue/catalogueupdate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

const QString kDir = QStringLiteral(QUINDLE_DAT_DIR);

double ms(qint64 ns)
{
    return ns / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("database.db"));
    Catalogue::Sources all;
    all.dumps = kDir + QStringLiteral("/psp-redump.dat");
    all.genre = kDir + QStringLiteral("/psp-genre.dat");
    all.publisher = kDir + QStringLiteral("/psp-publisher.dat");
    all.developer = kDir + QStringLiteral("/psp-developer.dat");
    all.year = kDir + QStringLiteral("/psp-releaseyear.dat");
    Catalogue::Sources dumpsOnly;
    dumpsOnly.dumps = all.dumps;

    qint64 bestBuild = -1;
    qint64 bestReimport = -1;
    CatalogueUpdate::Changes changes;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(output);
        QString error;
        QElapsedTimer timer;
        timer.start();
        if (!Catalogue::build(all, output, &error))
            return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        const qint64 build = timer.nsecsElapsed();
        timer.restart();
        if (!CatalogueUpdate::import(dumpsOnly, output, output, &changes, &error))
            return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        const qint64 reimport = timer.nsecsElapsed();
        bestBuild = bestBuild < 0 ? build : std::min(bestBuild, build);
        bestReimport = bestReimport < 0 ? reimport : std::min(bestReimport, reimport);
    }
    std::printf("catalogue from the shipped DATs, best of %d runs\n", runs);
    std::printf("  build, all five lists          %8.1f ms\n", ms(bestBuild));
    std::printf("  import of the dump list alone  %8.1f ms (%s)\n", ms(bestReimport),
                qPrintable(changes.text()));
    return 0;
}
