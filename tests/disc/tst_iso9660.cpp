// The ISO 9660 reader and the PSP disc files: names as discs store them, images
// inside containers, and forged images that must stop with a reason.
#include "discfixtures.h"
#include "imagefixtures.h"
#include "isobuilder.h"

#include "core/containers/containerimagesource.h"
#include "core/disc/discfiles.h"
#include "core/disc/iso9660.h"

#include <QtTest>

Q_DECLARE_METATYPE(ContainerFormat)

namespace
{
constexpr int kSector = 2048;
constexpr int kExtentField = 2;
constexpr int kSizeField = 10;
const QByteArray kParamSfo = "PSP_GAME/PARAM.SFO;1";

QByteArray umdData()
{
    return "ULES-00644|0000000000000001|0001|G";
}

QByteArray fakePng(int size, quint32 seed)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + mixedImage(size - 8, seed);
}

struct PspFiles {
    QByteArray paramSfo = randomBytes(700, 1);
    QByteArray icon0 = fakePng(9000, 2);
    QByteArray pic1 = fakePng(30000, 3);
    int bootBytes = 300000;
};

// A disc as discs come: the files the reader wants among others it must not read.
IsoBuilder pspDisc(const PspFiles &files = PspFiles())
{
    IsoBuilder disc;
    disc.addFile("UMD_DATA.BIN;1", umdData());
    disc.addFile("PSP_GAME/ICON0.PNG;1", files.icon0);
    disc.addFile("PSP_GAME/PARAM.SFO;1", files.paramSfo);
    disc.addFile("PSP_GAME/PIC1.PNG;1", files.pic1);
    disc.addFile("PSP_GAME/SUB/X.BIN;1", "x");
    disc.addFile("PSP_GAME/SYSDIR/EBOOT.BIN;1", randomBytes(files.bootBytes, 4));
    for (int k = 0; k < 150; ++k)
        disc.addFile("PSP_GAME/USRDIR/DATA" + QByteArray::number(k) + ".BIN;1", "data");
    return disc;
}

QByteArray bytesOf(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

DiscFiles discFilesOf(const QByteArray &iso)
{
    MemorySource source(iso.constData(), std::size_t(iso.size()));
    return readDiscFiles(source);
}

// Changes one thing of `image`, named as in the tables.
void forge(IsoImage &image, const QString &forgery)
{
    QByteArray &b = image.bytes;
    const int param = image.recordAt.value(kParamSfo);
    const int pvd = 16 * kSector;
    if (forgery == QLatin1String("first record of PSP_GAME zero long"))
        b[int(image.sectorOf.value("PSP_GAME")) * kSector] = 0;
    else if (forgery == QLatin1String("PSP_GAME smaller than its records"))
        image.setRecordField("PSP_GAME", kSizeField, 40);
    else if (forgery == QLatin1String("record shorter than its fixed fields"))
        b[param] = 20;
    else if (forgery == QLatin1String("name longer than its record"))
        b[param + 32] = char(200);
    else if (forgery == QLatin1String("PARAM.SFO past the end"))
        image.setRecordField(kParamSfo, kExtentField, 0x00FFFFFF);
    else if (forgery == QLatin1String("PARAM.SFO of 4 GiB"))
        image.setRecordField(kParamSfo, kSizeField, 0xFFFFFFFF);
    else if (forgery == QLatin1String("PIC1.PNG over its cap"))
        image.setRecordField("PSP_GAME/PIC1.PNG;1", kSizeField, quint32(kDiscPictureMaxBytes + 1));
    else if (forgery == QLatin1String("multi-extent PARAM.SFO"))
        b[param + 25] = char(b[param + 25] | 0x80);
    else if (forgery == QLatin1String("interleaved PARAM.SFO"))
        b[param + 26] = 1;
    else if (forgery == QLatin1String("PSP_GAME past the end"))
        image.setRecordField("PSP_GAME", kExtentField, 0x00FFFFFF);
    else if (forgery == QLatin1String("PSP_GAME of 2 GiB"))
        image.setRecordField("PSP_GAME", kSizeField, 0x7FFFF800);
    else if (forgery == QLatin1String("PSP_GAME is the root"))
        image.setRecordField("PSP_GAME", kExtentField, image.sectorOf.value(QByteArray()));
    else if (forgery == QLatin1String("SUB is PSP_GAME"))
        image.setRecordField("PSP_GAME/SUB", kExtentField, image.sectorOf.value("PSP_GAME"));
    else if (forgery == QLatin1String("PSP_GAME is a file"))
        b[image.recordAt.value("PSP_GAME") + 25] = 0;
    else if (forgery == QLatin1String("root record zero long"))
        b[pvd + 156] = 0;
    else if (forgery == QLatin1String("root past the end"))
        image.setRecordField(QByteArray(), kExtentField, 0x00FFFFFF);
    else if (forgery == QLatin1String("cut in the directories"))
        b.truncate(int(image.sectorOf.value("PSP_GAME")) * kSector);
    else if (forgery == QLatin1String("cut in PARAM.SFO"))
        b.truncate(int(image.sectorOf.value(kParamSfo)) * kSector + 10);
    else if (forgery == QLatin1String("cut in the descriptors"))
        b.truncate(pvd + 100);
    else if (forgery == QLatin1String("no descriptor"))
        b.replace(pvd, kSector, QByteArray(kSector, '\0'));
    else if (forgery == QLatin1String("terminator first"))
        b[pvd] = char(255);
    else if (forgery == QLatin1String("only a supplementary descriptor"))
        b[pvd] = 2;
    else if (forgery == QLatin1String("512-byte blocks"))
        b.replace(pvd + 128, 2, QByteArray("\x00\x02", 2));
    else if (forgery != QLatin1String("none"))
        qFatal("unknown forgery %s", qPrintable(forgery));
}
} // namespace

