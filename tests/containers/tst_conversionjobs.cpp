// Conversions run as real jobs through the worker thread.
#include "imagefixtures.h"
#include "scopedenv.h"

#include "core/jobs/job.h"
#include "core/jobs/workerthread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace
{
struct JobRun {
    QStringList messages;
    QStringList logs;
    QList<QList<QVariant>> progress;
    bool cancelled = false;
};

struct JobOptions {
    bool replace = false;
    bool cancelOnProgress = false; // stop at the first progress report past 0
    quint32 blockSize = 0;
    bool verify = false;
    bool trashSource = false;
};

// `onFirstProgress` is called on the worker thread at the job's first progress report.
JobRun runJob(int type, const QStringList &files, const QString &outDir, int level,
              const JobOptions &options = {}, const std::function<void()> &onFirstProgress = {})
{
    WorkerThread worker;
    worker.setConversionThreads(2);
    QSignalSpy messages(&worker, &WorkerThread::message);
    QSignalSpy logs(&worker, &WorkerThread::log);
    QSignalSpy progress(&worker, &WorkerThread::currentProgressChanged);
    QSignalSpy finished(&worker, &QThread::finished);
    if (options.cancelOnProgress) {
        QObject::connect(
            &worker, &WorkerThread::currentProgressChanged, &worker,
            [&worker](int value, int) {
                if (value > 0)
                    worker.stop();
            },
            Qt::DirectConnection);
    }
    if (onFirstProgress) {
        QObject::connect(
            &worker, &WorkerThread::currentProgressChanged, &worker,
            [&onFirstProgress, called = false](int, int) mutable {
                if (!called)
                    onFirstProgress();
                called = true;
            },
            Qt::DirectConnection);
    }
    Job job;
    job.type = static_cast<JobType>(type);
    job.files = files;
    job.outDir = outDir;
    job.level = level;
    job.replaceExisting = options.replace;
    job.blockSize = options.blockSize;
    job.verify = options.verify;
    job.trashSource = options.trashSource;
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
    run.cancelled = worker.wasCancelled();
    return run;
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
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
    void existingOutput_data();
    void existingOutput();
    void cancelStopsTheFile_data();
    void cancelStopsTheFile();
    void staleTemporariesGo();
    void containerIsRecompressed_data();
    void containerIsRecompressed();
    void verifiedSourceGoesToTheTrash_data();
    void verifiedSourceGoesToTheTrash();
    void growingSourceIsKept();
    void specialFileRefused();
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

    // Allowed to replace: a failure still leaves the existing target as it was.
    const JobRun run = runJob(ConvertCsoToIso, {notCso, empty, missing}, dir.path(), 0, {true});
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

void ConversionJobTest::existingOutput_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("replace");
    QTest::newRow("cso kept") << int(ConvertIsoToCso) << "game.cso" << false;
    QTest::newRow("cso replaced") << int(ConvertIsoToCso) << "game.cso" << true;
    QTest::newRow("7so kept") << int(ConvertIsoTo7so) << "game.7so" << false;
    QTest::newRow("iso kept") << int(ConvertCsoToIso) << "game.iso" << false;
    QTest::newRow("iso replaced") << int(ConvertCsoToIso) << "game.iso" << true;
}

void ConversionJobTest::existingOutput()
{
    QFETCH(int, type);
    QFETCH(QString, target);
    QFETCH(bool, replace);
    QTemporaryDir dir;
    const QByteArray iso = mixedImage(50 * 2048);
    writeAll(dir.filePath("made/game.iso"), iso);
    QVERIFY(runJob(ConvertIsoToCso, {dir.filePath("made/game.iso")}, dir.path(), 9).logs.isEmpty());
    const QString source = type == ConvertCsoToIso ? dir.filePath("game.cso") : dir.filePath("made/game.iso");
    const QByteArray sourceBytes = readAll(source);

    const QString output = dir.filePath(target);
    const QByteArray old = type == ConvertCsoToIso ? QByteArray("the user's own iso") : QByteArray("keep me");
    writeAll(output, old);
    QVERIFY(QFile::setPermissions(output, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QFileDevice::Permissions permissions = QFile::permissions(output);

    const JobRun run = runJob(type, {source}, dir.path(), 9, {replace});
    if (replace) {
        QCOMPARE(run.logs, QStringList());
        QVERIFY(readAll(output) != old);
        if (type == ConvertCsoToIso)
            QCOMPARE(readAll(output), iso);
        // The replaced file's permissions stay.
        QCOMPARE(QFile::permissions(output), permissions);
    } else {
        QCOMPARE(run.logs, QStringList{jobTypeName(type) + " '" + source + "' failed: the output exists"});
        QCOMPARE(readAll(output), old);
    }
    QCOMPARE(readAll(source), sourceBytes);
    for (const QString &name : entries(dir.path()))
        QVERIFY2(!name.endsWith(".part"), qPrintable(name));
}

void ConversionJobTest::cancelStopsTheFile_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("output");
    QTest::newRow("cso") << int(ConvertIsoToCso) << "big.cso";
    QTest::newRow("7so") << int(ConvertIsoTo7so) << "big.7so";
    QTest::newRow("restore") << int(ConvertCsoToIso) << "big.iso";
    QTest::newRow("recompress") << int(ConvertIsoTo7so) << "big.7so";
}

void ConversionJobTest::cancelStopsTheFile()
{
    QFETCH(int, type);
    QFETCH(QString, output);
    QTemporaryDir dir;
    // Several batches of blocks, so that progress is reported before the end.
    const QByteArray iso = mixedImage(12 << 20, 3);
    writeAll(dir.filePath("src/big.iso"), iso);
    QString source = dir.filePath("src/big.iso");
    if (type == ConvertCsoToIso || output == "big.7so") {
        QVERIFY(runJob(ConvertIsoToCso, {source}, dir.filePath("src"), 1).logs.isEmpty());
        QVERIFY(QFile::remove(source));
        source = dir.filePath("src/big.cso");
    }
    writeAll(dir.filePath("src/second.iso"), iso.left(4096));

    const JobRun run = runJob(type, {source, dir.filePath("src/second.iso")}, dir.path(), 1, {false, true});
    QVERIFY(run.cancelled);
    QCOMPARE(run.messages.size(), 1); // the second file never starts
    QCOMPARE(run.logs, QStringList{jobTypeName(type) + " '" + source + "' cancelled"});
    QVERIFY(run.progress.last() != (QList<QVariant>{100, 100}));
    // No output and no temporary file are left.
    QCOMPARE(entries(dir.path()), QStringList());
    QVERIFY(!QFile::exists(dir.filePath(output)));
}

void ConversionJobTest::staleTemporariesGo()
{
    QTemporaryDir dir;
    writeAll(dir.filePath("game.iso"), mixedImage(20 * 2048));
    const QString stale = dir.filePath(".game.cso.004711.part");
    const QString held = dir.filePath(".other.cso.123456.part");
    const QStringList notOurs{dir.filePath(".game.cso.part"), dir.filePath("game.000001.part"),
                              dir.filePath(".notes.12345.part")};
    writeAll(stale, "left by a killed conversion");
    writeAll(held, "being written right now");
    for (const QString &file : notOurs)
        writeAll(file, "someone else's");
    // A live writer holds its file locked.
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);

    QVERIFY(runJob(ConvertIsoToCso, {dir.filePath("game.iso")}, dir.path(), 9).logs.isEmpty());
    ::close(fd);
    QVERIFY(!QFile::exists(stale));
    QVERIFY(QFile::exists(held));
    for (const QString &file : notOurs)
        QVERIFY2(QFile::exists(file), qPrintable(file));
    QVERIFY(QFile::exists(dir.filePath("game.cso")));
}

void ConversionJobTest::containerIsRecompressed_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("level");
    QTest::addColumn<quint32>("blockSize");
    QTest::newRow("cso to cso, 32 KiB") << int(ConvertIsoToCso) << "g.cso"
                                        << "out/g.cso" << 12 << 32768u;
    QTest::newRow("cso to 7so") << int(ConvertIsoTo7so) << "g.cso"
                                << "out/g.7so" << 2 << 0u;
    QTest::newRow("7so to cso") << int(ConvertIsoToCso) << "g.7so"
                                << "out/g.cso" << 10 << 4096u;
}

