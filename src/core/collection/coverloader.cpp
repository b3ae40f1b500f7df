/*
 * Loads covers on a low-priority thread of its own and keeps them, scaled, in a cache limited by
 * bytes. cover() answers at once with what the cache has and queues a request for the rest; the
 * worker's drain() empties the queue and sends each result back by a queued signal to onLoaded(),
 * which caches it and emits coverLoaded(), so that a view can ask again. The CoverQueue is shared
 * under its mutex, while the cache, the outstanding keys and the epoch are used on the loader's
 * thread alone.
 */
#include "core/collection/coverloader.h"

#include "core/collection/umddetails.h"
#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QThread>

#include <algorithm>
#include <deque>

// What the GUI thread and the worker share. The GUI thread adds and drops
// requests; the worker takes them in the order they were asked (a paint asks
// from the top of the screen down).
struct CoverQueue {
    QMutex mutex;
    std::deque<Covers::Request> requests;
    bool wakePosted = false;
    bool paused = false;
    bool stopping = false;
};

namespace Covers
{
// The separator keeps neighbouring parts from running together: path "a1" with id 2 and path "a"
// with id 12 would otherwise both start with "a12".
QString keyOf(const CollectionImages::Image &image)
{
    // The content too: a file rewritten in place may keep its path and even its cache row's id.
    return image.path + QChar(0x1f) + QString::number(image.cacheId) + QChar(0x1f) +
           QString::number(image.gameKey) + QChar(0x1f) + image.dumpName + QChar(0x1f) + image.crc32 +
           QChar(0x1f) + image.sha1;
}
} // namespace Covers

namespace
{
qint64 costOf(const QImage &image)
{
    // A cover found missing still holds a place, so that it is not looked for again.
    return std::max<qint64>(1, image.sizeInBytes());
}

// A picture of 144 by 80 becomes 72 by 40 in a frame of 72 by 72, and a smaller one is enlarged.
// Without a usable frame it keeps its size.
QImage fitted(const QImage &image, const QSize &frame)
{
    if (image.isNull())
        return image;
    QImage scaled = !frame.isValid() || frame.isEmpty()
                        ? image
                        : image.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The painter draws this format without converting it on every paint.
    return scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
} // namespace

CoverLoader::CoverLoader(const QString &catalogueFile, const QString &cacheFile, QObject *parent)
    : QObject(parent)
    , m_queue(std::make_shared<CoverQueue>())
{
    qRegisterMetaType<Covers::Request>();
    qRegisterMetaType<Covers::Loaded>();
    m_cache.setMaxCost(kDefaultCacheBytes);
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("covers"));
    // Made without a parent, since an object that has one cannot be moved to another thread; the
    // connection to finished() below deletes it when the thread ends.
    m_worker = new CoverWorker(catalogueFile, cacheFile, m_queue);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &CoverWorker::loaded, this, &CoverLoader::onLoaded);
    m_thread->start(QThread::LowPriority);
}

CoverLoader::~CoverLoader()
{
    {
        QMutexLocker lock(&m_queue->mutex);
        // quit() takes effect only once drain() has returned to the event loop. The flag makes
        // drain() return after the picture in hand, so wait() does not sit through the whole
        // queue.
        m_queue->stopping = true;
        m_queue->requests.clear();
    }
    m_thread->quit();
    m_thread->wait();
}

QImage CoverLoader::cover(const CollectionImages::Image &image, const QSize &frame, Covers::Source *source)
{
    const QString key = Covers::keyOf(image);
    const Entry *entry = m_cache.object(key);
    if (source)
        *source = entry ? entry->source : Covers::Source::None;
    // A null picture is a cover known to be missing, an answer for any frame size. A picture made
    // for another frame is still returned below until the new one arrives.
    if (entry && (entry->image.isNull() || entry->frame == frame))
        return entry->image;
    // One request per key at a time, however often a paint asks. If the frame changes meanwhile,
    // the first call after the arrival sees the other size and asks again.
    if (!m_outstanding.contains(key)) {
        Covers::Request request;
        request.key = key;
        request.path = image.path;
        request.cacheId = image.cacheId;
        request.gameKey = image.gameKey;
        request.dumpName = image.dumpName;
        request.thumbnailsFolder = m_thumbnailsFolder;
        request.frame = frame;
        request.epoch = m_epoch;
        enqueue(request);
    }
    return entry ? entry->image : QImage();
}

bool CoverLoader::isCached(const CollectionImages::Image &image) const
{
    return m_cache.contains(Covers::keyOf(image));
}

void CoverLoader::enqueue(const Covers::Request &request)
{
    m_outstanding.insert(request.key);
    bool wake = false;
    {
        QMutexLocker lock(&m_queue->mutex);
        m_queue->requests.push_back(request);
        if (!m_queue->wakePosted && !m_queue->paused) {
            m_queue->wakePosted = true;
            wake = true;
        }
    }
    if (wake)
        QMetaObject::invokeMethod(m_worker, &CoverWorker::drain, Qt::QueuedConnection);
}

void CoverLoader::dropPending()
{
    QMutexLocker lock(&m_queue->mutex);
    // Dropped keys must leave m_outstanding or their covers could not be asked for again. The
    // request being read is no longer in the queue and keeps its key.
    for (const Covers::Request &request : m_queue->requests)
        m_outstanding.remove(request.key);
    m_queue->requests.clear();
}

