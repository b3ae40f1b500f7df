#pragma once

#include "core/catalogue/datfile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Builds the game database ("data/database.db") from a list of disc dumps and
// optional lists of facts keyed by serial.
namespace Catalogue
{

// Facts keyed by disc ID (see DumpName::discId), so that "ULES-00288/ANZ"
// finds what a list gives for "ULES-00288".
struct Facts {
    QHash<QString, QString> genre;
    QHash<QString, QString> publisher;
    QHash<QString, QString> developer;
    QHash<QString, QString> year;
};

// One disc image: one per distinct CRC.
struct Release {
    QString crc; // 8 upper-case hex digits
    qint64 size = 0;
    QString discId;
    QString genre;
    QString dumpName;    // the first dump's full name
    QStringList serials; // every serial the image was dumped under
    int isoNumber = 0;   // 1.. within its game
};

// One title in one region.
struct Game {
    int id = 0;
    QString title;
    QString region;
    QString type;          // "Game", "Demo" or "Beta": also the picture folder
    QStringList languages; // in words
    QString publisher;
    QString developer;
    QString year;
    QStringList serials;
    QList<Release> releases;

    // A short HTML summary for the details panel; empty when nothing is known.
    QString description() const;
};

struct Catalogue {
    QList<Game> games;
    int releaseCount() const;
};

// Adds what `file` says about `field` ("genre", "publisher", "developer",
// "releaseyear") to `facts`; the first value for a serial wins.
void addFacts(const Dat::File &file, const QString &field, Facts *facts);

// Groups the dumps into games and releases.
Catalogue map(const Dat::File &dumps, const Facts &facts);

// Writes the database into a temporary file beside `output` and renames it
// over `output` at the end: on failure an existing file stays as it was.
bool write(const Catalogue &catalogue, const QString &output, QString *error);

struct Sources {
    QString dumps; // required
    QString genre; // the others are optional
    QString publisher;
    QString developer;
    QString year;
};

// Reads every source first, so a malformed one stops the build before anything is written.
bool build(const Sources &sources, const QString &output, QString *error, Catalogue *built = nullptr);

} // namespace Catalogue
