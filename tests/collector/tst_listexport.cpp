// The present and missing lists as CSV and as a Logiqx DAT that reads back.
#include "collectorfixture.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/datfile.h"
#include "core/catalogue/partiallist.h"
#include "core/collector/frontends.h"
#include "core/collector/havemissing.h"
#include "core/collector/listexport.h"
#include "core/common/plaintext.h"
#include "hiddentext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace CollectorFixture;
using CollectionImages::Image;

namespace
{
// Fills a row for a dump with the name repeated as title and a fixed region and languages. Held
// state and paths keep their defaults, so a row straight from here is listed as "missing" until a
// test sets more. Empty md5, sha1 or serial stand for a dump without them.
HaveMissing::Row row(const QString &name, const QString &crc, const QString &serial, qint64 size,
                     const QString &md5 = QString(), const QString &sha1 = QString())
{
    HaveMissing::Row r;
    r.dump.name = name;
    r.dump.title = name;
    r.dump.region = QStringLiteral("Europe");
    r.dump.languages = {QStringLiteral("English"), QStringLiteral("French")};
    r.dump.crc32 = crc;
    r.dump.serial = serial;
    r.dump.size = size;
    r.dump.md5 = md5;
    r.dump.sha1 = sha1;
    return r;
}

// RFC 4180, as a spreadsheet reads it.
QList<QStringList> readCsv(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> lines;
    QStringList fields;
    QString field;
    // True between an opening quote and its closing one. Commas and line breaks met in that state
    // belong to the field and end nothing.
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // A doubled quote inside a quoted field is one quote. This has to be asked before the
            // closing quote below: "a""b" gives a"b, while the other order would leave the quoted
            // state at the first of the two.
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << field;
            // Clears the text for the next field; an empty field is still added, so columns keep
            // their positions.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
            fields << field;
            lines << fields;
            fields.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // A record counts only once its CR LF is reached. Text after the last one is dropped, so
    // csvReadsBack() checks the final line end before it trusts the number of lines.
    return lines;
}

// The file is closed when this returns, so the caller can open it at once. A failed check normally
// leaves just this helper, and the calling test goes on.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}
} // namespace

// QtTest runs each private slot as a test, except that partialLists_data() supplies the rows for
// partialLists(). The tests share no members; those that need files make a temporary folder of
// their own.
class ListExportTest : public QObject
{
    Q_OBJECT

private slots:
    void csvReadsBack();
    void datReadsBack();
    void datOfUntrustedText();
    void fixdatMakesACatalogue();
    void partialLists_data();
    void partialLists();
    void writeFileReplacesWhole();
    void exportsOfAHostileCatalogue();
};

