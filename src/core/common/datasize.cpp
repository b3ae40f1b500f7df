/*
 * Writes a byte count in the program's language and the locale's number format, with value and
 * unit taken from scaled().
 */
#include "core/common/datasize.h"

#include "core/common/datasizeunits.h"

#include <QCoreApplication>

namespace DataSize
{

QString text(qint64 bytes, const QLocale &locale)
{
    // A negative count becomes 0, as the unsigned cast would make it enormous.
    const Scaled size = scaled(std::uint64_t(qMax<qint64>(bytes, 0)));
    if (!size.unit) {
        return bytes == 1 ? QCoreApplication::translate("DataSize", "1 byte")
                          : QCoreApplication::translate("DataSize", "%1 bytes")
                                .arg(locale.toString(qMax<qint64>(bytes, 0)));
    }
    return QStringLiteral("%1 %2").arg(locale.toString(size.value, 'f', 1), QLatin1String(size.unit));
}

} // namespace DataSize
