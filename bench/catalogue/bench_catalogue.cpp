// Times building the game database from the shipped DATs, phase by phase
// (best of several runs). Usage: bench_catalogue [runs]

#include "core/catalogue/catalogue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

const QString kDir = QStringLiteral(QUINDLE_DAT_DIR);

struct Phases {
    qint64 readDumps = 0;
    qint64 readFacts = 0;
    qint64 map = 0;
    qint64 write = 0;
    qint64 total() const { return readDumps + readFacts + map + write; }
};

bool runOnce(const QString &output, Phases *phases)
{
    QElapsedTimer timer;
    QString error;
    timer.start();
    Dat::File dumps;
    if (!Dat::readFile(kDir + QStringLiteral("/psp-redump.dat"), &dumps, &error))
        return std::fprintf(stderr, "%s\n", qPrintable(error)), false;
    phases->readDumps = timer.nsecsElapsed();

    timer.restart();
    Catalogue::Facts facts;
    const std::pair<const char *, const char *> lists[] = {{"psp-genre.dat", "genre"},
                                                           {"psp-publisher.dat", "publisher"},
                                                           {"psp-developer.dat", "developer"},
                                                           {"psp-releaseyear.dat", "releaseyear"}};
    for (const auto &[file, field] : lists) {
        Dat::File list;
        if (!Dat::readFile(kDir + QLatin1Char('/') + QLatin1String(file), &list, &error))
            return std::fprintf(stderr, "%s\n", qPrintable(error)), false;
        Catalogue::addFacts(list, QLatin1String(field), &facts);
    }
    phases->readFacts = timer.nsecsElapsed();

    timer.restart();
    const Catalogue::Catalogue catalogue = Catalogue::map(dumps, facts);
    phases->map = timer.nsecsElapsed();

    timer.restart();
    if (!Catalogue::write(catalogue, output, &error))
        return std::fprintf(stderr, "%s\n", qPrintable(error)), false;
    phases->write = timer.nsecsElapsed();
    return true;
}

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
    Phases best;
    for (int i = 0; i < runs; ++i) {
        Phases phases;
        if (!runOnce(dir.filePath(QStringLiteral("database.db")), &phases))
            return 1;
        if (i == 0 || phases.total() < best.total())
            best = phases;
    }
    std::printf("catalogue build, best of %d runs\n", runs);
    std::printf("  read dumps   %8.1f ms\n", ms(best.readDumps));
    std::printf("  read facts   %8.1f ms\n", ms(best.readFacts));
    std::printf("  map          %8.1f ms\n", ms(best.map));
    std::printf("  write        %8.1f ms\n", ms(best.write));
    std::printf("  total        %8.1f ms\n", ms(best.total()));
    return 0;
}