// Four rows, each with its own trouble for CSV: quotes, commas and a line break in a path; a
// leading blank with a modified copy; a leading minus; a formula. The fields are compared after
// parsing, so the test does not fix where the writer puts quotes.
void ListExportTest::csvReadsBack()
{
    HaveMissing::Row tricky =
        row("Quote \"A\", comma (Europe)", "AAAA0001", "ULES-00001", 42, "0123456789abcdef0123456789abcdef",
            "00112233445566778899aabbccddeeff00112233");
    tricky.held = true;
    tricky.paths = {"/games/a.iso", "/games/line\nbreak.cso"};
    HaveMissing::Row modified = row(" leading blank", "AAAA0002", "", 7);
    // Held stays unset here, so the status column has to come from this flag rather than read
    // "missing".
    modified.modifiedCopyHeld = true;
    modified.paths = {"/games/patched.iso"};
    HaveMissing::Row formula = row("=HYPERLINK(\"http://x\",\"y\") (Europe)", "AAAA0003", "", 1);
    formula.held = true;
    formula.paths = {"@SUM(A1)"};
    const QByteArray bytes =
        ListExport::csv({tricky, modified, row("-8 (Japan)", "B71764F4", "ULJM-06340", 1), formula});
    QVERIFY(bytes.endsWith("\r\n"));

    const QList<QStringList> lines = readCsv(bytes);
    // The heading line and four rows. A raw line break let through from the first row's path would
    // not add a line here, since readCsv() keeps it in the field; the comparison of the files
    // column catches that.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QStringList({"name", "region", "languages", "serial", "size", "crc32", "md5",
                                       "sha1", "status", "files"}));
    // Languages are joined by a comma and paths by a semicolon, each within one column. The line
    // break in the second path comes out as a backslash and an n.
    QCOMPARE(lines.at(1), QStringList({"Quote \"A\", comma (Europe)", "Europe", "English, French",
                                       "ULES-00001", "42", "AAAA0001", "0123456789abcdef0123456789abcdef",
                                       "00112233445566778899aabbccddeeff00112233", "held",
                                       "/games/a.iso; /games/line\\nbreak.cso"}));
    // Blanks at the start of a field are data and must survive.
    QCOMPARE(lines.at(2).at(0), QStringLiteral(" leading blank"));
    QCOMPARE(lines.at(2).at(8), QStringLiteral("modified copy held"));
    QCOMPARE(lines.at(2).at(9), QStringLiteral("/games/patched.iso"));
    QCOMPARE(lines.at(3).at(8), QStringLiteral("missing"));
    // What a spreadsheet would run as a formula is marked as text.
    QCOMPARE(lines.at(3).at(0), QStringLiteral("'-8 (Japan)"));
    // The apostrophe is part of the field's text. Paths get it too, as the files column below
    // shows, not just names.
    QCOMPARE(lines.at(4).at(0), QStringLiteral("'=HYPERLINK(\"http://x\",\"y\") (Europe)"));
    QCOMPARE(lines.at(4).at(9), QStringLiteral("'@SUM(A1)"));
}

