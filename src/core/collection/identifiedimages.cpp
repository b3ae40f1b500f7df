/*
 * Runs the identified-images query once over a catalogue connection with the cache attached and
 * copies the rows out as plain values, so the result outlives the connection, which is removed
 * before returning.
 */
#include "core/collection/identifiedimages.h"

#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace IdentifiedImages
{

const QString &query = Statements::identifiedImages;

Result load(const QString &catalogueFile, const QString &cacheFile)
{
    static QAtomicInt counter;
    // Connection names are global to the process: the counter keeps two loads running at once
    // apart.
    const QString name = QStringLiteral("identified-%1").arg(counter.fetchAndAddRelaxed(1));
    Result result;
    {
        QSqlDatabase db = openCatalogueWithCache(name, catalogueFile, cacheFile, true);
        if (db.isOpen()) {
            QSqlQuery select(db);
            select.setForwardOnly(true);
            if (select.exec(query)) {
                // Set before the rows are read: a query that matches nothing is still a success.
                result.ok = true;
                while (select.next()) {
                    QVariantList row;
                    row.reserve(kColumns);
                    for (int column = 0; column < kColumns; ++column)
                        row << select.value(column);
                    result.rows << row;
                }
            }
            select.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace IdentifiedImages
