/*
 * Feeds PBP and SFO data, intact and damaged, to the metadata readers and checks what comes back.
 * The "_data" slots build the bytes, and the matching tests mostly write them to a temporary
 * folder and read them again. The readers signal trouble by empty texts and the default icon
 * rather than by errors, so that is what the damaged cases expect. sfo() and pbp() build regular
 * data, while rawSfo() and pbpHeader() take offsets as given, for layouts that regular data would
 * not have.
 */
#include "pspfixtures.h"
#include "tst_memstick.h"

#include "core/disc/pspmetadata.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Fixture;

namespace
{

// Compares the pixels, because a reader that finds no usable icon returns the default one without
// any other sign.
bool isDefaultIcon(const QImage &icon)
{
    return icon == defaultIcon();
}

// A PBP header with the three offsets given as is.
QByteArray pbpHeader(quint32 off0, quint32 off1, quint32 off2)
{
    // The length is given because the text starts with a NUL; without it the array would be empty.
    QByteArray out("\0PBP", 4);
    appendU32(out, 0x00010000);
    appendU32(out, off0);
    appendU32(out, off1);
    // A PBP has eight offsets. Giving the last six the same value leaves no bytes between them,
    // and the header comes to 4 + 4 + 8 * 4 = 40 bytes, which is why the rows below use 40 as the
    // first offset.
    for (int i = 0; i < 6; ++i)
        appendU32(out, off2);
    return out;
}

// Tables as large as a PBP section may be, with half a million entries before the one
// that counts; a reader that rereads the table per entry would take minutes on them.
constexpr quint32 kCraftedEntries = 1u << 19;

// Every entry but the last is "TITLE" with a value of several megabytes and no NUL.
QByteArray manyLongTitles()
{
    // Fills the table to exactly the largest size allowed: 20 bytes of header, 16 per index entry,
    // and 8 bytes each for the key and the first value.
    const int filler = int(PspFormat::kMaxSectionSize) - 20 - 16 * int(kCraftedEntries) - 16;
    // The fields are key offset, maximum length and data offset. All entries share the key
    // "TITLE"; the last one points at the 8 bytes of "last" and wins. A reader that decoded each
    // value on the way would convert megabytes half a million times.
    QList<SfoIndexEntry> entries(kCraftedEntries, SfoIndexEntry{0, quint32(filler), 8});
    entries.last() = {0, 8, 0};
    return rawSfo(entries, QByteArray("TITLE\0\0\0", 8),
                  QByteArray("last\0\0\0\0", 8) + QByteArray(filler, 'v'));
}

// The first entry is "TITLE"; every other key runs to the end of the table without a NUL.
QByteArray manyUnterminatedKeys()
{
    const int filler = int(PspFormat::kMaxSectionSize) - 20 - 16 * int(kCraftedEntries) - 16;
    QList<SfoIndexEntry> entries;
    entries.reserve(kCraftedEntries);
    // Five bytes from the start of the data are "name" and its NUL, the value the test expects.
    entries.append({0, 5, 0});
    // Offsets of 16 and more lie behind the 8 bytes of the key and the 8 of the value, so each of
    // these keys begins inside the run of K. Searching each one for its end would walk megabytes
    // per entry.
    for (quint32 i = 1; i < kCraftedEntries; ++i)
        entries.append({quint16(16 + i % 4096), 4, 0});
    return rawSfo(entries, QByteArray("TITLE\0\0\0", 8),
                  QByteArray("name\0\0\0\0", 8) + QByteArray(filler, 'K'));
}

} // namespace

