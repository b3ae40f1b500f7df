// Replacing the catalogue in use with one built from newer DAT files.
#include "core/catalogue/catalogueupdate.h"
#include "core/catalogue/datfile.h"
#include "core/collector/havemissing.h"
#include "core/collector/listexport.h"
#include "hiddentext.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QXmlStreamWriter>
#include <QtTest>

#include <algorithm>
#include <atomic>

namespace
{
using Facts = QHash<QString, QString>;

// The pointers refer to string literals in the tests, so a Dump can be copied and kept in global
// lists without owning anything. A pointer into a temporary string would dangle by the time datOf
// reads it.
struct Dump {
    const char *name;
    const char *serial;
    const char *crc;
};

// A clrmamepro list of the dumps.
QByteArray datOf(const QList<Dump> &dumps)
{
    QByteArray text = "clrmamepro (\n\tname \"Test\"\n)\n";
    for (const Dump &dump : dumps) {
        // The three values go in with one arg() call, which fills the places in a single pass, so
        // a percent sign with a digit inside a name would not be taken for a further place. The
        // name is used twice, for the game and for its image.
        text += QStringLiteral(
                    "game (\n\tname \"%1\"\n\tserial \"%2\"\n\trom ( name \"%1.iso\" size 2048 crc %3 )\n)\n")
                    .arg(QLatin1String(dump.name), QLatin1String(dump.serial), QLatin1String(dump.crc))
                    .toUtf8();
    }
    return text;
}

QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A file that cannot be opened gives the same empty result as an empty file. Comparisons with
// bytes known to be non-empty therefore also fail when the file has disappeared.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden files are listed too, so a temporary file with a leading dot left behind by an import
// would show up. Subfolders are not listed. The order is by name, which the expected lists in the
// tests must follow.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Reads the game titles over a connection of its own. Games are counted here, not releases: two
// dumps of one game give one title, so the four dumps of kNew give three. A catalogue that cannot
// be opened gives an empty list, not an error.
QStringList titlesIn(const QString &catalogue)
{
    QStringList titles;
    {
        // The connection lives in an inner block because removeDatabase below needs every
        // QSqlDatabase and QSqlQuery on it to be gone. Otherwise Qt warns that the connection is
        // still in use and its queries stop working.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(catalogue);
        // Opened read-only, SQLite does not create a missing file. With the default mode, a wrong
        // path would leave a new empty database in the folder whose contents the tests compare.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT title FROM advpsp ORDER BY title"), db);
            while (query.next())
                titles << query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return titles;
}

// A fact list in the shape of the public ones: one entry per serial.
QByteArray factsOf(const char *field, const QList<std::pair<const char *, const char *>> &values)
{
    QByteArray text = "clrmamepro (\n\tname \"Facts\"\n)\n";
    for (const auto &[serial, value] : values)
        text += QByteArray("game (\n\tcomment \"x\"\n\tserial \"") + serial + "\"\n\t" + field + " \"" +
                value + "\"\n)\n";
    return text;
}

// Changes a catalogue behind the importer's back, for states that an import does not produce
// itself. It needs write access, so unlike the readers it sets no read-only option. A failing
// statement ends the run, since the test after it would start from the wrong state.
void execOn(const QString &file, const QString &statement)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        db.setDatabaseName(file);
        QSqlQuery query(db);
        // The order matters: the query is created on a closed connection, and the database has to
        // be opened by the left side before the right side runs the statement.
        if (!db.open() || !query.exec(statement))
            qFatal("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
}

// What the program shows of each game and release: title, genre, publisher,
// description and the rest, by title.
QStringList rowsOf(const QString &catalogue)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(catalogue);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(
                QStringLiteral("SELECT a.title, i.genre, a.publisher, a.description, a.region, "
                               "a.language, a.type, i.crc, i.discid, i.filesize, i.grouprelease, "
                               "i.isonumber, i.md5, i.sha1, a.id, i.id FROM isospsp i JOIN advpsp a "
                               "ON a.id = i.gameid ORDER BY i.id"),
                db);
            while (query.next()) {
                QStringList values;
                // The limit has to match the number of columns selected above. Columns that are
                // NULL come out as empty texts, so a missing genre reads as two bars in a row.
                for (int column = 0; column < 16; ++column)
                    values << query.value(column).toString();
                rows << values.join(QLatin1Char('|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return rows;
}

// kOld and kNew belong together, and several tests expect the counts between them: 4 releases, 2
// new (44444444 and 55555555), 1 changed (22222222 with another title) and 1 removed (33333333).
// The first dump is the same in both. Changing an entry means changing those expectations.
const QList<Dump> kOld{{"Lumen Drift (Europe)", "ULES-01501", "11111111"},
                       {"Harbor Lights (USA)", "ULUS-10644", "22222222"},
                       {"Pixel Paddle (USA)", "ULUS-10723", "33333333"}};
// One title corrected, one dump gone, two new.
const QList<Dump> kNew{{"Lumen Drift (Europe)", "ULES-01501", "11111111"},
                       {"Harbour Lights (USA)", "ULUS-10644", "22222222"},
                       {"Ete Eternel (France)", "ULES-01320", "44444444"},
                       {"Ete Eternel (France) (Rev 1)", "ULES-01320", "55555555"}};
// The path comes from the environment that the test is run with. Without QUINDLE_SOURCE_DIR it
// would begin at /data, and reading the list would be expected to fail there.
QString shippedDumpList()
{
    return qEnvironmentVariable("QUINDLE_SOURCE_DIR") + QStringLiteral("/data/catalogue/psp-redump.dat");
}

// The entries as a Logiqx XML list, every field the text list has kept.
QByteArray logiqxOf(const QList<Dat::Entry> &entries)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("datafile"));
    xml.writeStartElement(QStringLiteral("header"));
    xml.writeTextElement(QStringLiteral("name"), QStringLiteral("Sony - PlayStation Portable"));
    xml.writeEndElement();
    for (const Dat::Entry &entry : entries) {
        xml.writeStartElement(QStringLiteral("game"));
        // Attributes have to be written straight after their start element. Once the first child
        // element is written, the writer has closed the start tag and the name could no longer be
        // added.
        xml.writeAttribute(QStringLiteral("name"), entry.value(QStringLiteral("name")));
        for (const char *field : {"region", "serial", "releaseyear", "releasemonth", "releaseday"}) {
            const QString value = entry.value(QLatin1String(field));
            // An empty field is left out, so a value missing from the text list stays missing in
            // the XML instead of becoming an empty element.
            if (!value.isEmpty())
                xml.writeTextElement(QLatin1String(field), value);
        }
        for (const Dat::Rom &rom : entry.roms) {
            // An empty element closes itself, so it has no writeEndElement of its own. The one
            // after this loop closes the game.
            xml.writeEmptyElement(QStringLiteral("rom"));
            for (const char *field : {"name", "size", "crc", "md5", "sha1", "serial"}) {
                const QString value = rom.value(QLatin1String(field));
                if (!value.isEmpty())
                    xml.writeAttribute(QLatin1String(field), value);
            }
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

// A list of small games of exactly `size` bytes (filled up with blanks before its end).
QByteArray listOfSize(bool xml, int size, int *games)
{
    const QByteArray end = xml ? "</datafile>\n" : "";
    QByteArray text = xml ? "<?xml version=\"1.0\"?>\n<datafile>\n" : "clrmamepro (\n\tname \"Test\"\n)\n";
    *games = 0;
    for (;;) {
        const QByteArray name = "Game " + QByteArray::number(*games + 1) + " (Europe)";
        // Starting at 0x10000000 keeps the checksum at eight hex digits and different for each
        // game: the first gets 10000000, the eleventh 1000000A.
        const QByteArray crc = QByteArray::number(0x10000000 + *games, 16).toUpper();
        const QByteArray game = xml ? "<game name=\"" + name + "\"><rom name=\"" + name +
                                          ".iso\" size=\"2048\" crc=\"" + crc + "\"/></game>\n"
                                    : "game (\n\tname \"" + name + "\"\n\trom ( name \"" + name +
                                          ".iso\" size 2048 crc " + crc + " )\n)\n";
        // The end tag is counted before it is written. This keeps the room left for the filling
        // below from going negative, and it is smaller than one more game.
        if (text.size() + game.size() + end.size() > size)
            break;
        text += game;
        ++*games;
    }
    // The filling goes before the end tag, so in XML the closing tag stands in the very last
    // bytes. A reader that stopped early would miss it and find the document unfinished.
    text += QByteArray(size - text.size() - end.size(), '\n');
    return text + end;
}

// The catalogue in use, built from kOld (whose list stays beside it as old.dat).
QString inUse(const QTemporaryDir &dir)
{
    const QString target = dir.filePath(QStringLiteral("database.db"));
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("old.dat"), datOf(kOld));
    QString error;
    if (!CatalogueUpdate::import(sources, target, target, nullptr, &error))
        qFatal("cannot build the catalogue in use: %s", qPrintable(error));
    return target;
}
} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name, so both names must change together. The tests that import
// make their own temporary folder and do not depend on one another. The usual path is to write
// lists, import them, then compare the counts, the rows read back and the files left in the
// folder.
class TestCatalogueUpdate : public QObject
{
    Q_OBJECT

private slots:
    void countsWhatChanged_data();
    void countsWhatChanged();
    void summaryText_data();
    void summaryText();
    void importReplacesAndCounts();
    void factListsCountAsChanges();
    void firstImportIntoAFolderToMake();
    void malformedSourceChangesNothing_data();
    void malformedSourceChangesNothing();
    void stopChangesNothing();
    void foreignTargetIsNeverReplaced();
    void dumpListAloneKeepsTheFacts_data();
    void dumpListAloneKeepsTheFacts();
    void aGivenListReplacesOnlyItsOwn();
    void shippedDumpListAloneChangesNothing();
    void partialListChangesNothing();
    void listsReadFromFilesWhole_data();
    void listsReadFromFilesWhole();
    void largeListsInBothFormatsGiveOneCatalogue();
    void fixdatOfTheShippedCatalogueReadsBack();
    void hostileNamesArePlainInTheCatalogue_data();
    void hostileNamesArePlainInTheCatalogue();
};

void TestCatalogueUpdate::countsWhatChanged_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: no catalogue yet
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QList<int>>("expected"); // releases, added, changed, removed

    const Dump lumen{"Lumen Drift (Europe)", "ULES-01501", "11111111"};
    const Dump harbor{"Harbor Lights (USA)", "ULUS-10644", "22222222"};
    const QByteArray two = datOf({lumen, harbor});
    // Importing the same list again has to count nothing. The releases are still 2, because that
    // number is the size of the new catalogue and not of the difference.
    QTest::newRow("same") << two << two << QList<int>{2, 0, 0, 0};
    QTest::newRow("nothing before") << QByteArray() << two << QList<int>{2, 2, 0, 0};
    QTest::newRow("one renamed") << two << datOf({lumen, {"Harbour Lights (USA)", "ULUS-10644", "22222222"}})
                                 << QList<int>{2, 0, 1, 0};
    // Here name, serial and checksum all differ, so this is one release added and one removed. In
    // the rows before and after it the checksum stays while the title or the serial differs, and
    // that counts as one changed.
    QTest::newRow("one gone, one new")
        << two << datOf({lumen, {"Pixel Paddle (USA)", "ULUS-10723", "33333333"}}) << QList<int>{2, 1, 0, 1};
    QTest::newRow("another serial") << two
                                    << datOf({lumen, {"Harbor Lights (USA)", "ULUS-10999", "22222222"}})
                                    << QList<int>{2, 0, 1, 0};
}

void TestCatalogueUpdate::countsWhatChanged()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QList<int>, expected);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("database.db"));
    Catalogue::Sources sources;
    QString error;
    // With an empty first list there is no earlier import, so the target does not exist and both
    // releases count as added.
    if (!before.isEmpty()) {
        sources.dumps = write(dir, QStringLiteral("before.dat"), before);
        QVERIFY2(CatalogueUpdate::import(sources, target, target, nullptr, &error), qPrintable(error));
    }
    sources.dumps = write(dir, QStringLiteral("after.dat"), after);
    CatalogueUpdate::Changes changes;
    QVERIFY2(CatalogueUpdate::import(sources, target, target, &changes, &error), qPrintable(error));
    // The inner parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces. The order of the four numbers is the one the data rows use.
    QCOMPARE((QList<int>{changes.releases, changes.added, changes.changed, changes.removed}), expected);
}