void ConversionJobTest::containerIsRecompressed()
{
    QFETCH(int, type);
    QFETCH(QString, source);
    QFETCH(QString, output);
    QFETCH(int, level);
    QFETCH(quint32, blockSize);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("out");
    QDir(dir.path()).mkpath("back");
    const QByteArray iso = mixedImage(150000, 9);
    writeAll(dir.filePath("g.iso"), iso);
    const int first = source.endsWith(".cso") ? ConvertIsoToCso : ConvertIsoTo7so;
    QVERIFY(runJob(first, {dir.filePath("g.iso")}, dir.path(), 1).logs.isEmpty());

    const JobRun run =
        runJob(type, {dir.filePath(source)}, dir.filePath("out"), level, {false, false, blockSize, true});
    QCOMPARE(run.logs, QStringList());
    // The check is announced, and the file's progress runs again for it.
    QCOMPARE(run.messages.last(), QStringLiteral("Verifying '%1'...").arg(source));
    QCOMPARE(run.progress.last(), (QList<QVariant>{100, 100}));
    if (blockSize)
        QCOMPARE(parseIndex(readAll(dir.filePath(output)), 1).blockSize, blockSize);
    const JobRun back = runJob(output.endsWith(".cso") ? ConvertCsoToIso : Convert7soToIso,
                               {dir.filePath(output)}, dir.filePath("back"), 0);
    QCOMPARE(back.logs, QStringList());
    QCOMPARE(readAll(dir.filePath("back/g.iso")), iso);
}

