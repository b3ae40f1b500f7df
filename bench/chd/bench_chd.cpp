// CHD and ZSO side by side with chdman (Debian's mame-tools, and the newest
// chdman when QUINDLE_CHDMAN_NEW names it) on the same images, in one run:
// ISO -> CHD in one step each (the default codecs, then each codec alone: size,
// wall and processor time, each with its target, and chdman verify), CHD -> ISO
// and the content CRC of a CHD against chdman extractraw, a disc's identity and
// pictures read from a CHD (its map included), and ZSO written and restored.
// Usage: bench_chd [IMAGE.iso | bench image MB = 650] [work folder = a temporary one] [large image MB = 1800]
// The large image (noise and silence, which compress fast) times a disc's
// identity through the map of a UMD's largest size; 0 leaves it out.
// Restored images are written to /dev/shm when it can be written (else to the
// work folder), so that the disk does not time itself.
// The images: the one given, or the shared bench image (benchimage.h) and a
// real-looking one that xorriso makes of /usr/share/doc and /usr/share/man.

#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/disc/discidentity.h"

#include "benchimage.h"
#include "childrun.h"
#include "isobuilder.h"
#include "pspfixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <vector>

namespace
{
struct Timing {
    double seconds = -1;
    double cpuSeconds = 0;
};

double cpuNow()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

template <typename Work> Timing timed(Work work)
{
    const double cpu = cpuNow();
    QElapsedTimer timer;
    timer.start();
    if (!work())
        return Timing();
    return {double(timer.nsecsElapsed()) / 1e9, cpuNow() - cpu};
}

bool chdman(const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("chdman"), arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Game data in 64 KiB regions of the kinds a disc holds: compressed media
// (noise), structured records, silence, sound, text, and regions repeated from
// earlier (the same file packed twice).
QByteArray gameData(qint64 bytes)
{
    QByteArray data(bytes, '\0');
    QRandomGenerator random(11);
    constexpr int kRegion = 65536;
    for (qint64 at = 0; at + kRegion <= bytes; at += kRegion) {
        char *region = data.data() + at;
        const quint32 kind = random.bounded(100);
        if (kind < 35) {
            random.fillRange(reinterpret_cast<quint32 *>(region), kRegion / 4);
        } else if (kind < 65) {
            // Records of small numbers and a few names.
            for (int k = 0; k < kRegion; k += 16) {
                const quint32 id = random.bounded(64), value = random.bounded(4096);
                std::memcpy(region + k, "OBJ_", 4);
                region[k + 4] = char('A' + id % 26);
                region[k + 6] = char(value);
                region[k + 7] = char(value >> 8);
                region[k + 9] = char(id);
                region[k + 12] = char(random.bounded(3));
            }
        } else if (kind < 75) {
            continue; // zeros
        } else if (kind < 82) {
            for (int k = 0; k + 3 < kRegion; k += 4) {
                const auto v = qint16(6000 * std::sin((at + k) / 37.0) + 2000 * std::sin((at + k) / 11.0));
                region[k] = region[k + 2] = char(v & 0xff);
                region[k + 1] = region[k + 3] = char(v >> 8);
            }
        } else if (kind < 90) {
            static const QByteArray text =
                QByteArrayLiteral("<stage id=\"%d\" music=\"bgm_field.at3\" script=\"ev_town.scr\"/>\n")
                    .repeated(40);
            for (int k = 0; k < kRegion; k += text.size())
                std::memcpy(region + k, text.constData(), size_t(std::min<int>(text.size(), kRegion - k)));
        } else if (at > 0) {
            const qint64 from = qint64(random.bounded(quint32(at / kRegion))) * kRegion;
            std::memcpy(region, data.constData() + from, kRegion);
        }
    }
    return data;
}

// Noise and silence in 1 MiB runs: what a writer gets through fast.
QByteArray quickData(qint64 bytes)
{
    QByteArray data(bytes, '\0');
    QRandomGenerator random(5);
    for (qint64 at = 0; at + (1 << 20) <= bytes; at += 1 << 20) {
        if (random.bounded(2))
            random.fillRange(reinterpret_cast<quint32 *>(data.data() + at), (1 << 20) / 4);
    }
    return data;
}

QByteArray pspDisc(qint64 bytes, QByteArray (*data)(qint64) = gameData)
{
    IsoBuilder builder;
    builder.addFile("UMD_DATA.BIN;1", "ULJM-05500|0001|0001|");
    builder.addFile(
        "PSP_GAME/PARAM.SFO;1",
        Fixture::sfo({{"DISC_ID", "ULJM05500"}, {"TITLE", "Bench Game"}, {"PSP_SYSTEM_VER", "6.20"}}));
    builder.addFile("PSP_GAME/ICON0.PNG;1", Fixture::png(144, 80, Qt::darkCyan));
    builder.addFile("PSP_GAME/PIC1.PNG;1", Fixture::png(480, 272, Qt::darkMagenta));
    builder.addFile("PSP_GAME/SYSDIR/EBOOT.BIN;1", gameData(4 << 20));
    builder.addFile("PSP_GAME/USRDIR/DATA.BIN;1", data(bytes));
    return builder.build().bytes;
}

void row(const char *what, const Timing &t, double megabytes, const QString &note = QString())
{
    if (t.seconds < 0) {
        std::printf("  %-44s failed\n", what);
        return;
    }
    std::printf("  %-44s %7.2f s  %7.1f MB/s  cpu %6.2f s  %s\n", what, t.seconds, megabytes / t.seconds,
                t.cpuSeconds, qPrintable(note));
}

QString sizeNote(const QString &file)
{
    return QStringLiteral("%1 bytes").arg(QFileInfo(file).size());
}

// The newest chdman, when the bench script installed it (bench/run-benches).
QString newChdman()
{
    return qEnvironmentVariable("QUINDLE_CHDMAN_NEW");
}

ChildRun runTool(const QString &program, const QStringList &arguments)
{
    std::vector<std::string> argv = {native(program)};
    for (const QString &a : arguments)
        argv.push_back(native(a));
    return runChild(argv);
}

void peerRow(const char *what, const ChildRun &r, double megabytes, const QString &file)
{
    if (!r.ok) {
        std::printf("  %-44s failed\n", what);
        return;
    }
    std::printf("  %-44s %7.2f s  %7.1f MB/s  cpu %6.2f s  %lld bytes\n", what, r.seconds, megabytes / r.seconds,
                r.cpuSeconds, (long long)QFileInfo(file).size());
}

// Ours against a peer: speed in wall and processor time, and size.
void versus(const char *peer, const ChildRun &ours, const QString &oursFile, const ChildRun &theirs,
            const QString &theirsFile, double target)
{
    if (!ours.ok || !theirs.ok)
        return;
    const double wall = theirs.seconds / ours.seconds, cpu = theirs.cpuSeconds / ours.cpuSeconds;
    const qint64 a = QFileInfo(oursFile).size(), b = QFileInfo(theirsFile).size();
    const bool met = std::min(wall, cpu) >= target && a <= b;
    std::printf("  -> vs %-22s %5.2fx wall, %5.2fx cpu (target >= %.1fx), size %+.3f%% (target <= 0)  %s\n", peer,
                wall, cpu, target, 100.0 * (double(a) / double(b) - 1), met ? "met" : "MISSED");
}

bool verified(const QString &chd)
{
    return runTool(QStringLiteral("chdman"), {"verify", "-i", chd}).ok;
}

// ISO -> CHD, ours and chdman's in one step each with the same options: the
// default codecs against chdman 0.251 createraw and the newest createdvd, then
// each codec alone.
void compressionVersusChdman(const QString &iso, const QString &dir, double mb)
{
    const QString convert = QStringLiteral(QUINDLE_CONVERT_TOOL);
    const QString ours = dir + QStringLiteral("/") + QFileInfo(iso).completeBaseName() + QStringLiteral(".chd");
    const auto runOurs = [&](const QString &codecs) {
        QStringList arguments = {"--to", "chd", "--force", "--output-dir", dir};
        if (!codecs.isEmpty())
            arguments << "--chd-codecs" << codecs;
        return runTool(convert, arguments << iso);
    };
    const QString old = dir + QStringLiteral("/chdman251.chd"), fresh = dir + QStringLiteral("/chdman-new.chd");
    const ChildRun theirs =
        runTool(QStringLiteral("chdman"), {"createraw", "-hs", "2048", "-us", "2048", "-f", "-i", iso, "-o", old});
    peerRow("chdman 0.251 createraw -hs 2048 -us 2048", theirs, mb, old);
    ChildRun newest;
    if (!newChdman().isEmpty()) {
        newest = runTool(newChdman(), {"createdvd", "-hs", "2048", "-f", "-i", iso, "-o", fresh});
        peerRow("newest chdman createdvd -hs 2048", newest, mb, fresh);
    }
    const ChildRun mine = runOurs(QString());
    peerRow("quindle ISO -> CHD (default codecs)", mine, mb, ours);
    versus("chdman 0.251", mine, ours, theirs, old, 2.0);
    if (newest.ok)
        versus("the newest chdman", mine, ours, newest, fresh, 2.0);
    std::printf("  chdman verify of our CHD: %s\n", verified(ours) ? "passes" : "FAILS");
    QFile::remove(fresh);

    for (const char *codec : {"zlib", "lzma", "huff", "flac", "zstd"}) {
        const bool zstd = std::strcmp(codec, "zstd") == 0;
        if (zstd && newChdman().isEmpty())
            continue;
        const QString peer = zstd ? newChdman() : QStringLiteral("chdman");
        const QStringList arguments = zstd ? QStringList{"createdvd", "-hs", "2048", "-c", codec, "-f", "-i", iso,
                                                         "-o", fresh}
                                           : QStringList{"createraw", "-hs", "2048", "-us", "2048", "-c", codec,
                                                         "-f", "-i", iso, "-o", fresh};
        const ChildRun single = runTool(peer, arguments);
        const QByteArray label = QByteArray(zstd ? "newest chdman -c " : "chdman 0.251 -c ") + codec;
        peerRow(label.constData(), single, mb, fresh);
        const ChildRun mineSingle = runOurs(QString::fromLatin1(codec));
        peerRow((QByteArray("quindle --chd-codecs ") + codec).constData(), mineSingle, mb, ours);
        versus(label.constData(), mineSingle, ours, single, fresh, 1.0);
        if (!zstd)
            std::printf("  chdman verify of our CHD: %s\n", verified(ours) ? "passes" : "FAILS");
        QFile::remove(fresh);
    }
    QFile::remove(ours);
}

void benchImage(const QString &name, const QString &iso, const QString &dir)
{
    const double mb = double(QFileInfo(iso).size()) / 1e6;
    std::printf("\n%s: %.1f MB, %s\n", qPrintable(name), mb, loadText().c_str());
    compressionVersusChdman(iso, dir, mb);

    // chdman's CHD and ours, for the reading rows below.
    const QString theirs = dir + QStringLiteral("/chdman251.chd"), ours = dir + QStringLiteral("/ours.chd");
    ImageConverter::ConvertOptions options;
    options.replaceExisting = true;
    std::string error;
    const Timing write = timed([&] {
        return ImageConverter::compressFile(native(iso), native(ours), ContainerFormat::Chd, 0, options,
                                            &error);
    });
    row("quindle ISO -> CHD (in process)", write, mb, sizeNote(ours));

    // Restored images go to memory where there is room: the disk would time itself.
    const QString out =
        (QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : dir) +
        QStringLiteral("/bench_chd_out.iso");
    const Timing extract = timed([&] { return chdman({"extractraw", "-i", theirs, "-o", out, "-f"}); });
    row("chdman extractraw (chdman's CHD)", extract, mb);
    QFile::remove(out);
    const Timing restore = timed([&] {
        return ImageConverter::decompressFile(native(theirs), native(out), ContainerFormat::Chd, options,
                                              &error);
    });
    row("quindle CHD -> ISO (chdman's CHD)", restore, mb);
    QFile::remove(out);
    for (const QString &chd : {theirs, ours}) {
        ImageCrc crc;
        const Timing content = timed([&] {
            crc = imageContentCrc(native(chd), ImageReadOptions());
            return crc.ok;
        });
        row(chd == theirs ? "quindle content CRC (chdman's CHD)" : "quindle content CRC (our CHD)", content,
            mb);
    }
    if (extract.seconds > 0 && restore.seconds > 0)
        std::printf("  -> restore at %.2fx chdman extractraw's speed\n", extract.seconds / restore.seconds);

    for (const QString &chd : {theirs, ours}) {
        std::vector<double> ms;
        DiscIdentity identity;
        for (int k = 0; k < 7; ++k) {
            QElapsedTimer timer;
            timer.start();
            identity = readDiscIdentity(chd);
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf(
            "  identity and pictures from %-17s median %6.1f ms, slowest %6.1f ms (%s, \"%s\", %d+%d bytes "
            "of pictures)\n",
            chd == theirs ? "chdman's CHD" : "our CHD", ms[ms.size() / 2], ms.back(),
            qPrintable(identity.discId), qPrintable(identity.title), int(identity.icon0.size()),
            int(identity.pic1.size()));
    }

    const QString zso = dir + QStringLiteral("/game.zso");
    const Timing zsoWrite = timed([&] {
        return ImageConverter::compressFile(native(iso), native(zso), ContainerFormat::Zso, kZsoLevelHigh,
                                            options, &error);
    });
    row("quindle ISO -> ZSO (high)", zsoWrite, mb, sizeNote(zso));
    const Timing zsoRestore = timed([&] {
        return ImageConverter::decompressFile(native(zso), native(out), ContainerFormat::Zso, options,
                                              &error);
    });
    row("quindle ZSO -> ISO", zsoRestore, mb);
    QFile::remove(out);
    const Timing zsoCrc = timed([&] { return imageContentCrc(native(zso), ImageReadOptions()).ok; });
    row("quindle ZSO content CRC", zsoCrc, mb);
    for (const QString &file : {theirs, ours, zso})
        QFile::remove(file);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("chdman")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty()) {
        std::fprintf(stderr, "bench_chd needs chdman (mame-tools) and xorriso\n");
        return 1;
    }
    QTemporaryDir temporary;
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    QDir().mkpath(dir);
    std::printf("bench_chd: %d threads here, chdman as it runs by default; newest chdman: %s\n",
                QThread::idealThreadCount(),
                newChdman().isEmpty() ? "not given (QUINDLE_CHDMAN_NEW)" : qPrintable(newChdman()));

    const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (QFileInfo(given).isFile()) {
        benchImage(QStringLiteral("image ") + given, QFileInfo(given).absoluteFilePath(), dir);
    } else {
        const qint64 megabytes = given.isEmpty() ? 650 : given.toLongLong();
        const QString game = dir + QStringLiteral("/game.iso");
        {
            QFile file(game);
            const QByteArray bytes = makeBenchImage(megabytes);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                std::fprintf(stderr, "bench_chd: cannot write %s\n", qPrintable(game));
                return 1;
            }
        }
        benchImage(QStringLiteral("bench image (") + benchImageMakeUp() + QStringLiteral(")"), game, dir);
        QFile::remove(game);
    }

    const qint64 large = argc > 3 ? QByteArray(argv[3]).toLongLong() : 1800;
    if (large > 0) {
        const QString iso = dir + QStringLiteral("/large.iso"), chd = dir + QStringLiteral("/large.chd");
        {
            QFile file(iso);
            const QByteArray bytes = pspDisc(large << 20, quickData);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        ImageConverter::ConvertOptions options;
        options.replaceExisting = true;
        std::string error;
        const Timing write = timed([&] {
            return ImageConverter::compressFile(native(iso), native(chd), ContainerFormat::Chd, 0, options,
                                                &error);
        });
        std::printf("\nlarge image: %.1f MB of noise and silence\n", double(QFileInfo(iso).size()) / 1e6);
        row("quindle ISO -> CHD", write, double(QFileInfo(iso).size()) / 1e6, sizeNote(chd));
        QFile::remove(iso);
        std::vector<double> ms;
        DiscIdentity identity;
        for (int k = 0; k < 7; ++k) {
            QElapsedTimer timer;
            timer.start();
            identity = readDiscIdentity(chd);
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  identity and pictures, map of %lld hunks     median %6.1f ms, slowest %6.1f ms (%s)\n",
                    (long long)((large << 20) / 2048), ms[ms.size() / 2], ms.back(),
                    qPrintable(identity.title));
        QFile::remove(chd);
    }

    if (QFileInfo(given).isFile())
        return 0;
    const QString docs = dir + QStringLiteral("/docs.iso");
    QProcess xorriso;
    xorriso.start(QStringLiteral("xorriso"), {"-as", "mkisofs", "-quiet", "-r", "-J", "-o", docs,
                                              "-graft-points", "doc/=/usr/share/doc", "man/=/usr/share/man"});
    if (xorriso.waitForFinished(-1) && xorriso.exitCode() == 0)
        benchImage(QStringLiteral("xorriso image of /usr/share/doc and /usr/share/man"), docs, dir);
    QFile::remove(docs);
    return 0;
}
