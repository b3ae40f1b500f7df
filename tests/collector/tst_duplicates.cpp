// Duplicates cleared: the preferred copy kept, the others trashed only when
// their content is confirmed the same beyond the CRC-32.
#include "core/collector/duplicates.h"
#include "core/common/crc32.h"
#include "core/containers/imageconverter.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using CollectionImages::Image;

namespace
{
// The seed fixes the bytes, so every run works on the same content. With 300000 bytes the zeros
// fill 75000 of them from offset 100000; the replaced stretch and its replacement are equally
// long, so the size stays as asked.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    // Runs of zeros and text, as discs have, so that a CSO shrinks.
    bytes.replace(size / 3, size / 4, QByteArray(size / 4, '\0'));
    return bytes;
}

// The CRC-32 of the whole array in one step, in upper-case hex.
QString crcOf(const QByteArray &bytes)
{
    return QString::fromLatin1(Crc32::toHex(Crc32::update(0, bytes.constData(), size_t(bytes.size()))))
        .toUpper();
}

// Four bytes appended to `data` that give the whole the CRC-32 `wanted` (CRC-32 is
// linear: four bytes set the register to anything).
QByteArray forgeCrc(const QByteArray &data, quint32 wanted)
{
    quint32 table[256];
    int inverse[256];
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
        // Turns the table round: from the top byte of an entry back to its index. For this
        // polynomial the 256 top bytes all differ, so every slot gets filled. Index 128, for
        // instance, is shifted down to 1 in seven steps and becomes 0xEDB88320 in the eighth, so
        // inverse[0xED] is 128.
        inverse[c >> 24] = int(i);
    }
    // A finished CRC-32 is the register with its bits inverted, so inverting the wanted value
    // gives the register as it must stand after the last byte.
    quint32 state = ~wanted;
    for (int k = 0; k < 4; ++k) {
        // Runs one byte step backwards. Forwards, the register is shifted right by eight and XORed
        // with a table entry, so its top byte comes from that entry alone and tells which one it
        // was. Taking the entry out and shifting left restores the upper 24 bits, and the index
        // fills the low byte, as if the byte fed in had been zero.
        const quint32 index = quint32(inverse[state >> 24]);
        state = ((state ^ table[index]) << 8) | index;
    }
    // The inverted CRC of the data is the register just before the four new bytes. What it differs
    // by from the state worked out above is exactly what those bytes have to bring in.
    const quint32 x = state ^ ~Crc32::update(0, data.constData(), size_t(data.size()));
    QByteArray forged = data;
    for (int k = 0; k < 4; ++k)
        forged.append(char((x >> (8 * k)) & 0xFF));
    return forged;
}

// Makes the folder if needed and replaces a file already there, which is how a test swaps one of
// the copies made by init. A failed check marks the test as failed but returns only from this
// helper.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The CRC is taken on trust and not worked out from the file, so a test can give a broken file the
// CRC of a good one. The size does come from the disk, so the file has to be written first.
Image image(const QString &path, const QString &crc)
{
    Image i;
    i.path = path;
    i.crc32 = crc;
    i.fileSize = QFileInfo(path).size();
    return i;
}

// Keeps the order, as the order of the files to remove is part of what is tested.
QStringList paths(const QList<Image> &images)
{
    QStringList list;
    for (const Image &i : images)
        list << i.path;
    return list;
}
} // namespace

// The tests follow the same three steps: plan groups the images and picks the copy to keep,
// confirm compares the contents, and clear moves away what that comparison allows. Each step takes
// the result of the one before, so a test can change files in between and see what clear does
// then.
class DuplicatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void preferredCopyKept_data();
    void preferredCopyKept();
    void clearsConfirmedCopies();
    void forgedCollisionKeepsBoth();
    void sameFileStays();
    void changedAfterComparingStays_data();
    void changedAfterComparingStays();
    void cancelledLeavesEverything();
    void unreadableCopyToKeepLeavesEverything();
    void everyFormatCompared_data();
    void everyFormatCompared();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // The freedesktop layout keeps trashed files in Trash/files under the data folder set in
    // initTestCase. The list is empty as long as that folder does not exist.
    QStringList trashed() const
    {
        return QDir(m_home.filePath("data/Trash/files")).entryList(QDir::Files, QDir::Name);
    }

    // The trash of the test's own home, on the same file system as its files.
    QTemporaryDir m_home;
    // The folder of the current test, inside m_home and replaced by init. It is declared after
    // m_home and so is destroyed before it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_content;
    // The CRC-32 of the image itself. It is given to the CSO as well, since that file holds the
    // same image in another container.
    QString m_crc;
};

