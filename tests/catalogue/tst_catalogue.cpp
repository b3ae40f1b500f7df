/*
 * Checks the way from a DAT text to the game shown in the window: names are parsed, dumps grouped
 * into games and releases, the SQLite catalogue written, and scanned files matched to it by
 * CRC-32. Short lists in this source go through a helper that builds a database and returns query
 * rows as text. The later tests use the shipped catalogue, found through environment variables and
 * copied into a workspace before the program opens it. Qt keeps database connections by name for
 * the whole process, so a connection is dropped after the objects using it are gone.
 */
#include "core/catalogue/catalogue.h"
#include "core/catalogue/datfile.h"
#include "core/catalogue/dumpname.h"
#include "core/collection/umdscan.h"
#include "core/common/crc32.h"
#include "core/jobs/job.h"
#include "core/jobs/workerthread.h"
#include "gui/app/quindle.h"
#include "gui/collection/umdwidget.h"
#include "gui/jobs/progressdialog.h"
#include "testworkspace.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlRecord>
#include <QTreeView>

namespace
{

// Five editions of one title and one of another: two European versions, a
// British edition without a region field, an American image dumped under two
// serials, a German game and an American beta without a serial.
const QByteArray kDumpsText = R"~(clrmamepro (
	name "Test list"
	version "1"
)

game (
	name "Sample Quest (Europe, Australia) (En,Fr,De)"
	region "Europe"
	serial "ULES-00001"
	rom ( name "Sample Quest (Europe, Australia) (En,Fr,De).iso" size 792199168 crc B4258D77 md5 691A0EFEF6271887510DEF5FCBA9D74C sha1 9304265BE2287FF154C4B4420814596BBC18D8A5 serial "ULES-00001" )
)
game (
	name "Sample Quest (Europe) (En,It) (v2.00)"
	region "Europe"
	serial "ULES-00001/ANZ"
	rom ( name "Sample Quest (Europe) (En,It) (v2.00).iso" size 2048 crc 1111AAAA serial "ULES-00001/ANZ" )
)
game (
	name "Sample Quest (UK)"
	serial "ULES-00002"
	rom ( name "Sample Quest (UK).iso" size 4096 crc 22222222 serial "ULES-00002" )
)
game (
	name "Sample Quest (USA)"
	region "USA"
	serial "ULUS-10001"
	rom ( name "Sample Quest (USA).iso" size 8192 crc 33333333 serial "ULUS-10001" )
)
game (
	name "Sample Quest (USA)"
	region "USA"
	serial "ULUS-10002GH"
	rom ( name "Sample Quest (USA).iso" size 8192 crc 33333333 serial "ULUS-10002GH" )
)
game (
	name "Kessen Portable (Germany)"
	region "Germany"
	serial "ULES-00003"
	rom ( name "Kessen Portable (Germany).iso" size 16384 crc 44444444 serial "ULES-00003" )
)
game (
	name "Sample Quest (USA) (Beta)"
	region "USA"
	rom ( name "Sample Quest (USA) (Beta).iso" size 1024 crc 5555BBBB )
)
)~";

// The same games as Logiqx XML: lower-case CRCs, the region of a <release>
// or of a child element, serials as rom attributes.
const QByteArray kDumpsXml = R"~(<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile>
	<header>
		<name>Test list</name>
		<version>1</version>
	</header>
	<game name="Sample Quest (Europe, Australia) (En,Fr,De)">
		<description>Sample Quest (Europe, Australia) (En,Fr,De)</description>
		<release name="Sample Quest" region="Europe"/>
		<rom name="Sample Quest (Europe, Australia) (En,Fr,De).iso" size="792199168" crc="b4258d77" md5="691a0efef6271887510def5fcba9d74c" sha1="9304265be2287ff154c4b4420814596bbc18d8a5" serial="ULES-00001"/>
	</game>
	<game name="Sample Quest (Europe) (En,It) (v2.00)">
		<region>Europe</region>
		<rom name="Sample Quest (Europe) (En,It) (v2.00).iso" size="2048" crc="1111aaaa" serial="ULES-00001/ANZ"/>
	</game>
	<game name="Sample Quest (UK)">
		<rom name="Sample Quest (UK).iso" size="4096" crc="22222222" serial="ULES-00002"/>
	</game>
	<game name="Sample Quest (USA)">
		<region>USA</region>
		<rom name="Sample Quest (USA).iso" size="8192" crc="33333333" serial="ULUS-10001"/>
	</game>
	<game name="Sample Quest (USA)">
		<region>USA</region>
		<rom name="Sample Quest (USA).iso" size="8192" crc="33333333" serial="ULUS-10002GH"/>
	</game>
	<game name="Kessen Portable (Germany)">
		<region>Germany</region>
		<rom name="Kessen Portable (Germany).iso" size="16384" crc="44444444" serial="ULES-00003"/>
	</game>
	<game name="Sample Quest (USA) (Beta)">
		<region>USA</region>
		<rom name="Sample Quest (USA) (Beta).iso" size="1024" crc="5555bbbb"/>
	</game>
</datafile>
)~";

// Facts keyed by serial, in the shapes the public lists use.
const QByteArray kGenreText = R"~(clrmamepro ( name "genres" )
game ( comment "Sample Quest (Europe)" serial "ULES-00001" genre "Adventure" )
game ( comment "Sample Quest (USA)" serial "ULUS-10002" genre "Action" )
)~";
// The serial stands inside the rom block here, not beside the publisher, so the reader has to look
// in both places.
const QByteArray kPublisherText = R"~(clrmamepro ( name "publishers" )
game ( comment "Sample Quest (Europe)" publisher "Test Soft" rom ( serial "ULES-00001" image "x.iso" ) )
)~";
// The ampersand is there to show that facts are escaped when they go into the HTML description.
const QByteArray kDeveloperText = R"~(clrmamepro ( name "developers" )
game ( name "Sample Quest (Europe)" serial "ULES-00001" developer "Dev & Co" rom ( serial "ULES-00001" ) )
)~";
// The year has the key "releaseyear", and its serial is again found in the rom block alone.
const QByteArray kYearText = R"~(clrmamepro ( name "years" )
game ( comment "Sample Quest (Europe)" releaseyear "2006" rom ( serial "ULES-00001" image "x.iso" ) )
)~";

