// Feeds arbitrary bytes to the DAT readers (both formats) and builds a catalogue,
// in memory, of what they accept.

#include "core/catalogue/catalogue.h"
#include "core/catalogue/datfile.h"

#include <QSqlDatabase>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    Dat::File file;
    if (!Dat::read(bytes, QStringLiteral("fuzz.dat"), &file, &error))
        return 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz"));
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (db.open()) {
            Catalogue::Builder builder(db);
            bool built = builder.begin(QStringLiteral(":memory:"), &error);
            for (const Dat::Entry &entry : file.entries) {
                built = built && builder.addFact(entry, QStringLiteral("genre"), &error);
                built = built && builder.addDump(entry, &error);
            }
            if (built)
                builder.finish(nullptr, &error);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fuzz"));
    return 0;
}