void DuplicatesTest::initTestCase()
{
    // Set before any test trashes a file: the trash is found through these variables, and without
    // them the files would end up in the trash of whoever runs the tests.
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    QVERIFY(QDir().mkpath(m_home.filePath("data")));
    m_content = randomBytes(300000, 7);
    m_crc = crcOf(m_content);
}

// One ISO in two folders and a CSO of it.
void DuplicatesTest::init()
{
    // Assigning the new folder destroys the object of the previous test, and with it that test's
    // files.
    m_dir = std::make_unique<QTemporaryDir>(m_home.filePath("collection-XXXXXX"));
    // The trash lies outside that folder and has to be emptied by itself, or a.iso from an earlier
    // test would turn up in trashed().
    QDir(m_home.filePath("data/Trash")).removeRecursively();
    write(path("first/a.iso"), m_content);
    write(path("second/b.iso"), m_content);
    ImageConverter::ConvertOptions options;
    std::string error;
    QVERIFY2(ImageConverter::compressFile(path("first/a.iso").toStdString(),
                                          path("first/c.cso").toStdString(), ContainerFormat::Cso, 9, options,
                                          &error),
             error.c_str());
    // Shows that the CSO really is compressed. From here on its file size differs from that of the
    // ISOs, although the image is the same.
    QVERIFY(QFileInfo(path("first/c.cso")).size() < m_content.size());
}

void DuplicatesTest::preferredCopyKept_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("foldersFirst");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QStringList>("removed");

    const Duplicates::Preference defaults;
    // There is no CHD among the three files, so the next format in the default order is kept, the
    // CSO.
    QTest::newRow("CHD, CSO, ISO") << defaults.formats << QStringList() << false << "first/c.cso"
                                   << QStringList{"first/a.iso", "second/b.iso"};
    // Both ISOs are equal by format and no folder is preferred, so the path decides, and "first"
    // comes before "second".
    QTest::newRow("ISO first, then by path") << QStringList{"iso", "cso"} << QStringList() << false
                                             << "first/a.iso" << QStringList{"first/c.cso", "second/b.iso"};
    // With folders first the ISO in "second" wins, even over the CSO that the same formats chose
    // in the first row.
    QTest::newRow("a folder first") << defaults.formats << QStringList{"second"} << true << "second/b.iso"
                                    << QStringList{"first/a.iso", "first/c.cso"};
    // The formats narrow the choice to a.iso and b.iso, and only then does the preferred folder
    // pick between them.
    QTest::newRow("the format first, the folder breaks ties")
        << QStringList{"iso", "cso"} << QStringList{"second"} << false << "second/b.iso"
        << QStringList{"first/a.iso", "first/c.cso"};
}

void DuplicatesTest::preferredCopyKept()
{
    QFETCH(QStringList, formats);
    QFETCH(QStringList, folders);
    QFETCH(bool, foldersFirst);
    QFETCH(QString, kept);
    QFETCH(QStringList, removed);

    Duplicates::Preference preference;
    preference.formats = formats;
    // The rows hold relative names because Qt Test builds them before init has made the folder for
    // the row; they become full paths here.
    for (const QString &folder : folders)
        preference.folders << path(folder);
    preference.foldersFirst = foldersFirst;
    // This file gets a CRC that no other has, and the damaged one gets none at all. Neither may
    // join the group or make one of its own, so a single group is expected.
    write(path("first/other.iso"), "a game of its own");
    write(path("first/damaged.cso"), "CISO");
    const QList<Image> images{image(path("first/a.iso"), m_crc), image(path("first/c.cso"), m_crc),
                              image(path("second/b.iso"), m_crc), image(path("first/other.iso"), "12345678"),
                              image(path("first/damaged.cso"), "")};
    const QList<Duplicates::Group> groups = Duplicates::plan(images, preference);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first().crc32, m_crc);
    QCOMPARE(groups.first().keep.path, path(kept));
    QStringList expected;
    for (const QString &file : removed)
        expected << path(file);
    QCOMPARE(paths(groups.first().remove), expected);
}

