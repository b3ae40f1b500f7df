/*
 * Describes image files through two lookups that build on each other: the path finds the cache
 * row, and the CRC in that row finds the game. Each record starts from what the file itself tells,
 * and a lookup that succeeds overwrites it, so a closed database or a missing row leaves the
 * earlier values.
 */
#include "core/collection/imagereport.h"

#include "core/storage/statements.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

QString gameIdText(qint64 gameId, qint64 imageNumber)
{
    // The widths are minimums: 3 and 1 give "0003.01", while a game id of 12345 keeps its five
    // digits.
    return QStringLiteral("%1.%2")
        .arg(gameId, 4, 10, QLatin1Char('0'))
        .arg(imageNumber, 2, 10, QLatin1Char('0'));
}

QList<ImageRecord> describeImages(const QStringList &files, const QSqlDatabase &cache,
                                  const QSqlDatabase &catalogue)
{
    QSqlQuery row(cache);
    const bool haveCache = cache.isOpen() && row.prepare(Statements::selectCacheOfPath);
    QSqlQuery game(catalogue);
    const bool haveCatalogue = catalogue.isOpen() && game.prepare(Statements::selectGameOfCrc);
    QList<ImageRecord> records;
    records.reserve(files.size());
    for (const QString &file : files) {
        const QFileInfo info(file);
        ImageRecord record;
        record.path = info.absoluteFilePath();
        record.size = info.size();
        record.title = info.completeBaseName();
        record.status = QStringLiteral("unknown");
        if (haveCache) {
            // exec() starts the positional bindings over, so the one prepared query takes a new
            // path each round.
            row.addBindValue(record.path);
            if (row.exec() && row.next()) {
                record.size = row.value(0).toLongLong();
                record.crc32 = row.value(1).toString().toUpper();
                // Only a row with no CRC but with text in its third column counts as damaged; with
                // neither, the status stays unknown.
                if (record.crc32.isEmpty() && !row.value(2).toString().isEmpty())
                    record.status = QStringLiteral("damaged");
            }
            row.finish();
        }
        if (haveCatalogue && !record.crc32.isEmpty()) {
            game.addBindValue(record.crc32);
            if (game.exec() && game.next()) {
                record.status = QStringLiteral("verified");
                record.gameId = gameIdText(game.value(0).toLongLong(), game.value(1).toLongLong());
                record.title = game.value(2).toString();
                record.discId = game.value(3).toString();
                record.region = game.value(4).toString();
                record.firmware = game.value(5).toString();
            }
            game.finish();
        }
        records << record;
    }
    return records;
}
