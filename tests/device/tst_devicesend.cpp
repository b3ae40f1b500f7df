// Sending images to a memory stick and taking them off it: the plan refuses what
// cannot finish before anything is written, what is sent restores to the source,
// names FAT32 would refuse or confuse are made valid, Cancel leaves nothing, and
// a removal tells when it takes the collection's last copy. On a folder laid out
// as a stick and, where the test can mount, on a real FAT32 volume.
#include "core/containers/imageconverter.h"
#include "core/containers/sha1.h"
#include "core/device/devicetransfer.h"
#include "core/device/fatnames.h"
#include "core/device/sendplan.h"
#include "stickfixture.h"

#include <QtTest>

using Device::SendFormat;
// Needed for these types to be columns of test data, which addColumn() and QFETCH pass through the
// meta-type system. It has to stand outside any namespace.
Q_DECLARE_METATYPE(SendFormat)
Q_DECLARE_METATYPE(StickFixture::Kind)

namespace
{
// As hex, so that a failed comparison prints two short digests and not megabytes of image.
QByteArray sha1Of(const QByteArray &bytes)
{
    const Sha1::Digest digest = Sha1::of(bytes.constData(), std::size_t(bytes.size()));
    return QByteArray(reinterpret_cast<const char *>(digest.data()), int(digest.size())).toHex();
}

// A file that cannot be opened gives the same empty result as an empty one, so callers compare
// with bytes that are not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The image a sent file holds, whatever its format.
QByteArray restored(const QString &path, const QString &scratch)
{
    ContainerFormat format;
    // A file in which no container format is detected is taken for a plain image and read as it
    // is. Anything else is decompressed to `scratch` first. A failed decompression gives empty
    // bytes, which then fail the caller's comparison.
    if (!ImageConverter::detectFormat(QFile::encodeName(path).toStdString(), &format))
        return readAll(path);
    std::string error;
    // Clears what an earlier call may have left, so that the bytes read below come from this
    // decompression.
    QFile::remove(scratch);
    if (!ImageConverter::decompressFile(QFile::encodeName(path).toStdString(),
                                        QFile::encodeName(scratch).toStdString(), format,
                                        ImageConverter::ConvertOptions(), &error))
        return QByteArray();
    return readAll(scratch);
}

// Hidden and system entries and folders are listed as well, so a leftover temporary file shows up
// whatever its name. A folder that does not exist gives an empty list, just as an empty folder
// does.
QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Call this once the stick is made and laid out: the plans are built from this description, and
// the test for a full stick takes freeBytes and totalBytes from it.
Device::PspDevice deviceAt(const QString &root)
{
    Device::PspDevice device;
    Device::describeDevice(root, &device);
    return device;
}

// Adds one row for each kind of stick, such as "names, folder" and "names, FAT32". They are
// separate rows because a skip ends only the current one: where nothing can be mounted, the folder
// row still runs.
void addKinds(const char *name)
{
    QTest::newRow(qPrintable(QStringLiteral("%1, folder").arg(QLatin1String(name))))
        << StickFixture::Kind::Folder;
    QTest::newRow(qPrintable(QStringLiteral("%1, FAT32").arg(QLatin1String(name))))
        << StickFixture::Kind::Fat32;
}

// Made or skipped with the reason.
#define MAKE_STICK(stick, kind, layout, megabytes)                                                           \
    do {                                                                                                     \
        const QString why = (stick).make(kind, layout, megabytes);                                           \
        if (!why.isEmpty())                                                                                  \
            QSKIP(qPrintable(why));                                                                          \
    } while (false)
} // namespace

// Most tests follow one course: make a stick, plan with planSend() or planRemove(), carry the plan
// out with sendItem() or removeFile(), then look at what is on the stick. Each test that needs a
// stick makes its own as a local variable, so none depends on files left by another. Qt Test calls
// a _data slot before the slot it is named after and runs that slot once for each row.
class TestDeviceSend : public QObject
{
    Q_OBJECT

private slots:
    void fatValidNames_data();
    void fatValidNames();
    void freeNames();
    void sendRestoresSource_data();
    void sendRestoresSource();
    void namesMadeValidAndClashesAvoided_data();
    void namesMadeValidAndClashesAvoided();
    void planThatDoesNotFitRefusesBeforeWriting_data();
    void planThatDoesNotFitRefusesBeforeWriting();
    void fileOverFat32LimitRefused_data();
    void fileOverFat32LimitRefused();
    void cancelLeavesNothing_data();
    void cancelLeavesNothing();
    void removalWarnsForLastCopy();
    void removalLeavesChangedFile();
};