void TestCatalogueUpdate::summaryText_data()
{
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QString>("expected");
    // Nothing was removed, so the text leaves that part out. The next row has one removal and
    // shows it. Zero new or changed releases are still named, as dumpListAloneKeepsTheFacts
    // expects.
    QTest::newRow("grouped thousands") << QList<int>{3456, 12, 3, 0} << "3,456 releases, 12 new, 3 changed";
    QTest::newRow("with removals") << QList<int>{4, 2, 1, 1} << "4 releases, 2 new, 1 changed, 1 removed";
}

void TestCatalogueUpdate::summaryText()
{
    QFETCH(QList<int>, counts);
    QFETCH(QString, expected);
    CatalogueUpdate::Changes changes;
    changes.releases = counts.at(0);
    changes.added = counts.at(1);
    changes.changed = counts.at(2);
    changes.removed = counts.at(3);
    // The locale is given explicitly because the thousands separator depends on it. With the
    // system's locale, 3456 could come out without the comma.
    QCOMPARE(changes.text(QLocale(QLocale::English, QLocale::UnitedStates)), expected);
}

void TestCatalogueUpdate::importReplacesAndCounts()
{
    QTemporaryDir dir;
    // The data folder does not exist yet, so the import has to make it. It also keeps the
    // catalogue apart from the source lists, so the listing at the end should hold a single file.
    const QString target = dir.filePath(QStringLiteral("data/database.db"));
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("old.dat"), datOf(kOld));
    CatalogueUpdate::Changes changes;
    QString error;
    QVERIFY2(CatalogueUpdate::import(sources, target, target, &changes, &error), qPrintable(error));
    QCOMPARE(changes.added, 3);

    sources.dumps = write(dir, QStringLiteral("new.dat"), datOf(kNew));
    QList<int> steps;
    // The same Changes object is passed again, so the counts of the first import, with 3 added,
    // have to be replaced and not added to.
    QVERIFY2(CatalogueUpdate::import(sources, target, target, &changes, &error,
                                     [&steps](int percent) { steps << percent; }),
             qPrintable(error));
    QCOMPARE(changes.text(QLocale(QLocale::English)),
             QStringLiteral("4 releases, 2 new, 1 changed, 1 removed"));
    QCOMPARE(titlesIn(target), (QStringList{"Ete Eternel", "Harbour Lights", "Lumen Drift"}));
    QCOMPARE(steps.first(), 0);
    QCOMPARE(steps.last(), 100);
    // Equal neighbours pass as sorted, so the same percentage may be reported twice, but progress
    // must not go backwards.
    QVERIFY(std::is_sorted(steps.cbegin(), steps.cend()));
    // Others read the catalogue; nothing is left beside it.
    QVERIFY(QFileInfo(target).permissions() & QFileDevice::ReadOther);
    QCOMPARE(filesIn(dir.filePath(QStringLiteral("data"))), QStringList{"database.db"});
}