void TestPspMetadata::sfoEntries_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QStringList>("found"); // "KEY=value" of the wanted keys present, in wanted order

    QTest::newRow("duplicates, the last wins") << sfo({{"TITLE", "First"},
                                                       {"DISC_ID", "X"},
                                                       {"TITLE", "Second"},
                                                       {"DISC_ID", "Y"},
                                                       {"TITLE", "Third"}})
                                               << QStringList{"TITLE=Third", "DISC_ID=Y"};
    {
        // The last TITLE's value lies outside the table: empty, not the earlier one.
        QByteArray table = sfo({{"TITLE", "Kept"}, {"TITLE", "Lost"}});
        // The index starts at byte 20 with 16 bytes per entry, and the maximum length is at +8, so
        // byte 44 is the length of the second TITLE.
        putU32(table, 20 + 16 + 8, 0xffffffffu);
        QTest::newRow("last entry outside the table") << table << QStringList{"TITLE="};
    }
    // The second key is the table's last five bytes, "TITLE" without its NUL.
    QTest::newRow("later key without NUL")
        << rawSfo({{0, 4, 0}, {12, 4, 0}}, QByteArray("TITLE\0\0\0", 8), QByteArray("ok\0\0TITLE", 9))
        << QStringList{"TITLE=ok"};
    // Each of the longer keys begins with a wanted one, such as "DISC_ID_" with "DISC_ID".
    // Comparing only as many characters as the wanted key has would accept them.
    QTest::newRow("keys longer than wanted ones") << sfo({{"TITLE", "t"},
                                                          {"PSP_SYSTEM_VERSION", "long"},
                                                          {"TITLE_LONGER_THAN_EVERY_WANTED_KEY", "x"},
                                                          {"DISC_ID_", "y"}})
                                                  << QStringList{"TITLE=t"};
    // The similar keys stand on both sides of the real one, so neither the first nor the last near
    // match may win.
    QTest::newRow("prefix keys")
        << sfo({{"TITLE_0", "zero"}, {"TITLE", "main"}, {"TITLE_1", "one"}, {"TITL", "short"}, {"DISC", "d"}})
        << QStringList{"TITLE=main"};
    // The longest wanted key and its NUL are the table's last bytes; its value is empty.
    QTest::newRow("longest key ends the table")
        << rawSfo({{0, 0, 0}}, QByteArray("PSP_SYSTEM_VER\0", 15), QByteArray())
        << QStringList{"PSP_SYSTEM_VER="};
    QTest::newRow("no wanted key") << sfo({{"CATEGORY", "MG"}}) << QStringList();
    // A right-to-left override would show "Save\u202Egpj.exe" as "Saveexe.jpg"; isolates,
    // marks and tag characters (U+E0041) are just as invisible. Letters of every script stay.
    {
        const QByteArray letters = "Pok\u00e9mon \u30dd\u30b1\u30e2\u30f3 \u0639\u0631\u0628\u064a";
        // The final C is in a literal of its own because a \x escape takes in all hex digits that
        // follow, and C is one.
        QTest::newRow("format characters dropped")
            << sfo({{"TITLE", "Save\u202Egpj.exe"},
                    {"DISC_ID", "\u2066A\u2069\u200E\u200F\u061C\uFEFF\u00ADB\xf3\xa0\x81\x81"
                                "C"},
                    {"PSP_SYSTEM_VER", letters}})
            << QStringList{"TITLE=Savegpj.exe", "DISC_ID=ABC",
                           "PSP_SYSTEM_VER=" + QString::fromUtf8(letters)};
    }
    // The tab becomes a blank and CR LF a single line feed. Bell and escape are dropped, but the
    // printable rest of the escape sequence, "[31m", stays.
    QTest::newRow("controls dropped, line breaks kept")
        << sfo({{"TITLE", "a\tb\r\nc\x07\x1b[31md"}}) << QStringList{"TITLE=a b\nc[31md"};
    QTest::newRow("half a million long titles") << manyLongTitles() << QStringList{"TITLE=last"};
    QTest::newRow("half a million unterminated keys") << manyUnterminatedKeys() << QStringList{"TITLE=name"};
}

