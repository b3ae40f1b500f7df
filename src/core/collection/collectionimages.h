#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMultiHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QSqlQuery;

// Every image of the collection identified as far as its content allows: by its
// size and SHA-1 (MD5 where the list has no SHA-1) in the catalogue, else by the
// disc ID the disc gives, else by what the disc says of itself. A CRC-32 alone
// proves nothing (anyone can forge four bytes): it only finds the dump to compare. Shared by the UMD table, the rename tool and the
// command-line scanner; reads through connections of the calling thread.
namespace CollectionImages
{

enum class Status {
    Verified,     // size and SHA-1 (or MD5) are a known dump's
    Modified,     // the disc ID is a known game, the content no known dump of it
    Unknown,      // neither
    Damaged,      // a container that cannot be restored
    CrcCollision, // the CRC-32 is a known dump's, the SHA-1 (or MD5, or size) is not
};
// "verified", "modified", "unknown", "damaged", "crc-collision": the words files and scripts see.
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
    // 40 and 32 lower-case hex digits of the same content; empty while not computed (a cache
    // of before SHA-1 was kept; the MD5 is computed only for a list that needs it).
    QString sha1;
    QString md5;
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

    // The image kept of those with the same content (see markDuplicates); empty for
    // that one and for images whose content no other shares.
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
    // Named by its CRC-32 while the hash that confirms it is computed (a cache of before).
    bool awaitingHash = false;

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
    // Sets the status and the catalogue's fields from the image's hashes, disc ID,
    // sizes and problem, and the shown fields.
    void identify(Image *image) const;
    // Whether the image's content must be hashed (again) before identify() can decide: a
    // row of before SHA-1 was kept, or the MD5 of a dump the list names by MD5 alone.
    bool needsHashes(const Image &image) const;
    // Whether any dump is named by MD5 alone (the scan then computes MD5 too).
    bool usesMd5() const { return m_usesMd5; }
    // The SHA-1 of a known dump with this CRC, as the list gives it (empty: none).
    QString sha1OfCrc(const QString &crc) const;

private:
    struct Release {
        qint64 key = 0;
        qint64 gameKey = 0;
        int imageNumber = 0;
        qint64 size = 0;
        QString title, discId, region, firmware, type, dumpName;
        QString crc;       // upper case
        QString sha1, md5; // lower case; empty when the list has none
    };
    void apply(const Release &release, Image *image) const;
    // Whether the content is the release's dump; nullopt while a hash it needs is not known.
    std::optional<bool> matches(const Release &release, const Image &image) const;

    QVector<Release> m_releases;
    QHash<QString, int> m_byCrc;         // the first release of each CRC
    QHash<QString, int> m_bySha1;        // lower case, where the catalogue has it
    QHash<QString, int> m_byMd5;         // lower case, of dumps without SHA-1
    QMultiHash<QString, int> m_byDiscId; // upper case, without dashes
    bool m_usesMd5 = false;
};

// The content key of an image: its SHA-1 ("crc32:" and its CRC while a row of a cache
// of before waits to be hashed again); empty for an image with no content (not read,
// damaged). Duplicates follow it.
QString contentKey(const Image &image);

// Which image each image is a duplicate of (empty: none, or it is the one the others
// are duplicates of) and how many others share its content key. Of each group the
// one named is the image whose path sorts first (by code point): the same whatever
// order the images were listed, found or reported in, so the table and quindle-scan
// name the same. By index into `images`.
struct DuplicateMark {
    QString duplicateOf;
    int sameContent = 0;
};
QVector<DuplicateMark> duplicateMarks(const QList<Image> &images);
// For a library of before, which kept the user's marks by CRC: the SHA-1 each CRC
// stands for in the collection. A verified image's first; else the first in path order
// of the images with that CRC; never a CRC collision's (a forged file takes nothing).
QHash<QString, QString> sha1ByCrc(const QList<Image> &images);

// Fills `duplicateOf` and `sameContent` by duplicateMarks().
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