class Iso9660Test : public QObject
{
    Q_OBJECT

private slots:
    void findsNamesAsDiscsStoreThem_data();
    void findsNamesAsDiscsStoreThem();
    void findsNamesInLaterSectorsOfADirectory();
    void readsThePspFiles();
    void missingFilesAreEmptyAndNoProblem();
    void discIdFromUmdData_data();
    void discIdFromUmdData();
    void readsImagesInsideContainers_data();
    void readsImagesInsideContainers();
    void readsOnlyTheSectorsOnTheWay();
    void descriptorScanIsBounded();
    void forgedImagesStop_data();
    void forgedImagesStop();
    void discFilesReportTheFirstProblem_data();
    void discFilesReportTheFirstProblem();
};

void Iso9660Test::findsNamesAsDiscsStoreThem_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("found");
    QTest::newRow("asked without the version")
        << QByteArray("PARAM.SFO;1") << QByteArray("PSP_GAME/PARAM.SFO") << true;
    QTest::newRow("asked in lower case")
        << QByteArray("PARAM.SFO;1") << QByteArray("psp_game/param.sfo") << true;
    QTest::newRow("asked with the version")
        << QByteArray("PARAM.SFO;1") << QByteArray("PSP_GAME/PARAM.SFO;1") << true;
    QTest::newRow("stored without a version")
        << QByteArray("PARAM.SFO") << QByteArray("PSP_GAME/PARAM.SFO") << true;
    QTest::newRow("stored without, asked with a version")
        << QByteArray("PARAM.SFO") << QByteArray("Psp_Game/Param.Sfo;1") << true;
    QTest::newRow("another version number")
        << QByteArray("PARAM.SFO;2") << QByteArray("PSP_GAME/PARAM.SFO") << true;
    QTest::newRow("stored in lower case")
        << QByteArray("param.sfo;1") << QByteArray("PSP_GAME/PARAM.SFO") << true;
    QTest::newRow("no extension: dot before the version")
        << QByteArray("README.;1") << QByteArray("PSP_GAME/README") << true;
    QTest::newRow("no extension, asked with the dot")
        << QByteArray("README.;1") << QByteArray("PSP_GAME/readme.") << true;
    QTest::newRow("extra slashes") << QByteArray("PARAM.SFO;1") << QByteArray("/PSP_GAME//PARAM.SFO") << true;
    QTest::newRow("a prefix is another name")
        << QByteArray("PARAM.SFO;1") << QByteArray("PSP_GAME/PARAM.SF") << false;
    QTest::newRow("the same name elsewhere")
        << QByteArray("PARAM.SFO;1") << QByteArray("PSP_GAME/UMD_DATA.BIN") << false;
    QTest::newRow("a file taken for a directory")
        << QByteArray("PARAM.SFO;1") << QByteArray("PSP_GAME/PARAM.SFO/X") << false;
    QTest::newRow("self and parent records are no names")
        << QByteArray("PARAM.SFO;1") << QByteArray("PSP_GAME/\x01/PSP_GAME/PARAM.SFO") << false;
}