void TestDeviceSend::fatValidNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("valid");
    QTest::newRow("valid already") << "Lumen Drift (Europe).iso"
                                   << "Lumen Drift (Europe).iso";
    // Nine forbidden characters become nine underscores, one for one, so the length does not
    // change; blanks and letters stay.
    QTest::newRow("forbidden characters") << "Who? Me: \"A|B\" <x>*\\.cso"
                                          << "Who_ Me_ _A_B_ _x___.cso";
    QTest::newRow("control character") << QStringLiteral("a\tb\x1b.iso") << "a_b_.iso";
    // Blanks and dots are taken off the end together until something else is last. If that leaves
    // nothing, as in the next row, the name becomes a single underscore, never an empty string.
    QTest::newRow("trailing dots and blanks") << "Game . . "
                                              << "Game";
    QTest::newRow("nothing left") << " . "
                                  << "_";
    // The cut is made in the stem: 196 letters and the four of ".iso" make 200. In the next row
    // the bytes decide: 49 characters of four bytes are 196, and ".zso" makes 200, while a
    // fiftieth would make 204. Those 49 are only 98 UTF-16 units, so counting units alone would
    // have let more through.
    QTest::newRow("long name keeps extension")
        << QString(300, QLatin1Char('x')) + ".iso" << QString(196, QLatin1Char('x')) + ".iso";
    // Never cut inside a character: U+1F3AE takes two UTF-16 units and four bytes.
    QTest::newRow("long name of wide characters")
        << QString::fromUtf8("\xF0\x9F\x8E\xAE").repeated(60) + ".zso"
        << QString::fromUtf8("\xF0\x9F\x8E\xAE").repeated(49) + ".zso";
}

void TestDeviceSend::fatValidNames()
{
    QFETCH(QString, name);
    QFETCH(QString, valid);
    const QString made = Device::fatValidName(name);
    QCOMPARE(made, valid);
    // Both limits have to hold at once: plain letters reach the two together, wide characters
    // reach the byte limit first.
    QVERIFY(made.size() <= Device::kFatNameUnits && made.toUtf8().size() <= Device::kFatNameBytes);
    // A name already made valid must come through unchanged, so applying the function twice does
    // no harm.
    QCOMPARE(Device::fatValidName(made), made);
}

void TestDeviceSend::freeNames()
{
    QCOMPARE(Device::freeFatName(QStringLiteral("game.iso"), {QStringLiteral("other.iso")}),
             QStringLiteral("game.iso"));
    // Names are compared without regard to case, as FAT32 does. The number starts at 2 and goes
    // before the extension.
    QCOMPARE(Device::freeFatName(QStringLiteral("game.iso"), {QStringLiteral("GAME.ISO")}),
             QStringLiteral("game (2).iso"));
    // Numbered names are checked against the taken ones too, again in any case: (2) is taken here,
    // so the result is (3).
    QCOMPARE(Device::freeFatName(QStringLiteral("game.iso"),
                                 {QStringLiteral("Game.iso"), QStringLiteral("GAME (2).ISO")}),
             QStringLiteral("game (3).iso"));
}

