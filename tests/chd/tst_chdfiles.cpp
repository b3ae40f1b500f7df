// CHD files: written here and read back, judged by chdman, written by chdman
// and read here, damaged, forged, and children of a parent.
#include "chdfixtures.h"
#include "discfixtures.h"
#include "imagefixtures.h"

#include "core/containers/bytestreams.h"
#include "core/containers/chdmap.h"
#include "core/containers/chdreader.h"
#include "core/containers/chdwriter.h"
#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <cmath>
#include <random>

namespace
{
// The converter takes paths as std::string in the file system's own encoding, so a QString goes
// through QFile::encodeName.
std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Sectors a disc image has: data, repeats, zeros, one value, and sound-like
// words (what each codec wins on), ending in a tail of half a sector.
QByteArray sampleIso(int sectors, quint32 seed)
{
    // Half of the image is mixed data and the rest repeats a pattern of seven sectors. For 300
    // sectors that is 150 plus 22 rounds of 7, 304 in all, cut back to 300. For one sector the
    // mixed part is empty and the result is a sector of zeros.
    QByteArray iso = mixedImage(sectors / 2 * 2048, seed);
    const QByteArray repeated = iso.mid(2048 * 3, 2048 * 2);
    while (iso.size() < sectors * 2048) {
        iso += repeated;
        iso += QByteArray(2048 * 3, '\0');
        iso += QByteArray(2048, char(0x5A));
        QByteArray sound(2048, '\0');
        for (int i = 0; i + 1 < sound.size(); i += 2) {
            // The phase takes in iso.size(), which has grown since the last round, so the sound
            // sectors differ from one another and are not stored as repeats.
            const auto v = std::int16_t(9000 * std::sin((i + iso.size()) / 30.0));
            sound[i] = char(v & 0xff);
            sound[i + 1] = char(v >> 8);
        }
        iso += sound;
    }
    iso.truncate(sectors * 2048);
    return iso;
}

ImageConverter::ConvertOptions chdOptions(const QString &codecs = QString(), quint32 hunkBytes = 0,
                                          int threads = 2)
{
    ImageConverter::ConvertOptions options;
    options.threads = threads;
    options.replaceExisting = true;
    // Zero leaves the hunk size to the writer, which roundTrip expects to be 2048.
    options.chdHunkBytes = hunkBytes;
    std::string error;
    // An unparsable codec list is a mistake in the test itself, so it aborts the run instead of
    // failing one row. An empty list keeps the default codecs.
    if (!codecs.isEmpty() && !parseChdCodecs(codecs.toStdString(), &options.chdCodecs, &error))
        qFatal("bad codecs in a test: %s", error.c_str());
    return options;
}

bool toChd(const QString &iso, const QString &chd, const ImageConverter::ConvertOptions &options,
           std::string *error)
{
    return ImageConverter::compressFile(native(iso), native(chd), ContainerFormat::Chd, 0, options, error);
}

bool fromChd(const QString &chd, const QString &iso, std::string *error,
             const ChdParentResolver &parent = ChdParentResolver())
{
    ImageConverter::ConvertOptions options;
    // Rows of one test write to the same names, so an existing output has to be replaced.
    options.replaceExisting = true;
    options.threads = 2;
    options.chdParent = parent;
    return ImageConverter::decompressFile(native(chd), native(iso), ContainerFormat::Chd, options, error);
}

// The parsed parts of a CHD in memory.
struct OpenChd {
    // bytes must be declared before source: members are initialised in this order, and source
    // points into the bytes it holds.
    QByteArray bytes;
    MemorySource source{nullptr, 0};
    ChdFile file;
    std::string error;
    bool ok = false;
    explicit OpenChd(const QByteArray &chd)
        : bytes(chd)
        , source(bytes.constData(), std::size_t(bytes.size()))
    {
        ok = file.open(source, &error);
    }
};

void putBe(QByteArray &bytes, int at, quint64 value, int width)
{
    // Most significant byte first: the value 4 in 4 bytes becomes 00 00 00 04. Bits beyond the
    // width are dropped, and the bytes must already exist in the array.
    for (int k = width - 1; k >= 0; --k) {
        bytes[at + k] = char(value & 0xff);
        value >>= 8;
    }
}

quint64 getBe(const QByteArray &bytes, int at, int width)
{
    quint64 value = 0;
    // The quint8 cast matters: without it a byte from 0x80 up could be negative and fill the
    // higher bits with ones.
    for (int k = 0; k < width; ++k)
        value = value << 8 | quint8(bytes[at + k]);
    return value;
}

// A raw CHD of 2048-byte hunks as chdman makes one, made against `parent` when given.
bool chdmanRaw(const QString &iso, const QString &chd, const QString &parent = QString())
{
    QStringList arguments{QStringLiteral("createraw"), QStringLiteral("-i"), iso,  QStringLiteral("-o"),
                          chd,                         QStringLiteral("-hs"), QStringLiteral("2048"),
                          QStringLiteral("-us"),       QStringLiteral("2048"), QStringLiteral("-f")};
    if (!parent.isEmpty())
        arguments << QStringLiteral("-op") << parent;
    QString output;
    if (runChdman(arguments, &output))
        return true;
    // chdman's text goes to the log because callers see just the bool.
    qWarning("chdman: %s", qPrintable(output));
    return false;
}

// Bytes [at, at + length) of `to` become those of `from`.
void copyBytes(const QString &from, QByteArray *to, int at, int length)
{
    // Nothing after the piece moves as long as the source file reaches to at + length; a shorter
    // file would shrink the array.
    to->replace(at, length, readAll(from).mid(at, length));
}

long peakKilobytes()
{
    rusage usage{};
    // This is the high-water mark of the whole process in kilobytes, as Linux counts it. It
    // includes earlier tests and does not go down, so a caller can do no more than set an upper
    // bound.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

class ChdFileTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void sameBytesForAnyThreadCount();
    void repeatedHunksAreStoredOnce();
    void writesWhatChdmanVerifies_data();
    void writesWhatChdmanVerifies();
    void readsWhatChdmanWrites_data();
    void readsWhatChdmanWrites();
    void damagedFilesNameTheDamage_data();
    void damagedFilesNameTheDamage();
    void forgedFilesAreRefused_data();
    void forgedFilesAreRefused();
    void childReadsThroughItsParent();
    void decoyParentIsPassedOver_data();
    void decoyParentIsPassedOver();
    void parentChains();
    void mapOfReferencesWritesNothing_data();
    void mapOfReferencesWritesNothing();
    void randomReadsDecodeOnlyWhatTheyTouch();
    void cancelLeavesNothing();

private:
    // One folder serves the whole test object, so its tests share it and keep apart by file name;
    // it is removed with the object.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void ChdFileTest::roundTrip_data()
{
    QTest::addColumn<QString>("codecs");
    QTest::addColumn<quint32>("hunkBytes");
    QTest::addColumn<int>("size");
    QTest::newRow("default codecs") << QString() << 0u << 2048 * 300;
    for (const char *codec : {"zlib", "lzma", "huff", "flac", "zstd"})
        QTest::addRow("%s alone", codec) << QString::fromLatin1(codec) << 0u << 2048 * 120;
    QTest::newRow("zstd and lzma") << "zstd,lzma" << 0u << 2048 * 120;
    QTest::newRow("4 KiB hunks, half a hunk at the end") << QString() << 4096u << 2048 * 101;
    // The image has 144,137 bytes, so the third 64 KiB hunk is filled with just 13,065 of them.
    QTest::newRow("64 KiB hunks, ragged tail") << "lzma,huff" << 65536u << 2048 * 70 + 777;
    QTest::newRow("one sector") << QString() << 0u << 2048;
    // 100 bytes are less than one hunk and one unit, so the true size must be kept apart from the
    // rounded one.
    QTest::newRow("less than a sector") << QString() << 0u << 100;
    QTest::newRow("several batches") << "zlib" << 0u << 2048 * 2600 + 5;
}

void ChdFileTest::roundTrip()
{
    QFETCH(QString, codecs);
    QFETCH(quint32, hunkBytes);
    QFETCH(int, size);
    // Rounds up to whole sectors and then cuts: 100 bytes give (100 + 2047) / 2048 = 1 sector, of
    // which the first 100 bytes remain. The size is also the seed.
    const QByteArray iso = sampleIso((size + 2047) / 2048, quint32(size)).left(size);
    writeAll(path("rt.iso"), iso);
    std::string error;
    QVERIFY2(toChd(path("rt.iso"), path("rt.chd"), chdOptions(codecs, hunkBytes), &error), error.c_str());
    QVERIFY2(fromChd(path("rt.chd"), path("back.iso"), &error), error.c_str());
    QCOMPARE(readAll(path("back.iso")), iso);

    ImageDescription d;
    QVERIFY(describeImageFile(native(path("rt.chd")), &d));
    QCOMPARE(d.format, ImageFormat::Chd);
    QCOMPARE(d.chdLayout, ChdDiscLayout::Kind::Dvd);
    QCOMPARE(d.chdHunkBytes, hunkBytes ? hunkBytes : 2048u);
    QCOMPARE(d.chdUnitBytes, 2048u);
    // The SHA-1 and the size are those of the image itself, without the padding of a partly filled
    // last hunk.
    QCOMPARE(QString::fromStdString(d.chdDataSha1), sha1Hex(iso));
    QCOMPARE(d.imageBytes, qint64(size));
    // The CRC is taken from the CHD itself rather than from the restored file, so it checks a
    // second way of reading it.
    const ImageCrc crc = imageContentCrc(native(path("rt.chd")), ImageReadOptions());
    QVERIFY2(crc.ok, crc.reason.c_str());
    QCOMPARE(crc.crc, crc32Of(iso));
}

void ChdFileTest::sameBytesForAnyThreadCount()
{
    // 2600 sectors, as in the several batches row, give the threads work that can finish out of
    // order; the file made by one thread is the pattern the others must match byte for byte.
    writeAll(path("threads.iso"), sampleIso(2600, 4));
    std::string error;
    QVERIFY2(toChd(path("threads.iso"), path("one.chd"), chdOptions(QString(), 0, 1), &error), error.c_str());
    for (int threads : {2, 3}) {
        QVERIFY(toChd(path("threads.iso"), path("many.chd"), chdOptions(QString(), 0, threads), &error));
        QCOMPARE(readAll(path("many.chd")), readAll(path("one.chd")));
    }
}

void ChdFileTest::repeatedHunksAreStoredOnce()
{
    // Sectors A B A A C B: the repeats refer back to the first of each.
    const QByteArray a = mixedImage(2048, 1), b = randomBytes(2048, 2), c = QByteArray(2048, 'c');
    const QByteArray iso = a + b + a + a + c + b;
    writeAll(path("repeats.iso"), iso);
    std::string error;
    QVERIFY(toChd(path("repeats.iso"), path("repeats.chd"), chdOptions(), &error));
    OpenChd chd(readAll(path("repeats.chd")));
    QVERIFY2(chd.ok, chd.error.c_str());
    const ChdMap &map = chd.file.map();
    // -1 marks a hunk stored in its own right. A Self entry's offset is the number of the hunk it
    // repeats, not a place in the file: hunk 5 holds B again and so refers to 1.
    const QList<int> refersTo{-1, -1, 0, 0, -1, 1};
    for (int h = 0; h < 6; ++h) {
        QCOMPARE(map[std::size_t(h)].kind == ChdHunkKind::Self, refersTo[h] >= 0);
        if (refersTo[h] >= 0)
            QCOMPARE(int(map[std::size_t(h)].offset), refersTo[h]);
    }
    QVERIFY(fromChd(path("repeats.chd"), path("repeats-back.iso"), &error));
    QCOMPARE(readAll(path("repeats-back.iso")), iso);
}

void ChdFileTest::writesWhatChdmanVerifies_data()
{
    QTest::addColumn<QString>("codecs");
    QTest::addColumn<quint32>("hunkBytes");
    for (const char *codecs : {"zlib", "lzma", "huff", "flac", "lzma,zlib,huff,flac"})
        QTest::addRow("%s", codecs) << QString::fromLatin1(codecs) << 0u;
    QTest::newRow("4 KiB hunks") << QString() << 4096u;
}

void ChdFileTest::writesWhatChdmanVerifies()
{
    SKIP_WITHOUT_CHDMAN();
    QFETCH(QString, codecs);
    QFETCH(quint32, hunkBytes);
    const QByteArray iso = sampleIso(400, 8);
    writeAll(path("judged.iso"), iso);
    std::string error;
    QVERIFY2(toChd(path("judged.iso"), path("judged.chd"), chdOptions(codecs, hunkBytes), &error),
             error.c_str());
    QString output;
    // chdman checks the file three ways: verify recomputes its hashes, info gives the data SHA-1
    // to hold against ours, and extractraw must return the image.
    QVERIFY2(runChdman({QStringLiteral("verify"), QStringLiteral("-i"), path("judged.chd")}, &output),
             qPrintable(output));
    // The text is checked as well as the exit code, so a run that ends quietly without verifying
    // does not pass.
    QVERIFY2(output.contains(QLatin1String("verification successful")), qPrintable(output));
    QCOMPARE(chdmanDataSha1(path("judged.chd")), sha1Hex(iso));
    QVERIFY(runChdman({QStringLiteral("extractraw"), QStringLiteral("-i"), path("judged.chd"),
                       QStringLiteral("-o"), path("judged-out.iso"), QStringLiteral("-f")},
                      &output));
    QCOMPARE(readAll(path("judged-out.iso")), iso);
}

void ChdFileTest::readsWhatChdmanWrites_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind :
         {"dvd", "dvd 4096", "dvd zlib", "dvd lzma", "dvd huff", "dvd flac", "raw", "raw uncompressed",
          "cd from iso", "cd of sound", "cd mode1/2352", "cd mode2/2352"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void ChdFileTest::readsWhatChdmanWrites()
{
    SKIP_WITHOUT_CHDMAN();
    QFETCH(QString, kind);
    QByteArray iso = sampleIso(300, 11);
    if (kind == QLatin1String("cd of sound")) {
        // Big-endian sound with a little noise: chdman's CD codecs store it as FLAC.
        std::mt19937 noise(3);
        // Each frame is two big-endian 16-bit samples, the second being minus half of the first: v
        // = 300 gives 01 2C FF 6A. The peak is at most 8000 + 3000 + 200 = 11200, so it fits 16
        // bits.
        for (int i = 0; i + 3 < iso.size(); i += 4) {
            const int v =
                int(8000 * std::sin(i / 120.0) + 3000 * std::sin(i / 29.2)) + int(noise() % 401) - 200;
            iso[i] = char(v >> 8);
            iso[i + 1] = char(v);
            iso[i + 2] = char(-v / 2 >> 8);
            iso[i + 3] = char(-v / 2);
        }
    }
    const QString isoPath = path("theirs.iso"), chd = path("theirs.chd");
    writeAll(isoPath, iso);
    QString output;
    bool made = false;
    // Shared by the two raw rows; the uncompressed one appends its codec choice.
    const QStringList raw{QStringLiteral("createraw"),
                          QStringLiteral("-i"),
                          isoPath,
                          QStringLiteral("-o"),
                          chd,
                          QStringLiteral("-hs"),
                          QStringLiteral("2048"),
                          QStringLiteral("-us"),
                          QStringLiteral("2048"),
                          QStringLiteral("-f")};
    // The order counts: "dvd 4096" has to be matched before the general "dvd " case, which would
    // hand 4096 to chdman as a codec name.
    if (kind == QLatin1String("dvd"))
        made = chdmanDvd(isoPath, chd, QString(), 2048, &output);
    else if (kind == QLatin1String("dvd 4096"))
        made = chdmanDvd(isoPath, chd, QString(), 4096, &output);
    else if (kind.startsWith(QLatin1String("dvd ")))
        made = chdmanDvd(isoPath, chd, kind.mid(4), 2048, &output);
    else if (kind == QLatin1String("raw"))
        made = runChdman(raw, &output);
    else if (kind == QLatin1String("raw uncompressed"))
        made = runChdman(raw + QStringList{QStringLiteral("-c"), QStringLiteral("none")}, &output);
    else if (kind == QLatin1String("cd from iso") || kind == QLatin1String("cd of sound"))
        made = runChdman({QStringLiteral("createcd"), QStringLiteral("-i"), isoPath, QStringLiteral("-o"),
                          chd, QStringLiteral("-f")},
                         &output);
    else {
        const int mode = kind.contains(QLatin1String("mode2")) ? 2 : 1;
        writeAll(path("track.bin"), rawCdTrack(iso, mode));
        // The track type is cut out of the row's name: "cd mode2/2352" without its first three
        // characters and in capitals is MODE2/2352. The sheet lies beside track.bin because it
        // names the file without a folder.
        writeAll(path("track.cue"), cueSheet({path("track.bin")}, {kind.mid(3).toUpper()}));
        made = runChdman({QStringLiteral("createcd"), QStringLiteral("-i"), path("track.cue"),
                          QStringLiteral("-o"), chd, QStringLiteral("-f")},
                         &output);
    }
    QVERIFY2(made, qPrintable(output));
    if (kind == QLatin1String("cd of sound")) {
        // The point of the row: hunks stored with the CD FLAC codec.
        OpenChd theirs(readAll(chd));
        QVERIFY2(theirs.ok, theirs.error.c_str());
        const auto &codecs = theirs.file.header().codecs;
        // A missing codec gives 4, one past the last slot. The kinds of compressed hunks equal the
        // slot numbers, so comparing them shows that at least one hunk really used CD FLAC.
        const auto slot = std::find(codecs.begin(), codecs.end(), ChdCodec::kCdFlac) - codecs.begin();
        QVERIFY(slot < 4);
        QVERIFY(std::any_of(theirs.file.map().begin(), theirs.file.map().end(),
                            [slot](const ChdMapEntry &e) { return int(e.kind) == int(slot); }));
    }
    std::string error;
    // Whatever way chdman stored it, the restore must give back the plain 2048-byte sectors, so
    // the raw tracks lose their sync, headers, EDC and parity here.
    QVERIFY2(fromChd(chd, path("theirs-back.iso"), &error), error.c_str());
    QCOMPARE(readAll(path("theirs-back.iso")), iso);
}

void ChdFileTest::damagedFilesNameTheDamage_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    // The reasons are compared as prefixes. What follows the bracket for hunk 7 is left open,
    // since it depends on how the damaged stream fails.
    QTest::newRow("compressed hunk") << "hunk 7"
                                     << "damaged hunk 7 (";
    QTest::newRow("stored hunk") << "stored hunk"
                                 << "damaged hunk 2 (its CRC does not match)";
    QTest::newRow("file cut short") << "truncate"
                                    << "corrupt CHD map (past the end of the file)";
    QTest::newRow("map's CRC") << "map crc"
                               << "corrupt CHD map (its CRC does not match)";
    QTest::newRow("data SHA-1") << "data sha1"
                                << "damaged: the data does not match the SHA-1 in the CHD's header";
    QTest::newRow("metadata") << "metadata"
                              << "damaged: the metadata does not match the SHA-1 in the CHD's header";
}

void ChdFileTest::damagedFilesNameTheDamage()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    // Hunk 2 is noise (stored as it is); the others are text, compressed.
    QByteArray iso;
    for (int h = 0; h < 12; ++h) {
        if (h == 2) {
            iso += randomBytes(2048, 3);
            continue;
        }
        QByteArray text;
        // The sector number in the text keeps the hunks different; equal ones would be stored as
        // references, and hunk 7 would have no bytes of its own to damage.
        while (text.size() < 2048)
            text += "sector " + QByteArray::number(h) + " of a disc, ";
        iso += text.left(2048);
    }
    writeAll(path("dmg.iso"), iso);
    std::string error;
    QVERIFY(toChd(path("dmg.iso"), path("dmg.chd"), chdOptions(QStringLiteral("zlib")), &error));
    QByteArray chd = readAll(path("dmg.chd"));
    // parsed keeps its own QByteArray, so the edits to chd below do not reach the map it was read
    // with.
    OpenChd parsed(chd);
    QVERIFY(parsed.ok);
    const ChdMap &map = parsed.file.map();
    // Makes sure the noise really was stored uncompressed, or the stored hunk row would damage
    // something else.
    QCOMPARE(map[2].kind, ChdHunkKind::Stored);
    // The header holds the map's offset in the 8 bytes from 40.
    const int mapOffset = int(getBe(chd, 40, 8));
    if (damage == QLatin1String("hunk 7")) {
        // Hits the middle of the hunk's compressed bytes, well inside the stream and clear of its
        // neighbours.
        const int at = int(map[7].offset + map[7].length / 2);
        chd[at] = char(chd[at] ^ 0x40);
    } else if (damage == QLatin1String("stored hunk")) {
        chd[int(map[2].offset) + 100] ^= 1;
    } else if (damage == QLatin1String("truncate")) {
        // The map lies at the end of the file, so losing 5 bytes cuts into it.
        chd.chop(5);
    } else if (damage == QLatin1String("map crc")) {
        // Byte 11 of the map's header is the low byte of its CRC.
        chd[mapOffset + 11] ^= 1;
    } else if (damage == QLatin1String("data sha1")) {
        // The data SHA-1 begins at 64 in the header; the hunks still pass their own CRCs, so it
        // takes the check over the whole data to find this.
        chd[64] ^= 1;
    } else if (damage == QLatin1String("metadata")) {
        // 124 is the header's length, where the first metadata entry begins, and 16 the length of
        // the entry's own header.
        chd[124 + 16] = 'x'; // the DVD entry's byte, under the overall SHA-1
    }
    writeAll(path("dmg.chd"), chd);
    QVERIFY(!fromChd(path("dmg.chd"), path("dmg-out.iso"), &error));
    QVERIFY2(QString::fromStdString(error).startsWith(reason), error.c_str());
    // A failed restore must not leave a partial image behind, even when, as with the data SHA-1,
    // the fault shows after all the data has been read.
    QVERIFY(!QFile::exists(path("dmg-out.iso")));
    const ImageCrc crc = imageContentCrc(native(path("dmg.chd")), ImageReadOptions());
    QVERIFY(!crc.ok);
    QCOMPARE(crc.problem, ImageProblem::Damaged);
    // Both ways of reading must blame the same thing in the same words.
    QCOMPARE(QString::fromStdString(crc.reason), QString::fromStdString(error));
}

void ChdFileTest::forgedFilesAreRefused_data()
{
    QTest::addColumn<QString>("forgery");
    QTest::addColumn<QString>("reason");
    // Unlike in damagedFilesNameTheDamage, these reasons are compared whole, so a change in
    // wording has to be made here too.
    QTest::newRow("version 4")
        << "version 4"
        << "CHD version 4 is not supported, only version 5 (chdman copy makes a version 5 "
           "file of it)";
    QTest::newRow("version 6") << "version 6"
                               << "CHD version 6 is not supported, only version 5";
    QTest::newRow("header length") << "length"
                                   << "corrupt CHD header";
    QTest::newRow("no hunk size") << "hunk 0"
                                  << "corrupt CHD header";
    QTest::newRow("huge hunks") << "hunk 16M"
                                << "unsupported CHD hunk size 16777216";
    QTest::newRow("units that do not divide the hunk") << "unit 3000"
                                                       << "corrupt CHD header";
    QTest::newRow("no data") << "logical 0"
                             << "the CHD holds no data";
    // 2^60 bytes are 1024 PiB; the size limit has to speak before the map is found too short for
    // them.
    QTest::newRow("an exabyte of data") << "logical huge"
                                        << "an image too large for a UMD: 1024.0 PiB, at most 2.0 GiB";
    // Adds 100,000 hunks, about 195 MiB, which stays under the 2 GiB limit so that the map check
    // is reached.
    QTest::newRow("more hunks than the map holds") << "logical more"
                                                   << "corrupt CHD map (past its end)";
    QTest::newRow("map past the end") << "map offset"
                                      << "corrupt CHD map (past the end of the file)";
    QTest::newRow("map longer than the file") << "map length"
                                              << "corrupt CHD map (past the end of the file)";
    QTest::newRow("metadata loop") << "metadata loop"
                                   << "corrupt CHD metadata (a loop)";
    QTest::newRow("metadata past the end") << "metadata offset"
                                           << "corrupt CHD metadata (past the end of the file)";
    QTest::newRow("metadata longer than the file") << "metadata length"
                                                   << "corrupt CHD metadata (past the end of the file)";
    QTest::newRow("unknown codec") << "codec"
                                   << "unsupported CHD codec avhu";
    QTest::newRow("hunks past the end") << "hunk offset"
                                        << "corrupt CHD map (hunk 0): past the end of the file";
    QTest::newRow("references in a loop") << "self loop"
                                          << "corrupt CHD map (hunk 1): its references go round in a loop";
    QTest::newRow("reference to itself") << "self itself"
                                         << "corrupt CHD map (hunk 2): refers to no hunk";
    QTest::newRow("reference past the map") << "self past"
                                            << "corrupt CHD map (hunk 2): refers to no hunk";
    QTest::newRow("parent reference without a parent") << "parent"
                                                       << "corrupt CHD map (hunk 3): refers to a "
                                                          "parent the file does not have";
}

void ChdFileTest::forgedFilesAreRefused()
{
    QFETCH(QString, forgery);
    QFETCH(QString, reason);
    // Eight hunks, enough for the entries 0 to 3 changed below and for 50 to be past the map.
    const QByteArray iso = mixedImage(2048 * 4, 5) + mixedImage(2048 * 4, 6);
    writeAll(path("forge.iso"), iso);
    std::string error;
    QVERIFY(toChd(path("forge.iso"), path("forge.chd"), chdOptions(QStringLiteral("zlib")), &error));
    QByteArray chd = readAll(path("forge.chd"));
    OpenChd good(chd);
    QVERIFY(good.ok);
    const int mapOffset = int(getBe(chd, 40, 8));

    // A map of our own making, put at the end of the file.
    const auto replaceMap = [&](const ChdMap &map) {
        // encodeChdMap gives the forged map a CRC that fits, so it gets as far as the checks on
        // its entries. The offset is written before the append, while chd.size() is still the
        // place where the map will start.
        const std::vector<std::uint8_t> bytes = encodeChdMap(map, good.file.header());
        putBe(chd, 40, quint64(chd.size()), 8);
        chd.append(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    };
    ChdMap map = good.file.map();
    // The header branches change one big-endian field each, at its fixed offset: 8 length, 12
    // version, 16 first codec, 32 data size, 40 map, 48 metadata, 56 hunk size, 60 unit size. Two
    // metadata branches write into the first entry, at 124: its 3-byte length is at 5 and its link
    // to the next entry at 8, so a link to 124 leads back to itself.
    if (forgery == QLatin1String("version 4"))
        putBe(chd, 12, 4, 4);
    else if (forgery == QLatin1String("version 6"))
        putBe(chd, 12, 6, 4);
    else if (forgery == QLatin1String("length"))
        putBe(chd, 8, 120, 4);
    else if (forgery == QLatin1String("hunk 0"))
        putBe(chd, 56, 0, 4);
    else if (forgery == QLatin1String("hunk 16M"))
        putBe(chd, 56, 16u << 20, 4);
    else if (forgery == QLatin1String("unit 3000"))
        putBe(chd, 60, 3000, 4);
    else if (forgery == QLatin1String("logical 0"))
        putBe(chd, 32, 0, 8);
    else if (forgery == QLatin1String("logical huge"))
        putBe(chd, 32, quint64(1) << 60, 8);
    else if (forgery == QLatin1String("logical more"))
        putBe(chd, 32, quint64(iso.size()) + 2048 * 100000, 8);
    else if (forgery == QLatin1String("map offset"))
        putBe(chd, 40, quint64(chd.size()) + 10, 8);
    else if (forgery == QLatin1String("map length"))
        putBe(chd, mapOffset, 0xFFFFFFFFu, 4);
    else if (forgery == QLatin1String("metadata loop"))
        putBe(chd, 124 + 8, 124, 8);
    else if (forgery == QLatin1String("metadata offset"))
        putBe(chd, 48, quint64(chd.size()) - 3, 8);
    else if (forgery == QLatin1String("metadata length"))
        putBe(chd, 124 + 5, 0xFFFFFF, 3);
    else if (forgery == QLatin1String("codec"))
        putBe(chd, 16, chdTag('a', 'v', 'h', 'u'), 4);
    else if (forgery == QLatin1String("hunk offset")) {
        map[0].offset = quint64(chd.size()) + 1000; // the following hunks come after it
        replaceMap(map);
    } else if (forgery.startsWith(QLatin1String("self"))) {
        // Hunk 1 points forward to 2 in the three self rows; hunk 2 then points back to 1, at
        // itself, or at 50 in a map of 8.
        map[1].kind = ChdHunkKind::Self;
        map[2].kind = ChdHunkKind::Self;
        map[1].offset = 2;
        map[2].offset = forgery == QLatin1String("self loop")   ? 1
                        : forgery == QLatin1String("self past") ? 50
                                                                : 2;
        replaceMap(map);
    } else if (forgery == QLatin1String("parent")) {
        // The header names no parent, so an entry that needs one cannot be resolved.
        map[3].kind = ChdHunkKind::Parent;
        map[3].offset = 0;
        replaceMap(map);
    }
    writeAll(path("forged.chd"), chd);
    QVERIFY(!fromChd(path("forged.chd"), path("forged.iso"), &error));
    QCOMPARE(QString::fromStdString(error), reason);
    QVERIFY(!QFile::exists(path("forged.iso")));
    // Nothing was sized from the forged fields.
    QVERIFY2(peakKilobytes() < 400 * 1024, qPrintable(QString::number(peakKilobytes())));
}

void ChdFileTest::childReadsThroughItsParent()
{
    SKIP_WITHOUT_CHDMAN();
    const QByteArray parentIso = sampleIso(300, 21);
    QByteArray childIso = parentIso;
    // Sectors 100 to 119 are the child's own; the other 280 can come from the parent.
    childIso.replace(2048 * 100, 2048 * 20, randomBytes(2048 * 20, 22));
    // A folder apart from m_dir, so that the resolver finds just the parent and the child.
    QTemporaryDir folder;
    const QString parent = folder.filePath(QStringLiteral("parent.chd"));
    const QString child = folder.filePath(QStringLiteral("child.chd"));
    writeAll(path("parent.iso"), parentIso);
    writeAll(path("child.iso"), childIso);
    QString output;
    QVERIFY2(runChdman({QStringLiteral("createraw"), QStringLiteral("-i"), path("parent.iso"),
                        QStringLiteral("-o"), parent, QStringLiteral("-hs"), QStringLiteral("2048"),
                        QStringLiteral("-us"), QStringLiteral("2048"), QStringLiteral("-f")},
                       &output),
             qPrintable(output));
    QVERIFY2(
        runChdman({QStringLiteral("createraw"), QStringLiteral("-i"), path("child.iso"), QStringLiteral("-o"),
                   child, QStringLiteral("-op"), parent, QStringLiteral("-hs"), QStringLiteral("2048"),
                   QStringLiteral("-us"), QStringLiteral("2048"), QStringLiteral("-f")},
                  &output),
        qPrintable(output));
    ImageDescription d;
    QVERIFY(describeImageFile(native(child), &d));
    QVERIFY(d.chdHasParent);
    // The child is described without its parent at hand: it must be recognised as a child and
    // reported as playing badly, with the reason.
    QVERIFY(!d.playsWell);
    QCOMPARE(QString::fromStdString(d.playsBadlyBecause), QStringLiteral("needs a parent CHD"));

    // Without a resolver, and with one that finds a CHD of another SHA-1.
    const ImageCrc alone = imageContentCrc(native(child), ImageReadOptions());
    QCOMPARE(alone.problem, ImageProblem::NeedsParent);
    QCOMPARE(QString::fromStdString(alone.reason), QStringLiteral("needs its parent (a CHD with SHA-1 %1)")
                                                       .arg(QString::fromStdString(d.chdParentSha1)));
    ImageReadOptions wrong;
    // Offers the child itself: a readable CHD whose own SHA-1 is not the one it names as its
    // parent's.
    wrong.chdParent = [&](const std::string &) { return std::vector<std::string>{native(child)}; };
    const ImageCrc mismatched = imageContentCrc(native(child), wrong);
    QCOMPARE(mismatched.problem, ImageProblem::NeedsParent);
    QVERIFY2(mismatched.reason.find("the parent's SHA-1 is not the one the CHD names") != std::string::npos,
             mismatched.reason.c_str());

    ImageReadOptions found;
    // The folder also holds the child, so the resolver has to lead to the right file by its SHA-1.
    found.chdParent = chdParentResolverIn({native(folder.path())});
    const ImageCrc crc = imageContentCrc(native(child), found);
    QVERIFY2(crc.ok, crc.reason.c_str());
    QCOMPARE(crc.crc, crc32Of(childIso));
    std::string error;
    QVERIFY2(fromChd(child, path("child-back.iso"), &error, found.chdParent), error.c_str());
    QCOMPARE(readAll(path("child-back.iso")), childIso);

    // Recompressed, the child stands alone and plays well.
    ImageConverter::ConvertOptions options = chdOptions();
    // Recompressing reads the child in full, so it needs the same resolver as a restore.
    options.chdParent = found.chdParent;
    QVERIFY2(ImageConverter::recompressFile(native(child), ContainerFormat::Chd, native(path("alone.chd")),
                                            ContainerFormat::Chd, 0, options, &error),
             error.c_str());
    QVERIFY(describeImageFile(native(path("alone.chd")), &d));
    QVERIFY(d.playsWell);
    // No resolver this time: the new file has to hold the sectors that were the parent's.
    QVERIFY(fromChd(path("alone.chd"), path("alone.iso"), &error));
    QCOMPARE(readAll(path("alone.iso")), childIso);
}

void ChdFileTest::decoyParentIsPassedOver_data()
{
    QTest::addColumn<bool>("wholeHeader");
    // A header that claims the parent's SHA-1 without the data and metadata it stands for.
    QTest::newRow("claims the SHA-1 only") << false;
    // A header copied whole: only the data tells.
    QTest::newRow("a header that fits its claim") << true;
}

// A file that claims to be a child's parent, listed before the parent itself,
// does not make the child damaged: the next candidate is tried.
void ChdFileTest::decoyParentIsPassedOver()
{
    SKIP_WITHOUT_CHDMAN();
    QFETCH(bool, wholeHeader);
    const QByteArray parentIso = sampleIso(200, 51);
    QByteArray childIso = parentIso;
    childIso.replace(2048 * 50, 2048 * 10, randomBytes(2048 * 10, 52));
    // The decoy has as many sectors as the parent but other data, so size cannot tell them apart.
    writeAll(path("decoy.iso"), sampleIso(200, 53));
    writeAll(path("parent.iso"), parentIso);
    writeAll(path("child.iso"), childIso);
    // The decoy lies beside the child, where a parent is looked for first; the
    // parent in a folder of the collection.
    QTemporaryDir beside, collection;
    const QString decoy = beside.filePath(QStringLiteral("a-decoy.chd"));
    const QString child = beside.filePath(QStringLiteral("child.chd"));
    const QString parent = collection.filePath(QStringLiteral("parent.chd"));
    QVERIFY(chdmanRaw(path("decoy.iso"), decoy));
    QVERIFY(chdmanRaw(path("parent.iso"), parent));
    QVERIFY(chdmanRaw(path("child.iso"), child, parent));
    // The decoy's real hunks stay and just its claims are forged: 20 bytes at 84 are the SHA-1 of
    // data and metadata together, 20 at 64 that of the data alone.
    QByteArray forged = readAll(decoy);
    copyBytes(parent, &forged, 84, 20); // the SHA-1 children name their parent by
    if (wholeHeader)
        copyBytes(parent, &forged, 64, 20); // and the data SHA-1 it follows from
    writeAll(decoy, forged);

    ImageReadOptions options;
    // The order of the folders puts the decoy ahead of the parent; reversed, the decoy might not
    // be tried at all.
    options.chdParent = chdParentResolverIn({native(beside.path()), native(collection.path())});
    const ImageCrc crc = imageContentCrc(native(child), options);
    QVERIFY2(crc.ok, crc.reason.c_str());
    QCOMPARE(crc.crc, crc32Of(childIso));
    std::string error;
    // The restore is given the same resolver, so it has to get past the decoy as well.
    QVERIFY2(fromChd(child, path("child-back.iso"), &error, options.chdParent), error.c_str());
    QCOMPARE(readAll(path("child-back.iso")), childIso);
}

// Children of children, as chdman makes them, open to the depth the reader
// takes; a chain deeper than that, and one that comes back to itself, are
// refused, each with its own reason.
void ChdFileTest::parentChains()
{
    SKIP_WITHOUT_CHDMAN();
    QTemporaryDir folder, whole;
    const auto chdOf = [&folder](int generation) {
        return folder.filePath(QStringLiteral("gen%1.chd").arg(generation, 2, 10, QLatin1Char('0')));
    };
    const auto wholeOf = [&whole](int generation) {
        return whole.filePath(QStringLiteral("gen%1.chd").arg(generation, 2, 10, QLatin1Char('0')));
    };
    // Eighteen generations, each with a sector of its own. chdman 0.251 reads a
    // parent's own parent wrongly when it makes a child (its child then fails
    // chdman verify): each is made against a whole copy of the one before,
    // which has the same SHA-1.
    QByteArray iso = sampleIso(40, 61);
    QList<QByteArray> isos;
    for (int g = 0; g < 18; ++g) {
        // Generation g changes sector g alone and keeps the earlier changes, so it differs from
        // the one before in a single sector.
        if (g > 0)
            iso.replace(2048 * g, 2048, randomBytes(2048, quint32(100 + g)));
        isos << iso;
        const QString isoPath = path(QStringLiteral("gen%1.iso").arg(g));
        writeAll(isoPath, iso);
        // The chain's links go into folder and the whole copies into whole; the resolver later
        // searches folder alone, so the reader has to follow the chain.
        QVERIFY(chdmanRaw(isoPath, chdOf(g), g > 0 ? wholeOf(g - 1) : QString()));
        QString output;
        // Generation 0 has no parent and is simply copied. The others are read through the parent
        // given with -ip and written with no output parent, so the result stands alone.
        QVERIFY2(g == 0 ? QFile::copy(chdOf(g), wholeOf(g))
                        : runChdman({QStringLiteral("copy"), QStringLiteral("-i"), chdOf(g), QStringLiteral("-ip"),
                                     wholeOf(g - 1), QStringLiteral("-o"), wholeOf(g), QStringLiteral("-f")},
                                    &output),
                 qPrintable(output));
    }
    // Each is a child of the one before, reading the unchanged sectors from it.
    QVERIFY(QFileInfo(chdOf(9)).size() < QFileInfo(chdOf(0)).size() / 4);
    ImageReadOptions options;
    options.chdParent = chdParentResolverIn({native(folder.path())});
    // Generation n has n parents, so 16 is the deepest chain that opens and 17, below, the first
    // that is refused.
    for (int parents : {9, 16}) {
        const ImageCrc crc = imageContentCrc(native(chdOf(parents)), options);
        QVERIFY2(crc.ok, qPrintable(QStringLiteral("%1 parents: %2").arg(parents).arg(crc.reason.c_str())));
        QCOMPARE(crc.crc, crc32Of(isos[parents]));
    }
    const ImageCrc tooDeep = imageContentCrc(native(chdOf(17)), options);
    QCOMPARE(tooDeep.problem, ImageProblem::Damaged);
    QCOMPARE(QString::fromStdString(tooDeep.reason), QStringLiteral("its parents are more than 16 deep"));

    // Two children that name each other as parent.
    QTemporaryDir loopFolder;
    QByteArray first = readAll(chdOf(1)), second = readAll(chdOf(2));
    // 20 bytes at 104 are the parent's SHA-1 and 20 at 84 the file's own. Each file gets the
    // other's; the first edit leaves 84 alone, so the second still copies the true value.
    first.replace(104, 20, second.mid(84, 20));
    second.replace(104, 20, first.mid(84, 20));
    writeAll(loopFolder.filePath(QStringLiteral("first.chd")), first);
    writeAll(loopFolder.filePath(QStringLiteral("second.chd")), second);
    options.chdParent = chdParentResolverIn({native(loopFolder.path())});
    const ImageCrc loop = imageContentCrc(native(loopFolder.filePath(QStringLiteral("first.chd"))), options);
    QCOMPARE(loop.problem, ImageProblem::Damaged);
    QCOMPARE(QString::fromStdString(loop.reason), QStringLiteral("its parents go round in a loop"));
}

void ChdFileTest::mapOfReferencesWritesNothing_data()
{
    // Times 2048 bytes, the first count gives 4 GiB and the second exactly 2 GiB, which the limit
    // still admits, so that one has to fall at the data check.
    QTest::addColumn<quint64>("hunks");
    QTest::addColumn<QString>("reason");
    // 4 GiB: refused at its header.
    QTest::newRow("2,097,152 hunks") << quint64(2097152) << "an image too large for a UMD: 4.0 GiB, at most 2.0 GiB";
    // As large as a UMD may be: its data is checked before any of it is written.
    QTest::newRow("1,048,576 hunks") << quint64(1048576)
                                     << "damaged: the data does not match the SHA-1 in the CHD's header";
}

// A few kilobytes whose map makes one hunk into gigabytes: the restore refuses
// it without writing any of them.
void ChdFileTest::mapOfReferencesWritesNothing()
{
    QFETCH(quint64, hunks);
    QFETCH(QString, reason);
    writeAll(path("seed.iso"), mixedImage(2048 * 2, 71));
    std::string error;
    QVERIFY(toChd(path("seed.iso"), path("seed.chd"), chdOptions(QStringLiteral("zlib")), &error));
    QByteArray chd = readAll(path("seed.chd"));
    OpenChd seed(chd);
    QVERIFY(seed.ok);
    ChdHeader header = seed.file.header();
    // The map encoder gets a header that fits the forged size; of these two fields just
    // logicalBytes is then written into the file.
    header.logicalBytes = hunks * 2048;
    header.hunkCount = hunks;
    ChdMap map(static_cast<std::size_t>(hunks));
    map[0] = seed.file.map()[0];
    // Hunk 0 keeps its real entry; the rest all repeat it, which costs the file next to nothing
    // per hunk.
    for (std::size_t h = 1; h < map.size(); ++h) {
        map[h].kind = ChdHunkKind::Self;
        map[h].offset = 0;
    }
    const std::vector<std::uint8_t> mapBytes = encodeChdMap(map, header);
    putBe(chd, 32, header.logicalBytes, 8);
    // As in forgedFilesAreRefused, the offset is taken before the append, when the file's size is
    // the new map's start.
    putBe(chd, 40, quint64(chd.size()), 8);
    chd.append(reinterpret_cast<const char *>(mapBytes.data()), int(mapBytes.size()));
    // Guards the premise: less than 64 KiB must claim gigabytes, or the row would not show what it
    // is for.
    QVERIFY(chd.size() < 64 * 1024);
    writeAll(path("bomb.chd"), chd);

    QTemporaryDir out;
    qint64 largest = 0;
    CancelFlag cancel{false};
    ImageConverter::ConvertOptions options;
    options.threads = 2;
    options.cancel = &cancel;
    // At every report, what the restore has written so far.
    options.progress = [&](int) {
        // Counts hidden files too, since a restore may write under a temporary name first.
        for (const QFileInfo &file : QDir(out.path()).entryInfoList(QDir::Files | QDir::Hidden))
            largest = qMax(largest, file.size());
        // Stops a restore that has begun to write, so a failing test does not fill the disk;
        // largest then stays above zero and fails the comparison below.
        if (largest > 0)
            cancel.store(true);
    };
    QVERIFY(!ImageConverter::decompressFile(native(path("bomb.chd")), native(out.filePath(QStringLiteral("bomb.iso"))),
                                            ContainerFormat::Chd, options, &error));
    QCOMPARE(QString::fromStdString(error), reason);
    QCOMPARE(largest, qint64(0));
    QVERIFY(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void ChdFileTest::randomReadsDecodeOnlyWhatTheyTouch()
{
    const QByteArray iso = sampleIso(1000, 31);
    writeAll(path("random.iso"), iso);
    std::string error;
    QVERIFY(toChd(path("random.iso"), path("random.chd"), chdOptions(), &error));
    const QByteArray chd = readAll(path("random.chd"));
    MemorySource memory(chd.constData(), std::size_t(chd.size()));
    // Sits between the bytes in memory and the reader and counts what is read.
    CountingSource counting(memory);
    ChdFile file;
    QVERIFY2(file.open(counting, &error), error.c_str());
    ChdImageSource image;
    QVERIFY(image.open(file, &error));
    QCOMPARE(image.size(), qint64(iso.size()));
    // Taken after opening, so that what opening reads is left out of the limit for the single
    // read.
    const std::uint64_t opened = counting.bytesRead();
    QByteArray sector(3000, '\0');
    // Starts 100 bytes into sector 700 and takes 1948 bytes of it and 1052 of sector 701, so
    // exactly two hunks are touched.
    QVERIFY2(image.readAt(2048 * 700 + 100, sector.data(), std::size_t(sector.size()), &error),
             error.c_str());
    QCOMPARE(sector, iso.mid(2048 * 700 + 100, 3000));
    // Two hunks' stored bytes at most, and the map once.
    QVERIFY(counting.bytesRead() - opened <= 2 * 2048);
    // The whole total, opening included, must stay under a quarter of the file, which rules out
    // reading it through at open.
    QVERIFY(counting.bytesRead() < std::uint64_t(chd.size()) / 4);
}

void ChdFileTest::cancelLeavesNothing()
{
    writeAll(path("cancel.iso"), sampleIso(3000, 41));
    QTemporaryDir out;
    CancelFlag cancel{false};
    ImageConverter::ConvertOptions options = chdOptions();
    options.cancel = &cancel;
    // Cancels in mid-flight, at the first report of 30 percent or more, rather than before the
    // work starts.
    options.progress = [&cancel](int percent) {
        if (percent >= 30)
            cancel.store(true);
    };
    std::string error;
    QVERIFY(!toChd(path("cancel.iso"), out.filePath(QStringLiteral("cancel.chd")), options, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("cancelled"));
    // Hidden files count as well, so a leftover temporary file fails the test.
    QVERIFY(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

int runChdFileTests(int argc, char **argv)
{
    ChdFileTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chdfiles.moc"