void Iso9660Test::findsNamesAsDiscsStoreThem()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, path);
    QFETCH(bool, found);
    // Near misses come first, so a loose match would take them.
    IsoBuilder disc;
    disc.addFile("PARAM.SFO;1", "in the root");
    disc.addFile("UMD_DATA.BIN;1", umdData());
    disc.addFile("PSP_GAME/PARAM.SFOX;1", "longer name");
    disc.addFile("PSP_GAME/PARAM.;1", "shorter name");
    disc.addFile("PSP_GAME/" + stored, "wanted");
    const QByteArray iso = disc.build().bytes;

    MemorySource source(iso.constData(), std::size_t(iso.size()));
    IsoFileSystem fileSystem;
    std::string error;
    QVERIFY2(fileSystem.open(source, &error), error.c_str());
    std::vector<std::uint8_t> bytes;
    const bool read = fileSystem.readFile(path.toStdString(), 1000, &bytes, &error);
    QVERIFY2(read == found, error.c_str());
    if (found) {
        QCOMPARE(bytesOf(bytes), QByteArray("wanted"));
    } else {
        QCOMPARE(QString::fromStdString(error), QString::fromLatin1(path) + QStringLiteral(": not found"));
        QVERIFY(bytes.empty());
    }
}

void Iso9660Test::findsNamesInLaterSectorsOfADirectory()
{
    // The zero bytes closing each full sector must not end the directory.
    IsoBuilder disc;
    for (int k = 0; k < 120; ++k)
        disc.addFile("PSP_GAME/FILE" + QByteArray::number(1000 + k) + ".DAT;1", QByteArray::number(k));
    disc.addFile(kParamSfo, "last of all");
    const IsoImage image = disc.build();
    QVERIFY(image.recordField("PSP_GAME", kSizeField) >= 3 * kSector);
    QVERIFY(image.recordAt.value(kParamSfo) / kSector > int(image.sectorOf.value("PSP_GAME")) + 1);

    const DiscFiles files = discFilesOf(image.bytes);
    QCOMPARE(QString::fromStdString(files.problem), QString());
    QCOMPARE(bytesOf(files.paramSfo), QByteArray("last of all"));
}

void Iso9660Test::readsThePspFiles()
{
    const PspFiles expected;
    const DiscFiles files = discFilesOf(pspDisc(expected).build().bytes);
    QCOMPARE(QString::fromStdString(files.problem), QString());
    QCOMPARE(QString::fromStdString(files.discIdFromUmdData), QStringLiteral("ULES00644"));
    QCOMPARE(bytesOf(files.paramSfo), expected.paramSfo);
    QCOMPARE(bytesOf(files.icon0), expected.icon0);
    QCOMPARE(bytesOf(files.pic1), expected.pic1);
}

void Iso9660Test::missingFilesAreEmptyAndNoProblem()
{
    IsoBuilder disc;
    disc.addFile(kParamSfo, "sfo");
    disc.addFile("PSP_GAME/ICON0.PNG;1", QByteArray());
    disc.addDirectory("PSP_GAME/PIC1.PNG");
    const DiscFiles files = discFilesOf(disc.build().bytes);
    QCOMPARE(bytesOf(files.paramSfo), QByteArray("sfo"));
    QVERIFY(files.icon0.empty());
    QVERIFY(files.discIdFromUmdData.empty());
    // A directory where a picture should be is a damaged disc, not a missing file.
    QCOMPARE(QString::fromStdString(files.problem), QStringLiteral("PSP_GAME/PIC1.PNG: is a directory"));

    IsoBuilder bare;
    bare.addFile("PSP_GAME/SYSDIR/EBOOT.BIN;1", "boot");
    const DiscFiles none = discFilesOf(bare.build().bytes);
    QCOMPARE(QString::fromStdString(none.problem), QString());
    QVERIFY(none.paramSfo.empty() && none.icon0.empty() && none.pic1.empty() &&
            none.discIdFromUmdData.empty());
}

