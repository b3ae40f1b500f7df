/*
 * Gathers one record's details in a single run of load(): catalogue rows first, then two pictures
 * that fall back from source to source, then the screenshots, all sent in one loaded signal. A
 * generation number runs through it: supersede() sets m_latest from outside while load() compares
 * against it at the start, before each screenshot and before emitting, so a request that was
 * overtaken ends without a signal.
 */
#include "core/collection/detailsloader.h"

#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QFileInfo>

namespace
{
// A picture fitted into its frame; the bytes may come from an image file and are only ever decoded.
QImage fitted(const QImage &image, const QSize &frame)
{
    // An invalid frame means no limit. With a 300x300 frame, a 200x100 picture stays as it is and
    // a 600x800 one becomes 225x300.
    if (image.isNull() || !frame.isValid() ||
        (image.width() <= frame.width() && image.height() <= frame.height()))
        return image;
    return image.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage pictureFile(const QString &path, const QSize &frame)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QImage();
    return fitted(QImage(path), frame);
}

QImage pictureBytes(const QByteArray &png, const QSize &frame)
{
    QImage image;
    // Bytes in a format other than PNG give a null image.
    if (png.isEmpty() || !image.loadFromData(png, "PNG"))
        return QImage();
    return fitted(image, frame);
}
} // namespace

DetailsLoader::DetailsLoader(const QString &catalogueFile, const QString &cacheFile)
    : m_connections(QStringLiteral("details"), catalogueFile, cacheFile)
{
}

DetailsLoader::~DetailsLoader() = default;

void DetailsLoader::setCatalogueFile(const QString &catalogueFile)
{
    m_connections.setCatalogueFile(catalogueFile);
}

void DetailsLoader::load(const UmdDetails::Request &request)
{
    // The user moved on: only the newest request is worth the disk.
    if (request.generation < m_latest.load())
        return;
    const QSqlDatabase catalogue = m_connections.catalogue();
    const CollectionImages::Image &image = request.image;
    UmdDetails::Loaded details;
    details.generation = request.generation;
    details.path = image.path;
    if (image.gameKey && catalogue.isOpen())
        details.game = UmdDetails::queryGame(catalogue, quint32(image.gameKey));
    if (image.releaseKey && catalogue.isOpen())
        details.release = UmdDetails::queryImage(catalogue, quint32(image.releaseKey));

    // The catalogue's pictures, then those of the thumbnails folder named after
    // the dump, else the disc's own.
    QString cover, ingame;
    if (details.game) {
        cover = UmdDetails::coverPicture(*details.game);
        ingame = UmdDetails::ingamePicture(*details.game);
    }
    const UmdDetails::NamedPictures named =
        UmdDetails::namedPictures(request.thumbnailsFolder, image.dumpName);
    // The catalogue may name a file that is not on the disk, so the path is tested here, before
    // the fallback is chosen.
    if (cover.isEmpty() || !QFileInfo(cover).isFile())
        cover = named.cover;
    if (ingame.isEmpty() || !QFileInfo(ingame).isFile())
        ingame = named.ingame;
    details.cover = pictureFile(cover, request.coverFrame);
    details.ingame = pictureFile(ingame, request.ingameFrame);
    // Null here also covers a file that exists but does not decode. One cache read serves both
    // pictures, and a picture already found is kept.
    if ((details.cover.isNull() || details.ingame.isNull()) && image.cacheId > 0) {
        const CollectionImages::DiscPictures disc = CollectionImages::readDiscPictures(
            m_connections.cache(), image.cacheId);
        if (details.cover.isNull())
            details.cover = pictureBytes(disc.icon0, request.coverFrame);
        if (details.ingame.isNull())
            details.ingame = pictureBytes(disc.pic1, request.ingameFrame);
    }

    details.screenshots = UmdDetails::screenshotFiles(image.discId);
    for (const QString &file : std::as_const(details.screenshots)) {
        if (request.generation < m_latest.load())
            return;
        // Appended even when null, so that a thumbnail has the same index as its path in
        // screenshots.
        details.screenshotThumbnails << pictureFile(file, request.thumbnailFrame);
    }
    if (request.generation < m_latest.load())
        return;
    emit loaded(details);
}
