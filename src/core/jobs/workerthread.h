#pragma once

#include "core/catalogue/catalogueupdate.h"
#include "core/jobs/job.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace UmdScan
{
struct Request;
}

namespace ImageConverter
{
struct ConvertOptions;
}

// Runs one Job, file by file, on its own thread and reports through queued signals.
class WorkerThread : public QThread
{
    Q_OBJECT

public:
    explicit WorkerThread(QObject *parent = nullptr);
    ~WorkerThread() override;

    // Refused (false) while the thread runs.
    bool startJob(const Job &job);
    int jobType();

    // Called with the number of bytes hashed so far.
    using ByteProgress = std::function<void(qint64 bytesDone)>;
    // The standard CRC-32 of a file as 8 lower-case hex digits; empty when the
    // file cannot be opened or a read fails part-way, or when `cancel` is set.
    static QByteArray crc32OfFile(const QString &path, const ByteProgress &progress = ByteProgress(),
                                  const std::atomic<bool> *cancel = nullptr);

    // True once a run has stopped on a cancel before all of its files were done.
    bool wasCancelled() const { return m_wasCancelled; }
    // The files of the run that failed (a file a cancel stopped is not one of them).
    int failedFiles() const { return m_failedFiles; }

    // What the last catalogue import changed; valid once it succeeded.
    bool catalogueImported() const { return m_catalogueImported; }
    CatalogueUpdate::Changes catalogueChanges() const { return m_catalogueChanges; }

    // Threads a conversion compresses or restores blocks on; 0 (the default) uses every core.
    void setConversionThreads(int threads) { m_conversionThreads = threads; }

signals:
    void currentProgressChanged(int value, int maximum);
    void globalProgressChanged(int value, int maximum);
    // The job's bytes: the sizes of the files done plus the part of the current one,
    // against the sizes of all its files. Never goes back; a job that was not cancelled
    // ends at (total, total).
    void bytesProgressChanged(qint64 done, qint64 total);
    // A file (of the job, or an output being scanned) is begun: its full path.
    void fileStarted(int type, QString path);
    void jobFinished(QString filename);
    void message(QString text);
    void log(QString text);
    void canceled();
    // A file that failed: sent before its jobFinished, after the log line that says why.
    void fileFailed(QString filename);

public slots:
    void stop();

protected:
    void run() override;

private:
    // A scan runs the whole list (or the folders) through UmdScan::Scanner, which
    // reports per file; the job's signals follow it.
    void runScan(const UmdScan::Request &request, bool asJob);
    // Per-file routines; each emits "message" first and reports 0..100 progress.
    void convertIsoToCso(int type, QString file, const Job &job);
    void convertCsoToIso(int type, QString file, const Job &job);
    void convertIsoTo7so(int type, QString file, const Job &job);
    void convert7soToIso(int type, QString file, const Job &job);
    void convertIsoToZso(int type, QString file, const Job &job);
    void convertZsoToIso(int type, QString file, const Job &job);
    void convertIsoToChd(int type, QString file, const Job &job);
    void convertChdToIso(int type, QString file, const Job &job);
    // Replaces a CHD that plays badly in emulators by a checked one of 2048-byte
    // hunks (the old one to the trash when the job says so); one that plays
    // well is left alone with a word.
    void reencodeChd(int type, const QString &file, const Job &job);
    void importCatalogue(int type, const QString &file, const Job &job);

    void runFile(int type, const QString &file, const Job &job);
    // Converts one file through the container core (a container given to a
    // compressing job is recompressed); a failure is logged with its reason.
    void runConversion(int type, const QString &file, const Job &job, const char *extension, bool compress,
                       int containerFormat);

    void fillConversionOptions(ImageConverter::ConvertOptions *options, const QString &file, const Job &job);
    // Scans a finished output into the cache when it lies in the collection (with
    // its source when that went).
    void scanConverted(const QString &output, const QString &source, bool sourceGone, const Job &job);
    // Logs why a file failed (or that it was cancelled) and says it failed.
    void reportFailure(int type, const QString &file, const std::string &reason);
    // Says a file failed, the reason logged already; false: a cancel stopped it.
    void fileFailedFor(const QString &file, bool cancelled);
    // The CHDs made as changes to the CHD of this SHA-1 (its children): of the job's
    // folders, and those the collection cache knows on drives that are not connected.
    // `unknown` gets the CHDs of such drives whose parent the cache has not read.
    QStringList chdChildrenOf(const QByteArray &sha1, const QString &file, const Job &job,
                              QStringList *unknown);

    bool stopRequested() const { return m_stop.load(std::memory_order_relaxed); }
    // Reports `doneInFile` bytes of the current file, when that moves the job on.
    void reportFileBytes(qint64 doneInFile);

    QMutex m_mutex;
    // Also handed to the per-file routines, which look at it between chunks.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_wasCancelled{false};
    std::atomic<int> m_failedFiles{0};
    Job m_job;
    QString m_cacheFile; // the collection cache a scan writes to
    int m_conversionThreads = 0;
    std::atomic<bool> m_catalogueImported{false};
    CatalogueUpdate::Changes m_catalogueChanges; // written before m_catalogueImported is set
    // Byte progress of the running job; the current file's share is capped at its size.
    qint64 m_bytesTotal = 0;
    qint64 m_bytesBefore = 0; // of the files before the current one
    qint64 m_fileBytes = 0;   // of the current one
    std::atomic<qint64> m_bytesReported{-1};
    // Child CHDs of the job's folders and the SHA-1 of their parents, listed at the first re-encode.
    QHash<QString, QByteArray> m_chdParents;
    QHash<QString, std::optional<QString>> m_cachedChdParents;
    bool m_chdParentsListed = false;
};
