// Imports a generated dump list of many entries into a new catalogue, then again
// over it (the second import compares with the first), and prints the time and
// the process's peak memory after each step.
// Usage: bench_catalogue_import [entries = 1000000] [folder = a temporary one]
// For the figure of record run it alone: /usr/bin/time -v bench_catalogue_import

#include "core/catalogue/catalogueupdate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace
{

long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024; // kilobytes on Linux
}

// A clrmamepro list shaped like the real one: one game block per dump, several
// dumps per title and region, every tenth image dumped under a second serial.
bool writeDat(const QString &fileName, int entries)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    static const char *const regions[] = {"Europe", "USA", "Japan", "Germany", "Korea"};
    file.write("clrmamepro (\n\tname \"Generated\"\n)\n\n");
    quint32 crc = 0x1234567u;
    for (int i = 0; i < entries; ++i) {
        const bool sameImage = i % 10 == 9; // the image before, under a second serial
        if (!sameImage)
            crc = crc * 1664525u + 1013904223u;
        const int title = i / 4;
        const char *region = regions[title % 5];
        const QByteArray name = QStringLiteral("Generated Title %1 (%2) (En,Fr)%3")
                                    .arg(title)
                                    .arg(QLatin1String(region))
                                    .arg(i % 4 == 0 ? QString() : QStringLiteral(" (Rev %1)").arg(i % 4))
                                    .toUtf8();
        const QByteArray serial = QStringLiteral("ULES-%1").arg(i, 7, 10, QLatin1Char('0')).toUtf8();
        const QByteArray hex = QByteArray::number(crc, 16).rightJustified(8, '0').toUpper();
        const QByteArray block = "game (\n\tname \"" + name + "\"\n\tregion \"" + region + "\"\n\tserial \"" +
                                 serial + "\"\n\trom ( name \"" + name + ".iso\" size " +
                                 QByteArray::number(1000000 + i) + " crc " + hex + " md5 " + hex.repeated(4) +
                                 " sha1 " + hex.repeated(5) + " serial \"" + serial + "\" )\n)\n";
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

bool import(const QString &dat, const QString &target, const char *label)
{
    Catalogue::Sources sources;
    sources.dumps = dat;
    CatalogueUpdate::Changes changes;
    QString error;
    QElapsedTimer timer;
    timer.start();
    if (!CatalogueUpdate::import(sources, target, target, &changes, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    std::printf("%-10s %8.1f s   peak so far %6ld MB   %s\n", label, timer.elapsed() / 1000.0,
                peakMegabytes(), qPrintable(changes.text()));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    const QString dat = folder + QStringLiteral("/generated.dat");
    const QString target = folder + QStringLiteral("/database.db");
    QFile::remove(target);

    QElapsedTimer timer;
    timer.start();
    if (!writeDat(dat, entries))
        return std::fprintf(stderr, "cannot write %s\n", qPrintable(dat)), 1;
    std::printf("%d entries, %lld MB of DAT written in %.1f s, peak so far %ld MB\n", entries,
                QFile(dat).size() >> 20, timer.elapsed() / 1000.0, peakMegabytes());
    if (!import(dat, target, "import") || !import(dat, target, "reimport"))
        return 1;
    std::printf("catalogue: %lld MB\n", QFile(target).size() >> 20);
    return 0;
}
