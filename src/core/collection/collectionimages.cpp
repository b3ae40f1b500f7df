/*
 * Identifies disc images against a catalogue of known releases, groups images of the same content
 * and turns cache rows into image values. Catalogue::load() reads the releases into one vector and
 * builds hash tables of positions in it; identify() then decides from those tables in memory,
 * without a query. It tries the strongest evidence first: the content's hashes, then the CRC, then
 * the disc ID. sha1ByCrc() reads the status that identify() sets and so belongs after it, while
 * the duplicate marks need only hashes and paths.
 */
#include "core/collection/collectionimages.h"

#include "core/common/plaintext.h"
#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <limits>

namespace CollectionImages
{
namespace
{
// Brings a disc ID to the form m_byDiscId is keyed by: "abcd-12345 " becomes "ABCD12345". The
// catalogue's IDs and the disc's must both go through it to meet.
QString discIdKey(const QString &discId)
{
    return QString(discId).remove(QLatin1Char('-')).trimmed().toUpper();
}

qint64 distance(qint64 a, qint64 b)
{
    return a > b ? a - b : b - a;
}
} // namespace

QString statusWord(Status status)
{
    switch (status) {
    case Status::Verified:
        return QStringLiteral("verified");
    case Status::Modified:
        return QStringLiteral("modified");
    case Status::Damaged:
        return QStringLiteral("damaged");
    case Status::CrcCollision:
        return QStringLiteral("crc-collision");
    case Status::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Pads, then cuts: game 12345 with image 1 gives "2345.01", the same as game 2345 with image 1.
// The text is for showing and cannot stand in for gameKey.
QString gameIdText(qint64 gameId, qint64 imageNumber)
{
    // The last four and two digits, as the table has always shown them.
    return QString::number(gameId).rightJustified(4, QLatin1Char('0')).right(4) + QLatin1Char('.') +
           QString::number(imageNumber).rightJustified(2, QLatin1Char('0')).right(2);
}

bool Catalogue::load(const QSqlDatabase &catalogue)
{
    // Emptied before the first thing that can fail, so a load that returns false leaves an empty
    // catalogue and not the releases of the previous one.
    m_releases.clear();
    m_byCrc.clear();
    m_byDiscId.clear();
    m_bySha1.clear();
    m_byMd5.clear();
    m_usesMd5 = false;
    if (!catalogue.isOpen())
        return false;
    QSqlQuery select(catalogue);
    select.setForwardOnly(true);
    if (!select.exec(Statements::selectReleases))
        return false;
    while (select.next()) {
        Release release;
        release.key = select.value(0).toLongLong();
        release.gameKey = select.value(1).toLongLong();
        release.imageNumber = select.value(2).toInt();
        release.crc = select.value(3).toString().trimmed().toUpper();
        const QString &crc = release.crc;
        // A catalogue is anyone's file: its texts are shown and make file names.
        release.discId = PlainText::line(select.value(4).toString());
        release.size = select.value(5).toLongLong();
        release.firmware = PlainText::line(select.value(6).toString());
        release.type = PlainText::line(select.value(7).toString());
        release.dumpName = PlainText::line(select.value(8).toString());
        release.title = PlainText::line(select.value(9).toString());
        release.region = PlainText::line(select.value(10).toString());
        const int index = int(m_releases.size());
        m_releases << release;
        if (!crc.isEmpty() && !m_byCrc.contains(crc))
            m_byCrc.insert(crc, index);
        const QString key = discIdKey(release.discId);
        if (!key.isEmpty())
            m_byDiscId.insert(key, index);
    }
    // Catalogues made before the hashes were kept have no sha1 and md5 columns: their
    // dumps are then known by CRC and size alone.
    QHash<qint64, int> byKey;
    for (int i = 0; i < m_releases.size(); ++i)
        byKey.insert(m_releases.at(i).key, i);
    QSqlQuery hashes(catalogue);
    hashes.setForwardOnly(true);
    // A separate query, so that a catalogue without these columns fails here alone: the block is
    // skipped and load() still returns true with the releases it has.
    if (hashes.exec(QStringLiteral("SELECT id,sha1,md5 FROM isospsp WHERE sha1 <> '' OR md5 <> ''"))) {
        while (hashes.next()) {
            const auto index = byKey.constFind(hashes.value(0).toLongLong());
            if (index == byKey.constEnd())
                continue;
            Release &release = m_releases[*index];
            release.sha1 = hashes.value(1).toString().trimmed().toLower();
            release.md5 = hashes.value(2).toString().trimmed().toLower();
            if (!release.sha1.isEmpty() && !m_bySha1.contains(release.sha1))
                m_bySha1.insert(release.sha1, *index);
            // Only a release without SHA-1 is entered by MD5, in step with matches(), which looks
            // at the MD5 just when there is no SHA-1.
            if (release.sha1.isEmpty() && !release.md5.isEmpty()) {
                m_usesMd5 = true;
                if (!m_byMd5.contains(release.md5))
                    m_byMd5.insert(release.md5, *index);
            }
        }
    }
    return true;
}

QString Catalogue::sha1OfCrc(const QString &crc) const
{
    const auto byCrc = m_byCrc.constFind(crc.toUpper());
    return byCrc == m_byCrc.constEnd() ? QString() : m_releases.at(*byCrc).sha1;
}

std::optional<bool> Catalogue::matches(const Release &release, const Image &image) const
{
    // A size that is not known on either side cannot disagree: 0 or less for the release, below 0
    // for the image. With release 1000 and image 999 it does disagree, and then even an equal
    // SHA-1 gives false.
    const bool sizeAgrees = release.size <= 0 || image.imageSize < 0 || release.size == image.imageSize;
    if (!release.sha1.isEmpty()) {
        // Not known yet is kept apart from different: after a CRC hit, identify() waits on nullopt
        // but takes false for a collision.
        if (image.sha1.isEmpty())
            return std::nullopt;
        return sizeAgrees && image.sha1 == release.sha1;
    }
    if (!release.md5.isEmpty()) {
        if (image.md5.isEmpty())
            return std::nullopt;
        return sizeAgrees && image.md5 == release.md5;
    }
    // A list without hashes (one of before they were kept, or a hand-made one): its CRC is
    // all there is to compare.
    return image.crc32 == release.crc;
}

// Without a CRC no content was read, so there is nothing to hash again. An image without SHA-1
// asks whatever the catalogue holds; one with it asks only when the release of its CRC needs an
// MD5 the image lacks.
bool Catalogue::needsHashes(const Image &image) const
{
    if (image.crc32.isEmpty())
        return false;
    if (image.sha1.isEmpty())
        return true;
    const auto byCrc = m_byCrc.constFind(image.crc32);
    return byCrc != m_byCrc.constEnd() && !matches(m_releases.at(*byCrc), image).has_value();
}

// Leaves the status to identify(), which also calls this for images that are not verified. Disc ID
// and firmware fall back on the disc's own.
void Catalogue::apply(const Release &release, Image *image) const
{
    image->releaseKey = release.key;
    image->gameKey = release.gameKey;
    image->imageNumber = release.imageNumber;
    image->gameId = gameIdText(release.gameKey, release.imageNumber);
    image->dumpName = release.dumpName;
    image->type = release.type;
    image->region = release.region;
    image->releaseSize = release.size;
    image->title = release.title;
    image->discId = release.discId.isEmpty() ? image->discDiscId : release.discId;
    image->firmware = release.firmware.isEmpty() ? image->discFirmware : release.firmware;
}

void Catalogue::identify(Image *image) const
{
    // completeBaseName() cuts only the last suffix: "game.v1.iso" is shown as "game.v1".
    image->title = image->discTitle.isEmpty() ? PlainText::line(QFileInfo(image->path).completeBaseName())
                                              : image->discTitle;
    image->discId = image->discDiscId;
    image->firmware = image->discFirmware;
    image->identifiedByHeader = false;
    image->awaitingHash = false;
    if (image->crc32.isEmpty()) {
        // The condition groups as (no problem, or not scanned): a file not read yet stays Unknown
        // even with a problem text, and only one that was read and has a problem is Damaged.
        image->status = image->problem.isEmpty() || !image->scanned ? Status::Unknown : Status::Damaged;
        // A CHD names its dump in its header; "verified" waits for its content.
        const auto bySha1 = image->chdSha1.isEmpty() || image->scanned ? m_bySha1.constEnd()
                                                                       : m_bySha1.constFind(image->chdSha1);
        // The end iterator stands for both a skipped and a failed search. On a hit the names come
        // from the release, but the status stays as set above.
        if (bySha1 != m_bySha1.constEnd()) {
            apply(m_releases.at(*bySha1), image);
            image->identifiedByHeader = true;
        }
        return;
    }
    image->awaitingHash = false;
    // The content's own hashes first: a dump the list names is the content's when they agree.
    const auto bySha1 = image->sha1.isEmpty() ? m_bySha1.constEnd() : m_bySha1.constFind(image->sha1);
    const auto byMd5 = image->md5.isEmpty() ? m_byMd5.constEnd() : m_byMd5.constFind(image->md5);
    const int byHash = bySha1 != m_bySha1.constEnd() ? *bySha1 : byMd5 != m_byMd5.constEnd() ? *byMd5 : -1;
    // The table hit proves the hash alone, so matches() checks the size as well. If the size
    // disagrees the search goes on, and the same release found by its CRC then ends as a
    // collision.
    if (byHash >= 0 && matches(m_releases.at(byHash), *image).value_or(false)) {
        image->status = Status::Verified;
        apply(m_releases.at(byHash), image);
        return;
    }
    const auto byCrc = m_byCrc.constFind(image->crc32);
    if (byCrc != m_byCrc.constEnd()) {
        const std::optional<bool> same = matches(m_releases.at(*byCrc), *image);
        if (!same) {
            // A row of before SHA-1 was kept: named by its CRC until the hash is there.
            image->status = Status::Unknown;
            image->awaitingHash = true;
            apply(m_releases.at(*byCrc), image);
            return;
        }
        // This is how a release without hashes gets verified: it is in neither hash table, and
        // matches() compares its CRC.
        if (*same) {
            image->status = Status::Verified;
            apply(m_releases.at(*byCrc), image);
            return;
        }
        // The CRC of a dump, not its content: nothing of the dump is taken over.
        image->status = Status::CrcCollision;
        // Returning here also skips the disc ID search, so such an image is not called Modified
        // and keeps the title its disc or file name gave.
        return;
    }
    const QString key = discIdKey(image->discDiscId);
    if (!key.isEmpty()) {
        // Several releases of one disc ID (regions, revisions): the nearest in size.
        const qint64 size = image->imageSize >= 0 ? image->imageSize : image->fileSize;
        int best = -1;
        for (auto it = m_byDiscId.constFind(key); it != m_byDiscId.constEnd() && it.key() == key; ++it) {
            const int candidate = it.value();
            if (best < 0)
                best = candidate;
            const qint64 d = distance(m_releases.at(candidate).size, size);
            const qint64 bestD = distance(m_releases.at(best).size, size);
            // Equal distances go to the lower key, so the choice does not depend on the order the
            // hash table gives. For size 1000, releases of 900 (key 7) and 1100 (key 4) are both
            // 100 away and key 4 is taken; one of 990 would beat both.
            if (d < bestD || (d == bestD && m_releases.at(candidate).key < m_releases.at(best).key))
                best = candidate;
        }
        if (best >= 0) {
            image->status = Status::Modified;
            apply(m_releases.at(best), image);
            return;
        }
    }
    image->status = Status::Unknown;
}

// The prefix keeps the two kinds of key apart, so an image known by CRC alone is not grouped with
// one that has its SHA-1, even if their CRCs are equal.
QString contentKey(const Image &image)
{
    if (image.crc32.isEmpty())
        return QString();
    // A row of a cache of before is grouped by its CRC until its SHA-1 is there.
    return image.sha1.isEmpty() ? QStringLiteral("crc32:") + image.crc32 : image.sha1;
}

// Two passes, because the size of a group and its first path are known only once the whole list
// was seen. Paths "c", "a", "b" with one key get sameContent 2 each; "c" and "b" name "a", and "a"
// names none.
QVector<DuplicateMark> duplicateMarks(const QList<Image> &images)
{
    QVector<DuplicateMark> marks(images.size());
    QHash<QString, int> first; // by content key: the index whose path sorts first
    QHash<QString, int> count;
    for (int i = 0; i < images.size(); ++i) {
        const QString key = contentKey(images.at(i));
        if (key.isEmpty())
            continue;
        ++count[key];
        const auto found = first.find(key);
        if (found == first.end())
            first.insert(key, i);
        else if (images.at(i).path < images.at(*found).path)
            *found = i;
    }
    for (int i = 0; i < images.size(); ++i) {
        const QString key = contentKey(images.at(i));
        if (key.isEmpty())
            continue;
        marks[i].sameContent = count.value(key) - 1;
        const int kept = first.value(key);
        if (kept != i)
            marks[i].duplicateOf = images.at(kept).path;
    }
    return marks;
}

QHash<QString, QString> sha1ByCrc(const QList<Image> &images)
{
    // The rank decides before the path: a verified "z.iso" goes before an unknown "a.iso". Equal
    // images are not before each other, so the one chosen first stays.
    const auto before = [](const Image &a, const Image &b) {
        const int rankA = a.status == Status::Verified ? 0 : 1;
        const int rankB = b.status == Status::Verified ? 0 : 1;
        return rankA != rankB ? rankA < rankB : a.path < b.path;
    };
    QHash<QString, int> chosen;
    for (int i = 0; i < images.size(); ++i) {
        const Image &image = images.at(i);
        if (image.crc32.isEmpty() || image.sha1.isEmpty() || image.status == Status::CrcCollision)
            continue;
        const auto current = chosen.find(image.crc32);
        if (current == chosen.end())
            chosen.insert(image.crc32, i);
        else if (before(image, images.at(*current)))
            *current = i;
    }
    QHash<QString, QString> sha1s;
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
        sha1s.insert(it.key(), images.at(it.value()).sha1);
    return sha1s;
}

// Writes both fields of every image, so marks from an earlier run are cleared where a group has
// shrunk.
void markDuplicates(QList<Image> *images)
{
    const QVector<DuplicateMark> marks = duplicateMarks(*images);
    for (int i = 0; i < images->size(); ++i) {
        (*images)[i].duplicateOf = marks.at(i).duplicateOf;
        (*images)[i].sameContent = marks.at(i).sameContent;
    }
}

// Reads by position, so the select must keep its column order. The status and the shown title,
// disc ID and firmware stay at their defaults until identify() runs.
Image imageFromCacheRow(const QSqlQuery &row)
{
    // id,path,lastmodified,filesize,crc32,problem,discread,discid,title,firmware,imagesize,...
    Image image;
    image.cacheId = row.value(0).toLongLong();
    image.path = row.value(1).toString();
    image.fileSize = row.value(3).toLongLong();
    image.crc32 = row.value(4).toString().toUpper();
    // Cleaned when read from the disc; a cache of an older version or another hand may hold anything.
    image.problem = PlainText::line(row.value(5).toString());
    image.discDiscId = PlainText::line(row.value(7).toString());
    image.discTitle = PlainText::line(row.value(8).toString());
    image.discFirmware = PlainText::line(row.value(9).toString());
    // NULL must become -1: toLongLong() would make it 0, which matches() would take for a known
    // size that differs from the release's.
    image.imageSize = row.value(10).isNull() ? -1 : row.value(10).toLongLong();
    image.sha1 = row.value(14).toString().toLower();
    image.md5 = row.value(15).toString().toLower();
    image.format = formatOfName(image.path);
    return image;
}

QString formatOfName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toUpper();
    static const QStringList known{QStringLiteral("ISO"), QStringLiteral("CSO"), QStringLiteral("ZSO"),
                                   QStringLiteral("7SO"), QStringLiteral("CHD")};
    return known.contains(suffix) ? suffix : QString();
}

Image pendingImage(const QString &path, qint64 fileSize)
{
    Image image;
    image.path = path;
    image.format = formatOfName(path);
    image.fileSize = fileSize;
    image.title = PlainText::line(QFileInfo(path).completeBaseName());
    // Tells identify() that a missing CRC means not read yet and not damaged.
    image.scanned = false;
    return image;
}

// A failed query and a path without a row both give false, and `image` is then left untouched.
bool readCacheRow(const QSqlDatabase &db, const QString &path, Image *image)
{
    QSqlQuery row(db);
    if (!row.prepare(Statements::selectRowOfPath))
        return false;
    row.addBindValue(path);
    const bool found = row.exec() && row.next();
    if (found)
        *image = imageFromCacheRow(row);
    return found;
}

bool Image::operator==(const Image &o) const
{
    return cacheId == o.cacheId && path == o.path && fileSize == o.fileSize && imageSize == o.imageSize &&
           crc32 == o.crc32 && sha1 == o.sha1 && md5 == o.md5 && problem == o.problem && status == o.status && releaseKey == o.releaseKey &&
           gameKey == o.gameKey && imageNumber == o.imageNumber && gameId == o.gameId &&
           dumpName == o.dumpName && type == o.type && region == o.region && releaseSize == o.releaseSize &&
           title == o.title && discId == o.discId && firmware == o.firmware && discTitle == o.discTitle &&
           discDiscId == o.discDiscId && discFirmware == o.discFirmware && duplicateOf == o.duplicateOf &&
           sameContent == o.sameContent && format == o.format && playsBadly == o.playsBadly &&
           chdSha1 == o.chdSha1 && identifiedByHeader == o.identifiedByHeader && awaitingHash == o.awaitingHash && scanned == o.scanned &&
           offline == o.offline;
}

// A query that fails, a row that is not there and a disc without pictures all give empty arrays,
// so the caller tests the bytes and not an error.
DiscPictures readDiscPictures(const QSqlDatabase &cache, qint64 cacheId)
{
    DiscPictures pictures;
    QSqlQuery select(cache);
    if (!select.prepare(Statements::selectDiscPictures))
        return pictures;
    select.addBindValue(cacheId);
    if (select.exec() && select.next()) {
        pictures.icon0 = select.value(0).toByteArray();
        pictures.pic1 = select.value(1).toByteArray();
    }
    return pictures;
}

} // namespace CollectionImages