// The identified-images, details, image and rename queries, as the program runs them.
const QString kIdentifiedImages = QStringLiteral(
    "SELECT substr('0000'||advpsp.id, length('0000'||advpsp.id)-3, 4) || \".\" || "
    "substr('00'||isospsp.isonumber, "
    "length('00'||isospsp.isonumber)-1, 2)  AS gameID , advpsp.title , "
    "isospsp.discid,advpsp.region,isospsp.firmware ,isospsp.isotype,isospsp.gameid,cache.id,isospsp.id FROM "
    "collection.cache , isospsp,advpsp WHERE cache.crc32 = isospsp.crc AND isospsp.gameid = advpsp.id AND "
    "cache.available =1");
// Columns are read by position further down: 1 title, 4 region, 6 publisher, 8 language, 12
// description. A game with two releases gives two rows, which repeat the columns taken from
// advpsp.
const QString kDetails = QStringLiteral(
    "SELECT advpsp.id,title,type,discid,region,firmware,publisher,genre,language,imageNumber,releaseNumber,"
    "multiplayer,description FROM advpsp,isospsp WHERE advpsp.id = isospsp.gameid AND advpsp.id =?");
// Takes the id of a release, not of a game.
const QString kImage = QStringLiteral(
    "SELECT crc,isotype,grouprelease,filesize,bootbinstatus,ebootbinstatus FROM isospsp WHERE id =?");
// Starts from the path of a file and reaches the game through its CRC. The collection database has
// to be attached under the name "collection" for this to run.
const QString kRename = QStringLiteral(
    "SELECT advpsp.id ,isospsp.isonumber , advpsp.title , isospsp.discid,advpsp.region,isospsp.firmware "
    ",isospsp.isotype, cache.id FROM collection.cache , isospsp,advpsp WHERE cache.crc32 = isospsp.crc AND "
    "isospsp.gameid = advpsp.id AND cache.available =1 AND cache.path=?");

// A catalogue built in a temporary folder from DAT texts (fact lists by the
// option that names them: "genre", "publisher", "developer", "year"), read back
// through SQL.
class Built
{
public:
    // Writes the lists and the database into one temporary folder. A list that does not build ends
    // the whole run through qFatal, as no test could say anything useful without its data. An
    // option other than the first three is taken as the year list.
    explicit Built(const QByteArray &dumps, const QList<std::pair<QString, QByteArray>> &facts = {})
    {
        Catalogue::Sources sources;
        sources.dumps = write(QStringLiteral("dumps.dat"), dumps);
        for (const auto &[option, text] : facts) {
            const QString file = write(option + QStringLiteral(".dat"), text);
            if (option == QLatin1String("genre"))
                sources.genre = file;
            else if (option == QLatin1String("publisher"))
                sources.publisher = file;
            else if (option == QLatin1String("developer"))
                sources.developer = file;
            else
                sources.year = file;
        }
        QString error;
        if (!Catalogue::build(sources, file(), &error))
            qFatal("fixture does not build: %s", qPrintable(error));
    }

    // The file goes when the object goes. A temporary Built lives to the end of the full
    // expression, which is long enough to copy the file in the same statement.
    QString file() const { return m_dir.filePath(QStringLiteral("database.db")); }

    // Each row of the query, its columns joined by "|".
    QStringList rows(const QString &sql) const
    {
        // Each call opens a connection and drops it again, so the fixed name can be used by the
        // next call.
        QStringList rows;
        const QString connection = QStringLiteral("tst-built");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(file());
            // Opened for reading, so a query cannot change the database the test is checking.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QSqlQuery query(db);
            if (!db.open() || !query.exec(sql))
                qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            while (query.next()) {
                QStringList values;
                for (int i = 0; i < query.record().count(); ++i)
                    values << query.value(i).toString();
                // NULL and empty text both come out as nothing between the bars, so "1111AAAA||"
                // is a row whose last two columns hold no text.
                rows << values.join(QLatin1Char('|'));
            }
            query.finish();
            db.close();
        }
        // Comes after the inner block on purpose: Qt warns that a connection is still in use if a
        // database or query object based on it is alive at this point.
        QSqlDatabase::removeDatabase(connection);
        return rows;
    }
    // The first row with its columns joined. No row at all gives an empty string, just as a row
    // with an empty value does.
    QString value(const QString &sql) const { return rows(sql).value(0); }

private:
    // Returns the full path, which goes straight into the sources. The file is closed, and its
    // bytes are on disk, when `out` goes out of scope.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile out(m_dir.filePath(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return out.fileName();
    }

    // Removes the lists and the database with the object.
    QTemporaryDir m_dir;
};

// The first part of each pair is the option that decides which source the text is used for.
const QList<std::pair<QString, QByteArray>> kSampleFacts{{QStringLiteral("genre"), kGenreText},
                                                         {QStringLiteral("publisher"), kPublisherText},
                                                         {QStringLiteral("developer"), kDeveloperText},
                                                         {QStringLiteral("year"), kYearText}};

