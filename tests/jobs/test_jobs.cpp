/*
 * Tests the jobs that run on a WorkerThread and the ProgressDialog that shows them: hashing
 * images, keeping the cache table in step with the folders, converting, cancelling and reporting
 * progress. Scan tests write images into a TestWorkspace, open the databases, run a job to its end
 * with runScanJob and compare the recorded signals with the rows in the cache. Dialog tests start
 * a real job with runJob and wait for its signals, or emit the worker's signals themselves. Hooks
 * that must act at a fixed point of a job use direct connections and therefore run on the worker
 * thread.
 */
#include "core/collection/umdscan.h"
#include "core/common/crc32.h"
#include "core/containers/imageconverter.h"
#include "core/jobs/transferrate.h"
#include "core/jobs/workerthread.h"
#include "core/storage/databases.h"
#include "gui/jobs/progressdialog.h"
#include "testworkspace.h"
#include "textfit.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <future>

#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <zlib.h>

namespace
{

// Filled on the worker thread and read by the test after wait() has returned, so the two never
// touch it at once and no lock is needed.
struct ScanResult {
    int hashed = 0;                     // files whose CRC was computed
    QList<QPair<int, int>> global;      // globalProgressChanged in order
    QList<QPair<qint64, qint64>> bytes; // bytesProgressChanged in order
    QList<qint64> bytesAtFileEnd;       // the last bytes reported when each jobFinished came
    QStringList finished;               // jobFinished in order
};

// Runs a scan job on a real worker thread. With `folders`, the worker readies the
// cache and lists the folders itself, as the browser's rescan has it do; else it
// hashes `files` into the cache as it stands. `onFirstMessage` runs on the worker thread.
ScanResult runScanJob(const QStringList &files,
                      const std::function<void(WorkerThread *)> &onFirstMessage = {},
                      const QStringList &folders = {})
{
    ScanResult result;
    WorkerThread worker;
    // Counts the reports whose value is exactly 50, which the tests expect once for each file that
    // is hashed and not at all for one answered from the cache. Changing the percentages the
    // worker reports would upset this count.
    QObject::connect(
        &worker, &WorkerThread::currentProgressChanged, &worker,
        [&](int value, int) { result.hashed += value == 50; }, Qt::DirectConnection);
    // These connections have to be direct. The worker object belongs to the test's thread, which
    // sits in wait() without an event loop, so a queued call would not arrive before the result is
    // returned.
    QObject::connect(
        &worker, &WorkerThread::globalProgressChanged, &worker,
        [&](int value, int maximum) { result.global << qMakePair(value, maximum); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &WorkerThread::bytesProgressChanged, &worker,
        [&](qint64 done, qint64 total) { result.bytes << qMakePair(done, total); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &WorkerThread::jobFinished, &worker,
        [&](const QString &file) {
            result.finished << file;
            // -1 stands for a file that finished before any byte count was reported.
            result.bytesAtFileEnd << (result.bytes.isEmpty() ? -1 : result.bytes.last().first);
        },
        Qt::DirectConnection);
    bool first = true;
    QObject::connect(
        &worker, &WorkerThread::message, &worker,
        [&](const QString &) {
            // The hook is optional, and calling an empty std::function would throw. It runs inside
            // the signal, so the worker does not go on until it returns.
            if (first && onFirstMessage)
                onFirstMessage(&worker);
            first = false;
        },
        Qt::DirectConnection);

    Job job;
    job.type = ScanUmds;
    job.files = files;
    job.scanFolders = folders;
    // Ends the whole test program. Returning after a timeout would destroy a thread that is still
    // running and the locals its slots refer to.
    if (!worker.startJob(job) || !worker.wait(60000))
        qFatal("scan job did not run");
    return result;
}

// Leaves the file list empty and passes folders only, so the worker does the listing and the
// clean-up of the cache as well as the hashing.
ScanResult fullScan(const QStringList &folders)
{
    return runScanJob({}, {}, folders);
}

struct CacheRow {
    QString path;
    QString crc;
};

// Sorted by id, so the rows come in the order they were added and the tests can compare them by
// index. The path and CRC are enough here; tests that need other columns ask for them directly.
QList<CacheRow> cacheRows()
{
    QList<CacheRow> rows;
    QSqlQuery query(collectionDb());
    query.exec(QStringLiteral("SELECT path, crc32 FROM cache ORDER BY id"));
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString()});
    return rows;
}

// The reference value, computed by zlib in one call. It has the form the cache stores: eight
// upper-case digits, filled up with zeros, so 12d20a becomes 0012D20A.
QString crcOf(const QByteArray &bytes)
{
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), bytes.size());
    return QString::number(crc, 16).rightJustified(8, QLatin1Char('0')).toUpper();
}

// Sizes are written in the user's language; the tests read them in one of their own.
struct EnglishLocale {
    // Initialised before the constructor's body runs, so it holds the default that was in force
    // until then. The destructor puts it back even when a failed check leaves the test early.
    QLocale saved;
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(saved); }
};

// The file must be open for its time to be set. A failed QVERIFY leaves only this helper: the test
// is marked as failed, but the caller carries on.
void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

class TestJobs : public QObject
{
    Q_OBJECT

private slots:
    void crcVectors_data();
    void crcVectors();
    void crcOfLargeRandomFileMatchesZlib();
    void containersAreKnownByTheirImage();
    void crcOfUnreadablePaths_data();
    void crcOfUnreadablePaths();

    void listingFilterAndOrder();

    void firstScanStoresUpperCaseCrc();
    void rescanReadsNoFile();
    void touchedFileGetsNewRowAndOldRowGoes();
    void fileDeletedBeforeTheJobReachesIt();
    void emptyCrcRowIsHashedAgain();
    void cancelDuringFirstFileThenRescan();
    void interruptedScanKeepsUnreachedRows();
    void missingFolderKeepsItsRows();
    void emptyMountPointKeepsItsRows();
    void emptyJob();
    void progressMovesByBytes();
    void cancelledBytesSayHowFar();
    void transferRate_data();
    void transferRate();
    void rateText_data();
    void rateText();
    void dialogTotalBarAndRateFollowBytes();
    void cancelledDialogCountsTheJobsFiles();

    void dialogTextsOfAScan();
    void conversionDialogStaysOpenAndLogs();
    void failedConversionIsNotReportedCompleted();
    void dialogHeadlineSaysWhatFailed_data();
    void dialogHeadlineSaysWhatFailed();
    void cancelledDialogStaysWhereItStopped();
    void finishTimeFormat_data();
    void finishTimeFormat();
    void escapeAndCloseRefusedWhileRunning();
    void destroyingRunningDialogWaits();
};