void TestDeviceSend::sendRestoresSource_data()
{
    QTest::addColumn<StickFixture::Kind>("kind");
    QTest::addColumn<QString>("sourceAs"); // the format the source is kept in
    QTest::addColumn<SendFormat>("as");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("asIs");
    // `asIs` is what the plan should say: true where the source already has the format asked for,
    // so that the file is copied, and false where it is converted. Keep does not always mean a
    // copy: a 7SO source becomes a CSO, hence ".cso" and false in the last row.
    const struct {
        const char *name;
        const char *sourceAs;
        SendFormat as;
        bool verify;
        const char *extension;
        bool asIs;
    } rows[] = {
        {"ISO as ISO", "iso", SendFormat::Iso, false, ".iso", true},
        {"ISO as ISO, read back", "iso", SendFormat::Iso, true, ".iso", true},
        {"ISO as CSO", "iso", SendFormat::Cso, false, ".cso", false},
        {"ISO as CSO, verified", "iso", SendFormat::Cso, true, ".cso", false},
        {"ISO as ZSO", "iso", SendFormat::Zso, false, ".zso", false},
        {"CSO kept", "cso", SendFormat::Keep, false, ".cso", true},
        {"CSO as ISO", "cso", SendFormat::Iso, false, ".iso", false},
        {"CSO as ZSO", "cso", SendFormat::Zso, false, ".zso", false},
        {"7SO kept becomes CSO", "7so", SendFormat::Keep, false, ".cso", false},
    };
    // Nine rows on two kinds of stick make eighteen runs.
    for (const auto &row : rows) {
        for (StickFixture::Kind kind : {StickFixture::Kind::Folder, StickFixture::Kind::Fat32}) {
            const QString name = QStringLiteral("%1, %2").arg(
                QLatin1String(row.name), kind == StickFixture::Kind::Folder ? "folder" : "FAT32");
            QTest::newRow(qPrintable(name)) << kind << QString::fromLatin1(row.sourceAs) << row.as
                                            << row.verify << QString::fromLatin1(row.extension) << row.asIs;
        }
    }
}

// Sends one source, kept as ISO, CSO or 7SO, and checks first what the plan promises and then what
// arrived. The proof is the image restored from the sent file, not the file's own bytes, so the
// same check serves for copies and conversions.
void TestDeviceSend::sendRestoresSource()
{
    QFETCH(StickFixture::Kind, kind);
    QFETCH(QString, sourceAs);
    QFETCH(SendFormat, as);
    QFETCH(bool, verify);
    QFETCH(QString, extension);
    QFETCH(bool, asIs);
    StickFixture stick;
    // The layout has no ISO folder, yet the target below lies in one, so sending has to create it.
    // The list stands in parentheses because the preprocessor would otherwise split it at its
    // comma. The macro's QSKIP returns from the function it stands in, so it belongs directly in a
    // test slot.
    MAKE_STICK(stick, kind, (QStringList{"PSP/GAME", "PSP/SAVEDATA"}), 64);
    const QByteArray image = imageBytes(700, 7);
    const QString iso = stick.outside(QStringLiteral("Lumen Drift.iso"));
    QVERIFY(writeBytes(iso, image));
    QString source = iso;
    if (sourceAs != QLatin1String("iso")) {
        source = stick.outside(QStringLiteral("Lumen Drift.") + sourceAs);
        // Any name other than "iso" and "cso" ends up as 7SO here; a row with a further source
        // format needs its own case.
        const ContainerFormat format =
            sourceAs == QLatin1String("cso") ? ContainerFormat::Cso : ContainerFormat::SevenSo;
        std::string error;
        QVERIFY2(ImageConverter::compressFile(QFile::encodeName(iso).toStdString(),
                                              QFile::encodeName(source).toStdString(), format, 5,
                                              ImageConverter::ConvertOptions(), &error),
                 error.c_str());
    }

    Device::SendOptions options;
    options.as = as;
    options.verify = verify;
    const Device::SendPlan plan = Device::planSend(deviceAt(stick.root()), {source}, options);
    QCOMPARE(plan.items.size(), 1);
    const Device::SendItem &item = plan.items.first();
    // Checked before the other fields so that a refusal fails the test with its reason.
    QVERIFY2(item.goes(), qPrintable(item.refused));
    QCOMPARE(item.asIs, asIs);
    QCOMPARE(item.name, QStringLiteral("Lumen Drift") + extension);
    QCOMPARE(item.target, stick.root() + QStringLiteral("/ISO/Lumen Drift") + extension);

    QList<int> progress;
    QString error;
    QVERIFY2(Device::sendItem(
                 item, options, nullptr, [&](int percent) { progress << percent; }, &error),
             qPrintable(error));
    // Exactly one entry: the image is there under its planned name and no temporary file is left
    // beside it.
    QCOMPARE(listing(stick.root() + QStringLiteral("/ISO")), QStringList{item.name});
    QCOMPARE(sha1Of(restored(item.target, stick.outside(QStringLiteral("restored.iso")))), sha1Of(image));
    QVERIFY(!progress.isEmpty());
    // Progress has to end at 100 for copies and conversions alike, with or without verifying.
    QCOMPARE(progress.last(), 100);
    // The digest above is of the restored image, so it would also match a CSO that had been
    // compressed again. Equal sizes are a further sign that the file was copied.
    if (asIs)
        QCOMPARE(QFileInfo(item.target).size(), QFileInfo(source).size());
}