void DuplicatesTest::clearsConfirmedCopies()
{
    const QList<Duplicates::Group> groups =
        Duplicates::plan({image(path("first/a.iso"), m_crc), image(path("first/c.cso"), m_crc),
                          image(path("second/b.iso"), m_crc)},
                         Duplicates::Preference());
    QCOMPARE(groups.size(), 1);
    QList<qint64> reported;
    // The callback is given a running total over all files of the group, not a count that starts
    // again with each file.
    const Duplicates::Confirmation confirmation =
        Duplicates::confirm(groups.first(), nullptr, [&](qint64 done, qint64) { reported << done; });
    QCOMPARE(confirmation.keep, path("first/c.cso"));
    QCOMPARE(confirmation.checks.size(), 2);
    for (const Duplicates::Check &check : confirmation.checks)
        QVERIFY2(check.verdict == Duplicates::Verdict::Same, qPrintable(check.path + ": " + check.problem));
    // The CSO was read as the image it holds, then each copy.
    QVERIFY(!reported.isEmpty());
    // Three times 300000 bytes: the kept CSO counts by its restored image and not by its smaller
    // file, and each ISO by its full size.
    QCOMPARE(reported.last(), 3 * qint64(m_content.size()));

    const Duplicates::Outcome outcome = Duplicates::clear(confirmation);
    QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join('\n')));
    QCOMPARE(outcome.trashed, QStringList({path("first/a.iso"), path("second/b.iso")}));
    QVERIFY(QFile::exists(path("first/c.cso")));
    QVERIFY(!QFile::exists(path("first/a.iso")) && !QFile::exists(path("second/b.iso")));
    // In the trash, never deleted.
    QCOMPARE(trashed(), QStringList({"a.iso", "b.iso"}));
}

// Same size and CRC-32, another content: nothing goes.
void DuplicatesTest::forgedCollisionKeepsBoth()
{
    // Four bytes are cut off and forgeCrc adds four again, so the size comes out at 300000 as
    // before.
    QByteArray other = m_content.left(m_content.size() - 4);
    // XOR with a value other than zero always changes the byte, so the content surely differs
    // here.
    other[1000] = char(other[1000] ^ 0x55);
    other = forgeCrc(other, Crc32::update(0, m_content.constData(), size_t(m_content.size())));
    // The forgery is checked first. If size or CRC were off, the two files would not be the
    // collision this test is about.
    QCOMPARE(other.size(), m_content.size());
    QCOMPARE(crcOf(other), m_crc);
    QVERIFY(other != m_content);
    write(path("second/b.iso"), other);

    const QList<Duplicates::Group> groups = Duplicates::plan(
        {image(path("first/c.cso"), m_crc), image(path("second/b.iso"), m_crc)}, Duplicates::Preference());
    const Duplicates::Confirmation confirmation = Duplicates::confirm(groups.first());
    QCOMPARE(confirmation.checks.size(), 1);
    QCOMPARE(confirmation.checks.first().verdict, Duplicates::Verdict::Different);
    const Duplicates::Outcome outcome = Duplicates::clear(confirmation);
    QVERIFY(outcome.trashed.isEmpty());
    // The copy left in place is reported with the reason, so the user can learn why it is still
    // there.
    QCOMPARE(outcome.kept.size(), 1);
    QVERIFY2(outcome.kept.first().contains("another content"), qPrintable(outcome.kept.first()));
    QVERIFY(QFile::exists(path("second/b.iso")) && QFile::exists(path("first/c.cso")));
    QVERIFY(trashed().isEmpty());
}

// The kept file reached by a second name: trashing that name would take the content.
void DuplicatesTest::sameFileStays()
{
    // A hard link: two names for one file on the disk, with no copy of the data.
    QVERIFY(::link(QFile::encodeName(path("first/a.iso")).constData(),
                   QFile::encodeName(path("second/link.iso")).constData()) == 0);
    Duplicates::Preference preference;
    // Both names are ISOs, so the preferred folder settles which one is kept.
    preference.folders = {path("first")};
    const QList<Duplicates::Group> groups = Duplicates::plan(
        {image(path("first/a.iso"), m_crc), image(path("second/link.iso"), m_crc)}, preference);
    QCOMPARE(groups.first().keep.path, path("first/a.iso"));
    const Duplicates::Confirmation confirmation = Duplicates::confirm(groups.first());
    // The bytes are equal, of course, yet the verdict is not Same, because Same is what lets clear
    // move a file away.
    QCOMPARE(confirmation.checks.first().verdict, Duplicates::Verdict::SameFile);
    QVERIFY(Duplicates::clear(confirmation).trashed.isEmpty());
    QVERIFY(QFile::exists(path("second/link.iso")));
}