void TestJobs::crcVectors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("expected");
    // An empty file has a CRC of its own, eight zeros, which is not the same as the empty result
    // for a path that cannot be read.
    QTest::newRow("empty") << QByteArray() << QByteArray("00000000");
    // This input and its result are the published check value of CRC-32, so the expectation does
    // not depend on zlib.
    QTest::newRow("check value") << QByteArray("123456789") << QByteArray("cbf43926");
    // The number has only six significant digits, which shows that the text is padded to eight.
    QTest::newRow("leading zeros") << QByteArray("62") << QByteArray("0012d20a");
}

void TestJobs::crcVectors()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expected);
    TestWorkspace ws;
    const QString file = ws.writeFile(QStringLiteral("f.bin"), content);
    QCOMPARE(WorkerThread::crc32OfFile(file), expected);
    // Compares the fixed value with crcOf() too, so that the other tests can use crcOf() as their
    // reference. The worker gives lower-case digits, hence the change of case.
    QCOMPARE(WorkerThread::crc32OfFile(file).toUpper(), crcOf(content).toLatin1());
}

void TestJobs::crcOfLargeRandomFileMatchesZlib()
{
    TestWorkspace ws;
    // The 123 extra bytes keep the size from being a round number of blocks, so the last read is a
    // short one.
    QByteArray bytes(5 * 1024 * 1024 + 123, Qt::Uninitialized);
    QRandomGenerator generator(42);
    // The generator fills whole 32-bit words: 5243003 / 4 gives 1310750 words, or 5243000 bytes.
    // Both CRCs are taken over the same buffer, so its exact content does not matter.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QString file = ws.writeFile(QStringLiteral("random.iso"), bytes);

    QList<qint64> reported;
    const QByteArray crc = WorkerThread::crc32OfFile(file, [&](qint64 done) { reported << done; });
    QCOMPARE(QString::fromLatin1(crc.toUpper()), crcOf(bytes));
    QVERIFY(reported.size() > 1); // large files report progress while they are read
    // The last report has to be the full size, so that a progress display reaches its end.
    QCOMPARE(reported.last(), qint64(bytes.size()));
}

void TestJobs::crcOfUnreadablePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/quindle/file.iso");
    QTest::newRow("folder") << QDir::tempPath();
    // Opens, then fails on the first read: no partial CRC may come out.
    QTest::newRow("read error") << QStringLiteral("/proc/self/mem");
}

void TestJobs::crcOfUnreadablePaths()
{
    QFETCH(QString, path);
    // The result must be empty rather than eight zeros, or an unreadable file would look like an
    // empty one.
    QVERIFY(WorkerThread::crc32OfFile(path).isEmpty());
}

void TestJobs::listingFilterAndOrder()
{
    TestWorkspace ws;
    for (const char *name :
         {"c.cso", "B.ISO", "d.7so", "E.7SO", "a.iso", "e.Iso.txt", ".hidden.iso", "sub/x.iso"})
        ws.writeFile(QStringLiteral("umd/") + QLatin1String(name), "x");
    // A folder whose name ends like an image must not be listed.
    QDir().mkpath(ws.path(QStringLiteral("umd/folder.iso")));
    const QString umd = ws.path(QStringLiteral("umd"));

    // The order ignores case, so B.ISO stands between a.iso and c.cso. The hidden file, the one
    // that goes on after .Iso and the one in the sub-folder are left out.
    const QStringList once{umd + "/a.iso", umd + "/B.ISO", umd + "/c.cso", umd + "/d.7so", umd + "/E.7SO"};
    QCOMPARE(UmdScan::listImageFiles({umd}), once);
    // A folder given twice lists each file once.
    QCOMPARE(UmdScan::listImageFiles({umd, ws.path(QStringLiteral("missing")), umd}), once);

    // With sub-folders: the folders below too, sorted by path ignoring case; a link
    // back up the tree is not followed.
    ws.writeFile(QStringLiteral("umd/Sub/deeper/y.CSO"), "y");
    // The link leads from umd/sub back to umd, so following it would never end. The folders Sub
    // and sub differ only in case, and the test needs a file system that keeps them apart.
    QVERIFY(QFile::link(umd, umd + "/sub/loop"));
    QCOMPARE(UmdScan::listImageFiles({umd}, true),
             (QStringList{umd + "/a.iso", umd + "/B.ISO", umd + "/c.cso", umd + "/d.7so", umd + "/E.7SO",
                          umd + "/Sub/deeper/y.CSO", umd + "/sub/x.iso"}));
}

void TestJobs::firstScanStoresUpperCaseCrc()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const QByteArray content("\x12\x34 image bytes that give a CRC with letters");
    const QString a = ws.writeFile(QStringLiteral("umd/a.iso"), content);
    // An empty image is hashed like any other and stored with a CRC of zeros, so it counts in the
    // two hashed files below.
    const QString empty = ws.writeFile(QStringLiteral("umd/b.iso"), QByteArray());

    const ScanResult scan = fullScan({ws.path(QStringLiteral("umd"))});
    QCOMPARE(scan.hashed, 2);
    const QList<CacheRow> rows = cacheRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].path, a);
    QCOMPARE(rows[0].crc, crcOf(content));
    QCOMPARE(rows[1].path, empty);
    QCOMPARE(rows[1].crc, QStringLiteral("00000000"));

    // Time and size are what a later scan can compare without opening the file, so they must be
    // stored exactly; the time is kept in whole seconds.
    QSqlQuery stored(collectionDb());
    QVERIFY(stored.exec(QStringLiteral("SELECT lastmodified, filesize FROM cache WHERE path = '%1'").arg(a)));
    QVERIFY(stored.next());
    QCOMPARE(stored.value(0).toLongLong(), QFileInfo(a).lastModified().toSecsSinceEpoch());
    QCOMPARE(stored.value(1).toLongLong(), qint64(content.size()));
}

void TestJobs::rescanReadsNoFile()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const QString a = ws.writeFile(QStringLiteral("umd/a.iso"), "original content");
    fullScan({ws.path(QStringLiteral("umd"))});
    const QString cached = cacheRows().first().crc;

    // Same size and time, other bytes: only a read of the file could notice.
    const QDateTime modified = QFileInfo(a).lastModified();
    ws.writeFile(QStringLiteral("umd/a.iso"), "ORIGINAL CONTENT");
    // Must come after the write, which sets a new time. Both texts are 16 bytes long, so neither
    // size nor time gives the change away.
    setModified(a, modified);

    const ScanResult rescan = fullScan({ws.path(QStringLiteral("umd"))});
    QCOMPARE(rescan.hashed, 0);
    const QList<CacheRow> rows = cacheRows();
    QCOMPARE(rows.size(), 1);
    // The old CRC is still there although the content has changed, which proves that the file was
    // not read.
    QCOMPARE(rows.first().crc, cached);
}

