#include "core/collector/listexport.h"

#include "core/common/xmltext.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace ListExport
{
namespace
{

const QString kSystem = QStringLiteral("Sony - PlayStation Portable");
const QString kFixdatCategory = QStringLiteral("fixdat");
const QString kHaveCategory = QStringLiteral("have");

QByteArray csvField(const QString &text)
{
    QByteArray field = text.toUtf8();
    const bool quote = field.contains(',') || field.contains('"') || field.contains('\n') ||
                       field.contains('\r') ||
                       (!field.isEmpty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote)
        return field;
    field.replace("\"", "\"\"");
    return '"' + field + '"';
}

void csvLine(QByteArray *out, const QStringList &fields)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            *out += ',';
        *out += csvField(fields.at(i));
    }
    *out += "\r\n";
}

void element(QXmlStreamWriter &xml, const QString &name, const QString &text)
{
    xml.writeTextElement(name, xmlText(text));
}

// The name of the list's first non-blank header, up to the first game.
struct Header {
    QString name;
    QString category;
};

Header readXmlHeader(const QByteArray &head)
{
    Header header;
    QXmlStreamReader xml(head);
    bool inHeader = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto tag = xml.name();
            if (tag == QLatin1String("header")) {
                inHeader = true;
            } else if (inHeader && tag == QLatin1String("name")) {
                header.name = xml.readElementText().trimmed();
            } else if (inHeader && tag == QLatin1String("category")) {
                header.category = xml.readElementText().trimmed();
            } else if (tag == QLatin1String("game") || tag == QLatin1String("machine")) {
                break;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("header")) {
            break;
        }
    }
    return header;
}

// clrmamepro text: `clrmamepro ( name "..." ... )`.
Header readTextHeader(const QByteArray &head)
{
    Header header;
    const int start = head.indexOf("clrmamepro");
    if (start < 0)
        return header;
    const int name = head.indexOf("name", start);
    const int open = head.indexOf('"', name);
    const int close = open < 0 ? -1 : head.indexOf('"', open + 1);
    if (name >= 0 && close > open)
        header.name = QString::fromUtf8(head.mid(open + 1, close - open - 1));
    return header;
}

} // namespace

QByteArray csv(const QList<HaveMissing::Row> &rows)
{
    QByteArray out;
    csvLine(&out,
            {QStringLiteral("name"), QStringLiteral("region"), QStringLiteral("languages"),
             QStringLiteral("serial"), QStringLiteral("size"), QStringLiteral("crc32"), QStringLiteral("md5"),
             QStringLiteral("sha1"), QStringLiteral("status"), QStringLiteral("files")});
    for (const HaveMissing::Row &row : rows) {
        const HaveMissing::Dump &d = row.dump;
        csvLine(&out,
                {d.name, d.region, d.languages.join(QStringLiteral(", ")), d.serial, QString::number(d.size),
                 d.crc32, d.md5, d.sha1, HaveMissing::statusWord(row), row.paths.join(QStringLiteral("; "))});
    }
    return out;
}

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
    const QString version = made.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    xml.writeStartElement(QStringLiteral("header"));
    element(xml, QStringLiteral("name"), name);
    element(xml, QStringLiteral("description"), QStringLiteral("%1 (%2)").arg(name, version));
    element(xml, QStringLiteral("category"), missing ? kFixdatCategory : kHaveCategory);
    element(xml, QStringLiteral("version"), version);
    element(xml, QStringLiteral("date"), made.toString(QStringLiteral("yyyy-MM-dd")));
    element(xml, QStringLiteral("author"), QStringLiteral("quindle"));
    element(xml, QStringLiteral("comment"),
            missing ? QStringLiteral("Dumps of the catalogue the collection has no verified image of")
                    : QStringLiteral("Dumps of the catalogue the collection holds a verified image of"));
    xml.writeEndElement();

    for (const HaveMissing::Row &row : rows) {
        const HaveMissing::Dump &d = row.dump;
        const QString gameName = xmlText(d.name);
        xml.writeStartElement(QStringLiteral("game"));
        xml.writeAttribute(QStringLiteral("name"), gameName);
        element(xml, QStringLiteral("description"), d.name);
        if (!d.region.isEmpty()) {
            xml.writeEmptyElement(QStringLiteral("release"));
            xml.writeAttribute(QStringLiteral("name"), gameName);
            xml.writeAttribute(QStringLiteral("region"), xmlText(d.region));
        }
        xml.writeEmptyElement(QStringLiteral("rom"));
        xml.writeAttribute(QStringLiteral("name"), gameName + QStringLiteral(".iso"));
        xml.writeAttribute(QStringLiteral("size"), QString::number(d.size));
        if (!d.crc32.isEmpty())
            xml.writeAttribute(QStringLiteral("crc"), xmlText(d.crc32.toLower()));
        if (!d.md5.isEmpty())
            xml.writeAttribute(QStringLiteral("md5"), xmlText(d.md5));
        if (!d.sha1.isEmpty())
            xml.writeAttribute(QStringLiteral("sha1"), xmlText(d.sha1));
        if (!d.serial.isEmpty())
            xml.writeAttribute(QStringLiteral("serial"), xmlText(d.serial));
        xml.writeEndElement(); // game
    }
    xml.writeEndElement(); // datafile
    xml.writeEndDocument();
    return out;
}

bool isPartialList(const QString &datFile)
{
    QFile file(datFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The header comes first; a list's games are not needed to tell.
    const QByteArray head = file.read(64 * 1024);
    const QByteArray start = head.trimmed();
    const Header header = start.startsWith('<') || start.startsWith("\xEF\xBB\xBF<") ? readXmlHeader(head)
                                                                                     : readTextHeader(head);
    return header.category.compare(kFixdatCategory, Qt::CaseInsensitive) == 0 ||
           header.category.compare(kHaveCategory, Qt::CaseInsensitive) == 0 ||
           header.name.startsWith(QLatin1String("fix_"), Qt::CaseInsensitive);
}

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
