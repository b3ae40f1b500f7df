// Image files of every format as the scan and the tools see them: names,
// signatures, descriptions, content CRCs, disc identities, and a CD-style CHD
// re-encoded for emulators.
#include "chdfixtures.h"
#include "discfixtures.h"
#include "imagefixtures.h"
#include "isobuilder.h"
#include "pspfixtures.h"

#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/disc/discidentity.h"

#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Encodes a Qt path in the bytes the file system uses, because the image functions under test take
// std::string paths and not QString.
std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Builds a small PSP disc whose ID, title, firmware and pictures discIdentityInEveryContainer()
// reads back. The expected values are written out a second time in that test, so a change here has
// to be made there too.
QByteArray pspDisc()
{
    IsoBuilder builder;
    // This file spells the disc ID with a hyphen and PARAM.SFO spells it without one. The identity
    // test expects the form without, ULES00644.
    builder.addFile("UMD_DATA.BIN;1", "ULES-00644|0001|0001|");
    builder.addFile(
        "PSP_GAME/PARAM.SFO;1",
        Fixture::sfo({{"DISC_ID", "ULES00644"}, {"TITLE", "Roads Game"}, {"PSP_SYSTEM_VER", "5.00"}}));
    builder.addFile("PSP_GAME/ICON0.PNG;1", Fixture::png(144, 80, Qt::red));
    builder.addFile("PSP_GAME/PIC1.PNG;1", Fixture::png(480, 272, Qt::blue));
    // 300 KiB of mixed data give the converters more to pack than the small metadata files above.
    builder.addFile("PSP_GAME/USRDIR/DATA.BIN;1", mixedImage(300 * 1024, 3));
    return builder.build().bytes;
}

// Makes `name` in `dir` from `iso` in the way `how` says; false (with why) when
// it cannot, or empty `why` when chdman is missing.
bool makeImage(const QString &dir, const QString &name, const QByteArray &iso, const QString &how,
               QString *why)
{
    // The plain source stays in `dir` after the call. A test that lists the folder has to delete
    // it first, as cdStyleChdIsReencodedToPlayWell() does.
    const QString isoPath = dir + QStringLiteral("/source.iso");
    const QString target = dir + QLatin1Char('/') + name;
    writeAll(isoPath, iso);
    ImageConverter::ConvertOptions options;
    options.replaceExisting = true;
    std::string error;
    // Captures by reference, so a change made to `options` before the call, such as the hunk size
    // below, takes effect. The converter's error text goes to `why` whether or not the conversion
    // worked.
    const auto compress = [&](ContainerFormat format, quint32 level) {
        const bool ok =
            ImageConverter::compressFile(native(isoPath), native(target), format, level, options, &error);
        *why = QString::fromStdString(error);
        return ok;
    };
    // An ISO is the source itself, so its bytes are written as they are and no converter can fail.
    if (how == QLatin1String("iso")) {
        writeAll(target, iso);
        return true;
    }
    if (how == QLatin1String("cso"))
        return compress(ContainerFormat::Cso, 9);
    if (how == QLatin1String("zso"))
        return compress(ContainerFormat::Zso, kZsoLevelHigh);
    if (how == QLatin1String("7so"))
        return compress(ContainerFormat::SevenSo, 6);
    if (how == QLatin1String("chd"))
        return compress(ContainerFormat::Chd, 0);
    // Hunks of two 2048-byte sectors: still a valid DVD-style CHD, but one that
    // describeImageFile() is expected to call badly playing.
    if (how == QLatin1String("chd 4096")) {
        options.chdHunkBytes = 4096;
        return compress(ContainerFormat::Chd, 0);
    }
    // From here on chdman does the work. Returning false with an empty `why` is the sign that the
    // program is absent, which callers turn into a skip; any text in `why` makes them fail.
    why->clear();
    if (chdmanProgram().isEmpty())
        return false;
    if (how == QLatin1String("chdman cd"))
        return runChdman({QStringLiteral("createcd"), QStringLiteral("-i"), isoPath, QStringLiteral("-o"),
                          target, QStringLiteral("-f")},
                         why);
    // A raw CHD has no disc layout of its own, so hunk size and unit size are both given as 2048.
    // The hunks then match the sectors, and the test expects this image to play well.
    if (how == QLatin1String("chdman raw"))
        return runChdman({QStringLiteral("createraw"), QStringLiteral("-i"), isoPath, QStringLiteral("-o"),
                          target, QStringLiteral("-hs"), QStringLiteral("2048"), QStringLiteral("-us"),
                          QStringLiteral("2048"), QStringLiteral("-f")},
                         why);
    if (how == QLatin1String("chdman hard disk"))
        return runChdman({QStringLiteral("createhd"), QStringLiteral("-i"), isoPath, QStringLiteral("-o"),
                          target, QStringLiteral("-f")},
                         why);
    // CDs from cue sheets: a data track with an audio one, or audio alone.
    const QString bin = dir + QStringLiteral("/track1.bin"), audio = dir + QStringLiteral("/track2.bin");
    // A raw track is made of whole sectors, so a partial one at the end is cut off: 184,325 bytes
    // / 2048 gives 90, and 90 * 2048 leaves 184,320.
    writeAll(bin, rawCdTrack(iso.left(iso.size() / 2048 * 2048), 1));
    // Forty audio sectors of 2352 bytes, 94,080 in all, from a fixed seed.
    writeAll(audio, randomBytes(2352 * 40, 9));
    // Every `how` not handled above ends here, and all but "chdman two tracks" give the audio-only
    // disc. A new way of making an image must therefore return before this point.
    const QByteArray cue =
        how == QLatin1String("chdman two tracks")
            ? cueSheet({bin, audio}, {QStringLiteral("MODE1/2352"), QStringLiteral("AUDIO")})
            : cueSheet({audio}, {QStringLiteral("AUDIO")});
    writeAll(dir + QStringLiteral("/disc.cue"), cue);
    return runChdman({QStringLiteral("createcd"), QStringLiteral("-i"), dir + QStringLiteral("/disc.cue"),
                      QStringLiteral("-o"), target, QStringLiteral("-f")},
                     why);
}
} // namespace