void TestPspMetadata::sfoEntries()
{
    QFETCH(QByteArray, table);
    QFETCH(QStringList, found);

    // This order is also the order of the "found" column.
    const QList<QByteArray> wanted{"TITLE", "DISC_ID", "PSP_SYSTEM_VER"};
    const QHash<QByteArray, QString> values = PspFormat::sfoValues(table, wanted);
    QStringList actual;
    for (const QByteArray &key : wanted) {
        // A key that is present with an empty value gives "TITLE=", a missing key gives nothing;
        // value() alone could not tell the two apart.
        if (values.contains(key))
            actual << QString::fromLatin1(key) + "=" + values.value(key);
    }
    QCOMPARE(actual, found);
    // Catches returned keys that were not asked for, which the loop above cannot see.
    QCOMPARE(values.size(), found.size());
}

void TestPspMetadata::sfoLookup_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("discId");
    QTest::addColumn<QString>("version");

    QTest::newRow("plain") << appSfo("Puzzle Quest", "ULUS10280", "2.71") << "Puzzle Quest"
                           << "ULUS10280"
                           << "2.71";
    QTest::newRow("duplicate title, last wins")
        << sfo({{"TITLE", "First"}, {"DISC_ID", "X"}, {"TITLE", "Second"}}) << "Second"
        << "X" << QString();
    // Differences in case, one character more, a trailing blank and one character less all have to
    // be refused; only DISC_ID matches.
    QTest::newRow("whole key only") << sfo({{"title", "lower"},
                                            {"TITLEX", "longer"},
                                            {"TITLE ", "blank"},
                                            {"TITL", "shorter"},
                                            {"DISC_ID", "ID"}})
                                    << QString() << "ID" << QString();
    // The third field is the maximum length: 5 of the 8 characters are read, giving "ABCDE".
    QTest::newRow("value without NUL takes max length")
        << sfo({{"TITLE", "ABCDEFGH", 5}}) << "ABCDE" << QString() << QString();
    // The array gets its length of 8 explicitly, as the literal would otherwise end at the NUL in
    // the middle.
    QTest::newRow("value cut at first NUL")
        << sfo({{"TITLE", QByteArray("Hi\0there", 8), 8}}) << "Hi" << QString() << QString();
    // The four bytes are the character 1 and three NULs. Read as text up to the first NUL they
    // give "1", whatever type the fourth field declares.
    QTest::newRow("integer entry read as text")
        << sfo({{"PSP_SYSTEM_VER", QByteArray("1\0\0\0", 4), 4, 0x0404}}) << QString() << QString() << "1";
    QTest::newRow("utf-8 title") << sfo({{"TITLE", "ぷよぷよ Café"}}) << QString::fromUtf8("ぷよぷよ Café")
                                 << QString() << QString();
    QTest::newRow("empty table") << QByteArray() << QString() << QString() << QString();
}

void TestPspMetadata::sfoLookup()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, title);
    QFETCH(QString, discId);
    QFETCH(QString, version);

    // The same table as a PBP section and as a save's param.sfo.
    QTemporaryDir dir;
    const QString eboot = write(dir.filePath("EBOOT.PBP"), pbp(table, png()));
    const pbpMetadata fromPbp = readPbpParamSfo(eboot);
    QCOMPARE(fromPbp.title, title);
    QCOMPARE(fromPbp.discId, discId);
    QCOMPARE(fromPbp.systemVersion, version);

    // Here the reader is given the folder of the save and finds the table in it, while
    // readPbpParamSfo() is given the file itself.
    write(dir.filePath("save/param.sfo"), table);
    QCOMPARE(readSaveParamSfo(dir.filePath("save")).gameTitle, title);
}

// off0 is the header field for the start of PARAM.SFO. The usual value is 40, right behind the
// header; title and icon must also be found with a gap before the table and with a field of zero.
void TestPspMetadata::pbpSections_data()
{
    QTest::addColumn<quint32>("off0");
    QTest::addColumn<quint32>("version");
    QTest::newRow("off0 40") << 40u << 0x00010000u;
    QTest::newRow("off0 elsewhere") << 0x1000u << 0x00010000u;
    QTest::newRow("off0 zero, odd version") << 0u << 0xdeadbeefu;
}