void TestJobs::touchedFileGetsNewRowAndOldRowGoes()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const QString a = ws.writeFile(QStringLiteral("umd/a.iso"), "first");
    // The cache keeps whole seconds, and two writes in a quick test could fall into the same one.
    // An hour between them makes the times differ for certain; both texts have five bytes, so only
    // the time tells them apart.
    setModified(a, QDateTime::currentDateTimeUtc().addSecs(-3600));
    fullScan({ws.path(QStringLiteral("umd"))});

    ws.writeFile(QStringLiteral("umd/a.iso"), "secnd");
    setModified(a, QDateTime::currentDateTimeUtc());
    const ScanResult second = fullScan({ws.path(QStringLiteral("umd"))});
    QCOMPARE(second.hashed, 1);
    // The old row goes with the new one's arrival: a path never has two rows.
    QList<CacheRow> rows = cacheRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].crc, crcOf("secnd"));

    // A third scan with nothing changed shows that the state is settled and that no second row
    // comes back.
    fullScan({ws.path(QStringLiteral("umd"))});
    rows = cacheRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].crc, crcOf("secnd"));
}

void TestJobs::fileDeletedBeforeTheJobReachesIt()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const QString a = ws.writeFile(QStringLiteral("umd/a.iso"), "a");
    const QString b = ws.writeFile(QStringLiteral("umd/b.iso"), "b");
    // Listed before the file is removed, and handed to the job as it is. A scan by folder would
    // list again and not meet the missing file.
    const QStringList listed = UmdScan::listImageFiles({ws.path(QStringLiteral("umd"))});
    QVERIFY(QFile::remove(a));

    const ScanResult scan = runScanJob(listed);
    QCOMPARE(scan.finished, listed); // the job goes on and counts it done
    // The vanished file counts as finished but leaves no row, not even one with an empty CRC.
    const QList<CacheRow> rows = cacheRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].path, b);
}

void TestJobs::emptyCrcRowIsHashedAgain()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const QString a = ws.writeFile(QStringLiteral("umd/a.iso"), "now readable");
    const QFileInfo info(a);
    QSqlQuery insert(collectionDb());
    // The row has the file's true time and size, so the empty CRC is the one thing that can make
    // the scan read it again. No problem is recorded with it; a damaged container, which has one,
    // is left alone in containersAreKnownByTheirImage.
    insert.prepare(
        QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available) VALUES (?,?,?,'',1)"));
    insert.addBindValue(a);
    insert.addBindValue(static_cast<quint32>(info.lastModified().toSecsSinceEpoch()));
    insert.addBindValue(info.size());
    QVERIFY(insert.exec());

    const ScanResult scan = fullScan({ws.path(QStringLiteral("umd"))});
    QCOMPARE(scan.hashed, 1);
    const QList<CacheRow> rows = cacheRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].crc, crcOf("now readable"));
}

void TestJobs::cancelDuringFirstFileThenRescan()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    for (const char *name : {"a.iso", "b.iso", "c.iso"})
        ws.writeFile(QStringLiteral("umd/") + QLatin1String(name), name);
    const QStringList files = UmdScan::listImageFiles({ws.path(QStringLiteral("umd"))});

    // The stop is set on the worker thread during the first message, so the point at which the job
    // is cancelled does not depend on timing.
    const ScanResult cancelled = runScanJob(files, [](WorkerThread *worker) { worker->stop(); });
    QCOMPARE(cancelled.hashed, 1);
    // Cancelling ends the current file in the normal way, with its jobFinished, while the other
    // two get no such signal.
    QCOMPARE(cancelled.finished, QStringList{files.first()});
    QCOMPARE(cancelled.global.last(), qMakePair(3, 3)); // the total bar ends full
    // The file being hashed stops too, and a cut-short hash is never stored.
    QCOMPARE(cacheRows().size(), 0);

    const ScanResult rescan = fullScan({ws.path(QStringLiteral("umd"))});
    // All three are hashed, the first included, because the cancelled run stored nothing for it.
    QCOMPARE(rescan.hashed, 3);
    const QList<CacheRow> rows = cacheRows();
    QCOMPARE(rows.size(), 3);
}

void TestJobs::interruptedScanKeepsUnreachedRows()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    for (const char *name : {"a.iso", "b.iso", "c.iso"})
        ws.writeFile(QStringLiteral("umd/") + QLatin1String(name), name);
    const QStringList folders{ws.path(QStringLiteral("umd"))};
    QCOMPARE(fullScan(folders).hashed, 3);

    // A scan killed after its first file: everything else is left unseen.
    runScanJob(UmdScan::listImageFiles(folders).mid(0, 1));

    // Nothing has to be hashed: the rows of b.iso and c.iso were not dropped just because the
    // shorter job did not get to them. Rows may go only for files that a folder scan finds
    // missing.
    QCOMPARE(fullScan(folders).hashed, 0);
    const QList<CacheRow> rows = cacheRows();
    QCOMPARE(rows.size(), 3);
}

void TestJobs::missingFolderKeepsItsRows()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const QString a = ws.writeFile(QStringLiteral("drive/umd/a.iso"), "on an unplugged drive");
    const QString removed = ws.writeFile(QStringLiteral("local/b.iso"), "deleted by the user");
    const QString kept = ws.writeFile(QStringLiteral("local/c.iso"), "still there");
    const QStringList folders{ws.path(QStringLiteral("drive/umd")), ws.path(QStringLiteral("local"))};
    fullScan(folders);

    // Moving the parent away makes the scanned folder itself disappear, as an unplugged drive
    // does. The file removed next is a different case: its folder is still there, so its absence
    // means it was deleted.
    QVERIFY(QDir().rename(ws.path(QStringLiteral("drive")), ws.path(QStringLiteral("elsewhere"))));
    QVERIFY(QFile::remove(removed));
    // Two scans, so that a row which survives the first but is dropped by the next would be
    // noticed.
    fullScan(folders);
    fullScan(folders);
    QList<CacheRow> rows = cacheRows();
    QCOMPARE(rows.size(), 2); // the deleted file's row went, the unplugged one stays
    QCOMPARE(rows[0].path, a);
    QCOMPARE(rows[1].path, kept);

    QVERIFY(QDir().rename(ws.path(QStringLiteral("elsewhere")), ws.path(QStringLiteral("drive"))));
    // The files come back with the same path, time and size, so the rows that were kept answer for
    // them.
    QCOMPARE(fullScan(folders).hashed, 0);
    rows = cacheRows();
    QCOMPARE(rows.size(), 2);
}

