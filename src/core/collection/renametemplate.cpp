/*
 * Turns the values known of one image into a new file name and judges whether a name may be used.
 * buildNewName() fills the template's tokens one after another, passing the catalogue's free texts
 * through fileNameSafeValue() so that no value brings in a path separator, and then sees to the
 * extension. nameRefusal() is a separate step for the finished name, because the template's own
 * text passes through buildNewName() unfiltered.
 */
#include "core/collection/renametemplate.h"

#include "core/common/plaintext.h"

#include <QCoreApplication>
#include <QHash>

namespace
{

const QHash<QString, QString> &regionCodes()
{
    // Built once, on the first call, and only read afterwards; C++ runs this initialisation a
    // single time even when several threads arrive together.
    static const QHash<QString, QString> codes{
        {QStringLiteral("USA"), QStringLiteral("US")},
        {QStringLiteral("Australia"), QStringLiteral("AU")},
        {QStringLiteral("China"), QStringLiteral("CN")},
        {QStringLiteral("Europe"), QStringLiteral("EU")},
        {QStringLiteral("France"), QStringLiteral("FR")},
        {QStringLiteral("Germany"), QStringLiteral("DE")},
        // The catalogue names the region after its flag, "German".
        {QStringLiteral("German"), QStringLiteral("DE")},
        {QStringLiteral("Italy"), QStringLiteral("IT")},
        {QStringLiteral("Japan"), QStringLiteral("JP")},
        {QStringLiteral("Netherlands"), QStringLiteral("NL")},
        {QStringLiteral("South Korea"), QStringLiteral("KS")},
        {QStringLiteral("Spain"), QStringLiteral("ES")},
        {QStringLiteral("Sweden"), QStringLiteral("SE")},
        {QStringLiteral("Greece"), QStringLiteral("GR")},
        {QStringLiteral("Russia"), QStringLiteral("RU")},
    };
    return codes;
}

// The last `width` digits of the number, filled with zeros on the left.
QString lastDigits(uint number, int width)
{
    // Pads first and cuts second: 42 with width 4 becomes "000042" and then "0042". A longer
    // number loses its leading digits, so 12345 gives "2345".
    return (QString(width, QLatin1Char('0')) + QString::number(number)).right(width);
}

} // namespace

QString shortRegionCode(const QString &region)
{
    // The lookup is exact, case included: "Japan" gives "JP", while "japan" gives an empty string
    // and "%rs" then vanishes from the name.
    return regionCodes().value(region);
}

QString fileNameSafeValue(const QString &value)
{
    QString safe = PlainText::line(value);
    // Backslashes too on every system: the same catalogue must give the same names
    // on a folder that is shared with Windows.
    safe.replace(QLatin1Char('/'), QLatin1Char('-'));
    safe.replace(QLatin1Char('\\'), QLatin1Char('-'));
    return safe;
}

QString buildNewName(const QString &nameTemplate, const RenameValues &values, const QString &suffix)
{
    // The order matters: a value holding a later token gets that token filled too.
    QString name = nameTemplate;
    name.replace(QLatin1String("%id"), lastDigits(values.gameId, 4));
    name.replace(QLatin1String("%in"), lastDigits(values.isoNumber, 2));
    name.replace(QLatin1String("%tl"), fileNameSafeValue(values.title));
    name.replace(QLatin1String("%dc"), fileNameSafeValue(values.discId));
    name.replace(QLatin1String("%rg"), fileNameSafeValue(values.region));
    name.replace(QLatin1String("%fw"), fileNameSafeValue(values.firmware));
    // The dot is part of what the token stands for: "%tl%ex" gives "Title.iso" for the suffix
    // "iso", and a template must not write a dot of its own.
    name.replace(QLatin1String("%ex"), QStringLiteral(".%1").arg(fileNameSafeValue(suffix)));
    // Looked up with the raw region, since the table's keys are the catalogue's spellings; the
    // result comes from the table and needs no cleaning.
    name.replace(QLatin1String("%rs"), shortRegionCode(values.region));
    // A catalogue without dump names still names the game.
    name.replace(QLatin1String("%dn"),
                 fileNameSafeValue(values.dumpName.isEmpty() ? values.title : values.dumpName) +
                     (values.modified ? modifiedMark() : QString()));
    const QString extension = QLatin1Char('.') + fileNameSafeValue(suffix);
    // Compared ignoring case, so a name ending in ".ISO" is not made ".ISO.iso". A file without a
    // suffix gets nothing, as the extension would be a lone dot.
    if (!suffix.isEmpty() && !name.endsWith(extension, Qt::CaseInsensitive))
        name += extension;
    return name;
}

QString modifiedMark()
{
    return QStringLiteral(" [modified]");
}

QString nameRefusal(const QString &name)
{
    if (!isPlainFileName(name))
        return QCoreApplication::translate("RenameRun", "the new name is no plain file name");
    if (name.startsWith(QLatin1Char('.')))
        return QCoreApplication::translate("RenameRun",
                                           "the new name would start with \u201c.\u201d: the file would be hidden");
    // PlainText::line() serves as the test here: a name that it would change holds something that
    // does not belong in one line of plain text.
    if (PlainText::line(name) != name)
        return QCoreApplication::translate("RenameRun", "the new name would hold control characters");
    return QString();
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}