// What ROM managers read of it: one game per dump, its rom with size and hashes.
void ListExportTest::datReadsBack()
{
    // The first row has each optional value. The second has no serial, md5 or sha1, and its name
    // holds characters that XML must escape.
    const QList<HaveMissing::Row> rows{
        row("Lumen Drift (Europe) (En,Fr)", "AAAA0001", "ULES-00001", 792199168,
            "0123456789abcdef0123456789abcdef", "00112233445566778899aabbccddeeff00112233"),
        row("Tom & Jerry <Special> (Europe)", "0000BEEF", "", 5),
    };
    // A fixed time makes the version predictable: 2 January 2026, 03:04:05 becomes
    // 20260102-030405. The kind chooses the category, "fixdat" for the missing list and "have" for
    // the present one.
    const QByteArray dat =
        ListExport::logiqxDat(rows, ListExport::Kind::Missing, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    QVERIFY(dat.contains("<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\""));
    QVERIFY(dat.contains("<category>fixdat</category>"));
    QVERIFY(dat.contains("<version>20260102-030405</version>"));

    Dat::File file;
    QString error;
    // Read by the program's own DAT reader, so what is written here is also what the program
    // accepts.
    QVERIFY2(Dat::read(dat, "missing.dat", &file, &error), qPrintable(error));
    QCOMPARE(file.entries.size(), 2);
    const Dat::Entry &first = file.entries.at(0);
    QCOMPARE(first.value("name"), QStringLiteral("Lumen Drift (Europe) (En,Fr)"));
    QCOMPARE(first.value("description"), QStringLiteral("Lumen Drift (Europe) (En,Fr)"));
    QCOMPARE(first.value("region"), QStringLiteral("Europe"));
    QCOMPARE(first.roms.size(), 1);
    const Dat::Rom &rom = first.roms.first();
    // The rom is named after the dump with ".iso" added; the game keeps the bare name.
    QCOMPARE(rom.value("name"), QStringLiteral("Lumen Drift (Europe) (En,Fr).iso"));
    QCOMPARE(rom.value("size"), QStringLiteral("792199168"));
    QCOMPARE(rom.value("crc"), QStringLiteral("AAAA0001"));
    // The two longer hashes are compared in lower case, so the test leaves their case open. The
    // CRC is compared as it stands.
    QCOMPARE(rom.value("md5").toLower(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(rom.value("sha1").toLower(), QStringLiteral("00112233445566778899aabbccddeeff00112233"));
    QCOMPARE(rom.value("serial"), QStringLiteral("ULES-00001"));
    // Hashes the catalogue does not have are left out, not written empty.
    const Dat::Rom &second = file.entries.at(1).roms.first();
    QCOMPARE(file.entries.at(1).value("name"), QStringLiteral("Tom & Jerry <Special> (Europe)"));
    QVERIFY(!second.fields.contains("md5") && !second.fields.contains("sha1") &&
            !second.fields.contains("serial"));
    QCOMPARE(second.value("crc"), QStringLiteral("0000BEEF"));
}

// Names come from DAT files and discs: control characters must not make the file unreadable.
void ListExportTest::datOfUntrustedText()
{
    // XML 1.0 has no way to write the characters 0x01 and 0x1B, not even as references, so they
    // have to go. The quotes and "</game>" are allowed as text and have to be escaped, or they
    // would end the attribute or the element.
    const QByteArray dat =
        ListExport::logiqxDat({row(QStringLiteral("Bad\x01Name\x1b[31m \"q\" </game>"), "AAAA0001", "", 1)},
                              ListExport::Kind::Present);
    QXmlStreamReader xml(dat);
    QStringList names;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("game"))
            names << xml.attributes().value("name").toString();
    }
    // atEnd() is also true after a parse error, so the loop above can stop early. Checking the
    // error first gives the parser's message instead of a bare mismatch of names.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Just the two control characters are gone. The "[31m" that followed ESC is printable and
    // stays.
    QCOMPARE(names, QStringList("BadName[31m \"q\" </game>"));
    QVERIFY(dat.contains("<category>have</category>"));
}

// The missing list read back by the catalogue builder is a catalogue of those dumps.
void ListExportTest::fixdatMakesACatalogue()
{
    // The way round: a catalogue is read into dumps, compared with one image, the missing ones are
    // written as a DAT, a second catalogue is built from that, and its dumps are compared with the
    // missing ones.
    QTemporaryDir dir;
    const QString full = dir.filePath("catalogue.db");
    // Dump 2 has md5 and sha1 and dump 3 has neither, so both forms of a rom entry go through the
    // builder.
    writeCatalogue(
        full,
        {{1, "Lumen Drift", "USA", "English", "AAAA0001", "ULUS-10001", 101, "Lumen Drift (USA)"},
         {2, "Lumen Drift", "Europe", "English, French", "AAAA0002", "ULES-00002", 102,
          "Lumen Drift (Europe) (En,Fr)", "0123456789abcdef0123456789abcdef",
          "00112233445566778899aabbccddeeff00112233"},
         {3, "Harbour Cat", "German", "German", "AAAA0003", "ULES-00003", 103, "Harbour Cat (Germany)"}});
    QList<HaveMissing::Dump> dumps;
    QString error;
    QVERIFY2(HaveMissing::readDumps(full, &dumps, &error), qPrintable(error));
    // The single image carries the CRC of dump 1, which leaves dumps 2 and 3 missing.
    const HaveMissing::Listing listing =
        HaveMissing::compare(dumps, identify(full, {{"/c/a.iso", "AAAA0001", ""}}), HaveMissing::Options());
    QCOMPARE(listing.missing.size(), 2);
    const QString fixdat = dir.filePath("missing.dat");
    QVERIFY2(ListExport::writeFile(fixdat, ListExport::logiqxDat(listing.missing, ListExport::Kind::Missing),
                                   &error),
             qPrintable(error));

    Catalogue::Sources sources;
    // The fixdat is the one source set, so the rebuilt catalogue takes its dumps from that list.
    sources.dumps = fixdat;
    const QString rebuilt = dir.filePath("missing.db");
    QVERIFY2(Catalogue::build(sources, rebuilt, &error), qPrintable(error));
    QList<HaveMissing::Dump> back;
    QVERIFY2(HaveMissing::readDumps(rebuilt, &back, &error), qPrintable(error));
    QCOMPARE(back.size(), 2);
    // Compared by position, so the rebuilt catalogue must keep the order of the missing list. Both
    // sizes were checked to be 2, which keeps at(i) in range. A serial such as ULES-00002 is
    // expected back as ULES00002.
    for (int i = 0; i < back.size(); ++i) {
        const HaveMissing::Dump &was = listing.missing.at(i).dump;
        QCOMPARE(back.at(i).name, was.name);
        QCOMPARE(back.at(i).crc32, was.crc32);
        QCOMPARE(back.at(i).size, was.size);
        QCOMPARE(back.at(i).region, was.region);
        QCOMPARE(back.at(i).languages, was.languages);
        QCOMPARE(back.at(i).title, was.title);
        // The serial as the disc ID the builder keeps.
        QCOMPARE(back.at(i).serial, QString(was.serial).remove('-'));
    }
}

// Two signs of a partial list are covered: the category the exporter writes, and a header name
// that begins with "fix_". The full lists beside them have neither.
void ListExportTest::partialLists_data()
{
    QTest::addColumn<QByteArray>("dat");
    QTest::addColumn<bool>("partial");
    HaveMissing::Row one = row("Lumen Drift (Europe)", "AAAA0001", "", 1);
    QTest::newRow("our fixdat") << ListExport::logiqxDat({one}, ListExport::Kind::Missing) << true;
    // A have list is partial as well: it names what one collection holds, not what exists.
    QTest::newRow("our have list") << ListExport::logiqxDat({one}, ListExport::Kind::Present) << true;
    // This header does have a category, but an ordinary one, so a category alone must not make a
    // list partial.
    QTest::newRow("a full Logiqx list")
        << QByteArray("<?xml version=\"1.0\"?>\n<datafile><header><name>Sony - PlayStation Portable</name>"
                      "<category>Games</category></header><game name=\"A\"><rom name=\"A.iso\" size=\"1\" "
                      "crc=\"00000001\"/></game></datafile>")
        << false;
    // No category here, so the name has to decide.
    QTest::newRow("another manager's fixdat")
        << QByteArray(
               "<?xml version=\"1.0\"?>\n<datafile><header><name>fix_Sony - PlayStation Portable</name>"
               "</header><game name=\"A\"/></datafile>")
        << true;
    // The same name in clrmamepro's own text format, which is not XML.
    QTest::newRow("a clrmamepro fixdat")
        << QByteArray("clrmamepro (\n\tname \"fix_Sony - PlayStation Portable\"\n)\ngame ( name \"A\" )\n")
        << true;
    QTest::newRow("a clrmamepro list")
        << QByteArray("clrmamepro (\n\tname \"Sony - PlayStation Portable\"\n)\n") << false;
}

// The check takes a path rather than bytes, so each list is first written to a temporary file.
void ListExportTest::partialLists()
{
    QFETCH(QByteArray, dat);
    QFETCH(bool, partial);
    QTemporaryDir dir;
    write(dir.filePath("list.dat"), dat);
    QCOMPARE(PartialList::isPartialList(dir.filePath("list.dat")), partial);
}

void ListExportTest::writeFileReplacesWhole()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("list.csv");
    // The target exists beforehand, so success means replacing a file and not merely creating one.
    write(target, "old");
    QString error;
    QVERIFY(ListExport::writeFile(target, "new", &error));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new"));
    // The parent folder does not exist. The call has to return false and name the path in its
    // error, as that is what the user gets to see.
    QVERIFY(!ListExport::writeFile(dir.filePath("no/such/folder/list.csv"), "x", &error));
    QVERIFY(error.contains("no/such/folder"));
    // Hidden files are listed too, so a temporary file left behind by either call would show up
    // here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList("list.csv"));
}