void TestJobs::emptyMountPointKeepsItsRows()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const QString a = ws.writeFile(QStringLiteral("mnt/isos/a.iso"), "on a drive mounted here");
    const QStringList folders{ws.path(QStringLiteral("mnt/isos"))};
    fullScan(folders);
    // A cache of an older version knows no folder's device: an empty folder with
    // cached images may be a mount point without its drive.
    QSqlQuery forget(collectionDb());
    // Without this the cache would still know the folder from the first scan, and the case of an
    // unknown folder would not be tested.
    QVERIFY(forget.exec(QStringLiteral("DELETE FROM umdfolders")));

    // Unmounted: the folder stays, empty.
    QVERIFY(QFile::rename(a, ws.path(QStringLiteral("a.iso.away"))));
    fullScan(folders);
    fullScan(folders);
    // Here the folder exists but is empty, unlike in missingFolderKeepsItsRows. The row must stay,
    // because an empty folder does not prove that its files were deleted.
    QCOMPARE(cacheRows().size(), 1);

    QVERIFY(QFile::rename(ws.path(QStringLiteral("a.iso.away")), a));
    // Renaming keeps the modification time, so the file still matches its row when it returns.
    QCOMPARE(fullScan(folders).hashed, 0);
}

void TestJobs::emptyJob()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const ScanResult scan = runScanJob({});
    // Even with nothing to do the worker reports its progress three times, each time 0 of 0, so
    // listeners have to cope with a maximum of zero.
    const QList<QPair<int, int>> expected{{0, 0}, {0, 0}, {0, 0}};
    QCOMPARE(scan.global, expected);

    // Made with new and not deleted here, because a scan dialog deletes itself when it is done.
    // The spies are set up before runJob() so that they miss nothing.
    auto *dialog = new ProgressDialog;
    QSignalSpy refresh(dialog, &ProgressDialog::requestRefresh);
    QSignalSpy destroyed(dialog, &QObject::destroyed);
    Job job;
    job.type = ScanUmds;
    dialog->runJob(job);
    QTRY_COMPARE(destroyed.count(), 1); // finishes at once and closes itself
    QCOMPARE(refresh.count(), 1);
}

void TestJobs::dialogTextsOfAScan()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    const QString a = ws.writeFile(QStringLiteral("umd/Game.Disc1.iso"), "a");

    auto *dialog = new ProgressDialog;
    QSignalSpy refresh(dialog, &ProgressDialog::requestRefresh);
    QSignalSpy finished(dialog, &ProgressDialog::finished);
    QSignalSpy destroyed(dialog, &QObject::destroyed);
    QStringList log;
    auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("pteErrors"));
    // The widgets are read inside the signal because the dialog is gone soon after it. A check
    // that fails in here leaves only the lambda, but still marks the test as failed.
    connect(dialog, &ProgressDialog::finished, this, [&] {
        log = text->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("lCurrentInformations"))->text(),
                 QStringLiteral("Tasks finished."));
        // The time taken varies with the machine; only its form is fixed.
        const QString global = dialog->findChild<QLabel *>(QStringLiteral("lGlobalInformations"))->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^All Tasks finished in \\d\\d:\\d\\d:\\d\\d$"))
                     .match(global)
                     .hasMatch(),
                 qPrintable(global));
        const auto *bar = dialog->findChild<QProgressBar *>(QStringLiteral("pbGlobal"));
        QCOMPARE(bar->value(), bar->maximum());
    });
    Job job;
    job.type = ScanUmds;
    job.files = {a};
    dialog->runJob(job);
    // These checks need a living dialog, so they come before the wait below, which runs the event
    // loop and lets it close.
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Scanning UMDs..."));
    QVERIFY(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
    QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("cbDetails"))->isChecked());

    QTRY_COMPARE(destroyed.count(), 1);
    QCOMPARE(finished.count(), 1);
    // A scan asks for a refresh of the list once, while a conversion asks for none, as
    // conversionDialogStaysOpenAndLogs checks.
    QCOMPARE(refresh.count(), 1);
    // The log names each file in full; the status line keeps to its name.
    QCOMPARE(log, (QStringList{QStringLiteral("Scanning UMDs '%1'...").arg(a),
                               QStringLiteral("Scanning UMDs '%1' completed").arg(a)}));
}

void TestJobs::conversionDialogStaysOpenAndLogs()
{
    TestWorkspace ws;
    auto *dialog = new ProgressDialog;
    QSignalSpy refresh(dialog, &ProgressDialog::requestRefresh);
    QSignalSpy finished(dialog, &ProgressDialog::finished);
    Job job;
    job.type = ConvertCsoToIso; // on files that are not there: each fails, the list still runs
    job.files = {QStringLiteral("/x/one.cso"), QStringLiteral("/x/two.cso")};
    dialog->runJob(job);
    QTRY_COMPARE(finished.count(), 1);
    // Unlike a scan, a conversion leaves the list alone and the dialog open, so that the user can
    // read the log before closing it.
    QCOMPARE(refresh.count(), 0);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Converting CSO to ISO..."));

    // The QPointer turns null when the dialog is deleted, which makes the deletion visible without
    // touching freed memory.
    QPointer<ProgressDialog> guard(dialog);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QTRY_VERIFY(guard.isNull()); // OK closes and deletes it
}

void TestJobs::failedConversionIsNotReportedCompleted()
{
    TestWorkspace ws;
    // The empty image comes first, so the test also shows that a failure does not stop the files
    // after it.
    const QString empty = ws.writeFile(QStringLiteral("empty.iso"), QByteArray());
    const QString good = ws.writeFile(QStringLiteral("good.iso"), QByteArray(4096, 'g'));
    auto *dialog = new ProgressDialog;
    QSignalSpy finished(dialog, &ProgressDialog::finished);
    QSignalSpy filesDone(dialog, &ProgressDialog::jobFinished);
    Job job;
    job.type = ConvertIsoToCso;
    job.files = {empty, good};
    job.outDir = ws.path();
    job.level = 9;
    dialog->runJob(job);
    QTRY_COMPARE(finished.count(), 1);

    const QStringList log = dialog->findChild<QPlainTextEdit *>(QStringLiteral("pteErrors"))
                                ->toPlainText()
                                .split(QLatin1Char('\n'));
    // Two lines for each file, one at its start and one with its outcome. The failed file has its
    // reason after the colon, so only the beginning of that line is compared.
    QCOMPARE(log.size(), 4);
    QCOMPARE(log[0], QStringLiteral("Converting to CSO '%1'...").arg(empty));
    QVERIFY2(log[1].startsWith(QStringLiteral("Converting to CSO '%1' failed: ").arg(empty)),
             qPrintable(log[1]));
    QCOMPARE(log[2], QStringLiteral("Converting to CSO '%1'...").arg(good));
    QCOMPARE(log[3], QStringLiteral("Converting to CSO '%1' completed").arg(good));
    QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("cbDetails"))->isChecked()); // the log opened
    QCOMPARE(filesDone.count(), 2); // both files are done, as far as the job goes
    // A failed conversion must not leave an output file behind that could be taken for a good one.
    QVERIFY(!QFile::exists(ws.path(QStringLiteral("empty.cso"))));
    QVERIFY(QFile::exists(ws.path(QStringLiteral("good.cso"))));
    delete dialog;
}

