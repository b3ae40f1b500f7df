/*
 * Runs one job at a time on a thread of its own. startJob() stores the job and clears the outcome
 * of the last run; run() takes a copy and either hands the whole list to a scan or passes the
 * files to runFile() one after another. Progress leaves as signals on two scales, files done and
 * bytes done, and m_bytesReported keeps the second from going back. A stop sets m_stop and emits
 * canceled: the file loop looks at the flag after each file, a scan is cancelled through the
 * signal.
 */
#include "core/jobs/workerthread.h"

#include "core/collection/umdscan.h"
#include "core/common/crc32.h"
#include "core/containers/imagefiles.h"
#include "core/storage/databases.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>

#include <memory>

namespace
{
// A parent CHD can be re-encoded only once no child needs it any more: the
// children, which become whole CHDs, go first.
void childChdsFirst(QStringList *files)
{
    QStringList children, others;
    for (const QString &file : std::as_const(*files)) {
        ImageDescription description;
        // A file that cannot be described counts as no child and stays with the others. The order
        // inside both groups is kept: parent A, child B, plain C becomes B, A, C.
        const bool child = describeImageFile(QFile::encodeName(file).toStdString(), &description) &&
                           description.chdHasParent;
        (child ? children : others) << file;
    }
    *files = children + others;
}
} // namespace

WorkerThread::WorkerThread(QObject *parent)
    : QThread(parent)
{
}

WorkerThread::~WorkerThread()
{
    // Qt aborts the program when a QThread object is destroyed while its thread runs, so the
    // destructor has to wait.
    if (isRunning()) {
        qWarning() << "Waiting thread to finish...";
        {
            // The lock must be gone before wait(): run() takes the same mutex to copy the job, and
            // a thread that had not got that far would never end.
            QMutexLocker locker(&m_mutex);
            m_stop = true;
            emit canceled();
        }
        wait();
    }
}

bool WorkerThread::startJob(const Job &job)
{
    // The fields below are written without the mutex; that holds because no run() can be reading
    // them while the thread is not running.
    if (isRunning())
        return false;
    m_job = job;
    // Cleared here, not in run(): a stop that arrives before run() begins must hold.
    m_stop = false;
    m_wasCancelled = false;
    m_failedFiles = 0;
    m_catalogueImported = false;
    // The path is read here because a Qt database connection may be used only in the thread that
    // made it. A conversion needs it too when it has scan folders, as its outputs may be scanned.
    // With the collection closed the path becomes empty.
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
    // The signal goes out with the mutex held, and direct connections run inside this call. A slot
    // connected that way must not call stop() or jobType(), which lock the same non-recursive
    // mutex.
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
        // run() works on its own copy, so the reordering of CHDs below leaves m_job as it was
        // given.
        QMutexLocker locker(&m_mutex);
        job = m_job;
    }

    if (job.type == ScanUmds) {
        UmdScan::Request request;
        request.folders = job.scanFolders;
        request.subfolders = job.includeSubfolders;
        request.files = job.files;
        request.wholeCollection = !job.scanFolders.isEmpty();
        runScan(request, true);
        return;
    }

    // What the last job learned about CHD parents may no longer hold, as files can have changed
    // since; clearing the flag has them listed anew.
    m_chdParents.clear();
    m_cachedChdParents.clear();
    m_chdParentsListed = false;
    if (job.type == ReencodeChd)
        childChdsFirst(&job.files);

    const int total = job.files.size();
    emit globalProgressChanged(0, 0);
    // The total bar moves by bytes: one large image weighs more than many small ones.
    QList<qint64> sizes;
    // Sizes are taken once, before any file is touched: a job may replace its files, and the total
    // must not shift under the progress. A missing file counts as 0 bytes.
    sizes.reserve(total);
    m_bytesTotal = 0;
    for (const QString &file : std::as_const(job.files)) {
        sizes << qMax<qint64>(0, QFileInfo(file).size());
        m_bytesTotal += sizes.last();
    }
    m_bytesBefore = 0;
    m_fileBytes = 0;
    // Starts below zero so that the report of 0 bytes on the next line counts as a step forward
    // and is sent.
    m_bytesReported = -1;
    reportFileBytes(0);
    emit globalProgressChanged(0, total);
    for (int i = 0; i < total; ++i) {
        // Set before the file runs, since reportFileBytes() caps the file's share at this size.
        m_fileBytes = sizes.at(i);
        runFile(job.type, job.files.at(i), job);
        // A file the cancel stopped is not done: the job's progress stays where it got to.
        if (m_wasCancelled) {
            emit jobFinished(job.files.at(i));
            break;
        }
        // A file that reported less than its size, or failed, still counts in full here. Only then
        // does its size move to m_bytesBefore; the other way round it would be counted twice.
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
    if (m_wasCancelled)
        return;
    emit globalProgressChanged(total, total);
    m_bytesBefore = m_bytesTotal;
    m_fileBytes = 0;
    reportFileBytes(0);
}

