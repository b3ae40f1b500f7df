// What the collection holds of the catalogue and what it misses.
#include "collectorfixture.h"

#include "core/collector/havemissing.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace CollectorFixture;
using HaveMissing::Counting;

// Lets the enum be a test column for addColumn() and QFETCH. The macro has to stand outside any
// namespace and before its first use there.
Q_DECLARE_METATYPE(HaveMissing::Counting)

namespace
{
// Three releases of one game, two of another (Germany named as the flag has it),
// a game and its demo, which is a game of its own.
QList<Dump> catalogueDumps()
{
    // The order matters, since ties are settled by catalogue order. Release 2 has its CRC in lower
    // case and its hashes in upper case, so that readsTheCatalogue() can see both normalised, and
    // it names two regions and three languages.
    return {
        {1, "Lumen Drift", "USA", "English", "AAAA0001", "ULUS-10001", 101, "Lumen Drift (USA)"},
        {2, "Lumen Drift", "Europe", "English, French, German", "aaaa0002", "ULES-00002", 102,
         "Lumen Drift (Europe, Australia) (En,Fr,De)", "0123456789ABCDEF0123456789ABCDEF",
         "0123456789ABCDEF0123456789ABCDEF01234567"},
        {3, "Lumen Drift", "Japan", "Japanese", "AAAA0003", "ULJM-00003", 103, "Lumen Drift (Japan)"},
        {4, "Harbour Cat", "Europe", "English", "AAAA0004", "ULES-00004", 104, "Harbour Cat (Europe)"},
        {5, "Harbour Cat", "German", "German", "AAAA0005", "ULES-00005", 105, "Harbour Cat (Germany)"},
        {6, "Glass City", "Italy", "Italian", "AAAA0006", "ULES-00006", 106, "Glass City (Italy)"},
        {7, "Glass City (Demo)", "Europe", "English", "AAAA0007", "ULES-00007", 107,
         "Glass City (Europe) (Demo)"},
    };
}

// Keeps the order of the rows, so a comparison checks the sorting as well as the content.
QStringList names(const QList<HaveMissing::Row> &rows)
{
    QStringList list;
    for (const HaveMissing::Row &row : rows)
        list << row.dump.name;
    return list;
}

QStringList counts(const HaveMissing::Listing &listing)
{
    QStringList list;
    // Uses the C locale so that the text does not change with the machine's settings.
    for (const HaveMissing::RegionCount &count : listing.regions)
        list << HaveMissing::countText(count, QLocale::c());
    return list;
}
} // namespace

// The catalogue is written and read once in initTestCase(), and the comparison tests share the
// resulting m_dumps. Each of them describes its files as path, CRC and serial; compare() has them
// identified against that catalogue and sets the result beside the dumps. Tests that need another
// catalogue write one under a name of its own.
class HaveMissingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void missingListsExactlyTheAbsentDumps_data();
    void missingListsExactlyTheAbsentDumps();
    void perGameNamesThePreferredRelease_data();
    void perGameNamesThePreferredRelease();
    void filters_data();
    void filters();
    void readsTheCatalogue_data();
    void readsTheCatalogue();
    void unreadableCatalogue();
    void countText();

private:
    // The images pass through identification against the catalogue, so whether one is verified,
    // modified or unknown is worked out from its CRC and serial and not set by hand.
    QList<CollectionImages::Image> collection(const QList<File> &files)
    {
        return identify(m_catalogue, files);
    }
    HaveMissing::Listing compare(const QList<File> &files, const HaveMissing::Options &options)
    {
        return HaveMissing::compare(m_dumps, collection(files), options);
    }

    QTemporaryDir m_dir;
    QString m_catalogue;
    QList<HaveMissing::Dump> m_dumps;
};

void HaveMissingTest::initTestCase()
{
    m_catalogue = m_dir.filePath("catalogue.db");
    writeCatalogue(m_catalogue, catalogueDumps());
    QString error;
    // A failure here stops the run before any test, so the tests may take m_dumps as filled.
    QVERIFY2(HaveMissing::readDumps(m_catalogue, &m_dumps, &error), qPrintable(error));
    QCOMPARE(m_dumps.size(), 7);
}