void TestJobs::dialogHeadlineSaysWhatFailed_data()
{
    // The type travels as an int and is cast back in the test, so JobType does not have to be
    // declared as a metatype.
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("files"); // "good": an image that converts, "bad": one that cannot
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("total"); // the line above the total bar, its time left out
    // The odd space before the colon is what remains when the time is cut out: "Ended after
    // 00:00:01: 0 of 2" becomes "Ended after : 0 of 2". For the same reason the text of the last
    // row ends in a space.
    QTest::newRow("every CHD fix failed") << int(ReencodeChd) << QStringList{"bad", "bad"} << "2 of 2 failed"
                                          << "Ended after : 0 of 2 file(s) done";
    QTest::newRow("one of three failed") << int(ConvertIsoToCso) << QStringList{"good", "bad", "good"}
                                         << "1 of 3 failed"
                                         << "Ended after : 2 of 3 file(s) done";
    QTest::newRow("none failed") << int(ConvertIsoToCso) << QStringList{"good", "good"} << "Tasks finished."
                                 << "All Tasks finished in ";
}

// A job whose files failed is not reported done: its headline says how many failed.
void TestJobs::dialogHeadlineSaysWhatFailed()
{
    QFETCH(int, type);
    QFETCH(QStringList, files);
    QFETCH(QString, headline);
    QFETCH(QString, total);
    TestWorkspace ws;
    Job job;
    job.type = JobType(type);
    job.level = 9;
    // The results go into a folder of their own, apart from the sources in "in".
    job.outDir = ws.path(QStringLiteral("out"));
    QDir().mkpath(job.outDir);
    for (int i = 0; i < files.size(); ++i) {
        // An empty image cannot be compressed, and no ISO is a CHD to fix.
        const QByteArray bytes = files.at(i) == QLatin1String("good") ? QByteArray(4096, 'g') : QByteArray();
        // Named by index, because the same word occurs several times in a row of the table and the
        // files must not overwrite each other.
        job.files << ws.writeFile(QStringLiteral("in/%1.iso").arg(i), bytes);
    }
    auto *dialog = new ProgressDialog;
    QSignalSpy finished(dialog, &ProgressDialog::finished);
    dialog->runJob(job);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("lCurrentInformations"))->text(), headline);
    QString line = dialog->findChild<QLabel *>(QStringLiteral("lGlobalInformations"))->text();
    // remove() changes the line itself and returns it, so the comparison sees the text without its
    // time.
    QCOMPARE(line.remove(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"))), total);
    delete dialog;
}

// A cancel leaves the total bar and its bytes where the job stopped, and the
// headline says how far that was.
void TestJobs::cancelledDialogStaysWhereItStopped()
{
    TestWorkspace ws;
    const EnglishLocale english;
    // 12 << 20 is 12 MiB, enough for the conversion to be still under way when the stop takes
    // effect.
    QByteArray image(12 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(image.data()), image.size() / 4);
    // The first 6 MiB become one repeated letter and the rest stays random, so the job meets
    // blocks that shrink as well as blocks that do not. The replacement has the same length, so
    // the size is unchanged.
    image.replace(0, image.size() / 2, QByteArray(image.size() / 2, 'z')); // half of it compresses
    Job job;
    job.type = ConvertIsoToCso;
    job.level = 1;
    job.outDir = ws.path();
    job.files = {ws.writeFile(QStringLiteral("in/big.iso"), image), ws.writeFile(QStringLiteral("in/small.iso"), "s")};
    auto *dialog = new ProgressDialog;
    // The worker is there before the job is started, so the hook is in place for the very first
    // report.
    WorkerThread *worker = dialog->worker();
    // Stopped within its first file, as soon as that file has begun to move.
    connect(
        worker, &WorkerThread::currentProgressChanged, worker,
        [worker](int value, int) {
            if (value > 0)
                worker->stop();
        },
        Qt::DirectConnection);
    QSignalSpy finished(dialog, &ProgressDialog::finished);
    dialog->runJob(job);
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(worker->wasCancelled());

    const auto *bar = dialog->findChild<QProgressBar *>(QStringLiteral("pbGlobal"));
    QVERIFY2(bar->value() < bar->maximum(), qPrintable(QString::number(bar->value())));
    // Multiplied as 64-bit numbers, so a large bar value cannot overflow, and rounded down: 374 of
    // 1000 gives 37. The headline has to round the same way to match.
    const int percent = int(qint64(bar->value()) * 100 / bar->maximum());
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("lCurrentInformations"))->text(),
             QStringLiteral("Cancelled at %1 %").arg(percent));
    const QString rate = dialog->findChild<QLabel *>(QStringLiteral("lRate"))->text();
    // The second file adds a single byte, too little to show, so the total reads 12.0 MiB. The
    // bytes done must not read the same, or the text would claim that the job was finished.
    QVERIFY2(rate.contains(QStringLiteral(" of 12.0 MiB")) && !rate.startsWith(QStringLiteral("12.0 MiB")),
             qPrintable(rate));
    // The output that had been begun is removed when the job is cancelled.
    QVERIFY(!QFile::exists(ws.path(QStringLiteral("big.cso"))));
    delete dialog;
}