void TestCatalogueUpdate::factListsCountAsChanges()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("database.db"));
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("dumps.dat"), datOf(kOld));
    CatalogueUpdate::Changes changes;
    QString error;
    QVERIFY2(CatalogueUpdate::import(sources, target, target, &changes, &error), qPrintable(error));

    // The same dumps with a genre for one of them: that release reads differently now.
    sources.genre =
        write(dir, QStringLiteral("genre.dat"),
              "game (\n\tname \"Harbor Lights\"\n\tserial \"ULUS-10644\"\n\tgenre \"Puzzle\"\n)\n");
    QVERIFY2(CatalogueUpdate::import(sources, target, target, &changes, &error), qPrintable(error));
    // Changed counts what is shown of a release, not just its entry in the dump list: the dumps
    // are the same three, and the genre alone makes one of them count.
    QCOMPARE((QList<int>{changes.releases, changes.added, changes.changed, changes.removed}),
             (QList<int>{3, 0, 1, 0}));
}

void TestCatalogueUpdate::firstImportIntoAFolderToMake()
{
    QTemporaryDir dir;
    // The user's folder does not exist yet; the catalogue in use is the shipped one.
    const QString shipped = dir.filePath(QStringLiteral("shared/database.db"));
    QDir().mkpath(dir.filePath(QStringLiteral("shared")));
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("old.dat"), datOf(kOld));
    QString error;
    // The empty third argument means there is no catalogue in use to compare with.
    QVERIFY2(CatalogueUpdate::import(sources, shipped, QString(), nullptr, &error), qPrintable(error));
    const QByteArray shippedBytes = contents(shipped);

    const QString target = dir.filePath(QStringLiteral("user/quindle/database.db"));
    sources.dumps = write(dir, QStringLiteral("new.dat"), datOf(kNew));
    CatalogueUpdate::Changes changes;
    // The file written and the catalogue compared with are different here. The counts are those
    // between kOld and kNew, so they come from the shipped catalogue and not from the missing
    // target, which would give 4 added.
    QVERIFY2(CatalogueUpdate::import(sources, target, shipped, &changes, &error), qPrintable(error));
    QCOMPARE((QList<int>{changes.releases, changes.added, changes.changed, changes.removed}),
             (QList<int>{4, 2, 1, 1}));
    // The shipped catalogue is only read. A single changed byte in it fails here.
    QCOMPARE(contents(shipped), shippedBytes);
    QCOMPARE(titlesIn(target).size(), 3);
}