// Every row of both tables as text, for comparing two databases.
QStringList tableRows(const QString &fileName)
{
    QStringList rows;
    const QString connection = QStringLiteral("tst-dump");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(fileName);
        // A file that does not open gives an empty list, so a caller should check the number of
        // rows before comparing two results.
        if (!db.open())
            return rows;
        for (const QString &table : {QStringLiteral("advpsp"), QStringLiteral("isospsp")}) {
            QSqlQuery query(db);
            // Sorted by id, so that two databases with the same content give the same list
            // whatever order the rows were written in.
            query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table));
            while (query.next()) {
                QStringList values{table};
                // Column names go in with the values, so a renamed or moved column counts as a
                // difference as well.
                for (int i = 0; i < query.record().count(); ++i)
                    values << query.record().fieldName(i) + QLatin1Char('=') + query.value(i).toString();
                rows << values.join(QLatin1Char('|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

// Describes each column as name, type and default, which are fields 1, 2 and 4 of SQLite's
// table_info. A column without a default ends in a space, as in "description TEXT ".
QStringList columnsOf(const QSqlDatabase &db, const QString &table)
{
    QStringList columns;
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (query.next())
        columns << query.value(1).toString() + QLatin1Char(' ') + query.value(2).toString() +
                       QLatin1Char(' ') + query.value(4).toString();
    return columns;
}

// Appends four bytes that give `data` the CRC-32 `target`: the register after
// them must be ~target, so run the CRC's 32 shift steps backwards from there.
QByteArray withCrc(QByteArray data, quint32 target)
{
    // The CRC-32 polynomial in its reflected form, which belongs to a register that shifts to the
    // right.
    constexpr quint32 kPolynomial = 0xEDB88320u;
    // The finished CRC is the inverted register, so inverting the target gives the register the
    // four bytes must lead to.
    quint32 state = ~target;
    // A forward step shifts right and mixes in the polynomial if the bit shifted out was 1. The
    // polynomial has its top bit set, so a set top bit tells that this happened: take the
    // polynomial out, shift back and restore the 1.
    for (int bit = 0; bit < 32; ++bit)
        state = (state & 0x80000000u) ? ((state ^ kPolynomial) << 1) | 1u : state << 1;
    // Undoes the final inversion to get the register as it stands after the data.
    const quint32 before = ~Crc32::update(0, data.constData(), static_cast<std::size_t>(data.size()));
    // Input is mixed into the register by XOR before the shifts, so the difference between the
    // register there is and the one needed is exactly what the four bytes must hold.
    const quint32 tail = state ^ before;
    // The register takes its input from the low end, so the lowest byte goes first.
    for (int i = 0; i < 4; ++i)
        data.append(static_cast<char>((tail >> (8 * i)) & 0xFF));
    return data;
}

// QUINDLE_BINARY_DIR has to be set by whoever runs the test. The tests check that the file exists
// first and print this path when it does not.
QString shippedCatalogue()
{
    return qEnvironmentVariable("QUINDLE_BINARY_DIR") + QStringLiteral("/data/database.db");
}

// Hidden files and folders are listed too, so a temporary file left behind by a build is noticed.
// Sorting by name gives a fixed order to compare with.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

// Qt Test runs the slots in the order declared: plain text functions first, then databases built
// from short lists, then the shipped catalogue and the whole window. The first failure is thus
// often the one nearest the cause.
class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void dumpName_data();
    void dumpName();
    void flagRegion_data();
    void flagRegion();
    void discId_data();
    void discId();
    void regionOfGame_data();
    void regionOfGame();
    void typeOfGame_data();
    void typeOfGame();

    void gamesAndReleases();
    void sharedCrcGivesOneRelease();
    void hashesAreKept();
    void bothFormatsGiveTheSameDatabase();
    void malformedDatLeavesDatabaseAlone_data();
    void malformedDatLeavesDatabaseAlone();
    void aFolderAtTheOutputIsRefused();
    void programQueriesOnBuiltDatabase();

    void shippedCatalogueHoldsEveryImage();
    void scannedFileIsIdentified_data();
    void scannedFileIsIdentified();
    void programShowsTheGame();
};

// The title keeps tags that tell dumps apart, such as "(Beta)" or "(Disc 2)". Regions, languages
// and the version leave it for fields of their own.
void TestCatalogue::dumpName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("regions");
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QString>("version");

    QTest::newRow("regions and languages")
        << "007 - From Russia with Love (Europe, Australia) (En,Fr,De,Es,It)"
        << "007 - From Russia with Love" << QStringList{"Europe", "Australia"}
        << QStringList{"En", "Fr", "De", "Es", "It"} << "";
    QTest::newRow("other tags stay, version goes")
        << "ATV Offroad Fury Pro (USA) (Beta) (v0.30)"
        << "ATV Offroad Fury Pro (Beta)" << QStringList{"USA"} << QStringList() << "v0.30";
    QTest::newRow("disc numbers stay")
        << "Kingdom Saga (Japan) (Disc 2)"
        << "Kingdom Saga (Disc 2)" << QStringList{"Japan"} << QStringList() << "";
    // A bracket in the middle of the title belongs to it. "(Europe)" behind it is still read as
    // the region.
    QTest::newRow("brackets inside the title")
        << "PSP (PlayStation Portable) Go Promotion Disc (Europe)"
        << "PSP (PlayStation Portable) Go Promotion Disc" << QStringList{"Europe"} << QStringList() << "";
    // "(J1)" also stands in brackets, but in front of the region, and is none of the known tags,
    // so it stays in the title.
    QTest::newRow("a title ending in brackets")
        << "CS Kensa Disc (J1) (Japan)"
        << "CS Kensa Disc (J1)" << QStringList{"Japan"} << QStringList() << "";
    // The serial and the date are dropped altogether: they are in neither the title nor another
    // field.
    QTest::newRow("dates and serials go")
        << "After Burner - Black Falcon (Europe) (En,Fr,De,Es,It) (ULES-00753) (2007-03-01)"
        << "After Burner - Black Falcon" << QStringList{"Europe"} << QStringList{"En", "Fr", "De", "Es", "It"}
        << "";
    // Commas separate regions and spaces do not, so "Latin America" is a single one.
    QTest::newRow("multi-word region")
        << "FIFA 14 - Edicion Legado (Latin America) (En,Es)"
        << "FIFA 14 - Edicion Legado" << QStringList{"Latin America"} << QStringList{"En", "Es"} << "";
    QTest::newRow("untagged") << "-8"
                              << "-8" << QStringList() << QStringList() << "";
    // Taking the tag away would leave no title, so the whole name is kept and no region is read
    // from it.
    QTest::newRow("only a tag") << "(Japan)"
                                << "(Japan)" << QStringList() << QStringList() << "";
}

void TestCatalogue::dumpName()
{
    QFETCH(QString, name);
    const DumpName::Parts parts = DumpName::parse(name);
    // QTEST compares with the column of that name in the current row, so every row has to fill all
    // four.
    QTEST(parts.title, "title");
    QTEST(parts.regions, "regions");
    QTEST(parts.languages, "languages");
    QTEST(parts.version, "version");
}

// Region names are turned into the names the flags go by: "Germany" becomes "German" and the code
// "KOR" becomes "South Korea". A name without such a rule passes unchanged.
void TestCatalogue::flagRegion_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("flag");
    QTest::newRow("Germany") << "Germany"
                             << "German";
    QTest::newRow("Korea") << "Korea"
                           << "South Korea";
    QTest::newRow("Europe") << "Europe"
                            << "Europe";
    QTest::newRow("USA") << "USA"
                         << "USA";
    QTest::newRow("Japan") << "Japan"
                           << "Japan";
    QTest::newRow("Logiqx code EUR") << "EUR"
                                     << "Europe";
    QTest::newRow("Logiqx code GER") << "GER"
                                     << "German";
    QTest::newRow("Logiqx code KOR") << "KOR"
                                     << "South Korea";
    QTest::newRow("no flag kept") << "Portugal"
                                  << "Portugal";
    // Converting twice does no harm: a name that is already a flag name comes back as it went in.
    QTest::newRow("already a flag name") << "German"
                                         << "German";
    QTest::newRow("empty") << ""
                           << "";
}