void TestPspMetadata::pbpSections()
{
    QFETCH(quint32, off0);
    QFETCH(quint32, version);

    QByteArray bytes = pbp(appSfo("Homebrew"), png(144, 80, Qt::blue), off0);
    // The version is in bytes 4 to 7, behind the magic. The readers must not depend on it, as the
    // row with an odd value shows.
    putU32(bytes, 4, version);
    QTemporaryDir dir;
    const QString eboot = write(dir.filePath("EBOOT.PBP"), bytes);

    QCOMPARE(readPbpParamSfo(eboot).title, QStringLiteral("Homebrew"));
    const QImage icon = readPbpIcon0(eboot);
    QCOMPARE(icon.size(), QSize(144, 80));
    // The colour tells the image of the section from a default icon that might have the same size.
    QCOMPARE(QColor(icon.pixel(3, 3)), QColor(Qt::blue));
}

void TestPspMetadata::emptyIcon()
{
    QTemporaryDir dir;
    const QString eboot = write(dir.filePath("EBOOT.PBP"), pbp(appSfo("No icon")));
    // Without an image pbp() leaves the icon section empty. That must not affect the title, which
    // is checked next.
    QVERIFY(isDefaultIcon(readPbpIcon0(eboot)));
    QCOMPARE(readPbpParamSfo(eboot).title, QStringLiteral("No icon"));
}

void TestPspMetadata::malformedPbp_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("iconReadable");

    const QByteArray table = appSfo("Fine");
    const QByteArray icon = png(16, 16);
    // The table follows the 40 bytes of header and the icon follows the table. The length of a
    // section is the next offset minus its own, so the rows below damage a length by moving one of
    // these ends.
    const quint32 sfoEnd = 40 + quint32(table.size());
    const quint32 iconEnd = sfoEnd + quint32(icon.size());

    QTest::newRow("zero bytes") << QByteArray() << QString() << false;
    // 30 bytes hold the magic, the version and only part of the offsets.
    QTest::newRow("short header") << pbpHeader(40, sfoEnd, iconEnd).left(30) << QString() << false;
    // The section ends before it starts. In unsigned arithmetic the difference would wrap round to
    // a huge length.
    QTest::newRow("negative sfo length")
        << pbpHeader(sfoEnd, 40, iconEnd) + table + icon << QString() << false;
    QTest::newRow("sfo beyond end") << pbpHeader(40, 40 + 100000, 40 + 100000) + table << QString() << false;
    // The length is close to 4 GB, and negative when held in a signed 32-bit number.
    QTest::newRow("huge sfo length") << pbpHeader(0, 0xfffffff0u, 0xfffffff8u) + table << QString() << false;
    // Only the icon is damaged, so the title must still be read: each section is judged on its
    // own.
    QTest::newRow("negative icon length") << pbpHeader(40, sfoEnd, 40) + table + icon << "Fine" << false;
    // All bytes of the image are there, but the section claims one more than the file has. It is
    // refused, not shortened to fit.
    QTest::newRow("icon beyond end") << pbpHeader(40, sfoEnd, iconEnd + 1) + table + icon << "Fine" << false;
    // The bounds are right, 8 bytes for 8 characters, so this fails only when the image is
    // decoded.
    QTest::newRow("icon not an image") << pbpHeader(40, sfoEnd, sfoEnd + 8) + table + "notapng!"
                                       << "Fine" << false;
    QTest::newRow("well formed") << pbpHeader(40, sfoEnd, iconEnd) + table + icon << "Fine" << true;
}

void TestPspMetadata::malformedPbp()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, title);
    QFETCH(bool, iconReadable);

    QTemporaryDir dir;
    const QString eboot = write(dir.filePath("EBOOT.PBP"), bytes);
    QCOMPARE(readPbpParamSfo(eboot).title, title);
    const QImage icon = readPbpIcon0(eboot);
    // Checks both directions: a damaged icon must give the default one, and a readable icon must
    // not.
    QCOMPARE(isDefaultIcon(icon), !iconReadable);
    if (iconReadable)
        QCOMPARE(icon.size(), QSize(16, 16));
}