void TestJobs::progressMovesByBytes()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    // A small image, then one nine times its size: half the files is a tenth of the work.
    ws.writeFile(QStringLiteral("umd/a.iso"), QByteArray(100 * 1024, 'a'));
    ws.writeFile(QStringLiteral("umd/b.iso"), QByteArray(900 * 1024, 'b'));
    // 1,024,000 bytes. The first file accounts for 102,400 of them, a tenth, while a count by
    // files would show a half.
    const qint64 total = 1000 * 1024;

    const ScanResult scan = fullScan({ws.path(QStringLiteral("umd"))});
    QVERIFY(!scan.bytes.isEmpty());
    QCOMPARE(scan.bytes.first(), qMakePair(qint64(0), total));
    QCOMPARE(scan.bytes.last(), qMakePair(total, total));
    for (int i = 1; i < scan.bytes.size(); ++i) {
        QVERIFY(scan.bytes[i].first > scan.bytes[i - 1].first); // forward only
        QCOMPARE(scan.bytes[i].second, total);
    }
    // All bytes of a file are reported before its jobFinished: 102,400 when the first one ends and
    // the whole total when the second does.
    QCOMPARE(scan.bytesAtFileEnd, (QList<qint64>{100 * 1024, total}));

    // A rescan reads nothing but still ends full.
    const ScanResult rescan = fullScan({ws.path(QStringLiteral("umd"))});
    QCOMPARE(rescan.bytes.last(), qMakePair(total, total));

    // A conversion counts its sources' bytes: a failed one counts as done, a missing one weighs nothing.
    const QString good = ws.writeFile(QStringLiteral("src/good.iso"), QByteArray(64 * 1024, 'g'));
    const QString empty = ws.writeFile(QStringLiteral("src/empty.iso"), QByteArray());
    WorkerThread worker;
    QList<QPair<qint64, qint64>> bytes;
    connect(
        &worker, &WorkerThread::bytesProgressChanged, &worker,
        [&](qint64 done, qint64 all) { bytes << qMakePair(done, all); }, Qt::DirectConnection);
    Job job;
    job.type = ConvertIsoToCso;
    // The empty file and the missing one add no bytes, so the total is the 65,536 bytes of the
    // good image alone.
    job.files = {empty, QStringLiteral("/nonexistent/x.iso"), good};
    job.outDir = ws.path(QStringLiteral("src"));
    job.level = 1;
    QVERIFY(worker.startJob(job));
    QVERIFY(worker.wait(60000));
    QCOMPARE(bytes.first(), qMakePair(qint64(0), qint64(64 * 1024)));
    QCOMPARE(bytes.last(), qMakePair(qint64(64 * 1024), qint64(64 * 1024)));
}

void TestJobs::cancelledBytesSayHowFar()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    for (const char *name : {"a.iso", "b.iso", "c.iso"})
        ws.writeFile(QStringLiteral("umd/") + QLatin1String(name), QByteArray(1000, name[0]));
    const QStringList files = UmdScan::listImageFiles({ws.path(QStringLiteral("umd"))});

    // The same cancel as in cancelDuringFirstFileThenRescan, here for the byte counts. The first
    // file counts with its full 1000 bytes although its hash was cut short; the other two add
    // nothing.
    const ScanResult cancelled = runScanJob(files, [](WorkerThread *worker) { worker->stop(); });
    QCOMPARE(cancelled.global.last(), qMakePair(3, 3)); // the file count ends full, as it always did
    QCOMPARE(cancelled.bytes.last(), qMakePair(qint64(1000), qint64(3000))); // the bytes say one file
}

// A rate or a time of -1 means that it is not known. In the row with the early burst the last 600
// bytes took 6 seconds, which is 100 bytes per second; counted from the start it would be about
// 655. The 1000 bytes left then take 10 seconds.
void TestJobs::transferRate_data()
{
    QTest::addColumn<QList<QPair<qint64, qint64>>>("samples"); // (ms, bytes done)
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate"); // bytes per second; negative: unknown
    QTest::addColumn<qint64>("msLeft");

    using S = QList<QPair<qint64, qint64>>;
    QTest::newRow("nothing yet") << S{} << qint64(1000) << -1.0 << qint64(-1);
    QTest::newRow("one sample") << S{{0, 0}} << qint64(1000) << -1.0 << qint64(-1);
    // 400 ms are too little to judge by, so the rate stays unknown although bytes have moved.
    QTest::newRow("too short to tell") << S{{0, 0}, {400, 400}} << qint64(1000) << -1.0 << qint64(-1);
    // 200 bytes in 2 seconds are 100 bytes per second, and the 800 bytes left take 8000 ms.
    QTest::newRow("steady") << S{{0, 0}, {1000, 100}, {2000, 200}} << qint64(1000) << 100.0 << qint64(8000);
    QTest::newRow("done") << S{{0, 0}, {1000, 1000}} << qint64(1000) << 1000.0 << qint64(0);
    // 700 bytes at 300 per second take 2333.3 ms, which becomes 2334.
    QTest::newRow("left rounds up") << S{{0, 0}, {1000, 300}} << qint64(1000) << 300.0 << qint64(2334);
    // A rate of 0 is known, unlike -1, but no time left can be worked out from it, so that one is
    // -1.
    QTest::newRow("stalled") << S{{0, 500}, {1000, 500}} << qint64(1000) << 0.0 << qint64(-1);
    // A burst of cached files at the start no longer counts once it is out of the window.
    QTest::newRow("old burst forgotten") << S{{0, 0}, {100, 5000}, {3000, 5300}, {6000, 5600}, {9000, 5900}}
                                         << qint64(6900) << 100.0 << qint64(10000);
    // Two samples at the same millisecond: the later one counts, giving 200 bytes in one second
    // and 800 / 200 = 4 seconds left.
    QTest::newRow("same time updates")
        << S{{0, 0}, {1000, 100}, {1000, 200}} << qint64(1000) << 200.0 << qint64(4000);
}

void TestJobs::transferRate()
{
    using Samples = QList<QPair<qint64, qint64>>;
    // The alias keeps the comma between the two types away from QFETCH, a macro that would take it
    // as the end of its argument. It names the same type as the column.
    QFETCH(Samples, samples);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(qint64, msLeft);

    TransferRate meter;
    for (const auto &[ms, bytes] : samples)
        meter.add(ms, bytes);
    // Any negative rate means unknown, so only the sign is checked and not the exact value.
    if (rate < 0)
        QVERIFY(meter.bytesPerSecond() < 0);
    else
        QCOMPARE(meter.bytesPerSecond(), rate);
    QCOMPARE(meter.msLeft(total), msLeft);

    // After a reset the meter knows nothing, just as before its first sample, so it can serve
    // another job.
    meter.reset();
    QVERIFY(meter.bytesPerSecond() < 0);
}

