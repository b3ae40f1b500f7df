#pragma once

#include <QString>
#include <QStringList>
#include <optional>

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
// catalogue returns supplies disc ID, firmware and genre).
std::optional<Game> queryGame(quint32 gameKey);
// The release of a row.
std::optional<Image> queryImage(quint32 releaseKey);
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

// The screenshot files of a disc ("screenshots/<disc id>/" of the user's data folder,
// else of the shipped one), absolute paths sorted by name ignoring case.
QStringList screenshotFiles(const QString &discId);

} // namespace UmdDetails