void Iso9660Test::discIdFromUmdData_data()
{
    QTest::addColumn<QByteArray>("umdData");
    QTest::addColumn<QString>("id");
    QTest::newRow("with dash") << umdData() << "ULES00644";
    QTest::newRow("without dash") << QByteArray("NPJH50148|0001|G") << "NPJH50148";
    QTest::newRow("no bar") << QByteArray("UCUS-98615") << "UCUS98615";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("lower case") << QByteArray("ules-00644|0001") << "";
    QTest::newRow("four digits") << QByteArray("ULES-0064|0001") << "";
    QTest::newRow("six digits") << QByteArray("ULES-006440|0001") << "";
    QTest::newRow("three letters") << QByteArray("ULE-000644|0001") << "";
    QTest::newRow("digit among the letters") << QByteArray("UL3S-00644|0001") << "";
    QTest::newRow("letter among the digits") << QByteArray("ULES-0O644|0001") << "";
    QTest::newRow("dash elsewhere") << QByteArray("ULES0-0644|0001") << "";
    QTest::newRow("two dashes") << QByteArray("ULES--00644|0001") << "";
    QTest::newRow("bar first") << QByteArray("|ULES-00644") << "";
    QTest::newRow("binary") << randomBytes(64, 5) << "";
    QTest::newRow("nul inside") << QByteArray("ULES\0-0644|", 11) << "";
}

void Iso9660Test::discIdFromUmdData()
{
    QFETCH(QByteArray, umdData);
    QFETCH(QString, id);
    const std::vector<std::uint8_t> bytes(umdData.begin(), umdData.end());
    QCOMPARE(QString::fromStdString(::discIdFromUmdData(bytes)), id);
}

void Iso9660Test::readsImagesInsideContainers_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::newRow("cso") << ContainerFormat::Cso;
    QTest::newRow("7so") << ContainerFormat::SevenSo;
}

void Iso9660Test::readsImagesInsideContainers()
{
    QFETCH(ContainerFormat, format);
    // The boot file, stored raw, makes up most of the container. It must not be
    // read; the index is, a window of up to 256 KiB at a time.
    PspFiles expected;
    expected.bootBytes = 3 << 20;
    const QByteArray iso = pspDisc(expected).build().bytes;
    const QByteArray container = encodeContainer(iso, format, 1);

    MemorySource memory(container.constData(), std::size_t(container.size()));
    CountingSource stored(memory);
    ContainerImageSource image;
    std::string error;
    QVERIFY2(image.open(stored, format, &error), error.c_str());
    const DiscFiles files = readDiscFiles(image);
    QCOMPARE(QString::fromStdString(files.problem), QString());
    QCOMPARE(QString::fromStdString(files.discIdFromUmdData), QStringLiteral("ULES00644"));
    QCOMPARE(bytesOf(files.paramSfo), expected.paramSfo);
    QCOMPARE(bytesOf(files.icon0), expected.icon0);
    QCOMPARE(bytesOf(files.pic1), expected.pic1);
    QVERIFY2(stored.bytesRead() < quint64(container.size()) / 4,
             qPrintable(QStringLiteral("%1 of %2 bytes read").arg(stored.bytesRead()).arg(container.size())));
}

