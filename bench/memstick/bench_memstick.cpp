// Lists a generated memory stick of 500 saves and 200 applications (100 of them split
// into twin folders) through the same code the tabs use, and prints the times; then
// reads crafted PARAM.SFO tables of the largest size a PBP section may have.
//   bench_memstick [saves] [applications] [crafted table KiB]

#include "gapmeter.h"

#include "core/disc/pspmetadata.h"
#include "core/memstick/applicationscan.h"
#include "gui/common/appsettings.h"
#include "gui/memstick/applicationwidget.h"
#include "gui/memstick/saveswidget.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTableView>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <ctime>

namespace
{

void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Each entry adds 16 bytes to the index: key offset, format, used length, reserved length and data
// offset. Offsets are taken before the key and value are appended, so they point at their first
// byte, and both lengths include the closing NUL: "5.00" counts as 5.
QByteArray sfo(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QByteArray keys, data, index;
    for (const auto &[key, value] : entries) {
        const quint32 length = quint32(value.size() + 1);
        char offset[2];
        qToLittleEndian(quint16(keys.size()), offset);
        index.append(offset, 2).append("\x04\x02", 2);
        appendU32(index, length);
        appendU32(index, length);
        appendU32(index, quint32(data.size()));
        keys.append(key).append('\0');
        data.append(value).append('\0');
    }
    // The key table follows the 20-byte header and the index, and the data table follows the keys.
    // With TITLE, DISC_ID and PSP_SYSTEM_VER the keys start at 20 + 3 * 16 = 68 and take 6 + 8 +
    // 15 = 29 bytes, so the data starts at 97.
    const quint32 keyStart = quint32(20 + index.size());
    // The explicit length is needed because the magic begins with a NUL, which would otherwise end
    // the string at once.
    QByteArray table("\0PSF", 4);
    appendU32(table, 0x101);
    appendU32(table, keyStart);
    appendU32(table, keyStart + quint32(keys.size()));
    appendU32(table, quint32(entries.size()));
    return table + index + keys + data;
}

// The seed changes the pixels, so the generated icons differ from one another and an image cannot
// simply stand in for the next.
QByteArray png(int seed)
{
    QImage image(144, 80, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * seed) & 255, (y + seed) & 255, (x ^ y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pbp(const QByteArray &table, const QByteArray &icon)
{
    // The header takes 40 bytes: magic, version and eight section offsets. A section ends where
    // the next begins, so the six equal offsets make five empty sections and leave the payload to
    // the last one. A 100-byte table and a 500-byte icon give 40, 140 and then 640 six times.
    const quint32 off1 = 40 + quint32(table.size());
    const quint32 off2 = off1 + quint32(icon.size());
    QByteArray out("\0PBP", 4);
    appendU32(out, 0x10000);
    appendU32(out, 40);
    appendU32(out, off1);
    for (int i = 0; i < 6; ++i)
        appendU32(out, off2);
    return out + table + icon + QByteArray(256 * 1024, 'x'); // a payload like a small program
}

// Creates the folders above the file and replaces what was there, which lets main() reuse one path
// for both crafted tables. A short write is fatal too, so a full disk does not quietly shrink the
// test data.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

struct Timing {
    double wallMs = 1e300;
    double cpuMs = 1e300;
};

// Best of five runs; the CPU time shows the cost when the machine is busy with other work.
template <typename F> Timing measure(F &&run)
{
    Timing best;
    // The two minima are kept apart, so the wall and CPU times may come from different runs.
    // std::clock() adds up all threads of the process, so the CPU time can exceed the wall time.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        const std::clock_t cpuStart = std::clock();
        timer.start();
        run();
        best.wallMs = qMin(best.wallMs, timer.nsecsElapsed() / 1e6);
        best.cpuMs = qMin(best.cpuMs, double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC);
    }
    return best;
}

// A table of `size` bytes whose index fills the first half: every key runs to the end
// of the table without a NUL.
QByteArray unterminatedKeys(qint64 size)
{
    // Half the size divided by 16 bytes per index entry: 1 MiB gives 32768 entries, and the keys
    // start at 20 + 524288 = 524308.
    const quint32 count = quint32(size / 2 / 16);
    const quint32 keyStart = 20 + 16 * count;
    QByteArray table("\0PSF", 4);
    appendU32(table, 0x101);
    appendU32(table, keyStart);
    appendU32(table, quint32(size));
    appendU32(table, count);
    for (quint32 i = 0; i < count; ++i) {
        // One little-endian word holds the key offset in its low half and the format in its high
        // half. The mask keeps offsets below 4096, so they fit the 16-bit field and, in a large
        // table, leave almost the whole run of K to be searched for each entry.
        appendU32(table, (i & 0xfff) | 0x02040000u);
        appendU32(table, 4);
        appendU32(table, 4);
        appendU32(table, 0);
    }
    table.append(QByteArray(size - table.size(), 'K'));
    return table;
}

// A table of `size` bytes whose entries are all "TITLE", each with a value that
// spans the whole data table without a NUL.
QByteArray repeatedTitles(qint64 size)
{
    const quint32 count = quint32(size / 2 / 16);
    const quint32 keyStart = 20 + 16 * count;
    const quint32 dataStart = keyStart + 8;
    // For 1 MiB the data starts at 524316 and each value is 524260 bytes long. All 32768 entries
    // share those bytes, so a reader that copied the value for each entry would move about 17 GB
    // from a 1 MiB table.
    const quint32 valueLength = quint32(size) - dataStart;
    QByteArray table("\0PSF", 4);
    appendU32(table, 0x101);
    appendU32(table, keyStart);
    appendU32(table, dataStart);
    appendU32(table, count);
    for (quint32 i = 0; i < count; ++i) {
        appendU32(table, 0x02040000u);
        appendU32(table, valueLength);
        appendU32(table, valueLength);
        appendU32(table, 0);
    }
    // The key is padded to the 8 bytes that dataStart allows for; all entries name it through key
    // offset 0.
    table.append("TITLE\0\0\0", 8);
    table.append(QByteArray(valueLength, 'v'));
    return table;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is built, which picks the platform plugin. A value chosen
    // by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int saveCount = argc > 1 ? atoi(argv[1]) : 500;
    const int appCount = argc > 2 ? atoi(argv[2]) : 200;
    const qint64 craftedSize = argc > 3 ? qint64(atoi(argv[3])) * 1024 : PspFormat::kMaxSectionSize;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    // The settings are pointed at the temporary folder before the tab widgets are created, so the
    // bench works on generated data instead of the user's own.
    AppSettings::resetInstance(dir.filePath("quindle.ini"));
    AppSettings *settings = AppSettings::instance();
    settings->localdir = dir.filePath("local");
    const QString saves = settings->localdir + "/Saves";
    const QString game = settings->localdir + "/Applications/GAME";

    for (int i = 0; i < saveCount; ++i) {
        const QString folder = QString("%1/ULUS%2").arg(saves).arg(10000 + i);
        write(folder + "/PARAM.SFO", sfo({{"TITLE", "Game " + QByteArray::number(i)},
                                          {"SAVEDATA_TITLE", "Slot " + QByteArray::number(i)},
                                          {"SAVEDATA_DETAIL", "Chapter 3, level 12, 45 hours"}}));
        write(folder + "/ICON0.PNG", png(i));
        write(folder + "/DATA.BIN", QByteArray(64 * 1024, char(i)));
    }
    for (int i = 0; i < appCount; ++i) {
        const QString folder = QString("%1/App%2").arg(game).arg(i);
        const QByteArray package = pbp(sfo({{"TITLE", "Application " + QByteArray::number(i)},
                                            {"DISC_ID", "HBRW" + QByteArray::number(10000 + i)},
                                            {"PSP_SYSTEM_VER", "5.00"}}),
                                       png(i));
        // Odd numbers become twin folders: App1% holds the PBP and App1 a stub with an ELF magic.
        // Even ones are a single folder with the PBP, so 200 applications make 300 folders.
        if (i % 2) {
            write(folder + "%/EBOOT.PBP", package);
            // The literal is split because E is a hex digit: in one piece, \x7f would swallow it.
            write(folder + "/EBOOT.PBP", QByteArray("\x7f"
                                                    "ELF",
                                                    4) +
                                             QByteArray(1024, '\0'));
        } else {
            write(folder + "/EBOOT.PBP", package);
        }
    }

    const Timing scanSaves = measure([&] { scanSaveFolder(saves); });
    QList<applicationEntry> apps;
    const Timing scanApps = measure([&] {
        // Emptied in each run, so that every timing starts from the same empty list and entries do
        // not pile up over five runs.
        apps.clear();
        scanGameFolder(game, apps);
    });

    savesWidget savesWidgetPage;
    auto *savesCombo = savesWidgetPage.findChild<QComboBox *>("sourceselectCombo");
    GapMeter meter;
    const double savesGap = meter.longestGapMs([&] {
        // QComboBox signals a change only when the index differs. Once the combo rests at 2,
        // selecting 2 again would load nothing, so each pass goes to 0 first.
        savesCombo->setCurrentIndex(0);
        savesCombo->setCurrentIndex(2);
    });
    const Timing savesTab = measure([&] {
        savesCombo->setCurrentIndex(0);
        savesCombo->setCurrentIndex(2);
    });
    applicationWidget appsWidgetPage;
    auto *appsCombo = appsWidgetPage.findChild<QComboBox *>("sourceselectCombo");
    const Timing appsTab = measure([&] {
        appsCombo->setCurrentIndex(0);
        appsCombo->setCurrentIndex(2);
    });

    std::printf(
        "saves:        %d folders: scan %.1f ms (cpu %.1f ms), tab load %.1f ms (cpu %.1f ms), %d rows\n",
        saveCount, scanSaves.wallMs, scanSaves.cpuMs, savesTab.wallMs, savesTab.cpuMs,
        savesWidgetPage.findChild<QTableView *>("savesTable")->model()->rowCount());
    std::printf("saves tab:    longest GUI stall while loading %d saves: %.1f ms\n", saveCount, savesGap);
    std::printf("applications: %d applications: scan %.1f ms (cpu %.1f ms), tab load %.1f ms (cpu %.1f ms), "
                "%d rows\n",
                appCount, scanApps.wallMs, scanApps.cpuMs, appsTab.wallMs, appsTab.cpuMs,
                appsWidgetPage.findChild<QTableView *>("applicationTable")->model()->rowCount());

    // The first crafted table holds none of these keys, since its keys are all K; in the second,
    // each entry matches TITLE.
    const QList<QByteArray> wanted{"TITLE", "DISC_ID", "PSP_SYSTEM_VER"};
    const struct {
        const char *name;
        QByteArray table;
    } crafted[] = {{"keys without NUL", unterminatedKeys(craftedSize)},
                   {"every key TITLE ", repeatedTitles(craftedSize)}};
    for (const auto &[name, table] : crafted) {
        const QString eboot = dir.filePath("crafted/EBOOT.PBP");
        write(eboot, pbp(table, QByteArray()));
        // Both calls see the same table; the first also opens the PBP and finds the section, so
        // the difference between the two shows the cost of the file side.
        const Timing fromFile = measure([&] { readPbpParamSfo(eboot); });
        const Timing direct = measure([&] { PspFormat::sfoValues(table, wanted); });
        std::printf("PARAM.SFO:    %.1f MiB, %s: readPbpParamSfo %.1f ms (cpu %.1f ms), "
                    "sfoValues %.1f ms (cpu %.1f ms)\n",
                    table.size() / 1048576.0, name, fromFile.wallMs, fromFile.cpuMs, direct.wallMs,
                    direct.cpuMs);
    }
    std::printf("(best of 5 runs, warm file cache)\n");
    return 0;
}
