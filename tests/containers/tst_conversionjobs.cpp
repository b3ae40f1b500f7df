// Conversions run as real jobs through the worker thread.
#include "imagefixtures.h"

#include "jobs/job.h"
#include "jobs/workerthread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
struct JobRun {
    QStringList messages;
    QStringList logs;
    QList<QList<QVariant>> progress;
};

JobRun runJob(int type, const QStringList &files, const QString &outDir, int level, int threads = 2)
{
    WorkerThread worker;
    worker.setConversionThreads(threads);
    QSignalSpy messages(&worker, &WorkerThread::message);
    QSignalSpy logs(&worker, &WorkerThread::log);
    QSignalSpy progress(&worker, &WorkerThread::currentProgressChanged);
    QSignalSpy finished(&worker, &QThread::finished);
    Job job;
    job.type = type;
    job.files = files;
    job.outDir = outDir;
    job.level = level;
    if (!worker.startJob(job))
        qFatal("job refused");
    if (!finished.wait(60000))
        qFatal("job did not finish");
    JobRun run;
    for (const auto &args : messages)
        run.messages << args.at(0).toString();
    for (const auto &args : logs)
        run.logs << args.at(0).toString();
    run.progress = progress;
    return run;
}
} // namespace

class ConversionJobTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTripThroughWorker_data();
    void roundTripThroughWorker();
    void failedFilesAreLogged();
    void sourceThatIsItsOwnTargetIsSkipped();
};

void ConversionJobTest::roundTripThroughWorker_data()
{
    QTest::addColumn<int>("compressType");
    QTest::addColumn<int>("restoreType");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("extension");
    QTest::newRow("cso") << int(ConvertIsoToCso) << int(ConvertCsoToIso) << 9 << ".cso";
    QTest::newRow("7so") << int(ConvertIsoTo7so) << int(Convert7soToIso) << int(0x80000009u) << ".7so";
}

void ConversionJobTest::roundTripThroughWorker()
{
    QFETCH(int, compressType);
    QFETCH(int, restoreType);
    QFETCH(int, level);
    QFETCH(QString, extension);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("back");
    const QByteArray iso = mixedImage(300 * 2048 + 123, 4);
    const QString source = dir.filePath("Game.Disc1.iso");
    writeAll(source, iso);
    writeAll(dir.filePath("Game.Disc1") + extension, "an older conversion, replaced");

    const JobRun packed = runJob(compressType, {source}, dir.path(), level);
    QCOMPARE(packed.messages, QStringList{jobTypeName(compressType) + " 'Game.iso'..."});
    QCOMPARE(packed.logs, QStringList());
    QCOMPARE(packed.progress.first(), (QList<QVariant>{0, 100}));
    QCOMPARE(packed.progress.last(), (QList<QVariant>{100, 100}));

    const QString container = dir.filePath("Game.Disc1") + extension;
    const JobRun restored = runJob(restoreType, {container}, dir.filePath("back"), 0);
    QCOMPARE(restored.logs, QStringList());
    QCOMPARE(restored.progress.last(), (QList<QVariant>{100, 100}));
    QCOMPARE(readAll(dir.filePath("back/Game.Disc1.iso")), iso);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"Game.Disc1" + extension, "Game.Disc1.iso"}));
}

void ConversionJobTest::failedFilesAreLogged()
{
    QTemporaryDir dir;
    const QString notCso = dir.filePath("plain.cso");
    writeAll(notCso, QByteArray(5000, 'p'));
    writeAll(dir.filePath("plain.iso"), "existing target");
    const QString empty = dir.filePath("empty.cso");
    writeAll(empty, QByteArray());
    const QString missing = dir.filePath("missing.cso");

    const JobRun run = runJob(ConvertCsoToIso, {notCso, empty, missing}, dir.path(), 0);
    QCOMPARE(run.messages.size(), 3);
    QCOMPARE(run.logs, QStringList({"Converting CSO to ISO '" + notCso + "' failed: not a CSO file",
                                    "Converting CSO to ISO '" + empty + "' failed: not a CSO file",
                                    "Converting CSO to ISO '" + missing +
                                        "' failed: cannot open: No such file or directory"}));
    QCOMPARE(readAll(dir.filePath("plain.iso")), QByteArray("existing target"));
    QVERIFY(!QFile::exists(dir.filePath("empty.iso")));

    const QString emptyIso = dir.filePath("blank.iso");
    writeAll(emptyIso, QByteArray());
    const JobRun refused = runJob(ConvertIsoTo7so, {emptyIso}, dir.path(), 9);
    QCOMPARE(refused.logs, QStringList{"Converting ISO to 7SO '" + emptyIso + "' failed: source is empty"});
    QVERIFY(!QFile::exists(dir.filePath("blank.7so")));
}

void ConversionJobTest::sourceThatIsItsOwnTargetIsSkipped()
{
    QTemporaryDir dir;
    writeAll(dir.filePath("game.iso"), mixedImage(8192));
    const JobRun packed = runJob(ConvertIsoToCso, {dir.filePath("game.iso")}, dir.path(), 9);
    QVERIFY(packed.logs.isEmpty());
    // A CSO that bears the .iso extension would be restored over itself.
    QVERIFY(QFile::rename(dir.filePath("game.cso"), dir.filePath("packed.iso")));
    const QByteArray before = readAll(dir.filePath("packed.iso"));
    const JobRun run = runJob(ConvertCsoToIso, {dir.filePath("packed.iso")}, dir.path(), 0);
    QCOMPARE(run.logs, QStringList{"Converting CSO to ISO '" + dir.filePath("packed.iso") +
                                   "' failed: output would overwrite the source"});
    QCOMPARE(readAll(dir.filePath("packed.iso")), before);
}

int runConversionJobTests(int argc, char **argv)
{
    ConversionJobTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conversionjobs.moc"