void HaveMissingTest::missingListsExactlyTheAbsentDumps_data()
{
    QTest::addColumn<Counting>("counting");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("regions");

    // Seven rows, two present and five missing. Europe counts releases 2, 4 and 7. Release 2 also
    // names Australia but counts once, under its first region, so the totals 3, 1, 1, 1 and 1 add
    // up to seven.
    QTest::newRow("per dump") << Counting::PerDump << QStringList{"Lumen Drift (USA)", "Glass City (Italy)"}
                              << QStringList{"Lumen Drift (Europe, Australia) (En,Fr,De)",
                                             "Lumen Drift (Japan)", "Harbour Cat (Europe)",
                                             "Harbour Cat (Germany)", "Glass City (Europe) (Demo)"}
                              << QStringList{"Europe: 0 of 3", "German: 0 of 1", "Italy: 1 of 1",
                                             "Japan: 0 of 1", "USA: 1 of 1"};
    // One game, one row: the game held counts once, under the release held.
    QTest::newRow("per game") << Counting::PerGame << QStringList{"Lumen Drift (USA)", "Glass City (Italy)"}
                              << QStringList{"Harbour Cat (Europe)", "Glass City (Europe) (Demo)"}
                              << QStringList{"Europe: 0 of 2", "Italy: 1 of 1", "USA: 1 of 1"};
}

// Verified images hold their dumps; a modified image, an unknown one and a damaged
// one hold nothing; a duplicate counts once.
void HaveMissingTest::missingListsExactlyTheAbsentDumps()
{
    QFETCH(Counting, counting);
    QFETCH(QStringList, present);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, regions);

    HaveMissing::Options options;
    options.counting = counting;
    // The serials lack the hyphen the catalogue writes. The patched file has a CRC that no dump
    // has, but the serial of release 4, which makes it a modified copy; the homebrew file has an
    // unknown CRC and no serial to go by.
    const HaveMissing::Listing listing = compare({{"/c/a.iso", "AAAA0001", "ULUS10001"},
                                                  {"/c/copy of a.cso", "AAAA0001", "ULUS10001"},
                                                  {"/c/patched.iso", "DEADBEEF", "ULES00004"},
                                                  {"/c/glass.iso", "AAAA0006", "ULES00006"},
                                                  {"/c/homebrew.iso", "12345678", ""},
                                                  {"/c/damaged.cso", "", ""}},
                                                 options);
    QCOMPARE(names(listing.present), present);
    QCOMPARE(names(listing.missing), missing);
    QCOMPARE(counts(listing), regions);
    // Every row is either held or missing: 2 + 5 = 7 per dump, 2 + 2 = 4 per game.
    QCOMPARE(listing.held() + int(listing.missing.size()), listing.total());

    // The duplicate adds its path to the row instead of a row of its own.
    QCOMPARE(listing.present.first().paths, QStringList({"/c/a.iso", "/c/copy of a.cso"}));
    QVERIFY(listing.present.first().held);
    // Only a modified copy: missing, and marked so with the copy.
    for (const HaveMissing::Row &row : listing.missing) {
        const bool harbour = row.dump.name == QLatin1String("Harbour Cat (Europe)");
        QCOMPARE(row.modifiedCopyHeld, harbour);
        QCOMPARE(row.paths, harbour ? QStringList{"/c/patched.iso"} : QStringList());
        QCOMPARE(HaveMissing::statusWord(row), harbour ? QString("modified copy held") : QString("missing"));
    }
    // The row stands for all three releases of the game, although one of them is held.
    if (counting == Counting::PerGame)
        QCOMPARE(listing.present.first().dumps, 3);
}

void HaveMissingTest::perGameNamesThePreferredRelease_data()
{
    QTest::addColumn<QStringList>("preferredRegions");
    QTest::addColumn<QStringList>("preferredLanguages");
    QTest::addColumn<QString>("heldCrc"); // one image of the collection
    QTest::addColumn<QString>("lumen");   // the release the list names
    QTest::addColumn<bool>("lumenHeld");
    QTest::addColumn<QString>("harbour");

    const QString usa = "Lumen Drift (USA)";
    const QString europe = "Lumen Drift (Europe, Australia) (En,Fr,De)";
    const QString japan = "Lumen Drift (Japan)";
    const QString harbourEurope = "Harbour Cat (Europe)";
    const QString harbourGermany = "Harbour Cat (Germany)";
    // The held CRC here is Glass City's, so neither Lumen Drift nor Harbour Cat is held and the
    // preference alone picks their releases. With none given, the first in the catalogue is named,
    // releases 1 and 4.
    QTest::newRow("no preference: catalogue order")
        << QStringList() << QStringList() << "AAAA0006" << usa << false << harbourEurope;
    // The order of the preferred regions counts: both Europe and USA have a Lumen Drift, and the
    // one listed first wins.
    QTest::newRow("Europe first") << QStringList{"Europe", "USA"} << QStringList() << "AAAA0006" << europe
                                  << false << harbourEurope;
    QTest::newRow("Japan, then Europe")
        << QStringList{"Japan", "Europe"} << QStringList() << "AAAA0006" << japan << false << harbourEurope;
    // Australia occurs only in the name of release 2, not in its region column. Harbour Cat has no
    // such release and falls back to catalogue order.
    QTest::newRow("any region of the name")
        << QStringList{"Australia"} << QStringList() << "AAAA0006" << europe << false << harbourEurope;
    // The catalogue's region for release 5 is "German", yet a preference for Germany must find it.
    // Lumen Drift has no release under that region, so USA, the second choice, decides.
    QTest::newRow("Germany is the flag's German")
        << QStringList{"Germany", "USA"} << QStringList() << "AAAA0006" << usa << false << harbourGermany;
    // No release is from Brazil, so the language is asked next, and French is listed for release 2
    // alone.
    QTest::newRow("languages when no region decides")
        << QStringList{"Brazil"} << QStringList{"French"} << "AAAA0006" << europe << false << harbourEurope;
    // "De" has to match German, which picks release 2 of one game and release 5 of the other.
    QTest::newRow("language codes as the names write them")
        << QStringList() << QStringList{"De"} << "AAAA0006" << europe << false << harbourGermany;
    // French alone would pick the European release; a matching region is settled first and leaves
    // the language no say.
    QTest::newRow("region before language")
        << QStringList{"USA"} << QStringList{"French"} << "AAAA0006" << usa << false << harbourEurope;
    // A game held is present under the release held, whatever the preference.
    QTest::newRow("held release named")
        << QStringList{"Europe", "USA"} << QStringList() << "AAAA0003" << japan << true << harbourEurope;
}

