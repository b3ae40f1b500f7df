#include "core/collection/detailsloader.h"

#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QFileInfo>

namespace
{
// A picture fitted into its frame; the bytes may come from an image file and are only ever decoded.
QImage fitted(const QImage &image, const QSize &frame)
{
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
    if (png.isEmpty() || !image.loadFromData(png, "PNG"))
        return QImage();
    return fitted(image, frame);
}
} // namespace

DetailsLoader::DetailsLoader(const QString &catalogueFile, const QString &cacheFile)
    : m_catalogueFile(catalogueFile)
    , m_cacheFile(cacheFile)
{
    static QAtomicInt counter;
    const int n = counter.fetchAndAddRelaxed(1);
    m_catalogueConnection = QStringLiteral("details-catalogue-%1").arg(n);
    m_cacheConnection = QStringLiteral("details-cache-%1").arg(n);
}

DetailsLoader::~DetailsLoader()
{
    close();
}

void DetailsLoader::open()
{
    if (m_open)
        return;
    m_open = true;
    openCatalogueReadOnly(m_catalogueConnection, m_catalogueFile);
    QSqlDatabase cache = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_cacheConnection);
    if (QFileInfo(m_cacheFile).isFile()) {
        cache.setDatabaseName(QFileInfo(m_cacheFile).absoluteFilePath());
        // Only read, but not opened read-only: a cache in WAL mode needs its shared-memory file.
        cache.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        cache.open();
    }
}

void DetailsLoader::close()
{
    if (!m_open)
        return;
    m_open = false;
    for (const QString &name : {m_catalogueConnection, m_cacheConnection}) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

void DetailsLoader::setCatalogueFile(const QString &catalogueFile)
{
    close();
    m_catalogueFile = catalogueFile;
}

void DetailsLoader::load(const UmdDetails::Request &request)
{
    // The user moved on: only the newest request is worth the disk.
    if (request.generation < m_latest.load())
        return;
    open();
    const QSqlDatabase catalogue = QSqlDatabase::database(m_catalogueConnection, false);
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
    if (cover.isEmpty() || !QFileInfo(cover).isFile())
        cover = named.cover;
    if (ingame.isEmpty() || !QFileInfo(ingame).isFile())
        ingame = named.ingame;
    details.cover = pictureFile(cover, request.coverFrame);
    details.ingame = pictureFile(ingame, request.ingameFrame);
    if ((details.cover.isNull() || details.ingame.isNull()) && image.cacheId > 0) {
        const CollectionImages::DiscPictures disc = CollectionImages::readDiscPictures(
            QSqlDatabase::database(m_cacheConnection, false), image.cacheId);
        if (details.cover.isNull())
            details.cover = pictureBytes(disc.icon0, request.coverFrame);
        if (details.ingame.isNull())
            details.ingame = pictureBytes(disc.pic1, request.ingameFrame);
    }

    details.screenshots = UmdDetails::screenshotFiles(image.discId);
    for (const QString &file : std::as_const(details.screenshots)) {
        if (request.generation < m_latest.load())
            return;
        details.screenshotThumbnails << pictureFile(file, request.thumbnailFrame);
    }
    if (request.generation < m_latest.load())
        return;
    emit loaded(details);
}
