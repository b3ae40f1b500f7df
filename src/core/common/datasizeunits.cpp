/*
 * Chooses the binary unit for a size, and formats the result for code without Qt.
 */
#include "core/common/datasizeunits.h"

#include <cstdio>

namespace DataSize
{

Scaled scaled(std::uint64_t bytes)
{
    Scaled result;
    if (bytes < 1024) {
        result.value = double(bytes);
        return result;
    }
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    // Larger sizes stay in the last unit: the largest count reads "16384.0 PiB", well within
    // plainText()'s buffer.
    constexpr int kLastUnit = 4;
    // 1048576 bytes give 1024.0 here, pass the limit below and become 1.0 MiB.
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // 1023.96 KiB would read "1024.0 KiB": that is the next unit's 1.0.
    while (value >= 1023.95 && unit < kLastUnit) {
        value /= 1024.0;
        ++unit;
    }
    result.value = value;
    result.unit = units[unit];
    return result;
}

std::string plainText(std::uint64_t bytes)
{
    const Scaled size = scaled(bytes);
    char text[48];
    if (!size.unit)
        std::snprintf(text, sizeof text, bytes == 1 ? "%llu byte" : "%llu bytes", (unsigned long long)bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", size.value, size.unit);
    return text;
}

} // namespace DataSize