void TestCatalogueUpdate::malformedSourceChangesNothing_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where");
    QTest::newRow("dumps: block not closed")
        << "dumps"
        << QByteArray(datOf(kNew) + "game (\n\tname \"X\"\n\trom ( name \"x.iso\" crc 66666666 )\n")
        << ", line 24:";
    QTest::newRow("dumps: XML tags crossed")
        << "dumps"
        << QByteArray("<datafile>\n<game name=\"A\">\n<rom name=\"a.iso\" size=\"1\" crc=\"0000abcd\"/>\n"
                      "</datafile>\n</game>\n")
        << ", line 4:";
    QTest::newRow("genre list: string not closed")
        << "genre" << QByteArray("game (\n\tname \"X\n)\n") << ", line 2:";
}

void TestCatalogueUpdate::malformedSourceChangesNothing()
{
    QFETCH(QString, which);
    QFETCH(QByteArray, text);
    QFETCH(QString, where);

    QTemporaryDir dir;
    const QString target = inUse(dir);
    const QByteArray before = contents(target);
    Catalogue::Sources sources;
    // A good dump list is set first and one member is then swapped for the broken file. In the
    // genre case the dump list stays good, so the failure has to come from the genre list.
    sources.dumps = write(dir, QStringLiteral("dumps.dat"), datOf(kNew));
    const QString broken = write(dir, QStringLiteral("broken.dat"), text);
    (which == QLatin1String("dumps") ? sources.dumps : sources.genre) = broken;

    CatalogueUpdate::Changes changes;
    // A count of -1 cannot come from an import, so finding it unchanged afterwards shows that a
    // failed import leaves the caller's counts alone.
    changes.releases = -1;
    QString error;
    QVERIFY(!CatalogueUpdate::import(sources, target, target, &changes, &error));
    QVERIFY2(error.startsWith(broken + where), qPrintable(error));
    QCOMPARE(contents(target), before);
    QCOMPARE(changes.releases, -1);
    // The names are in sorted order, as filesIn gives them. An unfinished catalogue left beside
    // the target would make the list longer.
    QCOMPARE(filesIn(dir.path()), (QStringList{"broken.dat", "database.db", "dumps.dat", "old.dat"}));
}

