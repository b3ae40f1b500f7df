/*
 * Turns rows of the have and missing lists into the bytes of a CSV table or an XML DAT, and saves
 * such bytes to a file. Both formats are built completely in memory, and writeFile() knows nothing
 * of their content. Texts are reduced to single lines with PlainText::line() before the escaping
 * of their format, csvField() or xmlText(), is applied; paths are escaped first so that they stay
 * exact.
 */
#include "core/collector/listexport.h"

#include "core/catalogue/partiallist.h"
#include "core/common/plaintext.h"
#include "core/common/xmltext.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace ListExport
{
namespace
{

const QString kSystem = QStringLiteral("Sony - PlayStation Portable");

// The apostrophe is added before the quoting, so it ends up inside the quotes: =1,2 becomes
// "'=1,2". The tests work on UTF-8 bytes, which is sound because the characters sought are ASCII
// and never occur within a longer sequence.
QByteArray csvField(const QString &text)
{
    QByteArray field = text.toUtf8();
    // Names come from DAT files and paths from file names: a spreadsheet would run
    // one starting like a formula, so it is marked as text the way spreadsheets read.
    if (!field.isEmpty() && QByteArray("=+-@\t\r").contains(field.front()))
        field.prepend('\'');
    // A space at either end is quoted as well, since some readers trim unquoted fields.
    const bool quote = field.contains(',') || field.contains('"') || field.contains('\n') ||
                       field.contains('\r') ||
                       (!field.isEmpty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote)
        return field;
    // A quote inside a quoted field is written twice: a "b" becomes "a ""b""".
    field.replace("\"", "\"\"");
    return '"' + field + '"';
}

// An empty field still gets its comma, so lines made from equally long lists have the same number
// of columns.
void csvLine(QByteArray *out, const QStringList &fields)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            *out += ',';
        *out += csvField(PlainText::line(fields.at(i)));
    }
    *out += "\r\n";
}

// Paths stay exact: what a spreadsheet would hide or act on is written as an escape.
QString pathsField(const QStringList &paths)
{
    QStringList escaped;
    for (const QString &path : paths)
        escaped << PlainText::escaped(path);
    return escaped.join(QStringLiteral("; "));
}

// For text elements only; attributes are written directly and call xmlText() themselves.
void element(QXmlStreamWriter &xml, const QString &name, const QString &text)
{
    xml.writeTextElement(name, xmlText(PlainText::line(text)));
}

} // namespace

QByteArray csv(const QList<HaveMissing::Row> &rows)
{
    QByteArray out;
    // These ten headings must match the fields of the loop below in number and order. Without rows
    // the result is this line alone.
    csvLine(&out,
            {QStringLiteral("name"), QStringLiteral("region"), QStringLiteral("languages"),
             QStringLiteral("serial"), QStringLiteral("size"), QStringLiteral("crc32"), QStringLiteral("md5"),
             QStringLiteral("sha1"), QStringLiteral("status"), QStringLiteral("files")});
    for (const HaveMissing::Row &row : rows) {
        const HaveMissing::Dump &d = row.dump;
        // Two or more languages are joined with a comma, which makes csvField() quote that field.
        csvLine(&out,
                {d.name, d.region, d.languages.join(QStringLiteral(", ")), d.serial, QString::number(d.size),
                 d.crc32, d.md5, d.sha1, HaveMissing::statusWord(row), pathsField(row.paths)});
    }
    return out;
}

// Builds the document from top to bottom, as the stream writer can only append: document type,
// header, then one game per row.
QByteArray logiqxDat(const QList<HaveMissing::Row> &rows, Kind kind, const QDateTime &made)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                                "\"http://www.logiqx.com/Dats/datafile.dtd\">"));
    xml.writeStartElement(QStringLiteral("datafile"));

    const bool missing = kind == Kind::Missing;
    const QString name = kSystem + (missing ? QStringLiteral(" - missing") : QStringLiteral(" - have"));
    // Taken once from `made`, so the version element and the description agree.
    const QString version = made.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    xml.writeStartElement(QStringLiteral("header"));
    element(xml, QStringLiteral("name"), name);
    element(xml, QStringLiteral("description"), QStringLiteral("%1 (%2)").arg(name, version));
    element(xml, QStringLiteral("category"),
            missing ? PartialList::kFixdatCategory : PartialList::kHaveCategory);
    element(xml, QStringLiteral("version"), version);
    element(xml, QStringLiteral("date"), made.toString(QStringLiteral("yyyy-MM-dd")));
    element(xml, QStringLiteral("author"), QStringLiteral("quindle"));
    element(xml, QStringLiteral("comment"),
            missing ? QStringLiteral("Dumps of the catalogue the collection has no verified image of")
                    : QStringLiteral("Dumps of the catalogue the collection holds a verified image of"));
    xml.writeEndElement();

    for (const HaveMissing::Row &row : rows) {
        const HaveMissing::Dump &d = row.dump;
        // The game, its release and its rom carry the same cleaned name; the rom adds ".iso".
        const QString gameName = xmlText(PlainText::line(d.name));
        xml.writeStartElement(QStringLiteral("game"));
        xml.writeAttribute(QStringLiteral("name"), gameName);
        element(xml, QStringLiteral("description"), d.name);
        if (!d.region.isEmpty()) {
            xml.writeEmptyElement(QStringLiteral("release"));
            xml.writeAttribute(QStringLiteral("name"), gameName);
            xml.writeAttribute(QStringLiteral("region"), xmlText(PlainText::line(d.region)));
        }
        xml.writeEmptyElement(QStringLiteral("rom"));
        xml.writeAttribute(QStringLiteral("name"), gameName + QStringLiteral(".iso"));
        xml.writeAttribute(QStringLiteral("size"), QString::number(d.size));
        // Dump keeps the CRC in upper case, while the DAT has all its hashes in lower case. A
        // value the catalogue lacks is left out, not written as an empty attribute.
        if (!d.crc32.isEmpty())
            xml.writeAttribute(QStringLiteral("crc"), xmlText(d.crc32.toLower()));
        if (!d.md5.isEmpty())
            xml.writeAttribute(QStringLiteral("md5"), xmlText(d.md5));
        if (!d.sha1.isEmpty())
            xml.writeAttribute(QStringLiteral("sha1"), xmlText(d.sha1));
        if (!d.serial.isEmpty())
            xml.writeAttribute(QStringLiteral("serial"), xmlText(PlainText::line(d.serial)));
        // The release and rom elements were written as empty ones and need no end, so this closes
        // the game.
        xml.writeEndElement(); // game
    }
    xml.writeEndElement(); // datafile
    xml.writeEndDocument();
    return out;
}

// The conditions run in order and stop at the first failure. A failed open or a short write thus
// never reaches commit(), the temporary file is discarded, and a file already at `path` keeps its
// old content.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace ListExport
