#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// What the collection knows of each image file after a scan: its cache row and,
// when its CRC-32 is in the catalogue, the game it is. Shared by the command-line
// scanner and anything else that lists images without a window.
struct ImageRecord {
    QString path; // absolute
    qint64 size = 0;
    QString crc32; // 8 upper-case hex digits; empty when the file could not be read
    // "verified" when the CRC is in the catalogue, "damaged" for a container that
    // cannot be restored, else "unknown"
    QString status;
    QString gameId; // "0003.01"; empty when unknown
    QString title;  // the catalogue's title, else the file name without extension
    QString discId;
    QString region;
    QString firmware;
};

// One record per file, in the order given. `cache` holds the scan's rows,
// `catalogue` the games (either may be closed: the fields it gives stay empty).
QList<ImageRecord> describeImages(const QStringList &files, const QSqlDatabase &cache,
                                  const QSqlDatabase &catalogue);

// "0003.01" from a game's id and its image number.
QString gameIdText(qint64 gameId, qint64 imageNumber);