void TestCatalogue::flagRegion()
{
    QFETCH(QString, region);
    QTEST(DumpName::flagRegion(region), "flag");
}

// The rows ask for the letters and the five characters behind the dash, without the dash. Whatever
// follows those, such as "/E", "-0" or "GH", marks an edition and is dropped, so variants of one
// serial give the same disc id.
void TestCatalogue::discId_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("discId");
    QTest::newRow("plain") << "ULUS-10080"
                           << "ULUS10080";
    QTest::newRow("after slash") << "ULES-01513/E"
                                 << "ULES01513";
    QTest::newRow("after dash") << "ULJM-06174-0"
                                << "ULJM06174";
    QTest::newRow("version") << "ULES-01413/1.00"
                             << "ULES01413";
    QTest::newRow("edition letters") << "ULUS-10002GH"
                                     << "ULUS10002";
    QTest::newRow("dash slash dash") << "UCES-00373-/-9686477"
                                     << "UCES00373";
    // Here the addition sits among the letters: "/E" goes, and "ULES" and "01214" are joined.
    QTest::newRow("slash in the letters") << "ULES/E-01214"
                                          << "ULES01214";
    // Without a dash there is nothing to split at, so the serial is kept whole.
    QTest::newRow("no dash") << "NW10107630"
                             << "NW10107630";
    // The five characters behind the dash need not all be digits.
    QTest::newRow("letter in the number") << "KOEI-P0177"
                                          << "KOEIP0177";
    QTest::newRow("none") << ""
                          << "";
}

void TestCatalogue::discId()
{
    QFETCH(QString, serial);
    QTEST(DumpName::discId(serial), "discId");
}

// `fields` is DAT text placed inside a game block, so a row can give a region field, a name, or
// both. The language is what the database should hold for them.
void TestCatalogue::regionOfGame_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("language");

    QTest::newRow("Germany") << R"~(name "Kessen (Germany)" region "Germany")~"
                             << "German"
                             << "German";
    QTest::newRow("Korea") << R"~(name "Kessen (Korea)" region "Korea")~"
                           << "South Korea"
                           << "Korean";
    // The name lists two regions and the field one; the field decides, and the language follows
    // from it.
    QTest::newRow("field wins over the name") << R"~(name "Kessen (Japan, Asia)" region "Japan")~"
                                              << "Japan"
                                              << "Japanese";
    QTest::newRow("name when no field") << R"~(name "Kessen (UK)")~"
                                        << "UK"
                                        << "English";
    // Languages named in the tag come before the one the region implies, and they keep the tag's
    // order.
    QTest::newRow("Germany from the name") << R"~(name "Kessen (Germany) (De,En)")~"
                                           << "German"
                                           << "German, English";
    QTest::newRow("none at all") << R"~(name "Kessen")~"
                                 << ""
                                 << "";
    // Europe has no single language, so none is guessed.
    QTest::newRow("Europe implies nothing") << R"~(name "Kessen (Europe)" region "Europe")~"
                                            << "Europe"
                                            << "";
}

void TestCatalogue::regionOfGame()
{
    QFETCH(QString, fields);
    QFETCH(QString, region);
    QFETCH(QString, language);
    // The rom block is the least a game needs here: a name, a size and a CRC of eight hex digits.
    const QByteArray text = "game ( " + fields.toUtf8() + " rom ( name \"k.iso\" size 1 crc 0000ABCD ) )\n";
    const Built built(text);
    QCOMPARE(built.rows(QStringLiteral("SELECT region, language FROM advpsp")),
             QStringList{region + QLatin1Char('|') + language});
}

// The type comes from the name alone. A prototype counts as a beta, and a Japanese "Taikenban" as
// a demo.
void TestCatalogue::typeOfGame_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::newRow("retail") << "Kessen (Japan)"
                            << "Game";
    QTest::newRow("beta") << "Kessen (USA) (Beta) (v0.30)"
                          << "Beta";
    QTest::newRow("prototype") << "Kessen (Japan) (Proto)"
                               << "Beta";
    QTest::newRow("trial edition") << "Kessen (Japan) (Taikenban)"
                                   << "Demo";
    // No tag says demo here, so the word has to be found in the title itself.
    QTest::newRow("demo in the title") << "7 At One Stroke - UMD Demo by Sony DCE (Europe)"
                                       << "Demo";
    // Guards the rule above: "Demo" has to match as a whole word, or this full game would become a
    // demo.
    QTest::newRow("a word that starts with Demo") << "Demolition Company (Europe)"
                                                  << "Game";
}

void TestCatalogue::typeOfGame()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    const QByteArray text =
        "game ( name \"" + name.toUtf8() + "\" rom ( name \"k.iso\" size 1 crc 0000ABCD ) )\n";
    QCOMPARE(Built(text).rows(QStringLiteral("SELECT type FROM advpsp")), QStringList{type});
}