void TestDeviceSend::namesMadeValidAndClashesAvoided_data()
{
    QTest::addColumn<StickFixture::Kind>("kind");
    addKinds("names");
}

void TestDeviceSend::namesMadeValidAndClashesAvoided()
{
    QFETCH(StickFixture::Kind, kind);
    StickFixture stick;
    // The folder is spelled "Iso" on purpose: the files are looked for there later, so sending
    // must use the folder that exists and not add an "ISO" next to it on a disk that tells case
    // apart.
    MAKE_STICK(stick, kind, (QStringList{"PSP/GAME", "Iso"}), 64);
    const QByteArray theirs = imageBytes(20, 1);
    QVERIFY(writeBytes(stick.root() + QStringLiteral("/Iso/LUMEN DRIFT.ISO"), theirs));
    // The three sources lie in different folders; only their file names meet on the stick.
    const QString clashing = stick.outside(QStringLiteral("a/Lumen Drift.iso"));
    const QString invalid = stick.outside(QStringLiteral("b/Who? Me: Part 2..iso"));
    const QString sameAsInvalid = stick.outside(QStringLiteral("c/who_ me_ part 2..iso"));
    QVERIFY(writeBytes(clashing, imageBytes(30, 2)));
    QVERIFY(writeBytes(invalid, imageBytes(30, 3)));
    QVERIFY(writeBytes(sameAsInvalid, imageBytes(30, 4)));

    const Device::SendPlan plan =
        Device::planSend(deviceAt(stick.root()), {clashing, invalid, sameAsInvalid}, Device::SendOptions());
    QCOMPARE(plan.items.size(), 3);
    // The stick holds "LUMEN DRIFT.ISO". A folder on a case-sensitive disk could hold both
    // spellings, so the number has to come from the plan's own comparison and not from the file
    // system.
    QCOMPARE(plan.items.at(0).name, QStringLiteral("Lumen Drift (2).iso"));
    QVERIFY(plan.items.at(0).renamed.contains(QLatin1String("there already")));
    // Only the question mark and the colon are replaced. The two dots stay because they are not at
    // the end of the whole name.
    QCOMPARE(plan.items.at(1).name, QStringLiteral("Who_ Me_ Part 2..iso"));
    QVERIFY(plan.items.at(1).renamed.contains(QLatin1String("FAT32")));
    // Two of the plan's own names may clash too.
    QCOMPARE(plan.items.at(2).name, QStringLiteral("who_ me_ part 2. (2).iso"));
    for (const Device::SendItem &item : plan.items) {
        QString error;
        QVERIFY2(Device::sendItem(item, Device::SendOptions(), nullptr, {}, &error), qPrintable(error));
    }
    QStringList expected{"LUMEN DRIFT.ISO", "Lumen Drift (2).iso", "Who_ Me_ Part 2..iso",
                         "who_ me_ part 2. (2).iso"};
    QStringList found = listing(stick.root() + QStringLiteral("/Iso"));
    // Both lists are sorted the same way, since QDir's order by name need not match that of
    // QStringList::sort().
    expected.sort();
    found.sort();
    QCOMPARE(found, expected);
    // What was there stays as it was.
    QCOMPARE(readAll(stick.root() + QStringLiteral("/Iso/LUMEN DRIFT.ISO")), theirs);
    QCOMPARE(readAll(stick.root() + QStringLiteral("/Iso/Who_ Me_ Part 2..iso")), imageBytes(30, 3));

    // A file that comes under the name (in another case) after the plan is never replaced.
    Device::SendPlan again = Device::planSend(deviceAt(stick.root()), {clashing}, Device::SendOptions());
    // The plain name and (2) are taken by now, so the plan has moved on to a further number.
    // Writing that name in capitals creates a file that a case-sensitive disk does not see as the
    // target; sendItem() still has to find the clash and refuse.
    QVERIFY(writeBytes(stick.root() + QStringLiteral("/Iso/") + again.items.first().name.toUpper(), theirs));
    QString error;
    QVERIFY(!Device::sendItem(again.items.first(), Device::SendOptions(), nullptr, {}, &error));
    QVERIFY2(error.contains(QLatin1String("already")), qPrintable(error));
}

