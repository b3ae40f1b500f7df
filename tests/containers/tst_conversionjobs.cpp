// Conversions run as real jobs through the worker thread.
#include "chdfixtures.h"
#include "imagefixtures.h"
#include "scopedenv.h"

#include "core/containers/chdwriter.h"
#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/jobs/job.h"
#include "core/jobs/workerthread.h"
#include "core/storage/databases.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace
{
// Runs conversion, re-encode and scan jobs on a real WorkerThread and checks what a user would
// notice: log lines, messages, progress and the bytes and files left on disk. A test lays out its
// files in a temporary folder and hands them to runJob(), which fills a Job, starts a worker,
// waits for its end and returns what the signal spies gathered as a JobRun. Several tests feed the
// output of one run into the next. Hooks given to runJob() run on the worker's thread in the
// middle of a job, so a test can change files under it. Tests around the trash switch the
// process's environment and working folder through OwnTrash, so they cannot share a process with
// tests running at the same time.
struct JobRun {
    QStringList messages;
    QStringList logs;
    // One entry for a progress report, holding both signal arguments, value and total, so a
    // finished file ends with {100, 100}.
    QList<QList<QVariant>> progress;
    bool cancelled = false;
};

// The tests fill this by position: {false, false, 0, true, true} means no replacing, no cancel,
// block size 0, verify and trash the source. Put a new field at the end, since a reordering would
// quietly change what those lists ask for.
struct JobOptions {
    bool replace = false;
    bool cancelOnProgress = false; // stop at the first progress report past 0
    // Zero names no size of its own; containerIsRecompressed() checks the block size in the output
    // just for rows that give one.
    quint32 blockSize = 0;
    bool verify = false;
    bool trashSource = false;
    QStringList scanFolders = QStringList(); // the collection's folders (outputs in them are scanned into the cache)
};

// `onFirstProgress` is called on the worker thread at the job's first progress report.
JobRun runJob(int type, const QStringList &files, const QString &outDir, int level,
              const JobOptions &options = {}, const std::function<void()> &onFirstProgress = {},
              const std::function<void(const QString &)> &onMessage = {})
{
    // The worker lives on this stack frame, and so do the hooks its connections refer to. The
    // thread must therefore have ended before this function returns, which the wait below sees to.
    WorkerThread worker;
    worker.setConversionThreads(2);
    // The spies are attached before the job starts, so that the earliest reports are caught as
    // well; roundTripThroughWorker() checks the very first progress pair.
    QSignalSpy messages(&worker, &WorkerThread::message);
    QSignalSpy logs(&worker, &WorkerThread::log);
    QSignalSpy progress(&worker, &WorkerThread::currentProgressChanged);
    QSignalSpy finished(&worker, &QThread::finished);
    if (options.cancelOnProgress) {
        // The worker object belongs to the thread that created it, so a default connection would
        // queue this call to the test's thread. The direct one runs stop() on the worker's thread
        // inside the progress report itself, before the conversion goes on.
        QObject::connect(
            &worker, &WorkerThread::currentProgressChanged, &worker,
            [&worker](int value, int) {
                // A file opens with a report of 0, before any of it is done. Waiting for a value
                // past 0 makes the cancel strike in the middle of the file.
                if (value > 0)
                    worker.stop();
            },
            Qt::DirectConnection);
    }
    if (onFirstProgress) {
        // The hook runs on the worker's thread, and the conversion stands still until it returns.
        // That lets a test look at or change files at a known point without racing the writer.
        QObject::connect(
            &worker, &WorkerThread::currentProgressChanged, &worker,
            [&onFirstProgress, called = false](int, int) mutable {
                // The flag lives in the connection's own copy of the lambda, hence the mutable.
                // Without it the hook would run at every report, and a test that grows its source
                // by 8192 bytes could grow it several times over.
                if (!called)
                    onFirstProgress();
                called = true;
            },
            Qt::DirectConnection);
    }
    // Every message reaches this hook, on the worker's thread and before the job continues.
    // reencodeFailingVerifyKeepsTheOld() depends on that to damage a file between the announcement
    // of the check and the check.
    if (onMessage)
        QObject::connect(&worker, &WorkerThread::message, &worker, onMessage, Qt::DirectConnection);
    // From here the options are copied field by field into the job. A field added to JobOptions
    // has no effect until it is copied here too.
    Job job;
    job.type = static_cast<JobType>(type);
    job.files = files;
    job.outDir = outDir;
    job.level = level;
    job.replaceExisting = options.replace;
    job.blockSize = options.blockSize;
    job.verify = options.verify;
    job.trashSource = options.trashSource;
    job.scanFolders = options.scanFolders;
    // qFatal() instead of QVERIFY: the test macros leave a function with a bare return, which a
    // function returning a JobRun cannot do. It also ends the program rather than leave the worker
    // running on a dead stack frame.
    if (!worker.startJob(job))
        qFatal("job refused");
    // Spins an event loop for at most 60 seconds, so that a job that hangs ends the test program
    // instead of stalling it.
    if (!finished.wait(60000))
        qFatal("job did not finish");
    // The results are collected after the thread has finished, so nothing is added to the spies
    // while they are copied.
    JobRun run;
    for (const auto &args : messages)
        run.messages << args.at(0).toString();
    for (const auto &args : logs)
        run.logs << args.at(0).toString();
    run.progress = progress;
    run.cancelled = worker.wasCancelled();
    return run;
}

// Names of the files right in the folder, sorted; subfolders are left out. Hidden brings in
// temporaries and claim files, which start with a dot, and System brings in FIFOs and dangling
// links. A folder that does not exist gives an empty list, which suits the checks on a trash that
// was never made.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// ImageConverter takes paths as bytes in a std::string, so the name is encoded as the file system
// wants it.
std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// A CHD of `iso` written by our own writer, with these hunks and codecs.
void writeChd(const QString &iso, const QString &chd, quint32 hunkBytes,
              const std::vector<std::uint32_t> &codecs = {})
{
    // Calls the converter directly, without a worker, so that making the starting file adds no
    // messages or logs to the run under test. The target must not exist yet, because leave to
    // replace is not given.
    ImageConverter::ConvertOptions options;
    options.threads = 2;
    // The hunk size is how the tests choose what the re-encode job will meet: 2048 makes a CHD
    // that plays well, while 4096 and 8192 make ones that do not.
    options.chdHunkBytes = hunkBytes;
    options.chdCodecs = codecs;
    std::string error;
    if (!ImageConverter::compressFile(nativePath(iso), nativePath(chd), ContainerFormat::Chd, 0, options,
                                      &error))
        qFatal("cannot write the CHD: %s", error.c_str());
}

ImageDescription described(const QString &path)
{
    ImageDescription description;
    describeImageFile(nativePath(path), &description);
    return description;
}

// The CRC-32 of the image a file holds (a child CHD's parent looked for beside it).
quint32 contentCrcOf(const QString &path)
{
    // The resolver is given the file's own folder, so a child CHD can fetch the hunks it shares
    // with its parent there. The CRC covers the unpacked image, so it compares directly with
    // crc32Of() of the ISO, whatever the container, hunk size or codec.
    ImageReadOptions options;
    options.chdParent = chdParentResolverIn({nativePath(QFileInfo(path).absolutePath())});
    const ImageCrc crc = imageContentCrc(nativePath(path), options);
    if (!crc.ok)
        qFatal("cannot read %s: %s", qPrintable(path), crc.reason.c_str());
    return crc.crc;
}

// The log line a successful re-encode leaves. The description must be taken before the job runs:
// the reason it quotes belongs to the old file, and afterwards that path holds the new one.
QString reencodedLine(const QString &chd, const ImageDescription &before)
{
    return QStringLiteral("Re-encoded '%1' for emulators (it had: %2)")
        .arg(chd, QString::fromStdString(before.playsBadlyBecause));
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself but supplies the rows of the slot named without that ending. Since the
// tests make their own temporary folders, none relies on files left by an earlier one.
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
    void onlyOwnStaleTemporariesGo_data();
    void onlyOwnStaleTemporariesGo();
    void ownTemporariesAreMarked();
    void containerIsRecompressed_data();
    void containerIsRecompressed();
    void verifiedSourceGoesToTheTrash_data();
    void verifiedSourceGoesToTheTrash();
    void growingSourceIsKept();
    void specialFileRefused();
    void reencodeMakesChdsPlayWell_data();
    void reencodeMakesChdsPlayWell();
    void reencodeLeavesOthersAlone();
    void reencodeFailingVerifyKeepsTheOld_data();
    void reencodeFailingVerifyKeepsTheOld();
    void reencodeKeepsTheOldWhenTheTrashFails();
    void reencodeThroughALink();
    void reencodeTakesChildrenBeforeTheirParent();
    void reencodeKeepsAParentOfAChildOffline();
};

void ConversionJobTest::roundTripThroughWorker_data()
{
    // Job types travel as plain int, which Qt Test can store in a column without registering a
    // type; runJob() casts them back to JobType.
    QTest::addColumn<int>("compressType");
    QTest::addColumn<int>("restoreType");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("extension");
    QTest::newRow("cso") << int(ConvertIsoToCso) << int(ConvertCsoToIso) << 9 << ".cso";
    // The level is an unsigned constant put into an int column by its bits: 0x80000009 arrives as
    // -2147483639. Do not compare or clamp it as a signed number on the way.
    QTest::newRow("7so") << int(ConvertIsoTo7so) << int(Convert7soToIso) << int(0x80000009u) << ".7so";
    QTest::newRow("zso") << int(ConvertIsoToZso) << int(ConvertZsoToIso) << int(kZsoLevelHigh) << ".zso";
    QTest::newRow("chd") << int(ConvertIsoToChd) << int(ConvertChdToIso) << 0 << ".chd";
    // Any container restores, whichever restore it is given to.
    QTest::newRow("chd through the cso restore")
        << int(ConvertIsoToChd) << int(ConvertCsoToIso) << 0 << ".chd";
}

void ConversionJobTest::roundTripThroughWorker()
{
    QFETCH(int, compressType);
    QFETCH(int, restoreType);
    QFETCH(int, level);
    QFETCH(QString, extension);
    QTemporaryDir dir;
    // The restored ISO has the same name as the source, so it needs a folder of its own; beside
    // the source it would meet the existing file.
    QDir(dir.path()).mkpath("back");
    // 300 sectors and 123 bytes, 614523 in all, so the last sector is incomplete. A round trip
    // that padded to whole sectors would give 616448 bytes and fail the comparison.
    const QByteArray iso = mixedImage(300 * 2048 + 123, 4);
    // Two dots in the name: just the last extension may be exchanged, giving Game.Disc1.cso and
    // not Game.cso.
    const QString source = dir.filePath("Game.Disc1.iso");
    writeAll(source, iso);

    const JobRun packed = runJob(compressType, {source}, dir.path(), level);
    // The message shows a shortened name, 'Game.iso', though the file is Game.Disc1.iso. The
    // output files keep the whole name, as the paths below check.
    QCOMPARE(packed.messages, QStringList{jobTypeName(compressType) + " 'Game.iso'..."});
    QCOMPARE(packed.logs, QStringList());
    QCOMPARE(packed.progress.first(), (QList<QVariant>{0, 100}));
    QCOMPARE(packed.progress.last(), (QList<QVariant>{100, 100}));

    const QString container = dir.filePath("Game.Disc1") + extension;
    const JobRun restored = runJob(restoreType, {container}, dir.filePath("back"), 0);
    QCOMPARE(restored.logs, QStringList());
    QCOMPARE(restored.progress.last(), (QList<QVariant>{100, 100}));
    QCOMPARE(readAll(dir.filePath("back/Game.Disc1.iso")), iso);
    // Sorted because the extension decides the order: .7so, .chd and .cso come before .iso, but
    // .zso comes after it. The listing includes hidden files, so a leftover temporary or claim
    // file would fail the comparison.
    QStringList expected{"Game.Disc1" + extension, "Game.Disc1.iso"};
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
}

// Three sources fail in different ways in a single job: wrong content, no content and no file at
// all. A failure must cost one log line and no more, with the job going on to the next file.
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
    // Three messages show that all three files were started, so the first failure did not end the
    // job.
    QCOMPARE(run.messages.size(), 3);
    QCOMPARE(run.logs, QStringList({"Converting CSO to ISO '" + notCso + "' failed: not a CSO file",
                                    "Converting CSO to ISO '" + empty + "' failed: not a CSO file",
                                    "Converting CSO to ISO '" + missing +
                                        "' failed: cannot open: No such file or directory"}));
    QCOMPARE(readAll(dir.filePath("plain.iso")), QByteArray("existing target"));
    // A source that fails must not leave an empty or partial output under the final name either.
    QVERIFY(!QFile::exists(dir.filePath("empty.iso")));

    // An empty ISO has its own reason, since any bytes would do as an image and there is no
    // signature to miss. The empty CSO above fails as not being a CSO.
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
    // The restore of packed.iso would be named packed.iso in the same folder. Leave to replace is
    // not given, yet the reason is not that the output exists: the comparison with the source
    // comes first and gives the more useful answer.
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
    // The ISO sits in a subfolder while the outputs go to the top folder, so compressing and
    // restoring game.iso can both meet an existing output that is not the source.
    writeAll(dir.filePath("made/game.iso"), iso);
    // Makes the CSO that the restore rows read. In the rows that write game.cso this file is the
    // output itself, and the old content written below takes its place.
    QVERIFY(runJob(ConvertIsoToCso, {dir.filePath("made/game.iso")}, dir.path(), 9).logs.isEmpty());
    const QString source = type == ConvertCsoToIso ? dir.filePath("game.cso") : dir.filePath("made/game.iso");
    const QByteArray sourceBytes = readAll(source);

    const QString output = dir.filePath(target);
    // Short text that no conversion could produce, so a changed output can be told from a kept one
    // at once.
    const QByteArray old = type == ConvertCsoToIso ? QByteArray("the user's own iso") : QByteArray("keep me");
    writeAll(output, old);
    // Owner read and write, group read and nothing for others: a mode that differs from the usual
    // one for new files, so permissions carried over can be told from fresh ones.
    QVERIFY(QFile::setPermissions(output, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // Read back instead of reusing the flags set above, because Qt also reports flags for the
    // current user, which would make a direct comparison fail.
    const QFileDevice::Permissions permissions = QFile::permissions(output);

    const JobRun run = runJob(type, {source}, dir.path(), 9, {replace});
    if (replace) {
        QCOMPARE(run.logs, QStringList());
        QVERIFY(readAll(output) != old);
        // A restore can be compared byte for byte with the ISO. For a CSO it is enough here that
        // the old bytes are gone; its content is checked by the round trip test.
        if (type == ConvertCsoToIso)
            QCOMPARE(readAll(output), iso);
        // The replaced file's permissions stay.
        QCOMPARE(QFile::permissions(output), permissions);
    } else {
        QCOMPARE(run.logs, QStringList{jobTypeName(type) + " '" + source + "' failed: the output exists"});
        QCOMPARE(readAll(output), old);
    }
    // Replaced or refused, the source must be the same afterwards.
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
    // These rows start from a container, so one is made first and the ISO it came from is removed.
    // The output folder is the one above src, so nothing made here can be mistaken for an output.
    if (type == ConvertCsoToIso || output == "big.7so") {
        QVERIFY(runJob(ConvertIsoToCso, {source}, dir.filePath("src"), 1).logs.isEmpty());
        QVERIFY(QFile::remove(source));
        source = dir.filePath("src/big.cso");
    }
    // A second, tiny file of two sectors. It would be done almost at once, so a cancel that
    // stopped just the current file would show up as a second message and a second output.
    writeAll(dir.filePath("src/second.iso"), iso.left(4096));

    const JobRun run = runJob(type, {source, dir.filePath("src/second.iso")}, dir.path(), 1, {false, true});
    QVERIFY(run.cancelled);
    QCOMPARE(run.messages.size(), 1); // the second file never starts
    // A cancel is logged in words of its own, not as a failure with a reason.
    QCOMPARE(run.logs, QStringList{jobTypeName(type) + " '" + source + "' cancelled"});
    // The last report must fall short of the full count, which proves that the cancel came before
    // the file was done.
    QVERIFY(run.progress.last() != (QList<QVariant>{100, 100}));
    // No output and no temporary file are left.
    QCOMPARE(entries(dir.path()), QStringList());
    QVERIFY(!QFile::exists(dir.filePath(output)));
}

namespace
{
// The extended attribute that marks a file as the converter's own temporary or claim. Its value is
// the file's own name. The tests set and read it directly, so this string must stay equal to the
// one the converter uses.
constexpr char kPartialMark[] = "user.quindle.partial";

// A folder on a RAM file system that keeps no extended attributes (as FAT
// keeps none), mounted for the test's life.
struct UnmarkableFolder {
    // The destructor body unmounts before this member is destroyed, so the temporary folder is
    // deleted as a plain empty directory and not while something is mounted on it.
    QTemporaryDir dir;
    bool mounted = false;
    UnmarkableFolder()
    {
        // Mounting needs privileges. A failure is kept in the flag, so that the test can skip the
        // row instead of failing it.
        mounted = ::mount("ramfs", QFile::encodeName(dir.path()).constData(), "ramfs", 0, nullptr) == 0;
    }
    ~UnmarkableFolder()
    {
        // MNT_DETACH takes the mount out of the tree at once even when a file on it is still open,
        // as can happen when a check fails and the test returns early.
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
};

// The mark of a file, or an empty string when it has none or cannot be read. The value carries no
// terminating zero, so its length comes from getxattr(). A file name has at most 255 bytes on
// Linux, so 256 hold any mark.
QString markOf(const QString &path)
{
    char value[256];
    const ssize_t length = ::getxattr(QFile::encodeName(path).constData(), kPartialMark, value, sizeof value);
    return length < 0 ? QString() : QString::fromUtf8(value, int(length));
}

// The first bytes each writer puts down.
QByteArray startOf(const QString &kind)
{
    if (kind == QLatin1String("cso"))
        return QByteArray("CISO") + QByteArray(20, '\0') + randomBytes(3000, 1);
    if (kind == QLatin1String("chd"))
        return QByteArray("MComprHD") + QByteArray(3000, '\0');
    // An ISO is known by its volume descriptor in sector 16, so 32768 zero bytes come first. The
    // descriptor fills one sector: 7 bytes and 2041 zeros make 2048. The literal is split after
    // \x01 because C, D, 0 and 1 are hex digits too and would be read as part of the escape.
    if (kind == QLatin1String("iso"))
        return QByteArray(16 * 2048, '\0') + QByteArray("\x01" "CD001\x01", 7) + QByteArray(2041, '\0');
    // A file whose header is not written yet: no signature can tell whose it is, so the mark alone
    // must.
    if (kind == QLatin1String("zeros"))
        return QByteArray(5000, '\0');
    // A user's binary document with a signature of its own, to show that not being plain text is
    // no reason to remove a file.
    if (kind == QLatin1String("odt"))
        return QByteArray("PK\x03\x04", 4) + QByteArray("mimetypeapplication/vnd.oasis.opendocument.text");
    // Any other kind is its own content. The empty string gives an empty file, which is what the
    // claim file rows need.
    return kind.toUtf8();
}
} // namespace

void ConversionJobTest::onlyOwnStaleTemporariesGo_data()
{
    QTest::addColumn<bool>("marksKept"); // false: on a file system without extended attributes
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content"); // a kind startOf() knows, else the text itself
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("goes");
    // Named as temporaries of outputs are, but the user's.
    QTest::newRow("notes") << true << ".notes.txt.000001.part" << "my notes" << false << false << false;
    // Has the full form of a temporary, with leading dot, six digits and .part, but the extension
    // before the digits is not one that a conversion writes.
    QTest::newRow("thesis") << true << ".thesis.odt.202612.part" << "odt" << false << false << false;
    QTest::newRow("like a cso, but text") << true << ".fake.cso.000003.part" << "not a cso" << false << false
                                          << false;
    QTest::newRow("like an iso, but text") << true << ".fake.iso.000004.part" << "some text" << false << false
                                           << false;
    // The mark set on this file names .else.cso.000005.part. A mark counts when it equals the
    // file's own name, and the text content gives no signature to fall back on, so the file stays.
    QTest::newRow("marked for another name")
        << true << ".other.cso.000005.part" << "not a cso" << true << false << false;
    // The content begins as a CSO in this row and the next two, so it is the name alone that saves
    // them: no digits here, then no leading dot, then one digit too few.
    QTest::newRow("not our form") << true << ".game.cso.part" << "cso" << false << false << false;
    QTest::newRow("not hidden") << true << "game.cso.000001.part" << "cso" << false << false << false;
    QTest::newRow("five digits") << true << ".notes.12345.part" << "cso" << false << false << false;
    // Ours: marked when made, or beginning as its format does (an earlier
    // version's, or one from a file system that keeps no marks).
    QTest::newRow("ours, held") << true << ".held.cso.123456.part" << "cso" << true << true << false;
    QTest::newRow("ours, stale") << true << ".stale.cso.004711.part" << "cso" << true << false << true;
    // The counterpart of the rows with text: no signature at all, yet the file goes, because its
    // mark carries its own name.
    QTest::newRow("ours, stale, before its header") << true << ".stale.chd.000002.part" << "zeros" << true
                                                    << false << true;
    QTest::newRow("stale cso, unmarked") << true << ".old.cso.000006.part" << "cso" << false << false << true;
    QTest::newRow("stale chd, unmarked") << true << ".old.chd.000007.part" << "chd" << false << false << true;
    QTest::newRow("stale iso, unmarked") << true << ".old.iso.000008.part" << "iso" << false << false << true;
    // A long name is cut to fit with its extension kept, which says what it must begin with.
    QTest::newRow("stale, name cut to fit") << true << "." + QString(196, 'x') + ".cso.000010.part" << "cso"
                                            << false << false << true;
    // Claim files of outputs.
    QTest::newRow("zso claim, stale") << true << ".game.zso.lock" << "" << true << false << true;
    // Claims for other formats than the CSO this test writes. They are not the running
    // conversion's own claim, .game.cso.lock, so it is the clean-up that must remove them.
    QTest::newRow("chd claim, stale") << true << ".game.chd.lock" << "" << true << false << true;
    QTest::newRow("chd claim, held") << true << ".held.chd.lock" << "" << true << true << false;
    // Where marks can be kept, an empty claim file without one is not taken for ours. The row "no
    // marks: chd claim" below has the same kind of file on a file system without attributes, and
    // there it goes.
    QTest::newRow("empty lock, unmarked") << true << ".user.iso.lock" << "" << false << false << false;
    QTest::newRow("text lock") << true << ".notes.txt.lock" << "" << false << false << false;
    // Where nothing is marked, a signature or an empty claim file tells.
    QTest::newRow("no marks: notes") << false << ".notes.txt.000001.part" << "my notes" << false << false
                                     << false;
    QTest::newRow("no marks: text as a cso") << false << ".fake.cso.000003.part" << "text" << false << false
                                             << false;
    QTest::newRow("no marks: stale cso") << false << ".old.cso.000006.part" << "cso" << false << false << true;
    // The same content as the stale CSO in the row before; the lock is the one thing that keeps
    // it.
    QTest::newRow("no marks: held cso") << false << ".held.cso.000009.part" << "cso" << false << true << false;
    QTest::newRow("no marks: chd claim") << false << ".game.chd.lock" << "" << false << false << true;
    // A claim file of ours is empty, so one byte of content is enough to make it somebody else's.
    QTest::newRow("no marks: claim with content") << false << ".game.zso.lock" << "x" << false << false
                                                  << false;
    QTest::newRow("no marks: text lock") << false << ".notes.txt.lock" << "" << false << false << false;
}

// Before a conversion writes into a folder, it removes what killed conversions
// left there, and only that.
void ConversionJobTest::onlyOwnStaleTemporariesGo()
{
    QFETCH(bool, marksKept);
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(bool, marked);
    QFETCH(bool, held);
    QFETCH(bool, goes);
    QTemporaryDir dir;
    // Held by a pointer so that the mount is attempted just for the rows that need it, and undone
    // on every way out of the test, including the early return of a failed check.
    std::unique_ptr<UnmarkableFolder> unmarkable;
    if (!marksKept) {
        unmarkable = std::make_unique<UnmarkableFolder>();
        if (!unmarkable->mounted)
            QSKIP("cannot mount a RAM file system here (it needs root)");
    }
    const QString folder = marksKept ? dir.path() : unmarkable->dir.path();
    // The clean-up has no call of its own here: it is a real conversion into the folder that sets
    // it off, and this is its source.
    writeAll(folder + "/game.iso", mixedImage(20 * 2048));
    const QString file = folder + "/" + name;
    const QByteArray bytes = startOf(content);
    writeAll(file, bytes);
    if (marked) {
        // Named after the file itself, except in the row about another name.
        const QByteArray value = QFile::encodeName(name == ".other.cso.000005.part" ? ".else.cso.000005.part"
                                                                                   : name);
        // The size leaves out the terminating zero, so the stored value is exactly the name and
        // compares equal to it.
        QCOMPARE(::setxattr(QFile::encodeName(file).constData(), kPartialMark, value.constData(),
                            size_t(value.size()), 0),
                 0);
    }
    // A live writer holds its file locked.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    // A flock() lock belongs to this open of the file, so another open conflicts with it even
    // within the same process. The converter running in this program therefore sees the file as
    // held, as it would with a second process.
    if (held)
        QCOMPARE(::flock(fd, LOCK_EX), 0);

    // The descriptor is closed after this run, so the lock lasts through the whole clean-up. Empty
    // logs show that neither removing nor keeping a leftover disturbs the conversion or is
    // reported.
    QCOMPARE(runJob(ConvertIsoToCso, {folder + "/game.iso"}, folder, 9).logs, QStringList());
    ::close(fd);
    QCOMPARE(!QFile::exists(file), goes);
    // A file that stays must also keep its content, not just its name.
    if (!goes)
        QCOMPARE(readAll(file), bytes);
    QVERIFY(QFile::exists(folder + "/game.cso"));
}

// What a conversion writes is marked as its own while it is written, and no
// longer once it is the output.
void ConversionJobTest::ownTemporariesAreMarked()
{
    QTemporaryDir dir;
    writeAll(dir.filePath("game.iso"), mixedImage(2 << 20, 3));
    QStringList seen;
    QByteArray partStart;
    // The hook looks into the folder at the first progress report, when the temporary and the
    // claim file both exist. It just collects; the checks follow once runJob() has returned and
    // the worker has ended.
    const JobRun run = runJob(ConvertIsoToChd, {dir.filePath("game.iso")}, dir.path(), 0, {}, [&] {
        for (const QString &name : entries(dir.path())) {
            if (name.endsWith(".part"))
                partStart = readAll(dir.filePath(name)).left(8);
            // Name and mark are joined with a space and split again below, which works because the
            // names in this test contain none.
            if (name.endsWith(".part") || name.endsWith(".lock"))
                seen << name + " " + markOf(dir.filePath(name));
        }
    });
    QCOMPARE(run.logs, QStringList());
    QCOMPARE(seen.size(), 2);
    // The listing order depends on the digits in the name, but any digit sorts before the l of
    // .lock, so the temporary is first and the claim second.
    seen.sort();
    // The name must have the form the clean-up recognises, six digits included, and the mark must
    // be equal to it. If either drifted apart from the clean-up's rules, leftovers of killed
    // conversions would stay for good.
    QVERIFY2(QRegularExpression(R"(^\.game\.chd\.\d{6}\.part$)").match(seen[0].section(' ', 0, 0)).hasMatch() &&
                 seen[0].section(' ', 0, 0) == seen[0].section(' ', 1, 1),
             qPrintable(seen[0]));
    // A CHD under way says what it is from the start.
    QCOMPARE(partStart, QByteArray("MComprHD"));
    QCOMPARE(seen[1], QStringLiteral(".game.chd.lock .game.chd.lock"));
    // The mark must not follow the file to its final name: a finished output belongs to the user.
    QCOMPARE(markOf(dir.filePath("game.chd")), QString());
    QCOMPARE(entries(dir.path()), (QStringList{"game.chd", "game.iso"}));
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
    // 150000 bytes are 73 sectors and 496 bytes, so the length is no multiple of a sector or of
    // any block size used here. The exact size must survive both containers.
    const QByteArray iso = mixedImage(150000, 9);
    writeAll(dir.filePath("g.iso"), iso);
    // The row's source extension decides how the first container is made, so that g.cso or g.7so
    // exists beside the ISO under the name the row gives.
    const int first = source.endsWith(".cso") ? ConvertIsoToCso : ConvertIsoTo7so;
    QVERIFY(runJob(first, {dir.filePath("g.iso")}, dir.path(), 1).logs.isEmpty());

    // The last value turns the check on; the block size comes from the row, where 0 leaves the
    // choice to the job.
    const JobRun run =
        runJob(type, {dir.filePath(source)}, dir.filePath("out"), level, {false, false, blockSize, true});
    QCOMPARE(run.logs, QStringList());
    // The check is announced, and the file's progress runs again for it.
    QCOMPARE(run.messages.last(), QStringLiteral("Verifying '%1'...").arg(source));
    QCOMPARE(run.progress.last(), (QList<QVariant>{100, 100}));
    // The row without a block size writes a 7SO and has nothing to compare. The other two must
    // show in the index that the size asked for was used, not that of the source container.
    if (blockSize)
        QCOMPARE(parseIndex(readAll(dir.filePath(output)), 1).blockSize, blockSize);
    // The output's extension picks the matching restore. Comparing the final ISO tests the
    // recompressed file on its own, apart from the check the job made itself.
    const JobRun back = runJob(output.endsWith(".cso") ? ConvertCsoToIso : Convert7soToIso,
                               {dir.filePath(output)}, dir.filePath("back"), 0);
    QCOMPARE(back.logs, QStringList());
    QCOMPARE(readAll(dir.filePath("back/g.iso")), iso);
}

// A trash of the test's own, on the file system of the sources, and a working
// folder of its own that must stay empty.
struct OwnTrash {
    // Must stay the first member: the environment values below are built from it, and members are
    // destroyed in reverse, so both ScopedEnv objects are gone before the folder is.
    QTemporaryDir dir;
    ScopedEnv home{"HOME", QFile::encodeName(dir.filePath("home"))};
    ScopedEnv dataHome{"XDG_DATA_HOME", QFile::encodeName(dir.filePath("home/data"))};
    // Taken while the members are set up, before the constructor body changes the working folder.
    QString previousFolder = QDir::currentPath();
    explicit OwnTrash(bool dataFolder)
    {
        // Without the data folder, XDG_DATA_HOME names a path that does not exist yet, and whoever
        // moves a file to the trash has to create it.
        QDir(dir.path()).mkpath(dataFolder ? "home/data" : "home");
        QDir(dir.path()).mkpath("cwd");
        QDir::setCurrent(dir.filePath("cwd"));
    }
    // Runs before the members are destroyed, so the process has left cwd by the time the temporary
    // folder around it is deleted.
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
    // Verify and trash are both asked for. The second run below asks for the trash alone, with the
    // same kind of source, so the check is the one difference.
    const JobRun trashed = runJob(ConvertIsoToCso, {trash.path("work/t.iso")}, trash.path("work"), 9,
                                  {false, false, 0, true, true});
    // Without verify nothing is moved, whatever was asked.
    const JobRun unverified = runJob(ConvertIsoToCso, {trash.path("work/kept.iso")}, trash.path("work"), 9,
                                     {false, false, 0, false, true});
    QCOMPARE(trashed.logs, QStringList{"Moved '" + trash.path("work/t.iso") + "' to the trash"});
    // The trash keeps two entries for a file: the file itself under files, and under info a
    // .trashinfo record that desktops need to put it back.
    QVERIFY(QFile::exists(trash.path("home/data/Trash/files/t.iso")));
    QVERIFY(QFile::exists(trash.path("home/data/Trash/info/t.iso.trashinfo")));
    QCOMPARE(unverified.logs, QStringList());
    QCOMPARE(entries(trash.path("work")), QStringList({"kept.cso", "kept.iso", "t.cso"}));
    // Lists folders too, unlike entries(): a trash made by mistake from a relative path would
    // appear here as a folder.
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
    // Verifying and trashing are both on, the case with most to lose: if the conversion counted as
    // done, the growing source would be moved away. The hook appends once, at the first progress
    // report.
    const JobRun run =
        runJob(ConvertIsoToCso, {source}, trash.path("work"), 9, {false, false, 0, true, true}, [&source] {
            QFile file(source);
            if (!file.open(QIODevice::Append) || file.write(QByteArray(8192, 'x')) != 8192)
                qFatal("cannot grow the source");
        });
    // 600000 bytes at the start and 8192 appended make the 608192 in the message.
    QCOMPARE(run.logs, QStringList{"Converting to CSO '" + source +
                                   "' failed: the source changed while it was read (its size changed from "
                                   "600000 to 608192 bytes); is it still being written?"});
    // Neither an output nor a temporary or claim file may be left beside the source.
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
    // The FIFO comes first, so the ISO behind it gets its turn only if the job gets past the
    // refusal.
    const JobRun run = runJob(ConvertIsoToCso, {fifo, dir.filePath("next.iso")}, dir.path(), 9);
    QCOMPARE(run.logs,
             QStringList{"Converting to CSO '" + fifo + "' failed: not a regular file: it is a FIFO"});
    // The FIFO itself is still there and appears in the list because entries() asks for system
    // files.
    QCOMPARE(entries(dir.path()), (QStringList{"next.cso", "next.iso", "pipe.iso"}));
}

void ConversionJobTest::reencodeMakesChdsPlayWell_data()
{
    // The test compares this text to choose how the CHD is made; anything but "cd" and "zstd 8192"
    // falls through to the plain 4096-byte writer.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("toTrash");
    QTest::newRow("4096-byte hunks, replaced") << "4096" << false;
    QTest::newRow("4096-byte hunks, old to the trash") << "4096" << true;
    QTest::newRow("zstd, 8192-byte hunks") << "zstd 8192" << true;
    QTest::newRow("CD-style, made by chdman") << "cd" << true;
}

// A CHD that plays badly becomes a 2048-byte-hunk DVD-style CHD of the same
// content under the same name; the old file goes to the trash or is replaced.
void ConversionJobTest::reencodeMakesChdsPlayWell()
{
    QFETCH(QString, how);
    QFETCH(bool, toTrash);
    OwnTrash trash(true);
    QDir().mkpath(trash.path("iso"));
    const QByteArray iso = mixedImage(600 * 2048, 7);
    const QString isoPath = trash.path("iso/g.iso");
    writeAll(isoPath, iso);
    // Spaces and parentheses, as game names have them, must come through unharmed into the logs,
    // the messages and the trash.
    const QString chd = trash.path("work/Game (Europe).chd");
    QDir().mkpath(trash.path("work"));
    if (how == QLatin1String("cd")) {
        if (chdmanProgram().isEmpty())
            QSKIP("chdman (Debian's mame-tools) is not installed: it makes the CD-style CHD here");
        QString output;
        QVERIFY2(runChdman({"createcd", "-i", isoPath, "-o", chd, "-f"}, &output), qPrintable(output));
    } else if (how == QLatin1String("zstd 8192")) {
        writeChd(isoPath, chd, 8192, {ChdCodec::kZstd});
    } else {
        writeChd(isoPath, chd, 4096);
    }
    QVERIFY(QFile::setPermissions(chd, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // Bytes and description are both taken now, since after the job this path holds the new file.
    const QByteArray old = readAll(chd);
    const ImageDescription before = described(chd);
    // Makes sure the starting file is one the job will act on; a CHD that plays well would be left
    // alone and prove nothing.
    QVERIFY(!before.playsWell);
    QCOMPARE(contentCrcOf(chd), crc32Of(iso));

    JobOptions options;
    options.trashSource = toTrash;
    // No output folder: a re-encode puts its result where the old file is.
    const JobRun run = runJob(ReencodeChd, {chd}, QString(), 0, options);
    QStringList expected{reencodedLine(chd, before)};
    if (toTrash)
        expected << "Moved the old '" + chd + "' to the trash";
    QCOMPARE(run.logs, expected);
    // The check runs although the options leave verify off, because the old file is about to give
    // way to the new one.
    QVERIFY(run.messages.contains("Verifying 'Game (Europe).chd'..."));
    QCOMPARE(entries(trash.path("work")), QStringList{"Game (Europe).chd"});
    const ImageDescription after = described(chd);
    QVERIFY2(after.playsWell, after.playsBadlyBecause.c_str());
    QCOMPARE(after.chdHunkBytes, 2048u);
    QCOMPARE(after.chdLayout, ChdDiscLayout::Kind::Dvd);
    // The SHA-1 recorded in the new CHD is that of the plain ISO, so the header can be compared
    // without unpacking. The CRC below does unpack the file and confirms that the hunks really
    // hold the same image.
    QCOMPARE(QString::fromStdString(after.chdDataSha1), sha1Hex(iso));
    QCOMPARE(contentCrcOf(chd), crc32Of(iso));
    // The codecs of the job: the default ones unless it names others.
    QCOMPARE(QString::fromStdString(after.chdCodecs), QStringLiteral("lzma, zlib, huff, flac"));
    // The mask drops the flags Qt reports for the current user. It includes reading by others and
    // writing by the group so that a mode wider than the old one would be noticed.
    QCOMPARE(QFileInfo(chd).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                             QFile::ReadOther | QFile::WriteGroup),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // When the old file is replaced, no trash folder need exist, and the listing of a missing
    // folder is empty as well.
    const QStringList trashed = entries(trash.path("home/data/Trash/files"));
    if (toTrash) {
        QCOMPARE(trashed, QStringList{"Game (Europe).chd"});
        QCOMPARE(readAll(trash.path("home/data/Trash/files/Game (Europe).chd")), old);
        QVERIFY(QFile::exists(trash.path("home/data/Trash/info/Game (Europe).chd.trashinfo")));
    } else {
        QCOMPARE(trashed, QStringList());
    }
}

// A CHD that plays well stays as it is, with a word; what is no CHD fails.
void ConversionJobTest::reencodeLeavesOthersAlone()
{
    OwnTrash trash(true);
    QDir().mkpath(trash.path("work"));
    const QString iso = trash.path("work/g.iso");
    writeAll(iso, mixedImage(100 * 2048, 3));
    const QString good = trash.path("work/good.chd");
    writeChd(iso, good, 2048);
    const QByteArray before = readAll(good);
    JobOptions options;
    options.trashSource = true;
    // The good CHD goes first and an ISO second: one is left alone with a note, the other fails.
    // The trash is asked for, and neither may end up there.
    const JobRun run = runJob(ReencodeChd, {good, iso}, QString(), 0, options);
    QCOMPARE(run.logs, QStringList({"'" + good + "' plays well in emulators already; it was left as it is",
                                    "Re-encoding for emulators '" + iso + "' failed: it is not a CHD"}));
    QCOMPARE(readAll(good), before);
    QCOMPARE(entries(trash.path("work")), QStringList({"g.iso", "good.chd"}));
    QCOMPARE(entries(trash.path("home/data/Trash/files")), QStringList());
}

void ConversionJobTest::reencodeFailingVerifyKeepsTheOld_data()
{
    QTest::addColumn<bool>("toTrash");
    QTest::newRow("replacing") << false;
    QTest::newRow("old to the trash") << true;
}

// The new file is damaged once written: the check finds it, and the old file
// stays where it was, as it was.
void ConversionJobTest::reencodeFailingVerifyKeepsTheOld()
{
    QFETCH(bool, toTrash);
    OwnTrash trash(true);
    QDir().mkpath(trash.path("work"));
    QDir().mkpath(trash.path("iso"));
    writeAll(trash.path("iso/g.iso"), mixedImage(400 * 2048, 5));
    const QString chd = trash.path("work/g.chd");
    writeChd(trash.path("iso/g.iso"), chd, 4096);
    const QByteArray old = readAll(chd);

    JobOptions options;
    options.trashSource = toTrash;
    bool damaged = false;
    // Called for every message of the job. At "Verifying" the new file is complete but still has
    // its temporary name, which is the moment to damage it.
    const auto damage = [&](const QString &text) {
        if (!text.startsWith(QLatin1String("Verifying")))
            return;
        for (const QString &name : entries(trash.path("work"))) {
            if (!name.endsWith(QLatin1String(".part")))
                continue;
            QFile part(trash.path("work/" + name));
            if (!part.open(QIODevice::ReadWrite))
                qFatal("cannot open the new file");
            const qint64 size = part.size();
            // Overwrites the middle half and leaves both ends and the length alone: in a file of
            // 400000 bytes, those from 100000 up to 300000. Damage like this shows when the
            // content is read, not from the size.
            part.seek(size / 4);
            part.write(QByteArray(int(size / 2), '\xA5'));
            damaged = true;
        }
    };
    // The empty braces pass an empty function for the progress hook, so runJob() makes no
    // connection for it.
    const JobRun run = runJob(ReencodeChd, {chd}, QString(), 0, options, {}, damage);
    // Without this, a temporary that was never found would leave the new file whole, and the
    // checks below would fail for a misleading reason.
    QVERIFY(damaged);
    QCOMPARE(run.logs.size(), 1);
    // Just the start of the line is compared, since the text after it depends on what the reader
    // stumbles over first in the damaged part.
    QVERIFY2(
        run.logs.first().startsWith("Re-encoding for emulators '" + chd + "' failed: verification failed: "),
        qPrintable(run.logs.first()));
    QCOMPARE(readAll(chd), old);
    QCOMPARE(entries(trash.path("work")), QStringList{"g.chd"});
    QCOMPARE(entries(trash.path("home/data/Trash/files")), QStringList());
}

// The old file must go to the trash for the new one to take its place: when no
// trash takes it, nothing changes and the file is said to have failed.
void ConversionJobTest::reencodeKeepsTheOldWhenTheTrashFails()
{
    OwnTrash trash(true);
    // A plain file under the name Trash keeps the folders files and info from being made below it,
    // so the move fails even for root, which a permission change would not ensure.
    writeAll(trash.path("home/data/Trash"), "a file where the trash folder belongs");
    QDir().mkpath(trash.path("iso"));
    writeAll(trash.path("iso/g.iso"), mixedImage(200 * 2048, 6));
    const QString chd = trash.path("work/g.chd");
    QDir().mkpath(trash.path("work"));
    writeChd(trash.path("iso/g.iso"), chd, 4096);
    const QByteArray old = readAll(chd);
    JobOptions options;
    options.trashSource = true;
    const JobRun run = runJob(ReencodeChd, {chd}, QString(), 0, options);
    QCOMPARE(run.logs.size(), 1);
    // The reason in parentheses comes from the failed move, so the line is checked by its
    // beginning and its end.
    QVERIFY2(run.logs.first().startsWith("Re-encoding for emulators '" + chd +
                                         "' failed: the old file could not be moved to the trash ("),
             qPrintable(run.logs.first()));
    QVERIFY2(run.logs.first().endsWith("); it was left as it was"), qPrintable(run.logs.first()));
    QCOMPARE(readAll(chd), old);
    // The new CHD was already written when the trash refused the old one, so it must be removed
    // again along with its claim.
    QCOMPARE(entries(trash.path("work")), QStringList{"g.chd"});
}

// A CHD reached through a link: the file it names is re-encoded, its old self
// goes to the trash, and the link stays a link.
void ConversionJobTest::reencodeThroughALink()
{
    OwnTrash trash(true);
    QDir().mkpath(trash.path("store"));
    QDir().mkpath(trash.path("work"));
    const QByteArray iso = mixedImage(150 * 2048, 13);
    writeAll(trash.path("store/g.iso"), iso);
    const QString real = trash.path("store/real.chd");
    writeChd(trash.path("store/g.iso"), real, 4096);
    const QByteArray old = readAll(real);
    const QString link = trash.path("work/link.chd");
    // The link is in another folder than the file, so a result written beside the link instead of
    // beside its target would be noticed.
    QVERIFY(QFile::link(real, link));
    JobOptions options;
    options.trashSource = true;
    const JobRun run = runJob(ReencodeChd, {link}, QString(), 0, options);
    // One line for the re-encoding and one for the move to the trash.
    QCOMPARE(run.logs.size(), 2);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    QVERIFY(described(real).playsWell);
    QCOMPARE(contentCrcOf(real), crc32Of(iso));
    // The trash holds the file under its real name, not as link.chd: what was moved is the target
    // and not the link.
    QCOMPARE(entries(trash.path("home/data/Trash/files")), QStringList{"real.chd"});
    QCOMPARE(readAll(trash.path("home/data/Trash/files/real.chd")), old);
}

// A parent CHD that a child is made against is left alone while the child
// needs it; given both, the job makes the child whole first, then the parent.
void ConversionJobTest::reencodeTakesChildrenBeforeTheirParent()
{
    if (chdmanProgram().isEmpty())
        QSKIP("chdman (Debian's mame-tools) is not installed: it makes the parent and child CHDs here");
    OwnTrash trash(true);
    QDir().mkpath(trash.path("work"));
    QDir().mkpath(trash.path("iso"));
    const QByteArray parentIso = mixedImage(300 * 2048, 11);
    QByteArray childIso = parentIso;
    // The child differs from its parent in 20 sectors from sector 100 on, bytes 204800 to 245759.
    // With 4096-byte hunks those are exactly hunks 50 to 59 of 150; the others equal the parent's,
    // so the child cannot be read without it.
    childIso.replace(2048 * 100, 2048 * 20, randomBytes(2048 * 20, 12));
    writeAll(trash.path("iso/parent.iso"), parentIso);
    writeAll(trash.path("iso/child.iso"), childIso);
    const QString parent = trash.path("work/parent.chd");
    const QString child = trash.path("work/child.chd");
    QString output;
    QVERIFY2(runChdman({"createraw", "-i", trash.path("iso/parent.iso"), "-o", parent, "-hs", "4096", "-us",
                        "2048", "-f"},
                       &output),
             qPrintable(output));
    QVERIFY2(runChdman({"createraw", "-i", trash.path("iso/child.iso"), "-o", child, "-op", parent, "-hs",
                        "4096", "-us", "2048", "-f"},
                       &output),
             qPrintable(output));
    const ImageDescription parentBefore = described(parent);
    const ImageDescription childBefore = described(child);
    // Makes sure chdman really stored the child as changes to the parent; otherwise the refusal
    // below would have no cause.
    QVERIFY(childBefore.chdHasParent);
    const QByteArray parentBytes = readAll(parent);

    // Given alone, the parent is refused and the log names the child, found beside it without any
    // collection folders being passed.
    const JobRun refused = runJob(ReencodeChd, {parent}, QString(), 0);
    QCOMPARE(refused.logs, QStringList{"Re-encoding for emulators '" + parent +
                                       "' failed: other CHDs are stored as changes to it and would no longer "
                                       "open (" +
                                       child + "); re-encode those first"});
    QCOMPARE(readAll(parent), parentBytes);

    // The parent is given first on purpose, yet the log below has the child first. Once the child
    // is rewritten whole it no longer needs the parent, which can then change without harm.
    const JobRun both = runJob(ReencodeChd, {parent, child}, QString(), 0);
    QCOMPARE(both.logs,
             QStringList({reencodedLine(child, childBefore), reencodedLine(parent, parentBefore)}));
    QVERIFY(described(child).playsWell);
    QVERIFY(described(parent).playsWell);
    QCOMPARE(contentCrcOf(child), crc32Of(childIso));
    QCOMPARE(contentCrcOf(parent), crc32Of(parentIso));
}

// A parent CHD stays as it is while the collection knows a child of it, also
// one on a drive that is not connected now.
void ConversionJobTest::reencodeKeepsAParentOfAChildOffline()
{
    if (chdmanProgram().isEmpty())
        QSKIP("chdman (Debian's mame-tools) is not installed: it makes the parent and child CHDs here");
    OwnTrash trash(true);
    QDir().mkpath(trash.path("work"));
    // The child gets a folder apart from the parent's, so that it can vanish as a whole, as a
    // drive does.
    QDir().mkpath(trash.path("drive"));
    const QByteArray parentIso = mixedImage(300 * 2048, 13);
    QByteArray childIso = parentIso;
    childIso.replace(2048 * 100, 2048 * 20, randomBytes(2048 * 20, 14));
    writeAll(trash.path("parent.iso"), parentIso);
    writeAll(trash.path("child.iso"), childIso);
    const QString parent = trash.path("work/parent.chd");
    const QString child = trash.path("drive/child.chd");
    QString output;
    QVERIFY2(runChdman({"createraw", "-i", trash.path("parent.iso"), "-o", parent, "-hs", "4096", "-us", "2048",
                        "-f"},
                       &output),
             qPrintable(output));
    QVERIFY2(runChdman({"createraw", "-i", trash.path("child.iso"), "-o", child, "-op", parent, "-hs", "4096",
                        "-us", "2048", "-f"},
                       &output),
             qPrintable(output));
    const CacheOpening cache = openCache(Databases::collectionConnection, trash.path("userdata.db"));
    QVERIFY2(cache.opened(), qPrintable(cache.problem));
    // Closes the databases on every way out, also when a check fails and returns early. Declared
    // after the trash, it is destroyed first, so the database file is closed before its folder is
    // deleted.
    struct Closing {
        ~Closing() { closeDatabases(); }
    } closing;
    JobOptions collection;
    collection.scanFolders = {trash.path("work"), trash.path("drive")};
    // The scan gets no files, just the collection's folders. It records in the cache which parent
    // the child names, and that record is all the later jobs have once the drive is gone.
    QCOMPARE(runJob(ScanUmds, {}, QString(), 0, collection).logs, QStringList());
    const QByteArray parentBytes = readAll(parent);

    // The drive goes: its folder is not there.
    QVERIFY(QDir().rename(trash.path("drive"), trash.path("drive-unplugged")));
    const QString failed = "Re-encoding for emulators '" + parent + "' failed: ";
    // The same collection folders are passed, one of them now missing. The child's path comes from
    // the cache, and the log adds that it is not connected, so the user knows which drive to bring
    // back.
    const JobRun refused = runJob(ReencodeChd, {parent}, QString(), 0, collection);
    QCOMPARE(refused.logs, QStringList{failed + "other CHDs are stored as changes to it and would no longer open (" +
                                       child + " (not connected)); re-encode those first"});
    QCOMPARE(readAll(parent), parentBytes);

    // A cache that has not read what the child names says it cannot tell.
    QSqlQuery forget(collectionDb());
    // NULL stands for a parent that was never read, as opposed to a CHD known to have none. The
    // job must refuse in that case as well, with advice to scan again instead of naming the child
    // as a certain dependant.
    QVERIFY(forget.exec(QStringLiteral("UPDATE cache SET chdparent = NULL")));
    const JobRun unknown = runJob(ReencodeChd, {parent}, QString(), 0, collection);
    QCOMPARE(unknown.logs, QStringList{failed + "CHDs on a drive that is not connected may be stored as changes to "
                                                "it (" +
                                       child + "); connect it and scan the collection, then try again"});
    QCOMPARE(readAll(parent), parentBytes);
}

// Entry point for a test program that runs several test classes. It returns qExec()'s result,
// which is 0 when all passed.
int runConversionJobTests(int argc, char **argv)
{
    ConversionJobTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conversionjobs.moc"
