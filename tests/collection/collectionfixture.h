/*
 * Gives tests a catalogue and a collection cache with rows of known content. A test calls
 * openCatalogue() first, which creates the catalogue tables and then opens the databases, and
 * after that adds rows through the structs and the insert functions. A release points to its game
 * by the game's id. Text that a test does not choose is derived from the row's id, so it can be
 * predicted. A failed insert ends the program, so no test runs on half a fixture.
 */
#pragma once

// A small catalogue and collection cache inside a TestWorkspace.

#include "testworkspace.h"

#include <QColor>
#include <QCryptographicHash>
#include <QImage>

namespace CollectionFixture
{

// The shipped catalogue carries two columns beyond the program's own table
// statements; create them first so that openDatabases() keeps them.
inline void openCatalogue()
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(Databases::gameFile);
        QVERIFY(db.open());
        // chopped(1) takes the closing parenthesis off the statement so that two columns can
        // follow, and the added text closes it again: "(id int)" becomes "(id int, multiplayer
        // varchar(100), description text)".
        execOrFail(db, {Databases::createAdvpsp.chopped(1) +
                            QStringLiteral(", multiplayer varchar(100), description text)"),
                        Databases::createIsospsp});
        db.close();
    }
    // Done after the inner block, because Qt wants no QSqlDatabase object to refer to a connection
    // when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    QVERIFY(openDatabases());
}

// One row of advpsp. The defaults stand both at the members and at the constructor's parameters,
// so a change to one needs the same change to the other.
struct Game {
    Game() = default;
    Game(int id, const QString &title, const QString &region = QStringLiteral("Europe"),
         const QString &type = QStringLiteral("Game"), int imageNumber = 1, int releaseNumber = 1,
         const QString &multiplayer = QStringLiteral("1"), const QString &description = QString())
        : id(id)
        , title(title)
        , region(region)
        , type(type)
        , imageNumber(imageNumber)
        , releaseNumber(releaseNumber)
        , multiplayer(multiplayer)
        , description(description)
    {
    }
    int id = 0;
    QString title;
    QString region = QStringLiteral("Europe");
    QString type = QStringLiteral("Game");
    int imageNumber = 1;
    int releaseNumber = 1;
    QString multiplayer = QStringLiteral("1");
    QString description;
};

// One row of isospsp. Here too the defaults are written twice and have to stay equal.
struct Release {
    Release() = default;
    Release(int id, int gameId, const QString &crc, int isoNumber = 1,
            const QString &discId = QStringLiteral("ULES-00001"),
            const QString &firmware = QStringLiteral("1.50"), const QString &isoType = QStringLiteral("ISO"),
            qint64 fileSize = 1000000)
        : id(id)
        , gameId(gameId)
        , crc(crc)
        , isoNumber(isoNumber)
        , discId(discId)
        , firmware(firmware)
        , isoType(isoType)
        , fileSize(fileSize)
    {
    }
    int id = 0;
    // Has to be the id of a Game added with addGame() for the release to belong to one.
    int gameId = 0;
    QString crc;
    int isoNumber = 1;
    QString discId = QStringLiteral("ULES-00001");
    QString firmware = QStringLiteral("1.50");
    QString isoType = QStringLiteral("ISO");
    qint64 fileSize = 1000000;
};

inline void addGame(const Game &game)
{
    QSqlQuery query(gameDb());
    query.prepare(QStringLiteral(
        "INSERT INTO advpsp (id,imageNumber,releaseNumber,title,type,publisher,region,language,multiplayer,"
        "description) VALUES (?,?,?,?,?,?,?,?,?,?)"));
    // Values are bound by position, so this list must keep the order of the columns above. The
    // publisher comes from the id: game 7 gets "Pub 7".
    for (const QVariant &value :
         {QVariant(game.id), QVariant(game.imageNumber), QVariant(game.releaseNumber), QVariant(game.title),
          QVariant(game.type), QVariant(QStringLiteral("Pub %1").arg(game.id)), QVariant(game.region),
          QVariant(QStringLiteral("English")), QVariant(game.multiplayer), QVariant(game.description)})
        query.addBindValue(value);
    if (!query.exec())
        qFatal("advpsp: %s", qPrintable(query.lastError().text()));
}

inline void addRelease(const Release &release)
{
    QSqlQuery query(gameDb());
    query.prepare(
        QStringLiteral("INSERT INTO isospsp "
                       "(id,crc,isotype,grouprelease,gameid,firmware,discid,genre,filesize,bootbinstatus,"
                       "ebootbinstatus,isonumber) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"));
    // The order again follows the column list. Release 3 gets "Genre 3", "boot 3" and "eboot 3",
    // so a test can tell which release a shown text came from.
    for (const QVariant &value :
         {QVariant(release.id), QVariant(release.crc), QVariant(release.isoType),
          QVariant(QStringLiteral("grp")), QVariant(release.gameId), QVariant(release.firmware),
          QVariant(release.discId), QVariant(QStringLiteral("Genre %1").arg(release.id)),
          QVariant(release.fileSize), QVariant(QStringLiteral("boot %1").arg(release.id)),
          QVariant(QStringLiteral("eboot %1").arg(release.id)), QVariant(release.isoNumber)})
        query.addBindValue(value);
    if (!query.exec())
        qFatal("isospsp: %s", qPrintable(query.lastError().text()));
}

// The SHA-1 that stands for the content of a CRC in these rows.
inline QString sha1OfCrc(const QString &crc)
{
    // The CRC is put in upper case before hashing, so "ab12cd34" and "AB12CD34" give the same
    // SHA-1.
    return QString::fromLatin1(
        QCryptographicHash::hash("content " + crc.toUpper().toLatin1(), QCryptographicHash::Sha1).toHex());
}

// A row as a scan leaves it: its CRC and the SHA-1 that stands for its content.
inline void addCacheRow(int id, const QString &path, const QString &crc, bool available = true,
                        qint64 fileSize = 0)
{
    // The modification time is a fixed 0 in the statement, so there are six values to bind for
    // seven columns.
    QSqlQuery query(collectionDb());
    query.prepare(QStringLiteral(
        "INSERT INTO cache (id,path,lastmodified,filesize,crc32,available,sha1) VALUES (?,?,0,?,?,?,?)"));
    query.addBindValue(id);
    query.addBindValue(path);
    query.addBindValue(fileSize);
    query.addBindValue(crc);
    query.addBindValue(available ? 1 : 0);
    query.addBindValue(crc.isEmpty() ? QStringLiteral("") : sha1OfCrc(crc));
    if (!query.exec())
        qFatal("cache: %s", qPrintable(query.lastError().text()));
}

// A plain PNG of the given size, so that a test can tell pictures apart by size.
inline QString writePicture(const QString &path, const QSize &size, const QColor &color = Qt::darkCyan)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    if (!image.save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    // The path is returned in absolute form, whatever form it was given in.
    return QFileInfo(path).absoluteFilePath();
}

} // namespace CollectionFixture

// Lets tests pass games and releases through QVariant, for example as columns of test data.
Q_DECLARE_METATYPE(CollectionFixture::Game)
Q_DECLARE_METATYPE(CollectionFixture::Release)
