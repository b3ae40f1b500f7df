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
    case Status::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString gameIdText(qint64 gameId, qint64 imageNumber)
{
    // The last four and two digits, as the table has always shown them.
    return QString::number(gameId).rightJustified(4, QLatin1Char('0')).right(4) + QLatin1Char('.') +
           QString::number(imageNumber).rightJustified(2, QLatin1Char('0')).right(2);
}

bool Catalogue::load(const QSqlDatabase &catalogue)
{
    m_releases.clear();
    m_byCrc.clear();
    m_byDiscId.clear();
    m_bySha1.clear();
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
        const QString crc = select.value(3).toString().trimmed().toUpper();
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
    // Catalogues made before the hashes were kept have no sha1 column: CHDs are then known by content only.
    QHash<qint64, int> byKey;
    for (int i = 0; i < m_releases.size(); ++i)
        byKey.insert(m_releases.at(i).key, i);
    QSqlQuery hashes(catalogue);
    hashes.setForwardOnly(true);
    if (hashes.exec(QStringLiteral("SELECT id,sha1 FROM isospsp WHERE sha1 <> ''"))) {
        while (hashes.next()) {
            const QString sha1 = hashes.value(1).toString().trimmed().toLower();
            const auto index = byKey.constFind(hashes.value(0).toLongLong());
            if (index != byKey.constEnd() && !m_bySha1.contains(sha1))
                m_bySha1.insert(sha1, *index);
        }
    }
    return true;
}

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
    image->title = image->discTitle.isEmpty() ? PlainText::line(QFileInfo(image->path).completeBaseName())
                                              : image->discTitle;
    image->discId = image->discDiscId;
    image->firmware = image->discFirmware;
    image->identifiedByHeader = false;
    if (image->crc32.isEmpty()) {
        image->status = image->problem.isEmpty() || !image->scanned ? Status::Unknown : Status::Damaged;
        // A CHD names its dump in its header; "verified" waits for its content.
        const auto bySha1 = image->chdSha1.isEmpty() || image->scanned ? m_bySha1.constEnd()
                                                                       : m_bySha1.constFind(image->chdSha1);
        if (bySha1 != m_bySha1.constEnd()) {
            apply(m_releases.at(*bySha1), image);
            image->identifiedByHeader = true;
        }
        return;
    }
    const auto byCrc = m_byCrc.constFind(image->crc32);
    if (byCrc != m_byCrc.constEnd()) {
        image->status = Status::Verified;
        apply(m_releases.at(*byCrc), image);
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

void markDuplicates(QList<Image> *images)
{
    QHash<QString, int> first;
    QHash<QString, int> count;
    for (const Image &image : std::as_const(*images)) {
        if (!image.crc32.isEmpty())
            ++count[image.crc32];
    }
    for (int i = 0; i < images->size(); ++i) {
        Image &image = (*images)[i];
        image.duplicateOf.clear();
        image.sameContent = 0;
        if (image.crc32.isEmpty())
            continue;
        image.sameContent = count.value(image.crc32) - 1;
        const auto found = first.constFind(image.crc32);
        if (found == first.constEnd())
            first.insert(image.crc32, i);
        else
            image.duplicateOf = images->at(*found).path;
    }
}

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
    image.imageSize = row.value(10).isNull() ? -1 : row.value(10).toLongLong();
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
    image.scanned = false;
    return image;
}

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
           crc32 == o.crc32 && problem == o.problem && status == o.status && releaseKey == o.releaseKey &&
           gameKey == o.gameKey && imageNumber == o.imageNumber && gameId == o.gameId &&
           dumpName == o.dumpName && type == o.type && region == o.region && releaseSize == o.releaseSize &&
           title == o.title && discId == o.discId && firmware == o.firmware && discTitle == o.discTitle &&
           discDiscId == o.discDiscId && discFirmware == o.discFirmware && duplicateOf == o.duplicateOf &&
           sameContent == o.sameContent && format == o.format && playsBadly == o.playsBadly &&
           chdSha1 == o.chdSha1 && identifiedByHeader == o.identifiedByHeader && scanned == o.scanned &&
           offline == o.offline;
}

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