void TestCatalogueUpdate::stopChangesNothing()
{
    QTemporaryDir dir;
    const QString target = inUse(dir);
    const QByteArray before = contents(target);
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("dumps.dat"), datOf(kNew));
    // Stopped once the new catalogue is built, before it replaces the old one.
    std::atomic<bool> stop{false};
    QString error;
    // The progress callback sets the flag and the last argument is asked for it: 69 leaves it
    // false, 70 makes it true. The import then has to return false. The flag is atomic, so the two
    // callbacks may run on different threads.
    QVERIFY(!CatalogueUpdate::import(
        sources, target, target, nullptr, &error, [&stop](int percent) { stop = percent >= 70; },
        [&stop] { return stop.load(); }));
    QCOMPARE(contents(target), before);
    QCOMPARE(filesIn(dir.path()), (QStringList{"database.db", "dumps.dat", "old.dat"}));
}

void TestCatalogueUpdate::foreignTargetIsNeverReplaced()
{
    QTemporaryDir dir;
    // The user's file where the catalogue goes (a slip in a dialog, a link gone wrong).
    const QString target = write(dir, QStringLiteral("database.db"), "the user's own notes");
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("dumps.dat"), datOf(kNew));
    QString error;
    // The dump list is good, so the refusal has to come from the target. The text expected in the
    // message makes sure of that.
    QVERIFY(!CatalogueUpdate::import(sources, target, target, nullptr, &error));
    QVERIFY2(error.contains(QStringLiteral("is not a game catalogue")), qPrintable(error));
    QCOMPARE(contents(target), QByteArray("the user's own notes"));
    QCOMPARE(filesIn(dir.path()), (QStringList{"database.db", "dumps.dat"}));
}

void TestCatalogueUpdate::dumpListAloneKeepsTheFacts_data()
{
    QTest::addColumn<bool>("older");
    QTest::newRow("a catalogue with its facts") << false;
    QTest::newRow("a catalogue made before facts were kept") << true;
}