void TestDeviceSend::planThatDoesNotFitRefusesBeforeWriting_data()
{
    QTest::addColumn<StickFixture::Kind>("kind");
    addKinds("small stick");
}

void TestDeviceSend::planThatDoesNotFitRefusesBeforeWriting()
{
    QFETCH(StickFixture::Kind, kind);
    StickFixture stick;
    // A folder stick on a small RAM disk: the test's own disk may have any room.
    MAKE_STICK(stick, kind == StickFixture::Kind::Folder ? StickFixture::Kind::SmallTmpfs : kind,
               (QStringList{"PSP/GAME", "ISO"}), 40);
    Device::PspDevice device = deviceAt(stick.root());
    // Without a known amount of free space the sizes worked out below would prove nothing.
    QVERIFY(device.freeBytes > 0);
    // One too large for what is free, one that fits after it.
    const QString large = stick.outside(QStringLiteral("large.iso"));
    const QString small = stick.outside(QStringLiteral("small.iso"));
    QFile file(large);
    // One MiB more than is free. resize() only sets the length, so the source itself takes next to
    // no room on a disk with sparse files.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(device.freeBytes + (1 << 20)));
    file.close();
    QVERIFY(writeBytes(small, imageBytes(16, 5)));

    // The large file comes first to show that refusing it neither ends the plan nor uses up room
    // that the small one needs.
    const Device::SendPlan plan = Device::planSend(device, {large, small}, Device::SendOptions());
    QCOMPARE(plan.items.size(), 2);
    QVERIFY(!plan.items.at(0).goes());
    QVERIFY2(plan.items.at(0).refused.startsWith(QLatin1String("does not fit")),
             qPrintable(plan.items.at(0).refused));
    QVERIFY(plan.items.at(1).goes());
    QCOMPARE(plan.going(), 1);
    // Only the item that goes is subtracted: 16 sectors of 2048 bytes, 32768 in all.
    QCOMPARE(plan.freeAfter, plan.freeBefore - 16 * 2048);
    QVERIFY(Device::describePlan(plan)
                .join(QLatin1Char('\n'))
                .contains(QLatin1String("not sent: large.iso: does not fit")));

    // A caller that passes on a refused item regardless gets an error, and the folder stays empty.
    QString error;
    QVERIFY(!Device::sendItem(plan.items.at(0), Device::SendOptions(), nullptr, {}, &error));
    QCOMPARE(listing(stick.root() + QStringLiteral("/ISO")), QStringList());
    // The plan was right when made; the writer looks again: a stick filled meanwhile stops it before it
    // starts.
    Device::SendItem stale = plan.items.at(1);
    // One byte more than the whole stick holds cannot fit however much is free, so this has the
    // effect of a full stick without filling one.
    stale.room = device.totalBytes + 1;
    QVERIFY(!Device::sendItem(stale, Device::SendOptions(), nullptr, {}, &error));
    QVERIFY2(error.contains(QLatin1String("no longer fits")), qPrintable(error));
    QCOMPARE(listing(stick.root() + QStringLiteral("/ISO")), QStringList());
}

void TestDeviceSend::fileOverFat32LimitRefused_data()
{
    QTest::addColumn<SendFormat>("as");
    QTest::addColumn<QString>("reason");
    // The file is 4 << 30 = 4294967296 bytes, one more than FAT32's 32-bit size field can express.
    // Sent as ISO it would keep that size. Sent as CSO the size of the source image is what rules
    // it out, so the reason differs.
    QTest::newRow("as ISO") << SendFormat::Iso << "FAT32 holds files of at most 4 GiB";
    QTest::newRow("as CSO") << SendFormat::Cso << "too large for a UMD";
}