void HaveMissingTest::perGameNamesThePreferredRelease()
{
    QFETCH(QStringList, preferredRegions);
    QFETCH(QStringList, preferredLanguages);
    QFETCH(QString, heldCrc);
    QFETCH(QString, lumen);
    QFETCH(bool, lumenHeld);
    QFETCH(QString, harbour);

    HaveMissing::Options options;
    options.counting = Counting::PerGame;
    options.preferredRegions = preferredRegions;
    options.preferredLanguages = preferredLanguages;
    const HaveMissing::Listing listing = compare({{"/c/x.iso", heldCrc, ""}}, options);
    // Always the four games, whatever is preferred: a preference picks the release named and
    // filters nothing out.
    QCOMPARE(listing.total(), 4);
    // Joined because the game looked for may be in either list, depending on what is held.
    const QList<HaveMissing::Row> rows = listing.present + listing.missing;
    // Returns a copy of the row. An unknown title gives an empty row, whose name then fails the
    // comparison instead of crashing the test.
    const auto named = [&](const QString &title) {
        for (const HaveMissing::Row &row : rows) {
            if (row.dump.title == title)
                return row;
        }
        return HaveMissing::Row();
    };
    QCOMPARE(named("Lumen Drift").dump.name, lumen);
    QCOMPARE(named("Lumen Drift").held, lumenHeld);
    QCOMPARE(named("Lumen Drift").dumps, 3);
    QCOMPARE(named("Harbour Cat").dump.name, harbour);
    QVERIFY(!named("Harbour Cat").held);
}

void HaveMissingTest::filters_data()
{
    QTest::addColumn<QStringList>("regions");
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QList<qint64>>("releases"); // listed, present and missing, by catalogue order

    // All seven releases are listed without any counting being set, so the default counts per
    // dump.
    QTest::newRow("all") << QStringList() << QStringList() << QList<qint64>{1, 2, 3, 4, 5, 6, 7};
    // Release 5 is not among them: its region is the flag name German, and Europe does not take it
    // in.
    QTest::newRow("Europe") << QStringList{"Europe"} << QStringList() << QList<qint64>{2, 4, 7};
    QTest::newRow("a second region of the name")
        << QStringList{"Australia"} << QStringList() << QList<qint64>{2};
    QTest::newRow("Germany") << QStringList{"Germany"} << QStringList() << QList<qint64>{5};
    // Several regions widen the filter: a release needs to match one of them.
    QTest::newRow("two regions") << QStringList{"Japan", "Italy"} << QStringList() << QList<qint64>{3, 6};
    QTest::newRow("English") << QStringList() << QStringList{"English"} << QList<qint64>{1, 2, 4, 7};
    QTest::newRow("code, any case") << QStringList() << QStringList{"fr"} << QList<qint64>{2};
    // The two filters narrow each other. Europe gives 2, 4 and 7, German gives 2 and 5, and only
    // release 2 is in both.
    QTest::newRow("region and language")
        << QStringList{"Europe"} << QStringList{"German"} << QList<qint64>{2};
    QTest::newRow("nothing matches") << QStringList{"Brazil"} << QStringList() << QList<qint64>();
}