void Iso9660Test::readsOnlyTheSectorsOnTheWay()
{
    const PspFiles expected;
    const IsoImage image = pspDisc(expected).build();
    MemorySource memory(image.bytes.constData(), std::size_t(image.bytes.size()));
    CountingSource source(memory);
    const DiscFiles files = readDiscFiles(source);
    QCOMPARE(QString::fromStdString(files.problem), QString());

    const auto untouched = [&](const QByteArray &path, quint64 length) {
        const quint64 begin = quint64(image.sectorOf.value(path)) * kSector;
        for (const auto &[offset, size] : source.reads) {
            if (offset < begin + length && offset + size > begin)
                return false;
        }
        return true;
    };
    QVERIFY(untouched("PSP_GAME/SYSDIR/EBOOT.BIN;1", 300000));
    QVERIFY(untouched("PSP_GAME/USRDIR", image.recordField("PSP_GAME/USRDIR", kSizeField)));
    QVERIFY(untouched("PSP_GAME/SYSDIR", kSector));
    // Besides the files: descriptors, and the root and PSP_GAME once per file.
    const quint64 files4 =
        quint64(umdData().size() + expected.paramSfo.size() + expected.icon0.size() + expected.pic1.size());
    QVERIFY2(source.bytesRead() <= files4 + 12 * kSector, qPrintable(QString::number(source.bytesRead())));
}