void TestDeviceSend::fileOverFat32LimitRefused()
{
    QFETCH(SendFormat, as);
    QFETCH(QString, reason);
    StickFixture stick;
    // A plain folder is enough, because the refusal has to come from the plan and not from the
    // file system. The 0 is not used for this kind.
    MAKE_STICK(stick, StickFixture::Kind::Folder, (QStringList{"PSP", "ISO"}), 0);
    // Sparse: it takes no room on the test's disk.
    const QString huge = stick.outside(QStringLiteral("huge.iso"));
    QFile file(huge);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(4) << 30))
        QSKIP("no sparse 4 GiB file here");
    file.close();
    Device::SendOptions options;
    options.as = as;
    const Device::SendPlan plan = Device::planSend(deviceAt(stick.root()), {huge}, options);
    // The plan still lists the item, so its reason can be read, but does not count it as going.
    QCOMPARE(plan.going(), 0);
    QVERIFY2(plan.items.first().refused.contains(reason), qPrintable(plan.items.first().refused));
    QString error;
    QVERIFY(!Device::sendItem(plan.items.first(), options, nullptr, {}, &error));
    QCOMPARE(listing(stick.root() + QStringLiteral("/ISO")), QStringList());
}

void TestDeviceSend::cancelLeavesNothing_data()
{
    QTest::addColumn<StickFixture::Kind>("kind");
    QTest::addColumn<SendFormat>("as");
    // Three formats on two kinds of stick make six rows. ISO to ISO is a plain copy; CSO and ZSO
    // are conversions, so cancelling is tried on both ways of writing.
    for (StickFixture::Kind kind : {StickFixture::Kind::Folder, StickFixture::Kind::Fat32}) {
        const char *where = kind == StickFixture::Kind::Folder ? "folder" : "FAT32";
        QTest::newRow(qPrintable(QStringLiteral("copy, %1").arg(QLatin1String(where))))
            << kind << SendFormat::Iso;
        QTest::newRow(qPrintable(QStringLiteral("CSO, %1").arg(QLatin1String(where))))
            << kind << SendFormat::Cso;
        QTest::newRow(qPrintable(QStringLiteral("ZSO, %1").arg(QLatin1String(where))))
            << kind << SendFormat::Zso;
    }
}

void TestDeviceSend::cancelLeavesNothing()
{
    QFETCH(StickFixture::Kind, kind);
    QFETCH(SendFormat, as);
    StickFixture stick;
    MAKE_STICK(stick, kind, (QStringList{"PSP/GAME", "ISO"}), 64);
    // A file that was there before: cancelling must clear away its own output and nothing else, so
    // this is the one entry expected at the end.
    QVERIFY(writeBytes(stick.root() + QStringLiteral("/ISO/other.iso"), imageBytes(4, 9)));
    // Large enough for several progress reports before the end (a copy reports per 4 MiB).
    const QString source = stick.outside(QStringLiteral("game.iso"));
    // 12000 sectors are 24576000 bytes, nearly six steps of 4 MiB, so a copy first reports at
    // about 17 percent.
    QVERIFY(writeBytes(source, imageBytes(12000, 8)));
    Device::SendOptions options;
    options.as = as;
    const Device::SendPlan plan = Device::planSend(deviceAt(stick.root()), {source}, options);
    QVERIFY(plan.items.first().goes());
    CancelFlag cancel{false};
    bool cancelledMidway = false;
    QString error;
    const bool sent = Device::sendItem(
        plan.items.first(), options, &cancel,
        [&](int percent) {
            // At its first report: the output is made by then.
            if (percent < 100) {
                // Shows that the cancel came before the end. If 100 were the only report, the flag
                // would never be set and the test would fail here and not pass for the wrong
                // reason.
                cancelledMidway = true;
                cancel.store(true);
            }
        },
        &error);
    QVERIFY(!sent);
    QVERIFY(cancelledMidway);
    // The caller gets the fixed cancel text, which sets a cancel apart from a real failure.
    QCOMPARE(error, QString::fromLatin1(kCancelledText));
    QCOMPARE(listing(stick.root() + QStringLiteral("/ISO")), QStringList{QStringLiteral("other.iso")});
}