void TestCatalogue::gamesAndReleases()
{
    // Seven blocks become five games and six releases: the two European dumps share a title and a
    // region and so become one game, and the two American ones share a CRC and so become one
    // release.
    const Built built(kDumpsText, kSampleFacts);
    // The European, British and American editions are three games; the beta is a fourth.
    QCOMPARE(
        built.rows(QStringLiteral("SELECT id, title, region, type, releaseNumber FROM advpsp ORDER BY id")),
        (QStringList{"1|Sample Quest|Europe|Game|2", "2|Sample Quest|UK|Game|1", "3|Sample Quest|USA|Game|1",
                     "4|Kessen Portable|German|Game|1", "5|Sample Quest (Beta)|USA|Beta|1"}));
    // Release ids run through the games in order.
    QCOMPARE(built.rows(QStringLiteral("SELECT id, gameid, isonumber, crc, discid FROM isospsp ORDER BY id")),
             (QStringList{"1|1|1|B4258D77|ULES00001", "2|1|2|1111AAAA|ULES00001", "3|2|1|22222222|ULES00002",
                          "4|3|1|33333333|ULUS10001", "5|4|1|44444444|ULES00003", "6|5|1|5555BBBB|"}));

    // Joined from both releases of the game, "En,Fr,De" and "En,It", each language once and in the
    // order first met.
    QCOMPARE(built.value(QStringLiteral("SELECT language FROM advpsp WHERE id = 1")),
             QStringLiteral("English, French, German, Italian"));
    // Facts found through serial variants ("ULES-00001/ANZ" is still ULES00001).
    QCOMPARE(built.value(QStringLiteral("SELECT publisher FROM advpsp WHERE id = 1")),
             QStringLiteral("Test Soft"));
    QCOMPARE(built.value(QStringLiteral("SELECT genre FROM isospsp WHERE id = 2")),
             QStringLiteral("Adventure"));
    // The serials are listed as written in the dumps, while the developer's name is escaped for
    // HTML.
    QCOMPARE(built.value(QStringLiteral("SELECT description FROM advpsp WHERE id = 1")),
             QStringLiteral("<p><b>Developer:</b> Dev &amp; Co<br><b>Released:</b> 2006<br>"
                            "<b>Serials:</b> ULES-00001, ULES-00001/ANZ</p>"));
    // The beta has no serial, so no fact can be found for it, and the description is empty rather
    // than a frame without content.
    QCOMPARE(built.value(QStringLiteral("SELECT description FROM advpsp WHERE id = 5")), QString());
    // The British edition has the same title as game 1 but another serial, so it must not inherit
    // that game's publisher.
    QCOMPARE(built.value(QStringLiteral("SELECT publisher FROM advpsp WHERE id = 2")), QString());
}

void TestCatalogue::sharedCrcGivesOneRelease()
{
    const Built built(kDumpsText, kSampleFacts);
    // The first serial in the list gives the disc id, ULUS10001. Facts are looked up under both
    // serials, so "Action", listed for ULUS-10002 alone, is still found.
    QCOMPARE(built.rows(QStringLiteral("SELECT crc, discid, isonumber, genre FROM isospsp WHERE gameid = 3")),
             QStringList{"33333333|ULUS10001|1|Action"}); // the genre list knows only the second serial
    // The serial that did not become the disc id is kept in the description.
    QVERIFY(built.value(QStringLiteral("SELECT description FROM advpsp WHERE id = 3"))
                .contains(QStringLiteral("ULUS-10001, ULUS-10002GH")));
}

void TestCatalogue::hashesAreKept()
{
    const Built built(kDumpsText);
    // Upper case as the CRC; empty where the list gives none.
    QCOMPARE(
        built.rows(QStringLiteral("SELECT crc, md5, sha1 FROM isospsp ORDER BY id LIMIT 2")),
        (QStringList{"B4258D77|691A0EFEF6271887510DEF5FCBA9D74C|9304265BE2287FF154C4B4420814596BBC18D8A5",
                     "1111AAAA||"}));
    // A CHD names its content by SHA-1: found through an index.
    QCOMPARE(built.value(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'isospsp_sha1'")),
             QStringLiteral("CREATE INDEX isospsp_sha1 ON isospsp(sha1)"));

    // A catalogue made before the hashes were kept still reads, with empty hashes.
    QTemporaryDir dir;
    const QString older = dir.filePath(QStringLiteral("older.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(older);
        QVERIFY(db.open());
        // The program's own statements create the tables without the hash columns, which gives the
        // older layout.
        execOrFail(db, {Databases::createAdvpsp, Databases::createIsospsp,
                        QStringLiteral("INSERT INTO isospsp (crc) VALUES ('B4258D77')")});
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));
    for (const QString &file : {older, built.file()}) {
        {
            QString problem;
            QSqlDatabase db = openCatalogueReadOnly(QStringLiteral("reader"), file, &problem);
            QVERIFY2(db.isOpen(), qPrintable(problem));
            QSqlQuery query(db);
            // Asking for the hash columns by name would fail on the older table.
            // catalogueHashColumns() looks at the open database and gives a list of columns that
            // the table at hand can answer.
            QVERIFY(query.exec(QStringLiteral("SELECT %1 FROM isospsp WHERE crc = 'B4258D77'")
                                   .arg(catalogueHashColumns(db))));
            QVERIFY(query.next());
            // The second column is the first hash: it has to be empty for the older file and
            // filled for the new one.
            QCOMPARE(query.value(1).toString().isEmpty(), file == older);
            query.finish();
            db.close();
        }
        // The next round uses the same connection name, so it is dropped here, after the block has
        // let go of the database and the query.
        QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    }
}

void TestCatalogue::bothFormatsGiveTheSameDatabase()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A failed QVERIFY in here leaves the lambda only. The build further down would then report
    // the missing file.
    auto writeFile = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    writeFile(QStringLiteral("dumps.dat"), kDumpsText);
    // Saved with a byte order mark, as some Windows tools do.
    writeFile(QStringLiteral("dumps.xml"), "\xEF\xBB\xBF" + kDumpsXml);
    writeFile(QStringLiteral("genre.dat"), kGenreText);

    QString error;
    Catalogue::Sources sources;
    // The facts stay the same for both builds and only the dump list is exchanged, so a difference
    // must come from the format.
    sources.genre = dir.filePath(QStringLiteral("genre.dat"));
    sources.dumps = dir.filePath(QStringLiteral("dumps.dat"));
    QVERIFY2(Catalogue::build(sources, dir.filePath(QStringLiteral("text.db")), &error), qPrintable(error));
    sources.dumps = dir.filePath(QStringLiteral("dumps.xml"));
    QVERIFY2(Catalogue::build(sources, dir.filePath(QStringLiteral("xml.db")), &error), qPrintable(error));

    const QStringList fromText = tableRows(dir.filePath(QStringLiteral("text.db")));
    // Five games and six releases. Checking the number first keeps two empty results from passing
    // as equal.
    QCOMPARE(fromText.size(), 5 + 6);
    // Equal rows also mean that the lower-case CRCs and hashes of the XML list were stored in
    // capitals.
    QCOMPARE(tableRows(dir.filePath(QStringLiteral("xml.db"))), fromText);
}