void TestCatalogueUpdate::dumpListAloneKeepsTheFacts()
{
    QFETCH(bool, older);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("database.db"));
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("dumps.dat"), datOf(kOld));
    sources.genre = write(dir, QStringLiteral("genre.dat"),
                          factsOf("genre", {{"ULES-01501", "Racing"}, {"ULUS-10644", "Puzzle"}}));
    sources.publisher = write(dir, QStringLiteral("publisher.dat"),
                              factsOf("publisher", {{"ULES-01501", "Brightwater & Co"}}));
    sources.developer =
        write(dir, QStringLiteral("developer.dat"), factsOf("developer", {{"ULUS-10644", "Harbor <Dev>"}}));
    sources.year = write(dir, QStringLiteral("year.dat"), factsOf("releaseyear", {{"ULUS-10723", "2009"}}));
    QString error;
    QVERIFY2(CatalogueUpdate::import(sources, target, target, nullptr, &error), qPrintable(error));
    const QStringList shown = rowsOf(target);
    // Makes sure the facts reached the catalogue in the first place. Without this, two results
    // that both lack them would compare equal at the end.
    QVERIFY(shown.join(QLatin1Char('\n')).contains(QStringLiteral("Brightwater & Co")));
    // Without its facts table the catalogue still holds the genres and publishers in its game and
    // release rows. The second import gets no fact lists, so in this case it has to take them from
    // there.
    if (older)
        execOn(target, QStringLiteral("DROP TABLE facts"));

    Catalogue::Sources dumpsOnly;
    // A fresh Sources with just the dumps set leaves the other lists empty, which means keep what
    // is there and not clear it.
    dumpsOnly.dumps = sources.dumps;
    CatalogueUpdate::Changes changes;
    QVERIFY2(CatalogueUpdate::import(dumpsOnly, target, target, &changes, &error), qPrintable(error));
    QCOMPARE(changes.text(QLocale(QLocale::English)), QStringLiteral("3 releases, 0 new, 0 changed"));
    // The counts alone could miss a difference they do not look at. The rows also compare
    // descriptions, checksums and ids.
    QCOMPARE(rowsOf(target), shown);
}

void TestCatalogueUpdate::aGivenListReplacesOnlyItsOwn()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("database.db"));
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("dumps.dat"), datOf(kOld));
    sources.genre = write(dir, QStringLiteral("genre.dat"), factsOf("genre", {{"ULES-01501", "Racing"}}));
    sources.publisher =
        write(dir, QStringLiteral("publisher.dat"), factsOf("publisher", {{"ULES-01501", "Brightwater"}}));
    QString error;
    QVERIFY2(CatalogueUpdate::import(sources, target, target, nullptr, &error), qPrintable(error));

    // A newer genre list: it alone replaces the genres; the publishers stay.
    Catalogue::Sources update;
    update.dumps = sources.dumps;
    update.genre = write(dir, QStringLiteral("genre2.dat"), factsOf("genre", {{"ULUS-10644", "Puzzle"}}));
    CatalogueUpdate::Changes changes;
    QVERIFY2(CatalogueUpdate::import(update, target, target, &changes, &error), qPrintable(error));
    // Two releases differ though the list names one. Lumen Drift loses Racing, because the new
    // genre list has no entry for it, and Harbor Lights gains Puzzle. Pixel Paddle has no fact
    // before or after.
    QCOMPARE(changes.changed, 2);
    // Title, genre, publisher of each release.
    QStringList shown;
    for (const QString &row : rowsOf(target))
        shown << row.section(QLatin1Char('|'), 0, 2);
    QCOMPARE(shown, (QStringList{"Lumen Drift||Brightwater", "Harbor Lights|Puzzle|", "Pixel Paddle||"}));
}

void TestCatalogueUpdate::shippedDumpListAloneChangesNothing()
{
    const QString shipped = qEnvironmentVariable("QUINDLE_BINARY_DIR") + QStringLiteral("/data/database.db");
    QVERIFY2(QFileInfo::exists(shipped), qPrintable(shipped));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("database.db"));
    // The import writes to its target, so the test works on a copy and leaves the built catalogue
    // as it was for the other tests.
    QVERIFY(QFile::copy(shipped, target));
    const QStringList before = rowsOf(target);

    Catalogue::Sources sources;
    sources.dumps =
        qEnvironmentVariable("QUINDLE_SOURCE_DIR") + QStringLiteral("/data/catalogue/psp-redump.dat");
    CatalogueUpdate::Changes changes;
    QString error;
    QVERIFY2(CatalogueUpdate::import(sources, target, target, &changes, &error), qPrintable(error));
    QCOMPARE((QList<int>{changes.added, changes.changed, changes.removed}), (QList<int>{0, 0, 0}));
    // Three zeros would also result from comparing two empty catalogues. The lower limit shows
    // that the real list was read.
    QVERIFY(changes.releases > 3000);
    QCOMPARE(rowsOf(target), before);
}

