// Prints: CRC-32 and plain-read throughput on one large file, and the first
// scan and the rescan of a folder of many small image files.
// Usage: bench_scan [large file size in MB = 500] [file count = 10000]

#include "core/collection/umdscan.h"
#include "core/common/crc32.h"
#include "core/jobs/workerthread.h"
#include "core/storage/databases.h"
#include "gui/jobs/progressdialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{

// Reads like cat(1): read(2) into a 128 KiB buffer.
double readPlain(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    // Allocated before the clock starts, so that filling the buffer with zeros is not counted as
    // reading.
    std::vector<char> buffer(128 << 10);
    qint64 total = 0;
    QElapsedTimer timer;
    timer.start();
    // The loop ends on 0 at the end of the file and on -1 after an error. The rate uses the bytes
    // that really arrived.
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += got;
    ::close(fd);
    return total / 1e6 / (timer.nsecsElapsed() / 1e9);
}

// The time includes starting the process, which weighs more the smaller the file is. The caller
// passes the size because cat's output goes to the null device and is not counted here.
double catSpeed(const QString &path, qint64 size)
{
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    cat.start(QStringLiteral("cat"), {path});
    // -1 waits without a limit; the default would give up after 30 seconds.
    cat.waitForFinished(-1);
    return size / 1e6 / (timer.nsecsElapsed() / 1e9);
}

// Reference: read and hash in turn on one thread, 1 MiB at a time.
double readCrcSequential(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    std::uint32_t crc = 0;
    QElapsedTimer timer;
    timer.start();
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        // The checksum so far goes back in as the start value, so the 1 MiB pieces give one CRC
        // over the whole file.
        crc = Crc32::update(crc, buffer.data(), got);
        total += got;
    }
    ::close(fd);
    return total / 1e6 / (timer.nsecsElapsed() / 1e9);
}

double readCrc(const QString &path, qint64 size)
{
    QElapsedTimer timer;
    timer.start();
    std::uint32_t crc = 0;
    Crc32::ofFile(path, &crc);
    return size / 1e6 / (timer.nsecsElapsed() / 1e9);
}

// Times one scan in either of two ways. With the dialog, the job receives the folder; without it,
// the image files are listed here first, after the clock has started, so the listing is part of
// both the first scan and the rescan.
double scanSeconds(const QString &folder, bool withDialog)
{
    QElapsedTimer timer;
    timer.start();
    if (withDialog) {
        auto *dialog = new ProgressDialog;
        Job job;
        job.type = ScanUmds;
        job.scanFolders = QStringList{folder};
        dialog->runJob(job);
        QEventLoop loop;
        // The dialog is made with new and the loop ends on its destroyed signal. The time thus
        // runs until the dialog is gone, not just until the work is done.
        QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        WorkerThread worker;
        int hashed = 0;
        // The direct connection runs the lambda in the thread that emits. This thread sits in
        // wait() and handles no events, so a queued call would not arrive in time. hashed is read
        // only after wait() has returned, and it goes up by one for each report of exactly 50.
        QObject::connect(
            &worker, &WorkerThread::currentProgressChanged, &worker,
            [&](int value, int) { hashed += value == 50; }, Qt::DirectConnection);
        Job job;
        job.type = ScanUmds;
        job.files = UmdScan::listImageFiles({folder});
        worker.startJob(job);
        worker.wait();
        std::printf("  (%d files hashed)\n", hashed);
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, since the platform plugin is chosen there.
    // With offscreen the dialog needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 500;
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;

    QTemporaryDir dir;
    // Relative paths now resolve inside the temporary folder, beginning with the two folders made
    // next.
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("data"));
    QDir().mkpath(QStringLiteral("umd"));

    // One large file, read while it is in the page cache.
    const QString big = dir.filePath(QStringLiteral("big.iso"));
    {
        // The inner scope closes the file, and so writes out what is still buffered, before the
        // first read.
        QFile out(big);
        out.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(1);
        for (qint64 i = 0; i < megabytes; ++i) {
            // Fills the chunk completely, 262144 values of four bytes, which is why it could be
            // left uninitialised.
            generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            out.write(chunk);
        }
    }
    const qint64 size = megabytes << 20;
    readPlain(big); // warm the cache
    // Other work on the machine can only lower a rate, so the highest of five comes closest to the
    // real speed. Taking turns spreads a slow spell over all four measurements.
    double plain = 0, crc = 0, sequential = 0, cat = 0;
    for (int round = 0; round < 5; ++round) { // in turn, keep the best of each
        plain = std::max(plain, readPlain(big));
        cat = std::max(cat, catSpeed(big, size));
        crc = std::max(crc, readCrc(big, size));
        sequential = std::max(sequential, readCrcSequential(big));
    }
    std::printf("file of %lld MB: plain read %.0f MB/s, CRC-32 %.0f MB/s (%.0f%% of plain reading); "
                "read-then-hash on one thread %.0f MB/s; cat %.0f MB/s (CRC %.0f%% of it)\n",
                static_cast<long long>(megabytes), plain, crc, 100 * crc / plain, sequential, cat,
                100 * crc / cat);
    // Gives the space back before the many small files are written.
    QFile::remove(big);

    const QByteArray small(4096, 'x');
    for (int i = 0; i < count; ++i) {
        QFile out(dir.filePath(QStringLiteral("umd/game%1.iso").arg(i, 5, 10, QLatin1Char('0'))));
        out.open(QIODevice::WriteOnly);
        out.write(small);
        // The appended number makes each file's content, and so its checksum, different. File 0
        // has 4097 bytes and file 9999 has 4100.
        out.write(QByteArray::number(i));
    }
    openDatabases();
    const QString folder = dir.filePath(QStringLiteral("umd"));
    // Both results are stored before printing because C++ leaves the order in which function
    // arguments are evaluated open, and the first scan must run before the rescan.
    const double first = scanSeconds(folder, false);
    const double rescan = scanSeconds(folder, false);
    std::printf("%d files, worker only: first scan %.3f s, rescan %.3f s\n", count, first, rescan);
    std::printf("%d files, through the progress dialog: rescan %.3f s\n", count, scanSeconds(folder, true));
    closeDatabases();
    return 0;
}
