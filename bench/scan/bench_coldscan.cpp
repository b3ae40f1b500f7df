// Prints: a cold first scan of a folder of ISOs (the page cache dropped before it),
// which takes each image's CRC-32 and SHA-1, against cat(1) of the same files in one
// run, also cold; then a rescan of the unchanged folder, which must read no image.
// Needs root to drop the page cache (/proc/sys/vm/drop_caches); without it the
// figures are those of a warm cache, and it says so.
// Usage: bench_coldscan [images = 200] [MB each = 16] [runs = 3] [folder = a temporary one]

#include "core/collection/umdscan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace
{

bool dropCaches()
{
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    return drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

// Bytes this process read through read(2) and the like so far (/proc/self/io, rchar).
qint64 bytesRead()
{
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double catSeconds(const QStringList &files)
{
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    cat.start(QStringLiteral("cat"), files);
    cat.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

struct Scan {
    double seconds = 0;
    int hashed = 0;
    qint64 read = 0;
};

Scan scanOnce(const QString &cacheFile, const QString &folder)
{
    UmdScan::Scanner scanner(cacheFile, QString());
    Scan result;
    QObject::connect(&scanner, &UmdScan::Scanner::hashing, [&result] { ++result.hashed; });
    UmdScan::Request request;
    request.folders = {folder};
    const qint64 before = bytesRead();
    QElapsedTimer timer;
    timer.start();
    scanner.scan(request);
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.read = bytesRead() - before;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 200;
    const qint64 megabytes = args.size() > 2 ? args.at(2).toLongLong() : 16;
    const int runs = args.size() > 3 ? args.at(3).toInt() : 3;
    // On a disk, not a tmpfs: the point is the drive.
    QTemporaryDir temporary(QDir::currentPath() + QStringLiteral("/bench-coldscan-XXXXXX"));
    const QString folder = args.size() > 4 ? args.at(4) : temporary.filePath(QStringLiteral("umd"));
    QDir().mkpath(folder);

    QStringList files;
    QRandomGenerator generator(2026);
    std::vector<quint32> block(size_t(1) << 18); // 1 MiB
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/game %2.iso").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        files << path;
        if (QFileInfo(path).size() == megabytes << 20)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        for (qint64 m = 0; m < megabytes; ++m) {
            generator.fillRange(block.data(), qsizetype(block.size()));
            file.write(reinterpret_cast<const char *>(block.data()), qint64(block.size() * sizeof(quint32)));
        }
    }
    const double total = double(count) * double(megabytes << 20) / 1e6;
    std::printf("%d ISOs of %lld MB (%.0f MB), %d runs each; load average before: %s; %d processors\n", count,
                megabytes, total, runs, qPrintable(loadAverage()), int(::sysconf(_SC_NPROCESSORS_ONLN)));
    const bool cold = dropCaches();
    if (!cold)
        std::printf("the page cache cannot be dropped (not root?): warm figures\n");

    std::vector<double> catTimes, scanTimes;
    const QString cacheFile = temporary.filePath(QStringLiteral("userdata.db"));
    for (int run = 0; run < runs; ++run) {
        dropCaches();
        catTimes.push_back(catSeconds(files));
        QFile::remove(cacheFile);
        dropCaches();
        const Scan first = scanOnce(cacheFile, folder);
        scanTimes.push_back(first.seconds);
        std::printf("run %d: cat %.2f s (%.0f MB/s), first scan with CRC-32 and SHA-1 %.2f s (%.0f MB/s), "
                    "%d files hashed; load %s\n",
                    run + 1, catTimes.back(), total / catTimes.back(), first.seconds, total / first.seconds,
                    first.hashed, qPrintable(loadAverage()));
    }
    const double catMedian = median(catTimes), scanMedian = median(scanTimes);
    std::printf("median: cat %.0f MB/s, first scan %.0f MB/s: %.2f× the speed of cat%s\n", total / catMedian,
                total / scanMedian, catMedian / scanMedian, cold ? " (cold)" : " (warm)");

    dropCaches();
    const Scan again = scanOnce(cacheFile, folder);
    std::printf("rescan of the unchanged folder: %.3f s, %d files hashed, %.1f MB read by the process "
                "(the cache, not the images); load %s\n",
                again.seconds, again.hashed, again.read / 1e6, qPrintable(loadAverage()));
    return again.hashed == 0 ? 0 : 1;
}