void HaveMissingTest::filters()
{
    QFETCH(QStringList, regions);
    QFETCH(QStringList, languages);
    QFETCH(QList<qint64>, releases);

    HaveMissing::Options options;
    options.regions = regions;
    options.languages = languages;
    // Releases 1 and 2 are held, so the listing has both present and missing rows and the filter
    // must work on each.
    const HaveMissing::Listing listing =
        compare({{"/c/a.iso", "AAAA0001", ""}, {"/c/b.iso", "AAAA0002", ""}}, options);
    QList<qint64> listed;
    for (const HaveMissing::Row &row : listing.present + listing.missing)
        listed << row.dump.releaseKey;
    // Present rows come before missing ones in the joined list, so sorting by key restores the
    // order the expected lists use.
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, releases);
    int total = 0;
    for (const HaveMissing::RegionCount &count : listing.regions)
        total += count.total;
    // The region counts must cover the filtered rows and no others, each one once. For Australia
    // the total is 1, although release 2 names two regions.
    QCOMPARE(total, int(releases.size()));
}

void HaveMissingTest::readsTheCatalogue_data()
{
    QTest::addColumn<bool>("withHashes");
    QTest::newRow("with MD5 and SHA-1") << true;
    QTest::newRow("without them") << false;
}

void HaveMissingTest::readsTheCatalogue()
{
    QFETCH(bool, withHashes);
    // A file for each data row, so that the catalogue shared by the other tests stays as it was
    // written.
    const QString file = m_dir.filePath(withHashes ? "hashes.db" : "plain.db");
    writeCatalogue(file, catalogueDumps(), withHashes);
    QList<HaveMissing::Dump> dumps;
    QString error;
    QVERIFY2(HaveMissing::readDumps(file, &dumps, &error), qPrintable(error));
    QCOMPARE(dumps.size(), 7);
    // Release 2, the entry with the most to normalise: several regions, several languages and
    // mixed letter case.
    const HaveMissing::Dump &d = dumps.at(1);
    QCOMPARE(d.releaseKey, qint64(2));
    QCOMPARE(d.gameKey, qint64(2));
    QCOMPARE(d.name, QStringLiteral("Lumen Drift (Europe, Australia) (En,Fr,De)"));
    QCOMPARE(d.title, QStringLiteral("Lumen Drift"));
    // The single region is the catalogue's own column; the list below also takes in Australia,
    // which stands only in the dump name.
    QCOMPARE(d.region, QStringLiteral("Europe"));
    QCOMPARE(d.regions, QStringList({"Europe", "Australia"}));
    QCOMPARE(d.languages, QStringList({"English", "French", "German"}));
    QCOMPARE(d.serial, QStringLiteral("ULES-00002"));
    QCOMPARE(d.size, qint64(102));
    QCOMPARE(d.crc32, QStringLiteral("AAAA0002"));
    // Hashes come out in lower case and the CRC above in upper case, however the catalogue wrote
    // them. A catalogue without the hash columns is still readable and leaves both empty.
    QCOMPARE(d.md5, withHashes ? QStringLiteral("0123456789abcdef0123456789abcdef") : QString());
    QCOMPARE(d.sha1, withHashes ? QStringLiteral("0123456789abcdef0123456789abcdef01234567") : QString());
    // The region the counts use is the catalogue's flag name.
    QCOMPARE(dumps.at(4).regions, QStringList({"German"}));
}

void HaveMissingTest::unreadableCatalogue()
{
    // A file that exists but is no database: reading has to fail, and the message has to name the
    // file.
    const QString notes = m_dir.filePath("notes.txt");
    QFile file(notes);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a catalogue");
    file.close();
    QList<HaveMissing::Dump> dumps;
    QString error;
    QVERIFY(!HaveMissing::readDumps(notes, &dumps, &error));
    QVERIFY(error.contains(notes));
    QVERIFY(!HaveMissing::readDumps(m_dir.filePath("absent.db"), &dumps, &error));
    QVERIFY(!error.isEmpty());
    // SQLite by default creates a database that does not exist when it is opened, so a failed read
    // must not leave an empty file behind.
    QVERIFY(!QFile::exists(m_dir.filePath("absent.db")));
}

void HaveMissingTest::countText()
{
    // A fixed locale, because the grouping of thousands differs between languages; this one writes
    // 1034 as 1,034.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QCOMPARE(HaveMissing::countText({"Europe", 212, 1034}, english), QStringLiteral("Europe: 212 of 1,034"));
    // An empty region is given a readable label, so the line does not start with a bare colon.
    QCOMPARE(HaveMissing::countText({"", 0, 3}, english), QStringLiteral("No region: 0 of 3"));
}

QTEST_GUILESS_MAIN(HaveMissingTest)
#include "tst_havemissing.moc"