void TestDeviceSend::removalWarnsForLastCopy()
{
    StickFixture stick;
    MAKE_STICK(stick, StickFixture::Kind::Folder, (QStringList{"PSP", "ISO"}), 0);
    const QString onStick = stick.root() + QStringLiteral("/ISO/game.cso");
    const QString alsoOnStick = stick.root() + QStringLiteral("/ISO/copy.iso");
    const QString inCollection = stick.outside(QStringLiteral("umd/game.iso"));
    // The content does not matter: the checksum and size that planRemove() compares are those set
    // in the entries below, not worked out from this file. The other two paths are never created,
    // since the plan goes by the list it is given.
    QVERIFY(writeBytes(onStick, "x"));
    CollectionImages::Image image;
    image.path = onStick;
    image.crc32 = QStringLiteral("1234ABCD");
    image.imageSize = 2048;
    CollectionImages::Image sameOnStick = image;
    sameOnStick.path = alsoOnStick;
    CollectionImages::Image elsewhere = image;
    elsewhere.path = inCollection;
    CollectionImages::Image otherContent = elsewhere;
    otherContent.crc32 = QStringLiteral("00000001");
    CollectionImages::Image otherSize = elsewhere;
    otherSize.imageSize = 4096;

    // Only copies off the device count: a second copy on the stick goes with it when the stick is lost.
    Device::RemoveItem last =
        Device::planRemove(image, {image, sameOnStick, otherContent, otherSize}, stick.root());
    // None of the four entries counts: the first is the file itself, the second is on the same
    // stick, the third has another checksum and the fourth another size. A copy needs both the
    // checksum and the size to match.
    QVERIFY(last.lastCopy());
    Device::RemoveItem kept = Device::planRemove(image, {image, sameOnStick, elsewhere}, stick.root());
    QVERIFY(!kept.lastCopy());
    // The copy on the stick is left out of this list too, not just out of the last-copy decision.
    QCOMPARE(kept.otherCopies, QStringList{inCollection});
    // Unread content is never taken for a copy of anything.
    CollectionImages::Image unread = image;
    // Both entries now have an empty checksum and the same size, so a plain comparison would call
    // them equal.
    unread.crc32.clear();
    CollectionImages::Image unreadElsewhere = elsewhere;
    unreadElsewhere.crc32.clear();
    QVERIFY(Device::planRemove(unread, {unreadElsewhere}, stick.root()).lastCopy());

    QString error;
    QVERIFY2(Device::removeFile(kept, &error), qPrintable(error));
    QVERIFY(!QFile::exists(onStick));
    QVERIFY(!Device::removeFile(kept, &error)); // gone already: said, not counted as done
}

void TestDeviceSend::removalLeavesChangedFile()
{
    StickFixture stick;
    MAKE_STICK(stick, StickFixture::Kind::Folder, (QStringList{"PSP", "ISO"}), 0);
    const QString path = stick.root() + QStringLiteral("/ISO/game.iso");
    QVERIFY(writeBytes(path, "first"));
    CollectionImages::Image image;
    image.path = path;
    image.crc32 = QStringLiteral("1234ABCD");
    // The plan has to be made while the first file is still there, as it is what the later state
    // is compared with.
    const Device::RemoveItem item = Device::planRemove(image, {}, stick.root());
    // Replaced by another file of the same name after it was looked at.
    QVERIFY(QFile::remove(path));
    // 14 bytes in place of 5, so the two files differ in size even if their time stamps should
    // agree.
    QVERIFY(writeBytes(path, "second, longer"));
    QString error;
    QVERIFY(!Device::removeFile(item, &error));
    QVERIFY2(error.contains(QLatin1String("changed")), qPrintable(error));
    // The refusal must come before anything is deleted: the newer file is still whole.
    QCOMPARE(readAll(path), QByteArray("second, longer"));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDeviceSend)
#include "tst_devicesend.moc"