void TestJobs::rateText_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("msLeft");
    QTest::addColumn<QString>("text");

    const qint64 mb = 1024 * 1024;
    // With neither a rate nor a time known, the text stops after the sizes.
    QTest::newRow("at the start") << qint64(0) << 4 * mb << -1.0 << qint64(-1) << "0 bytes of 4.0 MiB";
    // 1536 KiB are 1.5 MiB, half a MiB on top of 755 gives 755.5, and 67000 ms are one minute and
    // seven seconds.
    QTest::newRow("running") << 1536 * 1024LL << 755 * mb + mb / 2 << 42.0 * mb << qint64(67000)
                             << "1.5 MiB of 755.5 MiB, 42.0 MiB/s, 00:01:07 left";
    QTest::newRow("speed without an end")
        << mb << 2 * mb << 512.0 << qint64(-1) << "1.0 MiB of 2.0 MiB, 512 bytes/s";
    // mb is a qint64, so these products are worked out in 64 bits; 8 * 1024 * mb is 8589934592,
    // more than an int can hold.
    QTest::newRow("large") << 3 * 1024 * mb << 8 * 1024 * mb << 100.0 * mb << qint64(3600 * 1000)
                           << "3.0 GiB of 8.0 GiB, 100.0 MiB/s, 01:00:00 left";
}

void TestJobs::rateText()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(qint64, msLeft);
    QFETCH(QString, text);
    // Units, decimal point and grouping depend on the default locale, so it is fixed for as long
    // as the text is compared.
    const EnglishLocale english;
    QCOMPARE(ProgressDialog::rateText(done, total, rate, msLeft), text);
}

void TestJobs::dialogTotalBarAndRateFollowBytes()
{
    TestWorkspace ws;
    const EnglishLocale english;
    auto *dialog = new ProgressDialog;
    auto *bar = dialog->findChild<QProgressBar *>(QStringLiteral("pbGlobal"));
    auto *rate = dialog->findChild<QLabel *>(QStringLiteral("lRate"));
    QVERIFY(rate);
    // The first half of this test starts no job. It emits the worker's signals itself, which makes
    // the numbers exact and free of timing.
    WorkerThread *worker = dialog->worker();

    // Two files, the first a quarter of the bytes: its end is a quarter of the bar.
    emit worker->globalProgressChanged(0, 2);
    emit worker->bytesProgressChanged(0, 4000);
    emit worker->bytesProgressChanged(1000, 4000);
    emit worker->globalProgressChanged(1, 2);
    QTRY_COMPARE(bar->value(), bar->maximum() / 4);
    // The maximum must not be the file count of 2, or the bar could not show a quarter.
    QVERIFY(bar->maximum() > 2);
    // 1000 is less than 1024 and is written in bytes, with the grouping comma of the English
    // locale; 4000 / 1024 is 3.9 KiB.
    QVERIFY2(rate->text().startsWith(QStringLiteral("1,000 bytes of 3.9 KiB")), qPrintable(rate->text()));

    // A job without bytes (empty files only) counts files.
    emit worker->bytesProgressChanged(0, 0);
    emit worker->globalProgressChanged(1, 2);
    // A byte total of 0 sends the bar back to counting files, one of two, so there is no division
    // by zero.
    QTRY_COMPARE(bar->maximum(), 2);
    QCOMPARE(bar->value(), 1);
    delete dialog;

    // A real job: the details are tall enough to read a few lines.
    auto *shown = new ProgressDialog;
    Job job;
    job.type = ConvertCsoToIso;
    // The file does not exist, so the conversion fails and the details open by themselves, which
    // the wait below relies on.
    job.files = {QStringLiteral("/x/one.cso")};
    QSignalSpy finished(shown, &ProgressDialog::finished);
    shown->runJob(job);
    QTRY_COMPARE(finished.count(), 1);
    QTRY_VERIFY(shown->findChild<QPlainTextEdit *>(QStringLiteral("pteErrors"))->isVisible());
    const auto *log = shown->findChild<QPlainTextEdit *>(QStringLiteral("pteErrors"));
    // Measured in lines and characters of the log's own font, so the check holds for any font
    // size.
    QVERIFY(log->height() >= 10 * log->fontMetrics().lineSpacing());
    QVERIFY(log->width() >= 50 * log->fontMetrics().averageCharWidth());
    QCOMPARE(TextFit::cutTexts(shown), QStringList());
    delete shown;
}

void TestJobs::finishTimeFormat_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    QTest::newRow("65 s") << qint64(65000) << "00:01:05";
    // Parts of a second are dropped and not rounded, so the display never runs ahead of the time.
    QTest::newRow("just under a minute") << qint64(59999) << "00:00:59";
    QTest::newRow("hours") << qint64((3 * 3600 + 25 * 60 + 7) * 1000) << "03:25:07";
    // Days are not shown: 86405 seconds are one day and five seconds, and the text starts again
    // from zero.
    QTest::newRow("wraps after a day") << qint64((24 * 3600 + 5) * 1000) << "00:00:05";
}

void TestJobs::finishTimeFormat()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(ProgressDialog::formatElapsed(ms), text);
}

