#include "core/common/datasize.h"

#include <QCoreApplication>

namespace DataSize
{

QString text(qint64 bytes, const QLocale &locale)
{
    if (bytes < 1024) {
        return bytes == 1 ? QCoreApplication::translate("DataSize", "1 byte")
                          : QCoreApplication::translate("DataSize", "%1 bytes")
                                .arg(locale.toString(qMax<qint64>(bytes, 0)));
    }
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    constexpr int kLastUnit = 4;
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // 1023.96 KiB would read "1024.0 KiB": that is the next unit's 1.0.
    while (value >= 1023.95 && unit < kLastUnit) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(locale.toString(value, 'f', 1), QLatin1String(units[unit]));
}

} // namespace DataSize