void Iso9660Test::descriptorScanIsBounded()
{
    // Thousands of descriptors and no terminator: the scan gives up early.
    QByteArray iso(2000 * kSector, '\0');
    for (int sector = 16; sector < 2000; ++sector) {
        iso[sector * kSector] = 2;
        iso.replace(sector * kSector + 1, 5, "CD001");
    }
    MemorySource memory(iso.constData(), std::size_t(iso.size()));
    CountingSource source(memory);
    IsoFileSystem fileSystem;
    std::string error;
    QVERIFY(!fileSystem.open(source, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("no primary volume descriptor"));
    QVERIFY2(source.bytesRead() <= 64 * kSector, qPrintable(QString::number(source.bytesRead())));
}

void Iso9660Test::forgedImagesStop_data()
{
    QTest::addColumn<QString>("forgery");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("reason");
    const QByteArray sfo = "PSP_GAME/PARAM.SFO";
    QTest::newRow("zero record length skips the rest of the sector")
        << "first record of PSP_GAME zero long" << sfo << "PSP_GAME/PARAM.SFO: not found";
    QTest::newRow("record runs past the directory's extent")
        << "PSP_GAME smaller than its records" << sfo << "damaged directory record in directory PSP_GAME";
    QTest::newRow("record shorter than its fixed fields")
        << "record shorter than its fixed fields" << sfo << "damaged directory record in directory PSP_GAME";
    QTest::newRow("name runs past its record")
        << "name longer than its record" << sfo << "damaged directory record in directory PSP_GAME";
    QTest::newRow("file extent past the end of the image")
        << "PARAM.SFO past the end" << sfo << "PSP_GAME/PARAM.SFO: lies past the end of the image";
    QTest::newRow("huge file") << "PARAM.SFO of 4 GiB" << sfo
                               << "PSP_GAME/PARAM.SFO: too large (4294967295 bytes, at most 65536 are read)";
    QTest::newRow("multi-extent file") << "multi-extent PARAM.SFO" << sfo
                                       << "PARAM.SFO is stored in several extents, which is not supported";
    QTest::newRow("interleaved file")
        << "interleaved PARAM.SFO" << sfo << "PARAM.SFO is stored interleaved, which is not supported";
    QTest::newRow("directory past the end of the image")
        << "PSP_GAME past the end" << sfo << "directory PSP_GAME lies past the end of the image";
    QTest::newRow("huge directory") << "PSP_GAME of 2 GiB" << sfo
                                    << "directory PSP_GAME is too large (2147481600 bytes)";
    QTest::newRow("directory pointing back at the root")
        << "PSP_GAME is the root" << sfo << "directory PSP_GAME loops back to a directory above it";
    QTest::newRow("directory pointing back at its parent")
        << "SUB is PSP_GAME" << QByteArray("PSP_GAME/SUB/X.BIN")
        << "directory PSP_GAME/SUB loops back to a directory above it";
    QTest::newRow("loop walked deeper than allowed")
        << "SUB is PSP_GAME" << QByteArray("PSP_GAME/SUB/SUB/SUB/SUB/SUB/SUB/SUB/SUB/X.BIN")
        << "path too deep: PSP_GAME/SUB/SUB/SUB/SUB/SUB/SUB/SUB/SUB/X.BIN";
    QTest::newRow("directory that is a file")
        << "PSP_GAME is a file" << sfo << "PSP_GAME/PARAM.SFO: not found";
    QTest::newRow("root record damaged") << "root record zero long" << sfo << "damaged root directory record";
    QTest::newRow("root past the end of the image")
        << "root past the end" << sfo << "the root directory lies past the end of the image";
    QTest::newRow("image cut in the directories")
        << "cut in the directories" << sfo << "directory PSP_GAME lies past the end of the image";
    QTest::newRow("image cut in the file")
        << "cut in PARAM.SFO" << sfo << "PSP_GAME/PARAM.SFO: lies past the end of the image";
    QTest::newRow("image cut in the descriptors")
        << "cut in the descriptors" << sfo << "not an ISO 9660 image (too small)";
    QTest::newRow("no volume descriptor") << "no descriptor" << sfo << "not an ISO 9660 image";
    QTest::newRow("terminator before any primary descriptor")
        << "terminator first" << sfo << "no primary volume descriptor";
    QTest::newRow("no primary descriptor")
        << "only a supplementary descriptor" << sfo << "no primary volume descriptor";
    QTest::newRow("other block size") << "512-byte blocks" << sfo << "unsupported logical block size 512";
    QTest::newRow("directory asked as a file")
        << "none" << QByteArray("PSP_GAME/SUB") << "PSP_GAME/SUB: is a directory";
}

void Iso9660Test::forgedImagesStop()
{
    QFETCH(QString, forgery);
    QFETCH(QByteArray, path);
    QFETCH(QString, reason);
    IsoImage image = pspDisc().build();
    forge(image, forgery);

    MemorySource source(image.bytes.constData(), std::size_t(image.bytes.size()));
    IsoFileSystem fileSystem;
    std::string error;
    std::vector<std::uint8_t> bytes;
    const bool read = fileSystem.open(source, &error) &&
                      fileSystem.readFile(path.toStdString(), kParamSfoMaxBytes, &bytes, &error);
    QVERIFY(!read);
    QCOMPARE(QString::fromStdString(error), reason);
    QVERIFY(bytes.empty());
    // The whole disc on the same image stops as well, without a crash.
    readDiscFiles(source);
}

void Iso9660Test::discFilesReportTheFirstProblem_data()
{
    QTest::addColumn<QString>("forgery");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("idRead");
    QTest::addColumn<bool>("sfoRead");
    QTest::addColumn<bool>("iconRead");
    QTest::addColumn<bool>("picRead");
    QTest::newRow("sound") << "none"
                           << "" << true << true << true << true;
    QTest::newRow("PARAM.SFO past the end")
        << "PARAM.SFO past the end"
        << "PSP_GAME/PARAM.SFO: lies past the end of the image" << true << false << true << true;
    QTest::newRow("PIC1.PNG over its cap")
        << "PIC1.PNG over its cap"
        << "PSP_GAME/PIC1.PNG: too large (4194305 bytes, at most 4194304 are read)" << true << true << true
        << false;
    QTest::newRow("PSP_GAME loops") << "PSP_GAME is the root"
                                    << "directory PSP_GAME loops back to a directory above it" << true
                                    << false << false << false;
    QTest::newRow("not an image") << "no descriptor"
                                  << "not an ISO 9660 image" << false << false << false << false;
}

void Iso9660Test::discFilesReportTheFirstProblem()
{
    QFETCH(QString, forgery);
    QFETCH(QString, problem);
    QFETCH(bool, idRead);
    QFETCH(bool, sfoRead);
    QFETCH(bool, iconRead);
    QFETCH(bool, picRead);
    const PspFiles expected;
    IsoImage image = pspDisc(expected).build();
    forge(image, forgery);
    const DiscFiles files = discFilesOf(image.bytes);
    QCOMPARE(QString::fromStdString(files.problem), problem);
    QCOMPARE(QString::fromStdString(files.discIdFromUmdData),
             idRead ? QStringLiteral("ULES00644") : QString());
    QCOMPARE(bytesOf(files.paramSfo), sfoRead ? expected.paramSfo : QByteArray());
    QCOMPARE(bytesOf(files.icon0), iconRead ? expected.icon0 : QByteArray());
    QCOMPARE(bytesOf(files.pic1), picRead ? expected.pic1 : QByteArray());
}

int runIso9660Tests(int argc, char **argv)
{
    Iso9660Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_iso9660.moc"