void DuplicatesTest::changedAfterComparingStays_data()
{
    QTest::addColumn<QString>("changed");
    QTest::addColumn<bool>("removed"); // removed rather than rewritten
    QTest::newRow("the copy to go rewritten") << "second/b.iso" << false;
    QTest::newRow("the copy to keep rewritten") << "first/c.cso" << false;
    // The most harmful case: b.iso has by then become the only copy, and clearing on the strength
    // of the old comparison would take it away.
    QTest::newRow("the copy to keep gone") << "first/c.cso" << true;
}

// Between the comparison (the preview) and the clearing the user may change files.
void DuplicatesTest::changedAfterComparingStays()
{
    QFETCH(QString, changed);
    QFETCH(bool, removed);
    const QList<Duplicates::Group> groups = Duplicates::plan(
        {image(path("first/c.cso"), m_crc), image(path("second/b.iso"), m_crc)}, Duplicates::Preference());
    // Taken before the change and used after it, so clear has to notice by itself that the files
    // are no longer those that were compared.
    const Duplicates::Confirmation confirmation = Duplicates::confirm(groups.first());
    QCOMPARE(confirmation.checks.first().verdict, Duplicates::Verdict::Same);
    if (removed) {
        QVERIFY(QFile::remove(path(changed)));
    } else {
        QFile file(path(changed));
        QVERIFY(file.open(QIODevice::Append));
        // Four more bytes, so the file no longer has the size it had when it was compared.
        file.write("more");
    }
    const Duplicates::Outcome outcome = Duplicates::clear(confirmation);
    QVERIFY(outcome.trashed.isEmpty());
    // The one copy that was to go is reported as kept, in each of the three rows.
    QCOMPARE(outcome.kept.size(), 1);
    QVERIFY(QFile::exists(path("second/b.iso")));
    QVERIFY(trashed().isEmpty());
}

void DuplicatesTest::cancelledLeavesEverything()
{
    const QList<Duplicates::Group> groups =
        Duplicates::plan({image(path("first/c.cso"), m_crc), image(path("first/a.iso"), m_crc),
                          image(path("second/b.iso"), m_crc)},
                         Duplicates::Preference());
    CancelFlag cancel{false};
    int calls = 0;
    const Duplicates::Confirmation confirmation =
        Duplicates::confirm(groups.first(), &cancel, [&](qint64, qint64) {
            // Raised from inside the first progress report, so the cancel arrives while the files
            // are being read and not before the work starts.
            if (++calls == 1)
                cancel.store(true);
        });
    // The copies not reached yet get this verdict too, so none of them is left looking as if it
    // had been compared.
    for (const Duplicates::Check &check : confirmation.checks)
        QCOMPARE(check.verdict, Duplicates::Verdict::Cancelled);
    QVERIFY(Duplicates::clear(confirmation).trashed.isEmpty());
    QVERIFY(trashed().isEmpty());
}

// A file the program cannot read as an image is never the reason another goes.
void DuplicatesTest::unreadableCopyToKeepLeavesEverything()
{
    // Only the signature that a CHD file starts with, then zeros: 108 bytes with no image to
    // restore. The file is given the good CRC below, so it still joins the group.
    write(path("first/d.chd"), QByteArray("MComprHD") + QByteArray(100, '\0'));
    const QList<Duplicates::Group> groups = Duplicates::plan(
        {image(path("first/d.chd"), m_crc), image(path("first/a.iso"), m_crc)}, Duplicates::Preference());
    // The plan goes by format and picks the broken CHD to keep, so it is the comparison that has
    // to stop the clearing.
    QCOMPARE(groups.first().keep.path, path("first/d.chd"));
    const Duplicates::Confirmation confirmation = Duplicates::confirm(groups.first());
    // The verdict stands on a.iso, which is itself readable: without a readable copy to keep there
    // is nothing to compare it with.
    QCOMPARE(confirmation.checks.first().verdict, Duplicates::Verdict::Unreadable);
    QVERIFY(Duplicates::clear(confirmation).trashed.isEmpty());
    QVERIFY(QFile::exists(path("first/a.iso")));
}

