#pragma once

#include "core/collection/collectionimages.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The collection as the game lists of front ends read it: a RetroArch playlist
// and an ES-DE game list, so that they show what this program verified.
namespace FrontEnds
{

// RetroArch's name of its PPSSPP core, as its core information gives it.
inline const QString kPpssppCoreName = QStringLiteral("Sony - PlayStation Portable (PPSSPP)");
// The database, thumbnails and playlist name RetroArch uses for PSP games.
inline const QString kRetroArchDatabase = QStringLiteral("Sony - PlayStation Portable.lpl");

struct RetroArchCore {
    QString path; // the core library; empty: RetroArch asks for one ("DETECT")
    QString name = kPpssppCoreName;
};

// A playlist in RetroArch's JSON format (version 1.5): one item per image with
// its path, a label from the dump name (else the title), the core, the CRC-32
// as RetroArch writes it ("1A2B3C4D|crc"; "00000000|crc" when not known) and
// the database name.
QByteArray retroArchPlaylist(const QList<CollectionImages::Image> &images, const RetroArchCore &core);

// One game of an ES-DE game list.
struct GamelistEntry {
    QString path;        // the image file
    QString name;        // the title
    QString description; // plain text; left out when empty
    QString image;       // a picture file; left out when empty
};

// An ES-DE gamelist.xml: paths (of images and pictures) inside `romFolder` are
// written relative to it ("./Game.iso"), others absolute.
QByteArray gamelistXml(const QList<GamelistEntry> &entries, const QString &romFolder);

struct GamelistSources {
    QString romFolder;        // the folder ES-DE is given for PSP games
    QString thumbnailsFolder; // its Named_Boxarts pictures are named after the dump
    QString cacheFile;        // the discs' own ICON0 pictures
    QString catalogueFile;    // the games' descriptions
};

// Writes `listFile` for the images: the picture of each is its boxart from the
// thumbnails folder, else the disc's ICON0 saved beside the list
// ("images/<CRC-32>.png"). Every file is written whole or not at all; false
// with the reason when one cannot be written.
bool writeGamelist(const QString &listFile, const QList<CollectionImages::Image> &images,
                   const GamelistSources &sources, QString *error);

} // namespace FrontEnds
