// Prints what identifying a collection costs: the content CRC of a CSO and a 7SO
// (MB/s of restored image, every core), reading the disc's own data from each
// kind of file, and the first scan and rescan of many images.
// Usage: bench_identify [image size in MB = 200] [image count = 10000]

#include "core/containers/imageconverter.h"
#include "core/disc/discidentity.h"
#include "core/jobs/job.h"
#include "core/jobs/workerthread.h"
#include "core/storage/databases.h"

#include "isobuilder.h"
#include "pspfixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace
{
// Draws a grey gradient with noise on top and returns it PNG-encoded from memory. The fixed seed
// gives the same picture on each run, and the noise keeps the encoder from shrinking it to almost
// nothing.
QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(7);
    // The multiplication copies one grey level into all three channels and the XOR touches just
    // the low four bits of each. At x = 10, y = 2 the level is 40, or 0x28, so each channel ends
    // up between 0x20 and 0x2f.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, (x * 3 + y * 5) % 256 * 0x010101u ^ (random.generate() & 0x0f0f0f));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Game data that compresses about as real discs do: runs of zeros, text and noise.
QByteArray gameData(qint64 bytes)
{
    QByteArray data(bytes, '\0');
    QRandomGenerator random(1);
    const QByteArray text = QByteArrayLiteral("The quick brown fox jumps over the lazy dog; ").repeated(64);
    // Works in whole blocks of 64 KiB. A shorter remainder at the end keeps the zeros from the
    // constructor, so a request below 65536 bytes gives zeros alone, and one of exactly 65536
    // gives a single block.
    for (qint64 at = 0; at + 65536 <= bytes; at += 65536) {
        // The draw is 0 to 3, so on average a quarter of the blocks are zeros, a quarter text and
        // half noise.
        switch (random.bounded(4)) {
        case 0:
            break; // zeros
        case 1:
            // The repeated text is 45 * 64 = 2880 bytes long and does not divide the block evenly.
            // After 22 full copies the last one starts at 63360 and is cut to 2176 bytes, which
            // keeps it out of the next block.
            for (int k = 0; k < 65536; k += text.size())
                memcpy(data.data() + at + k, text.constData(), size_t(qMin<qint64>(text.size(), 65536 - k)));
            break;
        default:
            random.fillRange(reinterpret_cast<quint32 *>(data.data() + at), 65536 / 4);
            // Clears the top two bits of one byte in four, leaving 30 random bits out of 32, so
            // that the noise still compresses a little.
            for (int k = 0; k < 65536; k += 4)
                data[at + k] = char(data[at + k] & 0x3f);
        }
    }
    return data;
}

// Builds the whole image in memory. The parameter sizes DATA.BIN alone, so the image comes out
// larger than dataBytes, and rates have to be worked out from the size of the result.
QByteArray pspIso(qint64 dataBytes)
{
    IsoBuilder builder;
    builder.addFile("UMD_DATA.BIN;1", "ULES-00644|0001|0001|G");
    builder.addFile("PSP_GAME/PARAM.SFO;1", Fixture::appSfo("Bench Game", "ULES00644", "5.00"));
    builder.addFile("PSP_GAME/ICON0.PNG;1", png(144, 80));
    builder.addFile("PSP_GAME/PIC1.PNG;1", png(480, 272));
    builder.addFile("PSP_GAME/USRDIR/DATA.BIN;1", gameData(dataBytes));
    return builder.build().bytes;
}

// A failed open or a short count ends the process through qFatal, so no timing is taken on a file
// that was not accepted in full.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Reads the file to its end and drops the data, so that a timed pass afterwards finds it in the
// page cache and measures the code rather than the disk.
void warm(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    while (!file.read(1 << 20).isEmpty()) {
    }
}

// The clock runs from the start of the job until the worker's thread has ended, so starting the
// thread counts too. What a scan stores stays behind for the next call, which is how main gets a
// rescan from the same function.
double scanSeconds(const QString &folder)
{
    WorkerThread worker;
    Job job;
    job.type = ScanUmds;

    job.scanFolders = {folder};
    QElapsedTimer timer;
    timer.start();
    worker.startJob(job);
    worker.wait();
    return timer.nsecsElapsed() / 1e9;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;
    QTemporaryDir dir;
    std::printf("cores: %ld, load: ", sysconf(_SC_NPROCESSORS_ONLN));
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    // readLine keeps the newline of the file, and that ends the line begun above.
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("%s", loadavg.readLine().constData());

    // The argument counts units of 1048576 bytes while the printed sizes divide by 1e6. The
    // default of 200 therefore prints as a little over 209.7 MB.
    const QByteArray iso = pspIso(megabytes << 20);
    const QString isoPath = dir.filePath(QStringLiteral("game.iso"));
    write(isoPath, iso);
    std::printf("image: %.1f MB\n", iso.size() / 1e6);
    ImageConverter::ConvertOptions options;
    std::string error;
    // Both compressed files stay in the temporary folder, because the identity loop further down
    // reads them again.
    for (const auto &[format, name, level] : {std::tuple{ContainerFormat::Cso, "game.cso", 9u},
                                              std::tuple{ContainerFormat::SevenSo, "game.7so", 6u}}) {
        const QString path = dir.filePath(QLatin1String(name));
        if (!ImageConverter::compressFile(isoPath.toStdString(), path.toStdString(), format, level, options,
                                          &error))
            qFatal("%s", error.c_str());
        warm(path);
        std::uint32_t crc = 0;
        QElapsedTimer timer;
        timer.start();
        if (!ImageConverter::contentCrc(path.toStdString(), format, options, &crc, &error))
            qFatal("%s", error.c_str());
        const double seconds = timer.nsecsElapsed() / 1e9;
        // The rate divides the size of the restored image, not of the compressed file, so the two
        // formats can be compared. An image of 210 MB done in 0.5 s is 420 MB/s however small its
        // file is.
        std::printf("content CRC %s (%.1f MB file): %.2f s, %.0f MB/s of image\n", name,
                    QFileInfo(path).size() / 1e6, seconds, iso.size() / 1e6 / seconds);
    }

    for (const char *name : {"game.iso", "game.cso", "game.7so"}) {
        const QString path = dir.filePath(QLatin1String(name));
        std::vector<double> ms;
        // An odd number of rounds gives a true median: after sorting, ms[10] has ten values on
        // either side.
        for (int i = 0; i < 21; ++i) {
            QElapsedTimer timer;
            timer.start();
            const DiscIdentity identity = readDiscIdentity(path);
            ms.push_back(timer.nsecsElapsed() / 1e6);
            // pspIso puts both a disc ID and a PIC1 into the image, so an empty field means that
            // the read failed and its time says nothing.
            if (identity.discId.isEmpty() || identity.pic1.isEmpty())
                qFatal("%s: %s", name, qPrintable(identity.problem));
        }
        std::sort(ms.begin(), ms.end());
        std::printf("disc identity of %s: median %.2f ms, slowest %.2f ms\n", name, ms[ms.size() / 2],
                    ms.back());
    }

    // Many images: links to one small disc, each a file of its own to the scan.
    const QString folder = dir.filePath(QStringLiteral("umd"));
    QDir().mkpath(folder);
    const QString small = dir.filePath(QStringLiteral("small.iso"));
    write(small, pspIso(64 << 10));
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1/%2.iso").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        // Hard links share the data of one file, so thousands of images take the disk space of
        // one. They work only within one file system, which holds here because both paths lie in
        // the temporary folder.
        if (::link(QFile::encodeName(small).constData(), QFile::encodeName(name).constData()) != 0)
            qFatal("cannot link %s", qPrintable(name));
    }
    // The cache has to be open and set up before the first scan. Its file is new and lies in the
    // temporary folder, so the first scan starts with nothing remembered.
    QSqlDatabase cache = openCollectionConnection(Databases::collectionConnection,
                                                  dir.filePath(QStringLiteral("userdata.db")));
    setUpCache(cache);
    std::printf("%d images, first scan (hash and read each disc): %.2f s\n", count, scanSeconds(folder));
    std::printf("%d images, rescan of the unchanged collection: %.2f s\n", count, scanSeconds(folder));
    return 0;
}
