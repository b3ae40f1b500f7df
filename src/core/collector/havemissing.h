#pragma once

#include "core/collection/collectionimages.h"

#include <QList>
#include <QLocale>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// What the collection holds of the catalogue and what it misses, counted per
// dump or per game (one game, one image), with the user's preferred regions and
// languages deciding which release of a game the lists name.
namespace HaveMissing
{

// One dump (disc image) of the catalogue.
struct Dump {
    qint64 releaseKey = 0; // isospsp.id
    qint64 gameKey = 0;
    QString name; // as the dump list writes it; the title when the catalogue has none
    QString title;
    QString region;        // the catalogue's region (a flag's name), the one the counts use
    QStringList regions;   // every region the dump is for, flag names, `region` first
    QStringList languages; // in words
    QString serial;        // the disc ID as the catalogue writes it
    qint64 size = 0;
    QString crc32;     // upper case
    QString md5, sha1; // lower case; empty where the catalogue has none
};

// The catalogue's dumps in catalogue order; false with the reason when it cannot be read.
bool readDumps(const QSqlDatabase &catalogue, QList<Dump> *dumps, QString *error);
// The same from a catalogue file, opened read-only on a connection of the calling thread.
bool readDumps(const QString &catalogueFile, QList<Dump> *dumps, QString *error);

enum class Counting {
    PerDump, // every dump counts
    PerGame, // the dumps of one title count once, present when any of them is held
};

struct Options {
    Counting counting = Counting::PerDump;
    // Best first; a release matching none ranks after all that match one.
    QStringList preferredRegions;
    QStringList preferredLanguages;
    // Only dumps for one of these regions, in one of these languages; empty: all.
    QStringList regions;
    QStringList languages;
};

struct Row {
    Dump dump;                     // the dump the row names
    bool held = false;             // a verified image of it (per game: of any release) is held
    bool modifiedCopyHeld = false; // missing, but a modified image of it (of the game) is held
    QStringList paths;             // the held images, or the modified copies of a missing row
    int dumps = 1;                 // the dumps the row stands for (a game's releases)
};

struct RegionCount {
    QString region;
    int held = 0;
    int total = 0;
};

struct Listing {
    QList<Row> present; // catalogue order
    QList<Row> missing;
    QList<RegionCount> regions; // by region name
    int held() const { return int(present.size()); }
    int total() const { return int(present.size() + missing.size()); }
};

// A dump is held when the collection has a verified image with its CRC-32; an
// image of it that is only "modified" leaves it missing, marked so.
Listing compare(const QList<Dump> &dumps, const QList<CollectionImages::Image> &images,
                const Options &options);

// "Europe: 212 of 1,034"
QString countText(const RegionCount &count, const QLocale &locale = QLocale());

// The words the exports and scripts see: "held", "missing", "modified copy held".
QString statusWord(const Row &row);

} // namespace HaveMissing