// A trash of the test's own, on the file system of the sources, and a working
// folder of its own that must stay empty.
struct OwnTrash {
    QTemporaryDir dir;
    ScopedEnv home{"HOME", QFile::encodeName(dir.filePath("home"))};
    ScopedEnv dataHome{"XDG_DATA_HOME", QFile::encodeName(dir.filePath("home/data"))};
    QString previousFolder = QDir::currentPath();
    explicit OwnTrash(bool dataFolder)
    {
        QDir(dir.path()).mkpath(dataFolder ? "home/data" : "home");
        QDir(dir.path()).mkpath("cwd");
        QDir::setCurrent(dir.filePath("cwd"));
    }
    ~OwnTrash() { QDir::setCurrent(previousFolder); }
    QString path(const QString &relative) const { return dir.filePath(relative); }
};

void ConversionJobTest::verifiedSourceGoesToTheTrash_data()
{
    QTest::addColumn<bool>("dataFolder");
    QTest::newRow("data folder") << true;
    // A fresh account: the trash is made where it belongs, never in the working folder.
    QTest::newRow("no data folder yet") << false;
}

void ConversionJobTest::verifiedSourceGoesToTheTrash()
{
    QFETCH(bool, dataFolder);
    OwnTrash trash(dataFolder);
    writeAll(trash.path("work/t.iso"), mixedImage(50000, 2));
    writeAll(trash.path("work/kept.iso"), mixedImage(50000, 3));
    const JobRun trashed = runJob(ConvertIsoToCso, {trash.path("work/t.iso")}, trash.path("work"), 9,
                                  {false, false, 0, true, true});
    // Without verify nothing is moved, whatever was asked.
    const JobRun unverified = runJob(ConvertIsoToCso, {trash.path("work/kept.iso")}, trash.path("work"), 9,
                                     {false, false, 0, false, true});
    QCOMPARE(trashed.logs, QStringList{"Moved '" + trash.path("work/t.iso") + "' to the trash"});
    QVERIFY(QFile::exists(trash.path("home/data/Trash/files/t.iso")));
    QVERIFY(QFile::exists(trash.path("home/data/Trash/info/t.iso.trashinfo")));
    QCOMPARE(unverified.logs, QStringList());
    QCOMPARE(entries(trash.path("work")), QStringList({"kept.cso", "kept.iso", "t.cso"}));
    QCOMPARE(QDir(trash.path("cwd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// A dump still being written grows while it is converted: the conversion fails
// and the source, the only complete copy to come, stays where it is.
void ConversionJobTest::growingSourceIsKept()
{
    OwnTrash trash(true);
    const QString source = trash.path("work/dump.iso");
    writeAll(source, mixedImage(600000, 5));
    const JobRun run =
        runJob(ConvertIsoToCso, {source}, trash.path("work"), 9, {false, false, 0, true, true}, [&source] {
            QFile file(source);
            if (!file.open(QIODevice::Append) || file.write(QByteArray(8192, 'x')) != 8192)
                qFatal("cannot grow the source");
        });
    QCOMPARE(run.logs, QStringList{"Converting to CSO '" + source +
                                   "' failed: the source changed while it was read (its size changed from "
                                   "600000 to 608192 bytes); is it still being written?"});
    QCOMPARE(entries(trash.path("work")), QStringList{"dump.iso"});
    QVERIFY(!QFile::exists(trash.path("home/data/Trash/files/dump.iso")));
}

// A FIFO given to a job is refused without being opened (which would block the
// worker for ever), and the job goes on.
void ConversionJobTest::specialFileRefused()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.iso");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeAll(dir.filePath("next.iso"), mixedImage(20000, 1));
    const JobRun run = runJob(ConvertIsoToCso, {fifo, dir.filePath("next.iso")}, dir.path(), 9);
    QCOMPARE(run.logs,
             QStringList{"Converting to CSO '" + fifo + "' failed: not a regular file: it is a FIFO"});
    QCOMPARE(entries(dir.path()), (QStringList{"next.cso", "next.iso", "pipe.iso"}));
}

int runConversionJobTests(int argc, char **argv)
{
    ConversionJobTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conversionjobs.moc"
