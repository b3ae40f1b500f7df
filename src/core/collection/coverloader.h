#pragma once

#include "core/collection/readerconnections.h"

#include "core/collection/collectionimages.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <memory>

class QThread;

// The covers of the grid of the UMD tab: one picture per record, read and
// scaled on a thread of its own, kept in a cache bounded by bytes.
namespace Covers
{
// Where a cover came from, in the order they are preferred.
enum class Source {
    None,       // nothing found: the view draws its placeholder
    Catalogue,  // img/<type>/<number>a.png of the data folder
    Thumbnails, // Named_Boxarts/<dump name>.png of the thumbnails folder
    Disc,       // the disc's ICON0, as the scan stored it
};

struct Request {
    QString key;  // the cache key: the record's path and what decides its cover
    QString path; // the record's path
    qint64 cacheId = 0;
    qint64 gameKey = 0;
    QString dumpName;
    QString thumbnailsFolder;
    QSize frame;
    quint64 epoch = 0;
};

struct Loaded {
    QString key;
    QString path;
    QSize frame;
    quint64 epoch = 0;
    Source source = Source::None;
    QImage image; // fitted into the frame, aspect kept; null for Source::None
};

// The key a record's cover is cached under: a record whose catalogue side,
// cache row or dump name changed may have another cover.
QString keyOf(const CollectionImages::Image &image);
} // namespace Covers

Q_DECLARE_METATYPE(Covers::Request)
Q_DECLARE_METATYPE(Covers::Loaded)

class CoverWorker;
struct CoverQueue;

// Lives on the thread that paints (the GUI thread); the reading happens on a
// worker thread it owns, with its own catalogue and cache connections. cover()
// never waits: it answers from the cache, or asks and answers nothing until
// coverLoaded() says the picture is there. What is asked for waits in a queue
// the view empties when its visible tiles change (dropPending), so that only
// covers still on screen are read.
class CoverLoader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultCacheBytes = 64 * 1024 * 1024;

    CoverLoader(const QString &catalogueFile, const QString &cacheFile, QObject *parent = nullptr);
    ~CoverLoader() override;

    // The cover of a record fitted into `frame`: from the cache, else null and
    // asked for. A cover cached at another size is returned as it is and asked
    // for again at this one. `*source` (optional) says where it came from;
    // Source::None both while it is being read and when there is none.
    QImage cover(const CollectionImages::Image &image, const QSize &frame, Covers::Source *source = nullptr);
    // True once the record's cover was looked for (found or not) at some size.
    bool isCached(const CollectionImages::Image &image) const;

    // The thumbnails folder whose Named_Boxarts are looked in; a change
    // forgets the cached covers.
    void setThumbnailsFolder(const QString &folder);
    QString thumbnailsFolder() const { return m_thumbnailsFolder; }
    // The catalogue was replaced: read the new one and forget the cached covers.
    void setCatalogueFile(const QString &catalogueFile);
    // Forget every cached cover and every request (a picture folder changed).
    void clear();
    // Forget the requests not being read yet: the tiles that asked left the screen.
    void dropPending();
    // Requests asked for and not answered yet (including the one being read).
    int pendingCount() const { return int(m_outstanding.size()); }
    // While paused, the worker reads nothing new; requests keep queueing (and
    // being dropped). For a scan that needs the disk more.
    void setPaused(bool paused);

    void setCacheLimit(qint64 bytes);
    qint64 cacheLimit() const { return m_cache.maxCost(); }
    qint64 cachedBytes() const { return m_cache.totalCost(); }

    // The thread the pictures are read on.
    QThread *workerThread() const { return m_thread; }
    CoverWorker *worker() const { return m_worker; }

signals:
    // A cover was read (or found missing) for the record at `path`.
    void coverLoaded(const QString &path);

private:
    struct Entry {
        QImage image;
        QSize frame;
        Covers::Source source = Covers::Source::None;
    };
    void onLoaded(const Covers::Loaded &loaded);
    void enqueue(const Covers::Request &request);

    QThread *m_thread = nullptr;
    CoverWorker *m_worker = nullptr; // lives on m_thread
    std::shared_ptr<CoverQueue> m_queue;
    QCache<QString, Entry> m_cache;
    QSet<QString> m_outstanding; // keys asked for and not answered or dropped
    QString m_thumbnailsFolder;
    quint64 m_epoch = 0;
};

// The reading side of CoverLoader: takes requests from the shared queue, one at a time.
class CoverWorker : public QObject
{
    Q_OBJECT

public:
    CoverWorker(const QString &catalogueFile, const QString &cacheFile, std::shared_ptr<CoverQueue> queue);
    ~CoverWorker() override;

    // Reads what the queue holds until it is empty, paused or stopped.
    void drain();
    void setCatalogueFile(const QString &catalogueFile);

    // The cover of one request; public so that it can be read where it is made.
    Covers::Loaded load(const Covers::Request &request);

signals:
    // Emitted on the worker's thread.
    void loaded(const Covers::Loaded &loaded);

private:
    QString cataloguePicture(qint64 gameKey);

    ReaderConnections m_connections;
    std::shared_ptr<CoverQueue> m_queue;
    QHash<qint64, QString> m_pictureOfGame; // the catalogue's cover path of a game
};