void TestCatalogue::malformedDatLeavesDatabaseAlone_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where");

    const QByteArray good =
        "game (\n\tname \"A (Europe)\"\n\trom ( name \"a.iso\" size 1 crc 0000ABCD )\n)\n";
    QTest::newRow("unterminated block at the end")
        << QByteArray(good + "game (\n\tname \"B (Europe)\"\n\trom ( name \"b.iso\" size 1 crc 0000ABCE )\n")
        << ", line 5:";
    QTest::newRow("block not closed before the next")
        << QByteArray("game (\n\tname \"B (Europe)\"\n\trom ( name \"b.iso\" size 1 crc 0000ABCE )\n\n" +
                      good)
        << ", line 1:";
    QTest::newRow("bad CRC")
        << QByteArray(good + "game (\n\tname \"B\"\n\trom ( name \"b.iso\"\n\t\tcrc 12345G78 )\n)\n")
        << ", line 8:";
    QTest::newRow("short CRC") << QByteArray(
                                      "game (\n\tname \"B\"\n\trom ( name \"b.iso\" crc 1234567 )\n)\n")
                               << ", line 3:";
    QTest::newRow("bad size") << QByteArray("game (\n\tname \"B\"\n\trom ( size 12k crc 12345678 )\n)\n")
                              << ", line 3:";
    QTest::newRow("unterminated string")
        << QByteArray(good + "game (\n\tname \"B (Europe)\n)\n") << ", line 6:";
    QTest::newRow("stray close") << QByteArray(good + ")\n") << ", line 5:";
    QTest::newRow("nested too deeply")
        << QByteArray("game (\n" + QByteArray("a (\n").repeated(40)) << ", line 33:";
    QTest::newRow("xml tags crossed")
        << QByteArray("<datafile>\n<game name=\"A\">\n<rom name=\"a.iso\" size=\"1\" crc=\"0000abcd\"/>\n"
                      "</datafile>\n</game>\n")
        << ", line 4:";
    // Built by length, because a NUL inside a string literal would end the text when it is turned
    // into a byte array.
    const QByteArray nul(1, '\0');
    QTest::newRow("NUL inside a name")
        << QByteArray(good + "game (\n\tname \"B (Eu" + nul +
                      "rope)\"\n\trom ( name \"b.iso\" size 1 crc 0000ABCE )\n)\n")
        << ", line 6:";
    QTest::newRow("NUL in a Logiqx list")
        << QByteArray("<datafile>\n<game name=\"A\">\n<rom name=\"a" + nul +
                      ".iso\" size=\"1\" crc=\"0000abcd\"/>\n</game>\n</datafile>\n")
        << ", line 3:";
    // A SHA-1 has 40 hex digits, and this value has 4.
    QTest::newRow("bad SHA-1") << QByteArray("game (\n\tname \"B\"\n\trom ( crc 12345678 sha1 12AB )\n)\n")
                               << ", line 3:";
    QTest::newRow("bad MD5") << QByteArray(
                                    "<datafile>\n<game name=\"A\">\n<rom name=\"a.iso\" crc=\"0000abcd\" "
                                    "md5=\"xyz\"/>\n</game>\n</datafile>\n")
                             << ", line 3:";
    QTest::newRow("xml bad CRC") << QByteArray(
                                        "<datafile>\n<game name=\"A\">\n<description>A</description>\n"
                                        "<rom name=\"a.iso\" size=\"1\" crc=\"zz\"/>\n</game>\n</datafile>\n")
                                 << ", line 4:";
}

void TestCatalogue::malformedDatLeavesDatabaseAlone()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, where);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dat = dir.filePath(QStringLiteral("dumps.dat"));
    const QString output = dir.filePath(QStringLiteral("database.db"));
    // The catalogue users already have.
    QVERIFY(QFile::copy(Built(kDumpsText).file(), output));
    // Read in a lambda so that the file is closed again before the build tries to replace it.
    const QByteArray previous = [&output] {
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QFile file(dat);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    Catalogue::Sources sources;
    sources.dumps = dat;
    QString error;
    QVERIFY(!Catalogue::build(sources, output, &error));
    // The message begins with the path of the list and then the line, so the user can go straight
    // to the spot.
    QVERIFY2(error.startsWith(dat + where), qPrintable(error));

    QVERIFY(file.open(QIODevice::ReadOnly));
    QFile built(output);
    QVERIFY(built.open(QIODevice::ReadOnly));
    // Compared byte for byte: a failed build may not touch the catalogue already in place.
    QCOMPARE(built.readAll(), previous);
    // No temporary file may be left beside the two that were there before.
    QCOMPARE(filesIn(dir.path()), (QStringList{"database.db", "dumps.dat"}));
}

void TestCatalogue::aFolderAtTheOutputIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("database.db"));
    // The folder has content, so it cannot simply be removed or replaced as an empty one could.
    QVERIFY(QDir().mkpath(output + QStringLiteral("/inside")));
    QFile dumps(dir.filePath(QStringLiteral("dumps.dat")));
    QVERIFY(dumps.open(QIODevice::WriteOnly));
    dumps.write(kDumpsText);
    dumps.close();

    Catalogue::Sources sources;
    sources.dumps = dumps.fileName();
    QString error;
    QVERIFY(!Catalogue::build(sources, output, &error));
    // The list is good this time, so the message names the output and not the list.
    QVERIFY2(error.startsWith(output), qPrintable(error));
    QCOMPARE(filesIn(dir.path()), (QStringList{"database.db", "dumps.dat"}));
    // What was in the folder is still there.
    QCOMPARE(filesIn(output), QStringList{"inside"});
}