void DuplicatesTest::everyFormatCompared_data()
{
    QTest::addColumn<QStringList>("formats");    // the user's order
    QTest::addColumn<QString>("kept");           // the copy kept
    QTest::addColumn<QStringList>("playsBadly"); // copies the scan marked so

    // Both CHDs have the format put first, and the mark on slow.chd decides between them.
    QTest::newRow("CHD first: the CHD that plays well")
        << QStringList{"chd", "cso", "zso", "7so", "iso"} << "game.chd" << QStringList{"slow.chd"};
    QTest::newRow("ZSO first") << QStringList{"zso", "chd", "cso", "iso"} << "game.zso" << QStringList{"slow.chd"};
    // With both CHDs marked, the choice passes to the next format in the order, the CSO.
    QTest::newRow("every CHD plays badly: a good copy is kept over both")
        << QStringList{"chd", "cso", "zso", "7so", "iso"} << "game.cso" << QStringList{"game.chd", "slow.chd"};
}

// One game as ISO, CSO, ZSO and two CHDs (one with large hunks, which PPSSPP plays
// badly): all are compared by their restored image, the copy that plays well is
// kept before the user's order of formats, and the rest go.
void DuplicatesTest::everyFormatCompared()
{
    QFETCH(QStringList, formats);
    QFETCH(QString, kept);
    QFETCH(QStringList, playsBadly);

    // 150 sectors of 2048 bytes, 307200 in all, with another seed than the content used by init.
    const QByteArray disc = randomBytes(2048 * 150, 11);
    // In a folder apart from the files of init, so that the listing at the end shows this game's
    // files alone.
    write(path("games/game.iso"), disc);
    ImageConverter::ConvertOptions options;
    std::string error;
    const auto compress = [&](const char *name, ContainerFormat format, quint32 hunk = 2048) {
        // Set on each call, as the options are shared: the 8192 bytes of one CHD must not carry
        // over to another file.
        options.chdHunkBytes = hunk;
        const int level = format == ContainerFormat::Zso ? 1 : 9;
        QVERIFY2(ImageConverter::compressFile(path("games/game.iso").toStdString(),
                                              path(QStringLiteral("games/") + name).toStdString(), format, level,
                                              options, &error),
                 error.c_str());
    };
    compress("game.cso", ContainerFormat::Cso);
    compress("game.zso", ContainerFormat::Zso);
    compress("game.chd", ContainerFormat::Chd);
    compress("slow.chd", ContainerFormat::Chd, 8192);

    // Taken from the disc image, so one value serves for every copy, whatever its container.
    const QString sha1 = QString::fromLatin1(QCryptographicHash::hash(disc, QCryptographicHash::Sha1).toHex());
    QList<Image> images;
    for (const char *name : {"game.chd", "game.cso", "game.iso", "game.zso", "slow.chd"}) {
        Image copy = image(path(QStringLiteral("games/") + name), crcOf(disc));
        copy.sha1 = sha1;
        if (playsBadly.contains(QLatin1String(name)))
            copy.playsBadly = QStringLiteral("hunks of 8192 bytes");
        images << copy;
    }
    Duplicates::Preference preference;
    preference.formats = formats;
    const QList<Duplicates::Group> groups = Duplicates::plan(images, preference);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first().keep.path, path("games/" + kept));
    QCOMPARE(groups.first().remove.size(), 4);

    const Duplicates::Confirmation confirmation = Duplicates::confirm(groups.first());
    for (const Duplicates::Check &check : confirmation.checks)
        QVERIFY2(check.verdict == Duplicates::Verdict::Same, qPrintable(check.path + ": " + check.problem));
    const Duplicates::Outcome outcome = Duplicates::clear(confirmation);
    // Nothing may be left in kept either: four copies were confirmed, and all four have to go.
    QVERIFY2(outcome.errors.isEmpty() && outcome.kept.isEmpty(),
             qPrintable((outcome.errors + outcome.kept).join('\n')));
    QCOMPARE(outcome.trashed.size(), 4);
    QCOMPARE(QDir(path("games")).entryList(QDir::Files), QStringList{kept});
}

// Runs without a graphical application object, so these tests need no display.
QTEST_GUILESS_MAIN(DuplicatesTest)
#include "tst_duplicates.moc"
