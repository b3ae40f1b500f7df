/*
 * Turns names into ones FAT32 can keep and finds one that is still free. fatValidName() replaces
 * and trims first and shortens last, while freeFatName() adds a number to a taken name. Both
 * measure against the same two limits, UTF-16 units and UTF-8 bytes.
 */
#include "core/device/fatnames.h"

namespace Device
{
namespace
{
bool isForbidden(QChar c)
{
    static const QString forbidden = QStringLiteral("\"*/:<>?\\|");
    return c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c);
}

// The extension with its dot (".iso"), or empty.
qsizetype extensionStart(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // An index, equal to the name's length when there is no extension. In "game.iso" the dot is at
    // 4 and the ending has 8 - 4 = 4 units, so 4. A leading dot, or an ending of more than 8 units
    // with its dot, does not count.
    return dot > 0 && name.size() - dot <= 8 ? dot : name.size();
}

bool fits(const QString &name)
{
    return name.size() <= kFatNameUnits && name.toUtf8().size() <= kFatNameBytes;
}

// Cut before the extension until it fits, never inside a surrogate pair.
QString shortened(const QString &name)
{
    if (fits(name))
        return name;
    const qsizetype dot = extensionStart(name);
    QString stem = name.left(dot);
    const QString extension = name.mid(dot);
    while (!stem.isEmpty() && !fits(stem + extension)) {
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    // The cut can lay bare a blank or dot, which would end the name when there is no extension;
    // the caller trimmed only before the cut.
    while (stem.endsWith(QLatin1Char(' ')) || stem.endsWith(QLatin1Char('.')))
        stem.chop(1);
    return (stem.isEmpty() ? QStringLiteral("_") : stem) + extension;
}
} // namespace

QString fatValidName(const QString &name)
{
    QString valid;
    valid.reserve(name.size());
    for (const QChar c : name)
        valid.append(isForbidden(c) ? QChar(u'_') : c);
    while (valid.endsWith(QLatin1Char(' ')) || valid.endsWith(QLatin1Char('.')))
        valid.chop(1);
    // A name of dots and blanks alone, such as "...", is trimmed to nothing.
    if (valid.isEmpty())
        valid = QStringLiteral("_");
    return shortened(valid);
}

bool sameFatName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString freeFatName(const QString &name, const QStringList &taken)
{
    const auto isTaken = [&taken](const QString &candidate) {
        for (const QString &other : taken) {
            if (sameFatName(candidate, other))
                return true;
        }
        return false;
    };
    if (!isTaken(name))
        return name;
    const qsizetype dot = extensionStart(name);
    // Each round starts from the whole stem and cuts it only as far as the number needs. With
    // game.iso and game (2).iso taken, game.iso becomes game (3).iso.
    for (int number = 2;; ++number) {
        const QString suffix = QStringLiteral(" (%1)").arg(number);
        QString stem = name.left(dot);
        const QString extension = name.mid(dot);
        while (!stem.isEmpty() && !fits(stem + suffix + extension))
            stem.chop(1);
        const QString candidate = stem + suffix + extension;
        if (!isTaken(candidate))
            return candidate;
    }
}

} // namespace Device