void TestPspMetadata::malformedSfo_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("discId");

    // DISC_ID is entry 0 and TITLE entry 1. The patches at 20 + 16 and beyond therefore hit only
    // TITLE, and DISC_ID shows whether the rest of the table is still read.
    const QByteArray good = sfo({{"DISC_ID", "GOOD1"}, {"TITLE", "Kept"}});
    // Entry i of the index starts at 20 + 16 i; key offset +0, max length +8, data offset +12.
    auto patched = [&](int at, quint32 value) {
        QByteArray table = good;
        putU32(table, at, value);
        return table;
    };
    // The key offset is a 16-bit field; patching it with 32 bits would also overwrite the two
    // bytes behind it.
    auto patched16 = [&](int at, quint16 value) {
        QByteArray table = good;
        qToLittleEndian(value, table.data() + at);
        return table;
    };

    QTest::newRow("intact") << good << "Kept"
                            << "GOOD1";
    // Byte 16 holds the number of entries. With 1000 claimed and two present, the two real ones
    // must still be found.
    QTest::newRow("count larger than the table") << patched(16, 1000) << "Kept"
                                                 << "GOOD1";
    // As a signed number this is -1, and unlike a count that is merely too large it yields
    // nothing.
    QTest::newRow("count negative") << patched(16, 0xffffffffu) << QString() << QString();
    QTest::newRow("count zero") << patched(16, 0) << QString() << QString();
    // 44 bytes hold the first entry and half of the second, with neither keys nor values behind
    // them.
    QTest::newRow("index cut short") << good.left(20 + 16 + 8) << QString() << QString();
    QTest::newRow("only the header") << good.left(20) << QString() << QString();
    QTest::newRow("header cut") << good.left(12) << QString() << QString();
    // Bytes 8 and 12 hold the starts of the key table and the data table. Every entry depends on
    // them, so both values are lost, unlike in the rows that damage a single entry.
    QTest::newRow("key table outside") << patched(8, 0x7fffffff) << QString() << QString();
    QTest::newRow("key offset outside") << patched16(20 + 16, 0xffff) << QString() << "GOOD1";
    QTest::newRow("data table outside") << patched(12, 0xfffffff0u) << QString() << QString();
    QTest::newRow("value offset outside") << patched(20 + 16 + 12, 0xff00) << QString() << "GOOD1";
    // Byte 32 is the data offset of entry 0. The low 16 bits of the new value are 0, where the
    // value of DISC_ID starts, so it is still read as "GOOD1".
    QTest::newRow("value offset high bits ignored") << patched(20 + 12, 0x00010000) << "Kept"
                                                    << "GOOD1";
    // The value starts inside the table but claims to run far beyond it. It comes back empty
    // instead of being cut to what is there.
    QTest::newRow("max length outside") << patched(20 + 16 + 8, 0xffffffffu) << QString() << "GOOD1";
    // 41 bytes: the header, one entry and the five letters of TITLE. The table ends before the
    // NUL, so the key does not count.
    QTest::newRow("key without NUL at the end")
        << QByteArray(sfo({{"TITLE", "x"}}).left(20 + 16 + 5)) << QString() << QString();
}

void TestPspMetadata::malformedSfo()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, title);
    QFETCH(QString, discId);

    QTemporaryDir dir;
    const QString eboot = write(dir.filePath("EBOOT.PBP"), pbp(table));
    const pbpMetadata metadata = readPbpParamSfo(eboot);
    QCOMPARE(metadata.title, title);
    QCOMPARE(metadata.discId, discId);
}

// On a case-sensitive file system the three spellings are different files, so the readers have to
// search the folder without regard to case.
void TestPspMetadata::saveFiles_data()
{
    QTest::addColumn<QString>("sfoName");
    QTest::addColumn<QString>("iconName");
    QTest::newRow("upper") << "PARAM.SFO"
                           << "ICON0.PNG";
    QTest::newRow("lower") << "param.sfo"
                           << "icon0.png";
    QTest::newRow("mixed") << "Param.Sfo"
                           << "Icon0.PNG";
}