void CoverLoader::setPaused(bool paused)
{
    bool wake = false;
    {
        QMutexLocker lock(&m_queue->mutex);
        m_queue->paused = paused;
        if (!paused && !m_queue->requests.empty() && !m_queue->wakePosted) {
            m_queue->wakePosted = true;
            wake = true;
        }
    }
    if (wake)
        QMetaObject::invokeMethod(m_worker, &CoverWorker::drain, Qt::QueuedConnection);
}

void CoverLoader::clear()
{
    dropPending();
    // What is being read now arrives with the old epoch and is dropped.
    ++m_epoch;
    // This frees the key of the picture being read too, so it can be asked for again at once.
    m_outstanding.clear();
    m_cache.clear();
}

void CoverLoader::setThumbnailsFolder(const QString &folder)
{
    if (folder == m_thumbnailsFolder)
        return;
    m_thumbnailsFolder = folder;
    clear();
}

void CoverLoader::setCatalogueFile(const QString &catalogueFile)
{
    clear();
    // Run on the worker's thread, where the connections and m_pictureOfGame are used without a
    // lock.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, catalogueFile] { worker->setCatalogueFile(catalogueFile); });
}

void CoverLoader::setCacheLimit(qint64 bytes)
{
    m_cache.setMaxCost(std::max<qint64>(1, bytes));
}

void CoverLoader::onLoaded(const Covers::Loaded &loaded)
{
    // Checked before the key is removed: the same key may be outstanding again in the new epoch.
    if (loaded.epoch != m_epoch)
        return;
    m_outstanding.remove(loaded.key);
    m_cache.insert(loaded.key, new Entry{loaded.image, loaded.frame, loaded.source}, costOf(loaded.image));
    emit coverLoaded(loaded.path);
}

CoverWorker::CoverWorker(const QString &catalogueFile, const QString &cacheFile,
                         std::shared_ptr<CoverQueue> queue)
    : m_connections(QStringLiteral("covers"), catalogueFile, cacheFile)
    , m_queue(std::move(queue))
{
}

CoverWorker::~CoverWorker() = default;

void CoverWorker::setCatalogueFile(const QString &catalogueFile)
{
    m_connections.setCatalogueFile(catalogueFile);
    m_pictureOfGame.clear();
}

void CoverWorker::drain()
{
    for (;;) {
        Covers::Request request;
        {
            QMutexLocker lock(&m_queue->mutex);
            if (m_queue->requests.empty() || m_queue->paused || m_queue->stopping) {
                // Reset under the same lock as the test for work. Otherwise a request added in
                // between would see a wake as posted and stay in the queue with no drain() to take
                // it.
                m_queue->wakePosted = false;
                return;
            }
            request = std::move(m_queue->requests.front());
            m_queue->requests.pop_front();
        }
        emit loaded(load(request));
    }
}

QString CoverWorker::cataloguePicture(qint64 gameKey)
{
    const auto found = m_pictureOfGame.constFind(gameKey);
    if (found != m_pictureOfGame.constEnd())
        return *found;
    QString path;
    const QSqlDatabase catalogue = m_connections.catalogue();
    if (catalogue.isOpen()) {
        if (const std::optional<UmdDetails::Game> game = UmdDetails::queryGame(catalogue, quint32(gameKey)))
            path = UmdDetails::coverPicture(*game);
    }
    // An empty path is remembered too, so a game without a picture costs one query.
    m_pictureOfGame.insert(gameKey, path);
    return path;
}

Covers::Loaded CoverWorker::load(const Covers::Request &request)
{
    Covers::Loaded loaded;
    loaded.key = request.key;
    loaded.path = request.path;
    loaded.frame = request.frame;
    loaded.epoch = request.epoch;

    // The catalogue's picture, then the thumbnails folder's boxart named after
    // the dump, then the disc's own icon: the order of the details panel.
    const QString catalogue = request.gameKey > 0 ? cataloguePicture(request.gameKey) : QString();
    const QString named = UmdDetails::namedPictures(request.thumbnailsFolder, request.dumpName).cover;
    const std::pair<QString, Covers::Source> files[] = {{catalogue, Covers::Source::Catalogue},
                                                        {named, Covers::Source::Thumbnails}};
    for (const auto &[file, source] : files) {
        if (file.isEmpty() || !QFileInfo(file).isFile())
            continue;
        const QImage image(file);
        if (image.isNull())
            continue; // not a picture: the next one may be
        loaded.image = fitted(image, request.frame);
        loaded.source = source;
        return loaded;
    }
    if (request.cacheId > 0) {
        const CollectionImages::DiscPictures disc = CollectionImages::readDiscPictures(
            m_connections.cache(), request.cacheId);
        QImage icon;
        if (!disc.icon0.isEmpty() && icon.loadFromData(disc.icon0, "PNG")) {
            loaded.image = fitted(icon, request.frame);
            loaded.source = Covers::Source::Disc;
        }
    }
    // A null picture is sent back as well: onLoaded() needs it to free the key and to remember
    // that there is no cover.
    return loaded;
}
