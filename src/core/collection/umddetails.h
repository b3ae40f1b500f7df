#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QSqlDatabase;

// What the details panel of the UMD browser shows for one row, read from the
// catalogue and the collection cache, and the text rules it applies.
namespace UmdDetails
{

struct Game {
    QString title;
    QString type;
    QString discId;
    QString region;
    QString firmware;
    QString publisher;
    QString genre;
    QString language;
    int imageNumber = 0;
    QString releaseNumber;
    QString multiplayer;
    QString description;
};

struct Image {
    QString crc;
    QString isoType;
    QString fileSize; // as stored, in bytes
    QString bootBinStatus;
    QString ebootBinStatus;
};

// The game of a row (for a game with several releases, the first one the
// catalogue returns supplies disc ID, firmware and genre), on the catalogue
// connection given (by default the program's).
std::optional<Game> queryGame(quint32 gameKey);
std::optional<Game> queryGame(const QSqlDatabase &catalogue, quint32 gameKey);
// The release of a row.
std::optional<Image> queryImage(quint32 releaseKey);
std::optional<Image> queryImage(const QSqlDatabase &catalogue, quint32 releaseKey);
// The image file of a row.
std::optional<QString> queryPath(quint32 cacheKey);

// "img/<type>/<number>a.png" (cover) and "...b.png" (in-game picture) in the
// user's data folder, else in the shipped one.
QString coverPicture(const Game &game);
QString ingamePicture(const Game &game);

// "A| B" shows A and B on two lines; "<unkn>" texts and texts without a
// "| " separator show as they are.
QString multiplayerText(const QString &multiplayer);

// "1000000 (0.953674 MB)"
QString fileSizeText(const QString &bytes);

// "755.5 MB", "3.0 KB", "512 bytes" (units of 1024 bytes, one decimal).
QString humanSize(qint64 bytes);
// "755.5 MB", or "file 3.0 MB, catalogue 755.5 MB" when the catalogue's size
// differs (a catalogue size of 0 or less is not known).
QString sizeText(qint64 fileBytes, qint64 catalogueBytes);
// "Game (1 release)", "Game (3 releases)"; the type alone without a count.
QString typeText(const QString &type, const QString &releaseNumber);
// A multiplayer text as the user reads it: "<unkn>" is "unknown".
QString multiplayerDisplay(const QString &multiplayer);

// Pictures named after a dump in a thumbnails folder: Named_Boxarts/<name>.png
// for the cover, Named_Snaps/<name>.png else Named_Titles/<name>.png in game,
// where <name> is the dump name with &*/:`<>?\|" made underscores. Empty
// paths where there is no such file.
struct NamedPictures {
    QString cover;
    QString ingame;
};
NamedPictures namedPictures(const QString &thumbnailsFolder, const QString &dumpName);

// The screenshot files of a disc ("screenshots/<disc id>/" of the user's data folder,
// else of the shipped one), absolute paths sorted by name ignoring case.
QStringList screenshotFiles(const QString &discId);

} // namespace UmdDetails
