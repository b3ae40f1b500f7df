#pragma once

#include "core/collection/readerconnections.h"

#include "core/collection/collectionimages.h"
#include "core/collection/umddetails.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QSqlDatabase>
#include <QStringList>

#include <atomic>
#include <optional>

// What the details panel shows of one image beyond its record: the catalogue's
// game and release, the cover and in-game pictures (the catalogue's, else the
// thumbnails folder's, else the disc's own) and the screenshots. Reading them
// means SQL and the disk, so it happens here, on a thread of its own.
namespace UmdDetails
{
struct Request {
    quint64 generation = 0;
    CollectionImages::Image image;
    QString thumbnailsFolder;
    QSize coverFrame;
    QSize ingameFrame;
    QSize thumbnailFrame;
};

struct Loaded {
    quint64 generation = 0;
    QString path;
    std::optional<Game> game;
    std::optional<Image> release;
    QImage cover; // fitted into its frame (never scaled up)
    QImage ingame;
    QStringList screenshots; // absolute paths, for the viewer
    QList<QImage> screenshotThumbnails;
};
} // namespace UmdDetails

Q_DECLARE_METATYPE(UmdDetails::Request)
Q_DECLARE_METATYPE(UmdDetails::Loaded)

class DetailsLoader : public QObject
{
    Q_OBJECT

public:
    // Lives on a thread of its own (moveToThread) with connections of its own.
    DetailsLoader(const QString &catalogueFile, const QString &cacheFile);
    ~DetailsLoader() override;

    // From any thread: requests older than this one are dropped unread.
    void supersede(quint64 generation) { m_latest.store(generation); }

public slots:
    void load(const UmdDetails::Request &request);
    // The catalogue was replaced (an import): read the new one from now on.
    void setCatalogueFile(const QString &catalogueFile);

signals:
    void loaded(const UmdDetails::Loaded &details);

private:

    ReaderConnections m_connections;
    std::atomic<quint64> m_latest{0};
};