void TestPspMetadata::saveFiles()
{
    QFETCH(QString, sfoName);
    QFETCH(QString, iconName);

    QTemporaryDir dir;
    // The arguments are game title, save title and detail; the line break inside the detail must
    // survive.
    write(dir.filePath(sfoName), saveSfo("Game", "Slot 1", "Chapter 3\nLevel 12"));
    write(dir.filePath(iconName), png(144, 80, Qt::green));
    const saveMetadata metadata = readSaveParamSfo(dir.path());
    QCOMPARE(metadata.gameTitle, QStringLiteral("Game"));
    QCOMPARE(metadata.saveTitle, QStringLiteral("Slot 1"));
    QCOMPARE(metadata.saveDetail, QStringLiteral("Chapter 3\nLevel 12"));
    QCOMPARE(readSaveIcon0(dir.path()).size(), QSize(144, 80));
}

void TestPspMetadata::saveWithoutFiles()
{
    QTemporaryDir dir;
    // The folder exists and is not empty, but has neither a table nor an icon.
    write(dir.filePath("DATA.BIN"), "x");
    const saveMetadata metadata = readSaveParamSfo(dir.path());
    QVERIFY(metadata.gameTitle.isEmpty() && metadata.saveTitle.isEmpty() && metadata.saveDetail.isEmpty());
    QVERIFY(isDefaultIcon(readSaveIcon0(dir.path())));

    write(dir.filePath("ICON0.PNG"), "not a png");
    // An icon file that cannot be decoded is treated like a missing one.
    QVERIFY(isDefaultIcon(readSaveIcon0(dir.path())));
    // A folder named like the table is not read as one.
    QDir().mkpath(dir.filePath("param.sfo"));
    QVERIFY(readSaveParamSfo(dir.path()).gameTitle.isEmpty());
}

void TestPspMetadata::signatures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("pbp");
    QTest::addColumn<bool>("elf");
    QTest::addColumn<int>("kind");

    QTest::newRow("pbp") << pbp(appSfo("x")) << true << false << int(EbootKind::Pbp);
    QTest::newRow("elf") << elf() << false << true << int(EbootKind::Elf);
    QTest::newRow("text") << QByteArray("hello world") << false << false << int(EbootKind::None);
    QTest::newRow("empty") << QByteArray() << false << false << int(EbootKind::None);
    // One byte short of the magic, which must not be taken for a match. The explicit length is
    // needed because of the leading NUL.
    QTest::newRow("three bytes of pbp") << QByteArray("\0PB", 3) << false << false << int(EbootKind::None);
    QTest::newRow("pbp lower case") << QByteArray("\0pbp1234", 8) << false << false << int(EbootKind::None);
}

void TestPspMetadata::signatures()
{
    QFETCH(QByteArray, bytes);
    // Inside this method the fetched variables hide the fixture functions pbp() and elf(), so
    // files can only be built from "bytes" here.
    QFETCH(bool, pbp);
    QFETCH(bool, elf);
    QFETCH(int, kind);

    QTemporaryDir dir;
    const QString file = write(dir.filePath("file.bin"), bytes);
    QCOMPARE(hasPbpMagic(file), pbp);
    QCOMPARE(hasElfMagic(file), elf);
    QCOMPARE(isEbootFile(file), pbp || elf);
    // Compared as int, the type in which the data column stores the kind.
    QCOMPARE(int(ebootKind(file)), kind);
}

void TestPspMetadata::signaturesOfNonFiles()
{
    QTemporaryDir dir;
    // Missing files and folders have to give plain negative answers, the default icon and empty
    // texts, so callers need not check the path first.
    QVERIFY(!hasPbpMagic(dir.filePath("missing")));
    QVERIFY(!isEbootFile(dir.filePath("missing")));
    QVERIFY(!isEbootFile(dir.path()));
    QCOMPARE(ebootKind(dir.path()), EbootKind::None);
    QVERIFY(isDefaultIcon(readPbpIcon0(dir.filePath("missing"))));
    QVERIFY(readPbpParamSfo(dir.filePath("missing")).title.isEmpty());
}
