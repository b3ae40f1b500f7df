/*
 * Tells a list of some dumps from a full catalogue by the header at the start of the file.
 * isPartialList() reads at most 64 KiB, picks the XML or the text reader by the first characters,
 * and judges the category and name it gets back. A file that can't be opened, or whose header
 * can't be read, counts as no partial list.
 */
#include "core/catalogue/partiallist.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace PartialList
{
namespace
{

// What a list's header says of it.
struct Header {
    QString name;
    QString category;
};

Header readXmlHeader(const QByteArray &head)
{
    Header header;
    QXmlStreamReader xml(head);
    bool inHeader = false;
    // A head cut off in mid-document raises a reader error, which makes atEnd() true: the loop
    // ends with what was read so far.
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
    const QByteArray text = head.trimmed();
    if (!text.startsWith("clrmamepro"))
        return header;
    const int name = text.indexOf("name");
    const int open = text.indexOf('"', name);
    const int close = open < 0 ? -1 : text.indexOf('"', open + 1);
    // For `clrmamepro ( name "fix_a" )` the quotes are at 18 and 24, so mid(19, 5) gives "fix_a".
    // A missing quote leaves close at -1 and the name empty.
    if (name >= 0 && close > open)
        header.name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
    return header;
}

} // namespace

bool isPartialList(const QString &datFile)
{
    // A pipe's head read here would be gone for the import: only files are looked at.
    if (!QFileInfo(datFile).isFile())
        return false;
    QFile file(datFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The header comes first; a list's games are not needed to tell.
    const QByteArray head = file.read(64 * 1024);
    const QByteArray start = head.trimmed();
    // trimmed() doesn't strip a byte order mark, so XML that starts with one needs its own test.
    const Header header = start.startsWith('<') || start.startsWith("\xEF\xBB\xBF<") ? readXmlHeader(head)
                                                                                     : readTextHeader(start);
    return header.category.compare(kFixdatCategory, Qt::CaseInsensitive) == 0 ||
           header.category.compare(kHaveCategory, Qt::CaseInsensitive) == 0 ||
           header.name.startsWith(QLatin1String("fix_"), Qt::CaseInsensitive);
}

} // namespace PartialList