void TestCatalogue::programQueriesOnBuiltDatabase()
{
    TestWorkspace workspace;
    // The copy comes before openDatabases(), which opens the catalogue in the workspace. The
    // temporary Built, and with it the source file, lasts until this statement ends.
    QVERIFY(QFile::copy(Built(kDumpsText, kSampleFacts).file(),
                        workspace.path(QStringLiteral("data/database.db"))));
    QVERIFY(openDatabases());

    // The program's own tables, column for column, plus the two extra ones.
    {
        const QString fresh = QStringLiteral("tst-fresh");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fresh);
            db.setDatabaseName(QStringLiteral(":memory:"));
            QVERIFY(db.open());
            // The tables the program itself creates serve as the pattern, in a database held in
            // memory.
            execOrFail(db, {Databases::createAdvpsp, Databases::createIsospsp});
            // The trailing spaces belong to the text: these columns have no default value. The
            // extra columns must come last, behind all those the program knows.
            const QStringList extra{"multiplayer varchar(100) ", "description TEXT "};
            QCOMPARE(columnsOf(gameDb(), QStringLiteral("advpsp")),
                     columnsOf(db, QStringLiteral("advpsp")) + extra);
            const QStringList hashes{"md5 TEXT ''", "sha1 TEXT ''"};
            QCOMPARE(columnsOf(gameDb(), QStringLiteral("isospsp")),
                     columnsOf(db, QStringLiteral("isospsp")) + hashes);
        }
        QSqlDatabase::removeDatabase(fresh);
    }

    const QString path = workspace.path(QStringLiteral("umd/quest.iso"));
    // A row in the cache is all the queries need, so no file is written to the path. The CRC is
    // that of the second release of game 1.
    execOrFail(collectionDb(),
               {QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available) "
                               "VALUES ('%1',1,2048,'1111AAAA',1)")
                    .arg(path)});
    // The queries join collection.cache with the game tables over one connection, so the
    // collection has to be attached to it first.
    attachCollection();

    QSqlQuery identified(gameDb());
    QVERIFY2(identified.exec(kIdentifiedImages), qPrintable(identified.lastError().text()));
    QVERIFY(identified.next());
    // The game id filled up to four digits, a dot, and the number of the release filled up to two:
    // game 1, release 2.
    QCOMPARE(identified.value(0).toString(), QStringLiteral("0001.02"));
    QCOMPARE(identified.value(1).toString(), QStringLiteral("Sample Quest"));
    QCOMPARE(identified.value(2).toString(), QStringLiteral("ULES00001"));
    QCOMPARE(identified.value(3).toString(), QStringLiteral("Europe"));
    QCOMPARE(identified.value(4).toString(), QString());
    QCOMPARE(identified.value(5).toString(), QStringLiteral("ISO"));
    // The ids found here lead to the next two queries, the same way a selected row does.
    const int gameId = identified.value(6).toInt();
    const int releaseId = identified.value(8).toInt();
    // One file must give one row, although the game has two releases.
    QVERIFY(!identified.next());

    QSqlQuery details(gameDb());
    QVERIFY(details.prepare(kDetails));
    details.addBindValue(gameId);
    QVERIFY2(details.exec(), qPrintable(details.lastError().text()));
    QVERIFY(details.next());
    QCOMPARE(details.value(1).toString(), QStringLiteral("Sample Quest"));
    QCOMPARE(details.value(2).toString(), QStringLiteral("Game"));
    QCOMPARE(details.value(4).toString(), QStringLiteral("Europe"));
    QCOMPARE(details.value(6).toString(), QStringLiteral("Test Soft"));
    QCOMPARE(details.value(8).toString(), QStringLiteral("English, French, German, Italian"));
    // The image number is the same as the game's id.
    QCOMPARE(details.value(9).toInt(), gameId);
    QCOMPARE(details.value(10).toInt(), 2);
    // The catalogue has no source for this, so the text for an unknown value is expected and not
    // an empty one.
    QCOMPARE(details.value(11).toString(), QStringLiteral("<unkn>"));
    QVERIFY(details.value(12).toString().contains(QStringLiteral("<b>Developer:</b> Dev &amp; Co")));

    QSqlQuery image(gameDb());
    QVERIFY(image.prepare(kImage));
    image.addBindValue(releaseId);
    QVERIFY2(image.exec(), qPrintable(image.lastError().text()));
    QVERIFY(image.next());
    QCOMPARE(image.value(0).toString(), QStringLiteral("1111AAAA"));
    QCOMPARE(image.value(1).toString(), QStringLiteral("ISO"));
    // The full name of the dump is kept with the release, while the title has lost its tags.
    QCOMPARE(image.value(2).toString(), QStringLiteral("Sample Quest (Europe) (En,It) (v2.00)"));
    QCOMPARE(image.value(3).toLongLong(), 2048);

    QSqlQuery rename(gameDb());
    QVERIFY(rename.prepare(kRename));
    rename.addBindValue(path);
    QVERIFY2(rename.exec(), qPrintable(rename.lastError().text()));
    QVERIFY(rename.next());
    QCOMPARE(rename.value(0).toInt(), gameId);
    QCOMPARE(rename.value(1).toInt(), 2);
    QCOMPARE(rename.value(4).toString(), QStringLiteral("Europe"));
}