namespace
{
// Keeps the worker at the start of its first file until release(): it waits on
// the worker's own thread, in the first report of the file.
class WorkerHold
{
public:
    // Only the first message is held, as the connection ends itself after one call; otherwise a
    // second file would wait for a permit that nobody gives. The lambda uses this object on the
    // worker thread, so the hold has to live until the worker is past the gate.
    explicit WorkerHold(WorkerThread *worker)
    {
        QObject::connect(
            worker, &WorkerThread::message, worker, [this] { m_gate.acquire(); },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    }
    void release() { m_gate.release(); }

private:
    // Starts without a permit, so acquire() blocks until release() has been called. A release that
    // comes first is not lost, since its permit waits for the worker.
    QSemaphore m_gate;
};

// An ordinary small file. The waiting is done by WorkerHold alone, so nothing in the file or its
// name matters.
QString holdingFile(const TestWorkspace &ws)
{
    return ws.writeFile(QStringLiteral("blocking.iso"), "data");
}
} // namespace

void TestJobs::escapeAndCloseRefusedWhileRunning()
{
    TestWorkspace ws;
    const QString held = holdingFile(ws);
    auto *dialog = new ProgressDialog;
    WorkerHold hold(dialog->worker());
    QPointer<ProgressDialog> guard(dialog);
    QSignalSpy finished(dialog, &ProgressDialog::finished);
    Job job;
    job.type = ScanUmds;
    job.files = {held};
    dialog->runJob(job);
    // Makes sure that the job is under way before the attempts to close it, as the test is about a
    // running job.
    QTRY_VERIFY(dialog->worker()->isRunning());

    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    // Gives events queued by the key and the close their turn, so that a late effect is seen by
    // the checks below.
    QCoreApplication::processEvents();
    QVERIFY(!guard.isNull());
    QVERIFY(dialog->isVisible());

    // Until now the worker could not finish, so an early end of the dialog could only have come
    // from the key or the close.
    hold.release();
    QTRY_VERIFY(guard.isNull()); // a scan dialog closes itself once finished
    QCOMPARE(finished.count(), 1);
}

void TestJobs::destroyingRunningDialogWaits()
{
    TestWorkspace ws;
    const QString held = holdingFile(ws);
    auto *dialog = new ProgressDialog;
    WorkerHold hold(dialog->worker());
    Job job;
    job.type = ScanUmds;
    job.files = {held, ws.writeFile(QStringLiteral("second.iso"), "2")};
    dialog->runJob(job);
    WorkerThread *worker = dialog->worker();
    QTRY_VERIFY(worker->isRunning());

    // The file is released only once the stop is set, so the worker cannot get
    // to the second file whatever the timing.
    std::promise<void> stopSet;
    std::future<void> stopSeen = stopSet.get_future();
    // Must be direct, since the signal comes while this thread is busy deleting the dialog and
    // runs no event loop. It is limited to one call because setting a promise twice throws.
    connect(
        worker, &WorkerThread::canceled, worker, [&stopSet] { stopSet.set_value(); },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    // A second thread has to open the gate: the delete below blocks this one until the worker is
    // done, and the worker waits for the gate.
    std::thread writer([&hold, &stopSeen] {
        stopSeen.wait();
        hold.release();
    });
    // Has to stand before the delete. Qt Test also fails the test if the announced message does
    // not appear, so this checks that the dialog really waited.
    QTest::ignoreMessage(QtWarningMsg, "Waiting thread to finish...");
    delete dialog; // returns once the current file is done; the second never starts
    // Joined before the gate and the future leave scope, as the thread refers to both.
    writer.join();
}

void TestJobs::cancelledDialogCountsTheJobsFiles()
{
    TestWorkspace ws;
    const QString held = holdingFile(ws);
    const QString other = ws.writeFile(QStringLiteral("other.iso"), "x");
    const QString third = ws.writeFile(QStringLiteral("third.iso"), "y");
    auto *dialog = new ProgressDialog;
    WorkerHold hold(dialog->worker());
    QString text;
    // Read while the signal is being handled, because this dialog deletes itself soon afterwards.
    connect(dialog, &ProgressDialog::finished, this,
            [&] { text = dialog->findChild<QLabel *>(QStringLiteral("lGlobalInformations"))->text(); });
    QSignalSpy destroyed(dialog, &QObject::destroyed);
    Job job;
    job.type = ScanUmds;
    job.files = {held, other, third};
    dialog->runJob(job);
    QTRY_VERIFY(dialog->worker()->isRunning());
    // The stop comes before the release. The other way round the worker might run through all
    // three files before it noticed the cancel.
    dialog->worker()->stop();
    hold.release();
    QTRY_COMPARE(destroyed.count(), 1);
    // Of the job's three files, not of none.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^Cancelled after \\d\\d:\\d\\d:\\d\\d: \\d of 3 file\\(s\\) done$"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
}

void TestJobs::containersAreKnownByTheirImage()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    QByteArray image;
    // Runs of one letter with changing lengths, parted by numbers, compress well without being
    // uniform. For i = 8 the piece is 1001 times "i" followed by 63352.
    for (int i = 0; i < 300; ++i)
        image += QByteArray(1000 + i % 7, char('a' + i % 26)) + QByteArray::number(i * 7919);
    const QString iso = ws.writeFile(QStringLiteral("source/game.iso"), image);
    const QString umd = ws.path(QStringLiteral("umd"));
    QDir().mkpath(umd);
    ImageConverter::ConvertOptions options;
    std::string error;
    // The same image goes into two container formats, at different levels and with names in
    // different case, so that equal CRCs can come only from the restored content.
    QVERIFY(ImageConverter::compressFile(QFile::encodeName(iso).toStdString(),
                                         QFile::encodeName(umd + "/Game.CSO").toStdString(),
                                         ContainerFormat::Cso, 9, options, &error));
    QVERIFY(ImageConverter::compressFile(QFile::encodeName(iso).toStdString(),
                                         QFile::encodeName(umd + "/game.7so").toStdString(),
                                         ContainerFormat::SevenSo, 1, options, &error));
    // A container cut short cannot be restored: it gets no CRC, and is tried again later.
    QFile cso(umd + "/Game.CSO");
    QVERIFY(cso.open(QIODevice::ReadOnly));
    ws.writeFile(QStringLiteral("umd/cut.cso"), cso.read(cso.size() - 100));
    cso.close();

    fullScan({umd});
    const QList<CacheRow> rows = cacheRows();
    // The damaged container has a row too; only its CRC is missing.
    QCOMPARE(rows.size(), 3);
    QHash<QString, QString> crcs;
    for (const CacheRow &row : rows)
        crcs.insert(QFileInfo(row.path).fileName(), row.crc);
    // Both containers are known by the CRC of the image they hold.
    QCOMPARE(crcs.value(QStringLiteral("Game.CSO")), crcOf(image));
    QCOMPARE(crcs.value(QStringLiteral("game.7so")), crcOf(image));
    // Asked first, because value() returns an empty string for a missing key as well, and the next
    // check would then pass without any row.
    QVERIFY(crcs.contains(QStringLiteral("cut.cso")));
    QVERIFY(crcs.value(QStringLiteral("cut.cso")).isEmpty());
    QSqlQuery problem(collectionDb());
    QVERIFY(problem.exec(QStringLiteral("SELECT problem FROM cache WHERE path LIKE '%cut.cso'")) &&
            problem.next());
    QVERIFY2(problem.value(0).toString().startsWith(QStringLiteral("corrupt")),
             qPrintable(problem.value(0).toString()));
    // Ends the open query, since an unfinished SELECT can hold a read lock on an SQLite database
    // while the scan below needs to write.
    problem.finish();

    // Known to be damaged: not decoded again until the file changes.
    QCOMPARE(fullScan({umd}).hashed, 0);
    // The new content no longer fits the stored row, so the recorded damage does not count for it.
    // The two good containers are unchanged, so just one file is hashed.
    ws.writeFile(QStringLiteral("umd/cut.cso"), "now something else");
    QCOMPARE(fullScan({umd}).hashed, 1);
}

// Creates a full application object, which the widgets of the dialog tests need, and therefore
// also needs a usable Qt platform.
QTEST_MAIN(TestJobs)
#include "test_jobs.moc"
