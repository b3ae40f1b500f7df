// Feeds arbitrary bytes to the DAT readers (both formats) and maps what they accept.

#include "core/catalogue/catalogue.h"
#include "core/catalogue/datfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    Dat::File file;
    if (Dat::read(bytes, QStringLiteral("fuzz.dat"), &file, &error)) {
        Catalogue::Facts facts;
        Catalogue::addFacts(file, QStringLiteral("genre"), &facts);
        Catalogue::map(file, facts);
    }
    return 0;
}