void TestCatalogue::shippedCatalogueHoldsEveryImage()
{
    QFile dat(qEnvironmentVariable("QUINDLE_SOURCE_DIR") + QStringLiteral("/data/catalogue/psp-redump.dat"));
    QVERIFY(dat.open(QIODevice::ReadOnly));
    QSet<QString> crcs;
    // Takes every eight-digit CRC out of the list without the parser under test. The set counts a
    // CRC shared by several serials once, as the catalogue does.
    static const QRegularExpression crc(QStringLiteral("\\bcrc ([0-9A-Fa-f]{8})\\b"));
    for (const QRegularExpressionMatch &match : crc.globalMatch(QString::fromUtf8(dat.readAll())))
        crcs.insert(match.captured(1).toUpper());
    // Guards against a list that was cut short or not matched, where two nearly empty sets would
    // agree.
    QVERIFY(crcs.size() > 3000);

    QVERIFY2(QFileInfo::exists(shippedCatalogue()), qPrintable(shippedCatalogue()));
    const QString connection = QStringLiteral("tst-shipped");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(shippedCatalogue());
        // The shipped file itself is opened here, not a copy, so it is opened for reading only.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(db.open());

        QSet<QString> stored;
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT crc FROM isospsp")));
        int rows = 0;
        while (query.next()) {
            stored.insert(query.value(0).toString());
            ++rows;
        }
        // The number of rows and the set are both compared: together they show that each CRC has
        // exactly one row and that none is missing or added.
        QCOMPARE(rows, crcs.size());
        QCOMPARE(stored, crcs);

        QVERIFY(
            query.exec(QStringLiteral("SELECT advpsp.title, advpsp.region, isospsp.discid, isospsp.filesize, "
                                      "advpsp.publisher FROM isospsp, advpsp "
                                      "WHERE isospsp.gameid = advpsp.id AND isospsp.crc = 'B4258D77'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("007 - From Russia with Love"));
        QCOMPARE(query.value(1).toString(), QStringLiteral("Europe"));
        QCOMPARE(query.value(2).toString(), QStringLiteral("ULES00288"));
        QCOMPARE(query.value(3).toLongLong(), 792199168);
        // A second row would mean that the CRC belongs to more than one release.
        QVERIFY(!query.next());

        // Unknown facts are empty texts, not NULL.
        QVERIFY(query.exec(QStringLiteral(
            "SELECT count(*) FROM advpsp, isospsp WHERE advpsp.id = isospsp.gameid AND (title IS NULL OR "
            "type IS NULL OR publisher IS NULL OR region IS NULL OR language IS NULL OR description IS NULL "
            "OR "
            "firmware IS NULL OR discid IS NULL OR genre IS NULL OR grouprelease IS NULL OR bootbinstatus IS "
            "NULL "
            "OR ebootbinstatus IS NULL)")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);

        // Only flag names for the two regions the dump list spells otherwise.
        QVERIFY(
            query.exec(QStringLiteral("SELECT count(*) FROM advpsp WHERE region IN ('Germany','Korea')")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
        QVERIFY(query.exec(
            QStringLiteral("SELECT count(*) FROM advpsp WHERE region IN ('German','South Korea')")));
        QVERIFY(query.next());
        // There must be such games at all, or the check for the old spellings would pass without
        // having tested anything.
        QVERIFY(query.value(0).toInt() > 0);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

// Real CRCs from the shipped catalogue, with what it should tell about each.
void TestCatalogue::scannedFileIsIdentified_data()
{
    QTest::addColumn<quint32>("crc");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("discId");

    QTest::newRow("European edition") << 0xB4258D77u << "007 - From Russia with Love"
                                      << "Europe"
                                      << "ULES00288";
    // Dumped under two serials: still one row for the file.
    QTest::newRow("shared CRC") << 0xB71764F4u << "-8"
                                << "Japan"
                                << "ULJM06340";
}

void TestCatalogue::scannedFileIsIdentified()
{
    QFETCH(quint32, crc);
    QVERIFY2(QFileInfo::exists(shippedCatalogue()), qPrintable(shippedCatalogue()));

    TestWorkspace workspace;
    QVERIFY(QFile::copy(shippedCatalogue(), workspace.path(QStringLiteral("data/database.db"))));
    QVERIFY(openDatabases());

    // The real images are not needed: 3000 equal bytes and the four computed ones give a small
    // file with the CRC of the wanted dump. The next line confirms it.
    const QByteArray bytes = withCrc(QByteArray(3000, 'q'), crc);
    QCOMPARE(Crc32::update(0, bytes.constData(), static_cast<std::size_t>(bytes.size())), crc);
    const QString file = workspace.writeFile(QStringLiteral("umd/My Game.iso"), bytes);
    // This one matches no entry. It is scanned too, but must not appear among the identified
    // images.
    workspace.writeFile(QStringLiteral("umd/other.iso"), QByteArray(100, 'x'));

    WorkerThread worker;
    Job job;
    job.type = ScanUmds;
    job.files = UmdScan::listImageFiles({workspace.path(QStringLiteral("umd"))});
    QCOMPARE(job.files.size(), 2);
    QVERIFY(worker.startJob(job));
    // The scan runs in its own thread, so the queries below have to wait until it has ended and
    // its rows are written.
    QVERIFY(worker.wait(60000));

    attachCollection();
    QSqlQuery identified(gameDb());
    QVERIFY2(identified.exec(kIdentifiedImages), qPrintable(identified.lastError().text()));
    QVERIFY(identified.next());
    QTEST(identified.value(1).toString(), "title");
    QTEST(identified.value(3).toString(), "region");
    QTEST(identified.value(2).toString(), "discId");
    // One release for the game, even where the dump is listed under two serials.
    QVERIFY(identified.value(0).toString().endsWith(QStringLiteral(".01")));

    QSqlQuery path(collectionDb());
    QVERIFY(path.prepare(QStringLiteral("SELECT path FROM cache WHERE id =?")));
    // Column 7 is the id of the cache row, which leads back to the file that was identified.
    path.addBindValue(identified.value(7));
    QVERIFY(path.exec() && path.next());
    QCOMPARE(path.value(0).toString(), file);
    QVERIFY(!identified.next());
}

void TestCatalogue::programShowsTheGame()
{
    QVERIFY2(QFileInfo::exists(shippedCatalogue()), qPrintable(shippedCatalogue()));
    TestWorkspace workspace;
    const QString catalogue = workspace.path(QStringLiteral("data/database.db"));
    QVERIFY(QFile::copy(shippedCatalogue(), catalogue));
    // A copied file keeps the permissions of its source, and the shipped catalogue may be
    // read-only. The change below needs it writable.
    QFile::setPermissions(catalogue, QFile::ReadOwner | QFile::WriteOwner);
    // The file below only has the dump's CRC-32: its SHA-1 and MD5 leave the list, as in a
    // list that carries none, where the CRC-32 is all there is to go by.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("nohashes"));
        db.setDatabaseName(catalogue);
        QVERIFY(db.open());
        QSqlQuery update(db);
        QVERIFY2(update.exec(QStringLiteral("UPDATE isospsp SET sha1 = '', md5 = '' WHERE crc = 'B4258D77'")),
                 qPrintable(update.lastError().text()));
        // Exactly one row must change; with none changed the hashes would still be there and the
        // test would check something else.
        QCOMPARE(update.numRowsAffected(), 1);
        update.finish();
        db.close();
    }
    // The connection is gone before the window starts, so it does not share the file with the
    // program.
    QSqlDatabase::removeDatabase(QStringLiteral("nohashes"));
    workspace.writeFile(QStringLiteral("umd/dump.iso"), withCrc(QByteArray(5000, 'r'), 0xB4258D77u));
    // Has to be set before the window is created, since the scan at start-up reads the list of
    // folders from the settings.
    AppSettings::instance()->setValue(SettingsKeys::umdPaths, workspace.path(QStringLiteral("umd")));

    quindle window; // start-up scans the folder and fills the UMD table
    // The scan runs in the background, so the state is polled while events are handled.
    QTRY_VERIFY(!window.umdTab()->isBusy());
    auto *list = window.umdTab()->findChild<QTreeView *>(QStringLiteral("umdList"));
    QVERIFY(list && list->model());
    // The table is filled after the scan has ended, so the row count is awaited too.
    QTRY_COMPARE(list->model()->rowCount(), 1);
    const QAbstractItemModel *rows = list->model();
    QCOMPARE(rows->index(0, 1).data().toString(), QStringLiteral("007 - From Russia with Love"));
    QCOMPARE(rows->index(0, 2).data().toString(), QStringLiteral("ULES00288"));
    QCOMPARE(rows->index(0, 3).data().toString(), QStringLiteral("Europe"));
}

// The tests create widgets, so a QApplication is needed, which this macro sets up before the slots
// run.
QTEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