// QTest::addColumn() and QFETCH carry values in a QVariant, which needs both enums declared as
// metatypes.
Q_DECLARE_METATYPE(ImageFormat)
Q_DECLARE_METATYPE(ImageProblem)

class ImageFileTest : public QObject
{
    Q_OBJECT

private slots:
    void imageFileNames_data();
    void imageFileNames();
    void everyFormatIsDescribedAndRead_data();
    void everyFormatIsDescribedAndRead();
    void discIdentityInEveryContainer_data();
    void discIdentityInEveryContainer();
    void cdStyleChdIsReencodedToPlayWell();
    void unreadableFiles();

private:
    // Serves unreadableFiles() only. The tests that make images use a fresh folder for each row,
    // so that no source or target is left over from the row before.
    QTemporaryDir m_dir;
};

// Each row is a name and whether its suffix marks an image. Case must not matter, and only the
// text after the last dot counts, so "dots.in.name.CHD" is accepted.
void ImageFileTest::imageFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("image");
    for (const char *name : {"a.iso", "B.CSO", "c.Zso", "d.7so", "e.chd", "dots.in.name.CHD", "/dir.x/f.iso"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // Near misses: a suffix without a dot, a suffix with no name before it, a further suffix after
    // the right one, a suffix that belongs to the folder, and one letter too many or too few.
    for (const char *name : {"a.cue", "iso", ".chd", "a.chd.part", "/dir.iso/file", "a.isoo", "a.is"})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void ImageFileTest::imageFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, image);
    QCOMPARE(isImageFileName(name.toStdString()), image);
}

// Each row names a way for makeImage() to build the file and what the description must then say.
// `layout` stays empty for files that are not CHDs and for CHDs that hold no PSP disc.
void ImageFileTest::everyFormatIsDescribedAndRead_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("playsWell");
    QTest::addColumn<QString>("because");
    QTest::addColumn<ImageProblem>("problem");
    const ImageProblem none = ImageProblem::None, notPsp = ImageProblem::NotPspDisc;
    // For these four formats playsWell is false with no reason given, so false alone does not mean
    // that something is wrong with the image.
    QTest::newRow("iso") << "iso" << ImageFormat::Iso << "" << false << "" << none;
    QTest::newRow("cso") << "cso" << ImageFormat::Cso << "" << false << "" << none;
    QTest::newRow("zso") << "zso" << ImageFormat::Zso << "" << false << "" << none;
    QTest::newRow("7so") << "7so" << ImageFormat::SevenSo << "" << false << "" << none;
    QTest::newRow("chd") << "chd" << ImageFormat::Chd << "DVD" << true << "" << none;
    QTest::newRow("chd, 4 KiB hunks")
        << "chd 4096" << ImageFormat::Chd << "DVD" << false << "hunks of 4096 bytes, not 2048" << none;
    QTest::newRow("chdman raw") << "chdman raw" << ImageFormat::Chd << "raw" << true << "" << none;
    // Two reasons apply at once and are joined by a semicolon, layout first. The text is compared
    // whole, so its wording and order are part of the expectation.
    QTest::newRow("chdman cd") << "chdman cd" << ImageFormat::Chd << "CD" << false
                               << "laid out as a CD; hunks of 19584 bytes, not 2048" << none;
    // The last three rows are sound CHDs of the wrong kind. They must be told apart from damaged
    // files, and the reason must say what they hold instead.
    QTest::newRow("chdman hard disk") << "chdman hard disk" << ImageFormat::Chd << "" << false
                                      << "not a PSP disc (a hard disk image)" << notPsp;
    QTest::newRow("chdman two tracks") << "chdman two tracks" << ImageFormat::Chd << "" << false
                                       << "not a PSP disc (a CD image with 2 tracks)" << notPsp;
    QTest::newRow("chdman audio") << "chdman audio" << ImageFormat::Chd << "" << false
                                  << "not a PSP disc (an audio CD image)" << notPsp;
}