// A fixdat (what a collection misses) as the catalogue would make every image held unknown.
void TestCatalogueUpdate::partialListChangesNothing()
{
    QTemporaryDir dir;
    const QString target = write(dir, QStringLiteral("database.db"), "the catalogue in use");
    Catalogue::Sources sources;
    sources.dumps =
        write(dir, QStringLiteral("missing.dat"),
              "<?xml version=\"1.0\"?>\n<datafile><header><name>Sony - PlayStation Portable - missing"
              "</name><category>fixdat</category></header><game name=\"A\"><rom name=\"A.iso\" "
              "size=\"2048\" crc=\"0000abcd\"/></game></datafile>\n");
    QString error;
    QVERIFY(!CatalogueUpdate::import(sources, target, target, nullptr, &error));
    // The message has to name the list file and the word fixdat. The target is plain text and no
    // catalogue, so a refusal on that ground alone would not satisfy this check.
    QVERIFY2(error.contains("missing.dat") && error.contains("fixdat"), qPrintable(error));
    QCOMPARE(contents(target), QByteArray("the catalogue in use"));
    QCOMPARE(filesIn(dir.path()), (QStringList{"database.db", "missing.dat"}));
}

// Lists are read in chunks; a chunk's end is no end of the list.
void TestCatalogueUpdate::listsReadFromFilesWhole_data()
{
    QTest::addColumn<bool>("xml");
    QTest::addColumn<int>("size");
    for (const bool xml : {false, true}) {
        // The sizes lie just below, on and just above 16384 and on and just above 65536, where
        // reading in blocks of a power of two is most likely to go wrong. The other two end well
        // inside a block. Both formats together give 14 rows.
        for (const int size : {16383, 16384, 16385, 16500, 65536, 65537, 200000}) {
            QTest::addRow("%s, %d bytes", xml ? "XML" : "text", size) << xml << size;
        }
    }
}

void TestCatalogueUpdate::listsReadFromFilesWhole()
{
    QFETCH(bool, xml);
    QFETCH(int, size);
    QTemporaryDir dir;
    int games = 0;
    const QByteArray text = listOfSize(xml, size, &games);
    // Checks the helper itself first: a list one byte off would miss the boundary its row is meant
    // for.
    QCOMPARE(text.size(), size);
    const QString path = write(dir, QStringLiteral("list.dat"), text);
    Dat::File file;
    QString error;
    QVERIFY2(Dat::readFile(path, &file, &error), qPrintable(error));
    // The header block of the text format must not be counted as an entry. This check also comes
    // before last(), which needs a list that is not empty; at these sizes games is well above
    // zero.
    QCOMPARE(file.entries.size(), games);
    // The name carries the game's number, so the last entry has to be the last one written and
    // read in full.
    QCOMPARE(file.entries.last().value(QStringLiteral("name")),
             QStringLiteral("Game %1 (Europe)").arg(games));
}

// The shipped dump list (1.2 MB) as it is and as Logiqx XML: the same catalogue.
void TestCatalogueUpdate::largeListsInBothFormatsGiveOneCatalogue()
{
    Dat::File shipped;
    QString error;
    QVERIFY2(Dat::readFile(shippedDumpList(), &shipped, &error), qPrintable(error));
    QVERIFY(shipped.entries.size() > 3000);
    QTemporaryDir dir;
    const QByteArray xml = logiqxOf(shipped.entries);
    QVERIFY(xml.size() > 1000000);
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("dumps.xml"), xml);
    const QString fromXml = dir.filePath(QStringLiteral("xml.db"));
    // Both catalogues are built without one in use, so neither can take facts or ids from an
    // earlier one. Any difference between them has to come from the format.
    QVERIFY2(CatalogueUpdate::import(sources, fromXml, QString(), nullptr, &error), qPrintable(error));
    sources.dumps = shippedDumpList();
    const QString fromText = dir.filePath(QStringLiteral("text.db"));
    QVERIFY2(CatalogueUpdate::import(sources, fromText, QString(), nullptr, &error), qPrintable(error));
    const QStringList rows = rowsOf(fromText);
    // rowsOf gives an empty list when it cannot open a file, and two empty lists would compare
    // equal below.
    QVERIFY(rows.size() > 3000);
    QCOMPARE(rowsOf(fromXml), rows);
}

