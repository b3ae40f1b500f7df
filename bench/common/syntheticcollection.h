/*
 * Writes a collection and its matching catalogue to disk without either reading the other: both
 * take the content of image i from imageBytes(), so the CRC stored in the database is that of the
 * file. The number i, counted from 1, also ties a game to its disc id, pictures and screenshots.
 * The picture paths are relative, so the working folder must be set before writeCatalogue() is
 * called. A failed insert or a failed write of an image file ends the program through qFatal.
 */
#pragma once

// A collection laid out for the benchmarks of the window: small image files (2 KiB
// each, written long ago so that none waits to settle) and a catalogue that knows
// each of them by its CRC, with a few games pictured. Run in a temporary working
// folder: the catalogue goes to Databases::gameFile and data/img, data/screenshots.

#include "core/storage/databases.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <zlib.h>

namespace SyntheticCollection
{

// The first 20 numbers get two covers and five screenshots each, 140 PNG files in all, whatever
// count writeCatalogue() is given.
constexpr int kPicturedGames = 20;
constexpr int kScreenshotsPerGame = 5;
// Indexed with i % 6 in writeCatalogue(), so a change in the number of entries must be made there
// too.
inline const char *const kRegions[] = {"Europe", "USA", "Japan", "German", "South Korea", "Australia"};

inline void exec(QSqlQuery &query)
{
    if (!query.exec())
        qFatal("SQL failed: %s", qPrintable(query.lastQuery()));
}

inline void writePicture(const QString &path, const QSize &size)
{
    // QImage::save does not create missing folders, so the parent folder is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(path, "PNG");
}

inline QByteArray imageBytes(int i)
{
    // The number in the text gives each image its own bytes and so its own CRC; zeros fill the
    // rest. The length 2048 is repeated in writeImage()'s check and in the filesize column.
    QByteArray bytes = QByteArray("image of game ") + QByteArray::number(i);
    bytes.resize(2048, '\0');
    return bytes;
}

inline QString crcOf(const QByteArray &bytes)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    // Eight upper-case hex digits, padded with zeros in front: 0xAB12 becomes "0000AB12".
    return QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper();
}

inline QString imagePath(const QString &folder, int i)
{
    return QStringLiteral("%1/game %2.iso").arg(folder).arg(i);
}

// Aged: written an hour ago (a file written just now waits to settle).
inline void writeImage(const QString &folder, int i, bool aged)
{
    QFile file(imagePath(folder, i));
    if (!file.open(QIODevice::WriteOnly) || file.write(imageBytes(i)) != 2048)
        qFatal("cannot write %s", qPrintable(file.fileName()));
    // setFileTime needs an open file, so the time is set before the QFile goes out of scope and
    // closes.
    if (aged)
        file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

// A catalogue that knows images 1 to `count`, one game each, in six regions.
inline void writeCatalogue(int count)
{
    {
        // The inner scope destroys the database handle and the queries before removeDatabase(),
        // which Qt requires to be called with none of them left on the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(Databases::gameFile);
        db.open();
        QSqlQuery query(db);
        // Drops the last character of the shared statement, then adds two columns and a new
        // closing bracket. The shared statement must therefore end exactly in its bracket.
        query.exec(Databases::createAdvpsp.chopped(1) +
                   QStringLiteral(", multiplayer varchar(100), description text)"));
        query.exec(Databases::createIsospsp);
        // One transaction holds all the inserts; otherwise SQLite would commit each row on its
        // own, which is far slower.
        db.transaction();
        QSqlQuery advpsp(db);
        advpsp.prepare(
            QStringLiteral("INSERT INTO advpsp (id,imageNumber,releaseNumber,title,type,publisher,region,"
                           "language,multiplayer,description) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        QSqlQuery isospsp(db);
        isospsp.prepare(QStringLiteral(
            "INSERT INTO isospsp (id,crc,isotype,grouprelease,gameid,firmware,discid,genre,"
            "filesize,bootbinstatus,ebootbinstatus,isonumber) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"));
        for (int i = 1; i <= count; ++i) {
            // The values fill the question marks by position, so their order must follow the
            // column list above. After each exec the binding starts again at the first one.
            for (const QVariant &v :
                 {QVariant(i), QVariant(i), QVariant(i), QVariant(QStringLiteral("Game title %1").arg(i)),
                  QVariant(QStringLiteral("Game")), QVariant(QStringLiteral("Publisher")),
                  QVariant(QString::fromLatin1(kRegions[i % 6])), QVariant(QStringLiteral("English")),
                  QVariant(QStringLiteral("1-4 players| Ad hoc")), QVariant(QStringLiteral("<p>A game.</p>"))})
                advpsp.addBindValue(v);
            exec(advpsp);
            // Game 7, for example, gets firmware "2.7", disc id "ULES-00007" and, in the row
            // above, region "USA" (7 % 6 = 1).
            for (const QVariant &v :
                 {QVariant(i), QVariant(crcOf(imageBytes(i))), QVariant(QStringLiteral("ISO")),
                  QVariant(QStringLiteral("grp")), QVariant(i),
                  QVariant(QStringLiteral("%1.%2").arg(1 + i % 6).arg(i % 10)),
                  QVariant(QStringLiteral("ULES-%1").arg(i, 5, 10, QLatin1Char('0'))),
                  QVariant(QStringLiteral("Action")), QVariant(qint64(2048)), QVariant(QStringLiteral("ok")),
                  QVariant(QStringLiteral("ok")), QVariant(i % 100)})
                isospsp.addBindValue(v);
            exec(isospsp);
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    // The screenshot folder is the disc id as formatted for isospsp, so the two formats must stay
    // alike: game 1 has ULES-00001/0.png to 4.png.
    for (int i = 1; i <= kPicturedGames; ++i) {
        writePicture(QStringLiteral("data/img/Game/%1a.png").arg(i), QSize(104, 181));
        writePicture(QStringLiteral("data/img/Game/%1b.png").arg(i), QSize(320, 181));
        for (int s = 0; s < kScreenshotsPerGame; ++s)
            writePicture(
                QStringLiteral("data/screenshots/ULES-%1/%2.png").arg(i, 5, 10, QLatin1Char('0')).arg(s),
                QSize(480, 272));
    }
}

} // namespace SyntheticCollection