// Makes one image, checks its description, then checks that its decoded content has the CRC of the
// source ISO.
void ImageFileTest::everyFormatIsDescribedAndRead()
{
    QFETCH(QString, how);
    QFETCH(ImageFormat, format);
    QFETCH(QString, layout);
    QFETCH(bool, playsWell);
    QFETCH(QString, because);
    QFETCH(ImageProblem, problem);
    // Only the plain ISO gets five extra bytes, 184,325 instead of 184,320. Its CRC and size must
    // cover the file to its last byte even when that is not a whole sector.
    const QByteArray iso = mixedImage(2048 * 90 + (how == QLatin1String("iso") ? 5 : 0), 17);
    QTemporaryDir dir;
    QString why;
    // The suffix .img belongs to none of the formats, so detection can go by the content alone.
    if (!makeImage(dir.path(), QStringLiteral("image.img"), iso, how, &why)) {
        if (why.isEmpty())
            QSKIP("chdman is not installed (Debian's mame-tools); it makes the CHDs of other writers here");
        QFAIL(qPrintable(why));
    }
    const std::string image = native(dir.filePath(QStringLiteral("image.img")));
    QCOMPARE(detectImageFormat(image), format);
    ImageDescription d;
    QVERIFY(describeImageFile(image, &d));
    QCOMPARE(d.format, format);
    QCOMPARE(QString::fromLatin1(chdLayoutName(d.chdLayout)), layout);
    QCOMPARE(d.playsWell, playsWell);
    QCOMPARE(QString::fromStdString(d.playsBadlyBecause), because);
    QCOMPARE(d.problem, problem);

    const ImageCrc crc = imageContentCrc(image, ImageReadOptions());
    // The CRC function is called for images that are no PSP disc as well. It must refuse them with
    // the same problem and the same words as the description, and there is no content to compare
    // after that.
    QCOMPARE(crc.problem, problem);
    if (problem != ImageProblem::None) {
        QCOMPARE(QString::fromStdString(crc.reason), because);
        return;
    }
    QVERIFY2(crc.ok, crc.reason.c_str());
    // The expected CRC is that of the source ISO in every container, a CD-style CHD included, so
    // compression and layout must not show in the result.
    QCOMPARE(crc.crc, crc32Of(iso));
    QCOMPARE(d.imageBytes, qint64(iso.size()));
    // A CD-style CHD stores whole CD frames and not bare 2048-byte sectors, so the SHA-1 of its
    // data is not that of the ISO. In the other layouts the two must be equal.
    if (format == ImageFormat::Chd && layout != QLatin1String("CD"))
        QCOMPARE(QString::fromStdString(d.chdDataSha1), sha1Hex(iso));
}