void WorkerThread::runScan(const UmdScan::Request &request, bool asJob)
{
    // The scan writes through a connection of this thread's own; it identifies
    // nothing here (the collection does that as it takes the results).
    UmdScan::Scanner scanner(m_cacheFile, QString());
    scanner.setThreads(m_conversionThreads);
    // The connections here are direct because this object belongs to the thread that created it:
    // queued calls would run there, perhaps after the scanner and the locals the lambdas refer to
    // are gone.
    connect(&scanner, &UmdScan::Scanner::log, this, &WorkerThread::log, Qt::DirectConnection);
    connect(
        &scanner, &UmdScan::Scanner::badNames, this,
        [this](const QStringList &names) {
            for (const QString &name : names)
                emit log(tr("%1: rename this file: its name is not valid UTF-8").arg(name));
        },
        Qt::DirectConnection);
    // Stops follow the worker's own flag.
    QMetaObject::Connection stop = connect(
        this, &WorkerThread::canceled, this, [&scanner] { scanner.cancel(); }, Qt::DirectConnection);
    int total = 0;
    int done = 0;
    // Outlives the block: the scan below calls the lambdas that hold it.
    bool first = true;
    if (asJob) {
        emit globalProgressChanged(0, 0);
        m_bytesReported = -1;
        connect(
            &scanner, &UmdScan::Scanner::progress, this,
            [this, &first, &total](int, int files, qint64, qint64) {
                // The total is refreshed at each report because fileFinished counts against it;
                // only the first report sets the bar to 0, so later ones cannot pull it back.
                total = files;
                if (first)
                    emit globalProgressChanged(0, files);
                first = false;
            },
            Qt::DirectConnection);
        connect(
            &scanner, &UmdScan::Scanner::fileStarted, this,
            [this](const QString &path, int, int) {
                emit message(
                    QStringLiteral("%1 '%2'...").arg(jobTypeName(ScanUmds), QFileInfo(path).fileName()));
                emit fileStarted(ScanUmds, path);
                emit currentProgressChanged(0, 100);
            },
            Qt::DirectConnection);
        connect(
            &scanner, &UmdScan::Scanner::hashing, this, [this] { emit currentProgressChanged(50, 100); },
            Qt::DirectConnection);
        connect(
            &scanner, &UmdScan::Scanner::fileBytes, this,
            [this](qint64 done, qint64 size) {
                // An empty file is skipped, as it would divide by zero. 300 of 400 bytes gives 75,
                // and a count beyond the size stays at 100.
                if (size > 0)
                    emit currentProgressChanged(int(100 * qMin(done, size) / size), 100);
            },
            Qt::DirectConnection);
        connect(
            &scanner, &UmdScan::Scanner::fileFinished, this,
            [this, &done, &total](const QString &path) {
                emit currentProgressChanged(100, 100);
                emit globalProgressChanged(++done, total);
                emit jobFinished(path);
            },
            Qt::DirectConnection);
        connect(
            &scanner, &UmdScan::Scanner::bytesProgress, this,
            [this](qint64 done, qint64 total) {
                // The scanner counts its own total, which may change as it goes, so m_bytesTotal
                // follows it.
                m_bytesTotal = total;
                if (done > m_bytesReported) {
                    m_bytesReported = done;
                    emit bytesProgressChanged(done, total);
                }
            },
            Qt::DirectConnection);
    }
    // A stop that came before the scan began holds: the scan lists its files and reads none.
    if (stopRequested())
        scanner.cancel();
    const bool completed = scanner.scan(request);
    // The lambda refers to the local scanner while its receiver, this object, lives on; a later
    // stop must not reach it.
    disconnect(stop);
    if (!completed || stopRequested())
        m_wasCancelled = asJob;
    if (asJob)
        emit globalProgressChanged(total, total);
}

void WorkerThread::reportFileBytes(qint64 doneInFile)
{
    // With files of 100 and 300 bytes, 150 bytes into the second gives 100 + 150 = 250 of 400.
    const qint64 done = m_bytesBefore + qBound<qint64>(0, doneInFile, m_fileBytes);
    // Progress may come from a converter's own thread; only a step forward is reported.
    qint64 reported = m_bytesReported.load();
    while (done > reported) {
        // A failed exchange reloads `reported`. If another thread has meanwhile reported 260 and
        // this one holds 250, the loop ends and nothing is sent.
        if (m_bytesReported.compare_exchange_weak(reported, done)) {
            emit bytesProgressChanged(done, m_bytesTotal);
            return;
        }
    }
}

void WorkerThread::runFile(int type, const QString &file, const Job &job)
{
    // Nothing is returned: run() learns of a stopped file from m_wasCancelled. Scans never come
    // here, and a type without a case does no work yet counts as done.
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
    case ConvertIsoToZso:
        convertIsoToZso(type, file, job);
        break;
    case ConvertZsoToIso:
        convertZsoToIso(type, file, job);
        break;
    case ConvertIsoToChd:
        convertIsoToChd(type, file, job);
        break;
    case ConvertChdToIso:
        convertChdToIso(type, file, job);
        break;
    case ReencodeChd:
        reencodeChd(type, file, job);
        break;
    case ImportCatalogue:
        importCatalogue(type, file, job);
        break;
    default:
        break;
    }
}