// A catalogue whose names carry an override, ESC, BEL, a tab and a line break, and
// file names with an override: no list holds one as it is. Names come out plain;
// paths stay exact, escaped as each format escapes.
void ListExportTest::exportsOfAHostileCatalogue()
{
    QTemporaryDir dir;
    const QString catalogue = dir.filePath(QStringLiteral("catalogue.db"));
    // The region and the serial carry an override and the language a BEL, so the columns beside
    // the name are put to the test as well.
    writeCatalogue(catalogue, {{1, kHostileName, QStringLiteral("Eu\u202Erope"),
                                QStringLiteral("Eng\x07lish"), "AAAA0001", QStringLiteral("ULES-\u202E00001"),
                                1000, kHostileName + QStringLiteral(" (Europe)")}});
    // The override is in the file name itself. The lists must still lead to this exact path.
    const QString path = dir.filePath(QStringLiteral("\u202Eosi.exe.iso"));
    const QList<Image> images = identify(catalogue, {{path, "AAAA0001", ""}});
    QList<HaveMissing::Dump> dumps;
    QString error;
    QVERIFY2(HaveMissing::readDumps(catalogue, &dumps, &error), qPrintable(error));
    const HaveMissing::Listing listing = HaveMissing::compare(dumps, images, HaveMissing::Options());
    // The image has the dump's CRC, so the dump is present and its row carries the path.
    QCOMPARE(listing.present.size(), 1);
    const QString shownName = kHostileNameShown + QStringLiteral(" (Europe)");

    const QByteArray csv = ListExport::csv(listing.present);
    // The line ends are taken out first because they are control characters that CSV itself needs.
    // Nothing else hidden may remain.
    QCOMPARE(hiddenCharacters(QString::fromUtf8(csv).remove(QStringLiteral("\r\n"))), QString());
    // value() gives an empty list if the row is absent, so the test then fails on a comparison
    // instead of stopping at an assertion.
    const QStringList line = readCsv(csv).value(1);
    QCOMPARE(line.value(0), shownName);
    QCOMPARE(line.value(9), PlainText::escaped(path));

    const QByteArray fixdat = ListExport::logiqxDat(listing.present, ListExport::Kind::Present);
    QCOMPARE(hiddenCharacters(QString::fromUtf8(fixdat), true), QString());
    QVERIFY(fixdat.contains(shownName.toUtf8()));

    // JSON can escape characters within strings. The bytes hold no hidden character, yet a parser
    // gets the exact path back.
    const QByteArray playlist = FrontEnds::retroArchPlaylist(images, {});
    QCOMPARE(hiddenCharacters(QString::fromUtf8(playlist), true), QString());
    const QJsonObject item =
        QJsonDocument::fromJson(playlist).object().value("items").toArray().at(0).toObject();
    QCOMPARE(item.value("label").toString(), shownName);
    QCOMPARE(item.value("path").toString(), path);

    const QByteArray gamelist =
        FrontEnds::gamelistXml({{path, images.first().title, kHostileName, ""}}, QString());
    QCOMPARE(hiddenCharacters(QString::fromUtf8(gamelist), true), QString());
    QXmlStreamReader xml(gamelist);
    QHash<QString, QString> game;
    while (!xml.atEnd()) {
        // The two containers are passed over because readElementText() reports an error when it
        // meets a child element. It stops at the end tag, which has the same name, so the loop
        // goes on with the next element.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() != QLatin1String("gameList") &&
            xml.name() != QLatin1String("game"))
            game.insert(xml.name().toString(), xml.readElementText());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The path is exact after parsing although the bytes showed no override, while the name is the
    // plain one.
    QCOMPARE(game.value("path"), path);
    QCOMPARE(game.value("name"), kHostileNameShown);
    QCOMPARE(hiddenCharacters(game.value("desc"), true), QString());
}

// Nothing here opens a window, so the tests run without a display.
QTEST_GUILESS_MAIN(ListExportTest)
#include "tst_listexport.moc"