// The ways that can carry the disc of pspDisc() and have it read back. Only the last row needs
// chdman, so the others run everywhere.
void ImageFileTest::discIdentityInEveryContainer_data()
{
    QTest::addColumn<QString>("how");
    for (const char *how : {"iso", "cso", "zso", "7so", "chd", "chd 4096", "chdman cd"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void ImageFileTest::discIdentityInEveryContainer()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QString why;
    // Named as an ISO: the signature, not the name, says what the file is.
    if (!makeImage(dir.path(), QStringLiteral("game.iso"), pspDisc(), how, &why)) {
        if (why.isEmpty())
            QSKIP("chdman is not installed (Debian's mame-tools)");
        QFAIL(qPrintable(why));
    }
    const DiscIdentity identity = readDiscIdentity(dir.filePath(QStringLiteral("game.iso")));
    QVERIFY2(identity.problem.isEmpty(), qPrintable(identity.problem));
    QVERIFY(identity.fileSystem);
    // Expected without the hyphen, although UMD_DATA.BIN on the same disc has one.
    QCOMPARE(identity.discId, QStringLiteral("ULES00644"));
    QCOMPARE(identity.title, QStringLiteral("Roads Game"));
    QCOMPARE(identity.firmware, QStringLiteral("5.00"));
    // The pictures are drawn again with the arguments used in pspDisc() and compared byte for
    // byte, which relies on Fixture::png() giving the same bytes each time.
    QCOMPARE(identity.icon0, Fixture::png(144, 80, Qt::red));
    QCOMPARE(identity.pic1, Fixture::png(480, 272, Qt::blue));
}

// Turns a CHD made by chdman's createcd into one with 2048-byte hunks in the DVD layout, under the
// same path, and shows by CRC that the disc content did not change.
void ImageFileTest::cdStyleChdIsReencodedToPlayWell()
{
    const QByteArray iso = pspDisc();
    QTemporaryDir dir;
    QString why;
    if (!makeImage(dir.path(), QStringLiteral("game.chd"), iso, QStringLiteral("chdman cd"), &why)) {
        if (why.isEmpty())
            QSKIP("chdman is not installed (Debian's mame-tools)");
        QFAIL(qPrintable(why));
    }
    // Without the source the conversion can draw on the CHD only, and the folder listing further
    // down can expect a single file.
    QFile::remove(dir.filePath(QStringLiteral("source.iso")));
    const std::string chd = native(dir.filePath(QStringLiteral("game.chd")));
    ImageDescription before;
    QVERIFY(describeImageFile(chd, &before));
    QVERIFY(!before.playsWell);
    const ImageCrc crcBefore = imageContentCrc(chd, ImageReadOptions());
    QVERIFY2(crcBefore.ok, crcBefore.reason.c_str());

    // In place, checked before the old file is replaced.
    ImageConverter::ConvertOptions options;
    // Input and output are one path here, so the target exists from the start and replacing it has
    // to be allowed.
    options.replaceExisting = true;
    options.verify = true;
    std::string error;
    QVERIFY2(ImageConverter::recompressFile(chd, ContainerFormat::Chd, chd, ContainerFormat::Chd, 0, options,
                                            &error),
             error.c_str());
    // Hidden files are listed too, so a temporary file left behind by the conversion would make
    // this fail.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("game.chd")});
    ImageDescription after;
    QVERIFY(describeImageFile(chd, &after));
    QVERIFY2(after.playsWell, after.playsBadlyBecause.c_str());
    QCOMPARE(after.chdLayout, ChdDiscLayout::Kind::Dvd);
    QCOMPARE(after.chdHunkBytes, 2048u);
    // This equality could not hold for the CD layout. It shows that the new file stores the bare
    // sectors of the ISO.
    QCOMPARE(QString::fromStdString(after.chdDataSha1), sha1Hex(iso));
    const ImageCrc crcAfter = imageContentCrc(chd, ImageReadOptions());
    QVERIFY(crcAfter.ok);
    QCOMPARE(crcAfter.crc, crcBefore.crc);
    QCOMPARE(crcAfter.crc, crc32Of(iso));
}

// Separates two failures: a file that cannot be opened is Unreadable, while one that opens with a
// known signature and then breaks off is Damaged.
void ImageFileTest::unreadableFiles()
{
    // The name ends in .chd, yet the format is Unknown, because there are no bytes to read a
    // signature from.
    const std::string missing = native(m_dir.filePath(QStringLiteral("missing.chd")));
    QCOMPARE(detectImageFormat(missing), ImageFormat::Unknown);
    ImageDescription d;
    QVERIFY(!describeImageFile(missing, &d));
    QCOMPARE(d.problem, ImageProblem::Unreadable);
    const ImageCrc crc = imageContentCrc(missing, ImageReadOptions());
    QCOMPARE(crc.problem, ImageProblem::Unreadable);
    // A CHD signature and nothing more.
    writeAll(m_dir.filePath(QStringLiteral("stub.chd")), QByteArray("MComprHD\0\0\0\x7c\0\0\0\x05", 16));
    // The stub's length of 16 is passed explicitly, since the literal contains zero bytes at which
    // a plain C string would end. The signature is whole, so the file is taken for a CHD and fails
    // only when its header is read.
    const ImageCrc stub =
        imageContentCrc(native(m_dir.filePath(QStringLiteral("stub.chd"))), ImageReadOptions());
    QCOMPARE(stub.problem, ImageProblem::Damaged);
    QCOMPARE(QString::fromStdString(stub.reason), QStringLiteral("corrupt CHD header"));
}

// Gives a runner a plain function to call, as the test class is declared in this source only. The
// result is QTest's count of failures, 0 when all passed.
int runImageFileTests(int argc, char **argv)
{
    ImageFileTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_imagefiles.moc"