// quindle-scan --report missing --format dat of an empty collection lists every dump of the
// shipped catalogue; read back, it makes a catalogue of all of them.
void TestCatalogueUpdate::fixdatOfTheShippedCatalogueReadsBack()
{
    const QString shipped = qEnvironmentVariable("QUINDLE_BINARY_DIR") + QStringLiteral("/data/database.db");
    QList<HaveMissing::Dump> dumps;
    QString error;
    QVERIFY2(HaveMissing::readDumps(shipped, &dumps, &error), qPrintable(error));
    // The empty second argument is the collection: nothing is held, so the missing list has to be
    // as long as the list of dumps.
    const HaveMissing::Listing listing = HaveMissing::compare(dumps, {}, HaveMissing::Options());
    QCOMPARE(listing.missing.size(), dumps.size());
    const QByteArray fixdat = ListExport::logiqxDat(listing.missing, ListExport::Kind::Missing);
    QVERIFY(fixdat.size() > 1000000);

    QTemporaryDir dir;
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("missing.dat"), fixdat);
    CatalogueUpdate::Changes changes;
    // No catalogue in use is given, so the exported list stands on its own as the source of a new
    // one.
    QVERIFY2(CatalogueUpdate::import(sources, dir.filePath(QStringLiteral("missing.db")), QString(), &changes,
                                     &error),
             qPrintable(error));
    QSet<QString> crcs;
    for (const HaveMissing::Dump &dump : std::as_const(dumps))
        crcs.insert(dump.crc32);
    // Releases are compared with the number of different checksums, not with the number of dumps:
    // dumps with the checksums A, A and B are expected to give 2 releases. The cast is there
    // because QCOMPARE wants the same type on both sides.
    QCOMPARE(changes.releases, int(crcs.size()));
}

void TestCatalogueUpdate::hostileNamesArePlainInTheCatalogue_data()
{
    QTest::addColumn<QByteArray>("list");
    // Holds a right-to-left override, an escape sequence for a terminal colour, a bell, a tab and
    // a zero-width space. The title expected is evil3[31m Game: the control and invisible
    // characters go, the printable rest of the escape sequence stays, and the tab becomes a space.
    const QByteArray name = QStringLiteral("\u202Eevil3\x1b[31m\x07\tGame\u200B (Europe)").toUtf8();
    // In the serial, an octal escape takes at most three digits, so the escape character ends
    // after 033 and the text goes on with 01501.
    QTest::newRow("clrmamepro text") << "clrmamepro (\n\tname \"Test\"\n)\ngame (\n\tname \"" + name +
                                            "\"\n\tregion \"Eu\u202Erope\"\n\tserial \"ULES-\03301501\"\n\t"
                                            "rom ( name \"" +
                                            name + ".iso\" size 2048 crc 11111111 )\n)\n";
    // XML cannot carry ESC and BEL at all; overrides, marks and tabs it can.
    const QByteArray xmlName = QStringLiteral("\u202Eevil3\u2067[31m\tGame\u200B (Europe)").toUtf8();
    QTest::newRow("Logiqx XML")
        << "<?xml version=\"1.0\"?>\n<datafile><game name=\"" + xmlName +
               "\"><region>Eu\u202Erope</region><serial>ULES-01501</serial><rom name=\"" + xmlName +
               ".iso\" size=\"2048\" crc=\"11111111\"/></game></datafile>\n";
}

// What a list names goes into the catalogue as plain text, whatever reads it later.
void TestCatalogueUpdate::hostileNamesArePlainInTheCatalogue()
{
    QFETCH(QByteArray, list);
    QTemporaryDir dir;
    Catalogue::Sources sources;
    sources.dumps = write(dir, QStringLiteral("list.dat"), list);
    const QString target = dir.filePath(QStringLiteral("database.db"));
    QString error;
    QVERIFY2(CatalogueUpdate::import(sources, target, QString(), nullptr, &error), qPrintable(error));
    const QStringList rows = rowsOf(target);
    QCOMPARE(rows.size(), 1);
    // The whole row is checked, so a hidden character in the region, the serial or the description
    // fails as well, not just one in the title.
    QCOMPARE(hiddenCharacters(rows.first(), true), QString());
    QVERIFY2(rows.first().startsWith(QStringLiteral("evil3[31m Game|")), qPrintable(rows.first()));
    QVERIFY2(rows.first().contains(QStringLiteral("|Europe|")), qPrintable(rows.first()));
}

// Runs the tests with a QCoreApplication and no window system, so they also work without a
// display. The moc file has to be included below because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestCatalogueUpdate)
#include "tst_catalogueupdate.moc"
