#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMultiHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

class QSqlQuery;

// Every image of the collection identified as far as its content allows: by its
// CRC-32 in the catalogue, else by the disc ID the disc gives, else by what the
// disc says of itself. Shared by the UMD table, the rename tool and the
// command-line scanner; reads through connections of the calling thread.
namespace CollectionImages
{

enum class Status {
    Verified, // the CRC is a known dump
    Modified, // the disc ID is a known game, the CRC no known dump of it
    Unknown,  // neither
    Damaged,  // a container that cannot be restored
};
// "verified", "modified", "unknown", "damaged": the words files and scripts see.
QString statusWord(Status status);

// One image file of the collection, as a value. When a field is added: compare
// it in operator==, fill it where cache rows are read (imageFromCacheRow) and,
// where users see it, in the table model and quindle-scan's output.
struct Image {
    qint64 cacheId = 0; // 0 for a file the scan has listed but not read yet
    QString path;
    qint64 fileSize = 0;
    qint64 imageSize = -1; // the plain image's bytes; -1 before the disc was read
    QString crc32;         // 8 upper-case hex digits; empty when it could not be read
    QString problem;       // why a damaged image could not be read
    Status status = Status::Unknown;

    // The release and game of a verified or modified image (0 otherwise).
    qint64 releaseKey = 0;
    qint64 gameKey = 0;
    int imageNumber = 0;
    QString gameId;   // "0003.01"
    QString dumpName; // the catalogue's name of the dump
    QString type;
    QString region;
    qint64 releaseSize = 0;

    // Shown: the catalogue's where it has them, else what the disc says; the title
    // of an unknown image without one is its file name without extension.
    QString title;
    QString discId;
    QString firmware;

    // What the disc says of itself.
    QString discTitle;
    QString discDiscId;
    QString discFirmware;

    // The first image (in path order) with the same content; empty for that one
    // and for images whose content no other shares.
    QString duplicateOf;
    int sameContent = 0; // how many other images share this one's content

    // "ISO", "CSO", "ZSO", "7SO", "CHD": by the file's signature once scanned, by its name before.
    QString format;
    // For a CHD that PPSSPP plays badly, why (CD-style, larger hunks, a child); empty otherwise.
    QString playsBadly;
    // A CHD's header SHA-1 of its data (for a PSP CHD, the ISO's SHA-1), lower case.
    QString chdSha1;
    // Named by a CHD header's SHA-1 while its content has not been decoded yet.
    bool identifiedByHeader = false;

    // False while the scan has listed the file but not read it yet.
    bool scanned = true;
    // Its folder cannot be reached (an unplugged drive): the last known values are shown.
    bool offline = false;

    bool identified() const { return status == Status::Verified || status == Status::Modified; }
    bool operator==(const Image &other) const;
    bool operator!=(const Image &other) const { return !(*this == other); }
};

// The catalogue's releases, held in memory: a collection has thousands of
// images and a catalogue a few thousand releases.
class Catalogue
{
public:
    // False when the catalogue cannot be read (then nothing is identified).
    bool load(const QSqlDatabase &catalogue);
    // Sets the status and the catalogue's fields from the image's CRC, disc ID,
    // sizes and problem, and the shown fields.
    void identify(Image *image) const;

private:
    struct Release {
        qint64 key = 0;
        qint64 gameKey = 0;
        int imageNumber = 0;
        qint64 size = 0;
        QString title, discId, region, firmware, type, dumpName;
    };
    void apply(const Release &release, Image *image) const;

    QVector<Release> m_releases;
    QHash<QString, int> m_byCrc;         // the first release of each CRC
    QHash<QString, int> m_bySha1;        // lower case, where the catalogue has it
    QMultiHash<QString, int> m_byDiscId; // upper case, without dashes
};

// Fills `duplicateOf` and `sameContent`; "first" is the first in the list's order.
void markDuplicates(QList<Image> *images);

// An image from a cache row read with the columns of Statements::selectRowsUnder
// (identified by no catalogue yet).
Image imageFromCacheRow(const QSqlQuery &row);
// "ISO", "CSO", "ZSO", "7SO" or "CHD" by a file name's suffix; empty for another.
QString formatOfName(const QString &path);
// An image listed but not read yet: its file name stands for its title.
Image pendingImage(const QString &path, qint64 fileSize);

// The newest cache row of a path; false when there is none.
bool readCacheRow(const QSqlDatabase &db, const QString &path, Image *image);

// The pictures the disc carries (PNG bytes as stored), by cache row.
struct DiscPictures {
    QByteArray icon0, pic1;
};
DiscPictures readDiscPictures(const QSqlDatabase &cache, qint64 cacheId);

// "0003.01" from a game's id and its image number.
QString gameIdText(qint64 gameId, qint64 imageNumber);

} // namespace CollectionImages

Q_DECLARE_METATYPE(CollectionImages::Image)
