#include "core/jobs/workerthread.h"

#include "core/disc/discidentity.h"
#include "core/jobs/crc32.h"
#include "core/jobs/umdscan.h"
#include "core/storage/databases.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>

#include <memory>

namespace
{
// A large file must not look frozen, nor flood the GUI thread.
constexpr qint64 kProgressIntervalMs = 100;
} // namespace

WorkerThread::WorkerThread(QObject *parent)
    : QThread(parent)
{
}

WorkerThread::~WorkerThread()
{
    if (isRunning()) {
        qWarning() << "Waiting thread to finish...";
        {
            QMutexLocker locker(&m_mutex);
            m_stop = true;
            emit canceled();
        }
        wait();
    }
}

bool WorkerThread::startJob(const Job &job)
{
    if (isRunning())
        return false;
    m_job = job;
    // Cleared here, not in run(): a stop that arrives before run() begins must hold.
    m_stop = false;
    m_wasCancelled = false;
    m_catalogueImported = false;
    if (job.type == ScanUmds || !job.scanFolders.isEmpty()) {
        const QSqlDatabase cache = collectionDb();
        m_cacheFile = cache.isValid() && cache.isOpen() ? cache.databaseName() : QString();
    }
    start(InheritPriority);
    return true;
}

int WorkerThread::jobType()
{
    QMutexLocker locker(&m_mutex);
    return m_job.type;
}

void WorkerThread::stop()
{
    QMutexLocker locker(&m_mutex);
    m_stop = true;
    emit canceled();
}

QByteArray WorkerThread::crc32OfFile(const QString &path, const ByteProgress &progress,
                                     const std::atomic<bool> *cancel)
{
    std::uint32_t crc = 0;
    if (!Crc32::ofFile(path, &crc, progress, cancel))
        return QByteArray();
    return Crc32::toHex(crc);
}

void WorkerThread::run()
{
    Job job;
    {
        QMutexLocker locker(&m_mutex);
        job = m_job;
    }

    // The scan writes through a connection of this thread's own.
    std::unique_ptr<UmdScan::Session> scan;
    if ((job.type == ScanUmds || !job.scanFolders.isEmpty()) && !m_cacheFile.isEmpty())
        scan = std::make_unique<UmdScan::Session>(m_cacheFile);
    m_scan = scan.get();
    if (scan && job.type == ScanUmds && job.prepareCache)
        scan->prepareCache();
    if (job.type == ScanUmds && !job.scanFolders.isEmpty())
        job.files = UmdScan::listImageFiles(job.scanFolders, job.includeSubfolders);

    const int total = job.files.size();
    emit globalProgressChanged(0, 0);
    // The total bar moves by bytes: one large image weighs more than many small ones.
    QList<qint64> sizes;
    sizes.reserve(total);
    m_bytesTotal = 0;
    for (const QString &file : std::as_const(job.files)) {
        sizes << qMax<qint64>(0, QFileInfo(file).size());
        m_bytesTotal += sizes.last();
    }
    m_bytesBefore = 0;
    m_fileBytes = 0;
    m_bytesReported = -1;
    reportFileBytes(0);
    emit globalProgressChanged(0, total);
    for (int i = 0; i < total; ++i) {
        m_fileBytes = sizes.at(i);
        runFile(job.type, job.files.at(i), job);
        reportFileBytes(m_fileBytes);
        m_bytesBefore += m_fileBytes;
        emit globalProgressChanged(i + 1, total);
        emit jobFinished(job.files.at(i));
        // A cancel that came after the last file stopped nothing.
        if (stopRequested()) {
            m_wasCancelled = true;
            break;
        }
    }
    emit globalProgressChanged(total, total);
    // A cancelled job's bytes say how far it got.
    if (!m_wasCancelled) {
        m_bytesBefore = m_bytesTotal;
        m_fileBytes = 0;
        reportFileBytes(0);
    }

    m_scan = nullptr;
}

void WorkerThread::reportFileBytes(qint64 doneInFile)
{
    const qint64 done = m_bytesBefore + qBound<qint64>(0, doneInFile, m_fileBytes);
    // Progress may come from a converter's own thread; only a step forward is reported.
    qint64 reported = m_bytesReported.load();
    while (done > reported) {
        if (m_bytesReported.compare_exchange_weak(reported, done)) {
            emit bytesProgressChanged(done, m_bytesTotal);
            return;
        }
    }
}

void WorkerThread::runFile(int type, const QString &file, const Job &job)
{
    switch (type) {
    case ConvertIsoToCso:
        convertIsoToCso(type, file, job);
        break;
    case ConvertCsoToIso:
        convertCsoToIso(type, file, job);
        break;
    case ConvertIsoTo7so:
        convertIsoTo7so(type, file, job);
        break;
    case Convert7soToIso:
        convert7soToIso(type, file, job);
        break;
    case ScanUmds:
        scanUmdFile(type, file);
        break;
    case ImportCatalogue:
        importCatalogue(type, file, job);
        break;
    default:
        break;
    }
}

void WorkerThread::scanUmdFile(int type, QString file)
{
    const QFileInfo info(file);
    const QString path = info.absoluteFilePath();
    emit message(QStringLiteral("%1 '%2'...").arg(jobTypeName(type), info.fileName()));
    emit fileStarted(type, path);
    emit currentProgressChanged(0, 100);
    if (!info.exists()) {
        // Gone since the listing (or since its conversion): nothing is left to describe.
        if (m_scan)
            m_scan->forget(path);
        emit currentProgressChanged(100, 100);
        return;
    }
    const quint32 modified = static_cast<quint32>(info.lastModified().toSecsSinceEpoch());
    const qint64 size = info.size();

    qint64 rowId = -1;
    const UmdScan::Session::Lookup found =
        m_scan ? m_scan->markSeen(path, modified, size, &rowId) : UmdScan::Session::Lookup::Missing;
    if (found == UmdScan::Session::Lookup::Missing || found == UmdScan::Session::Lookup::Unhashed) {
        emit currentProgressChanged(50, 100);
        QElapsedTimer sinceReport;
        sinceReport.start();
        QString problem;
        const QByteArray crc = imageCrcOfFile(
            path,
            [&](qint64 done) {
                if (size <= 0 || sinceReport.elapsed() < kProgressIntervalMs)
                    return;
                sinceReport.restart();
                emit currentProgressChanged(50 + static_cast<int>(50 * qMin(done, size) / size), 100);
                reportFileBytes(done);
            },
            size, &problem);
        // A file whose hashing was cancelled gets no row: the next scan hashes it.
        if (stopRequested())
            return;
        if (m_scan) {
            if (found == UmdScan::Session::Lookup::Unhashed)
                m_scan->updateCrc(rowId, crc, problem);
            else
                rowId = m_scan->insert(path, modified, size, crc, problem);
        }
        if (!crc.isEmpty() && rowId >= 0)
            readDisc(rowId, path);
    } else if (found == UmdScan::Session::Lookup::DiscUnread) {
        readDisc(rowId, path);
    }
    emit currentProgressChanged(100, 100);
}

void WorkerThread::readDisc(qint64 rowId, const QString &path)
{
    const DiscIdentity disc = readDiscIdentity(path);
    // The image is known by its CRC all the same; the log says why a disc says
    // less than it should (a file that is no disc at all is just unknown).
    if (disc.fileSystem && !disc.problem.isEmpty())
        emit log(QStringLiteral("%1 '%2': %3").arg(tr("Reading the disc"), path, disc.problem));
    if (m_scan)
        m_scan->setDisc(rowId, disc);
}
