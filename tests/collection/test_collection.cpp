// The collection as the scan and the feed keep it, on real files: presence is
// decided file by file, so nothing a scan does before it ends (a cancel, a
// second scan of the same cache, a scan of other folders) hides an image that
// is there; unreachable folders keep their images offline; moves keep their
// CRC; the watch follows changes made outside the program.
#include "../collector/collectorfixture.h"
#include "core/collection/collectionfeed.h"
#include "core/collection/collectionimages.h"
#include "core/collection/umdscan.h"
#include "core/containers/imageconverter.h"
#include "core/platform/filestatus.h"
#include "core/storage/databases.h"
#include "privatemounts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using CollectionImages::Image;

namespace
{
// Gives the CRC-32 as eight upper-case hex digits, the form the tests compare with Image::crc32.
// Short values are padded on the left: 0xAB12 becomes "0000AB12".
QString crcText(const QByteArray &bytes)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper();
}

// What a receiver of the scan's reports would show: the images by path.
class Collection : public QObject
{
public:
    // The direct connections run each handler inside the scanner's emit. The lists are thus up to
    // date at every moment of a scan and when scan() returns, with no event loop needed. Tests
    // that look at an image while it is being hashed depend on this.
    explicit Collection(UmdScan::Scanner *scanner)
    {
        // A later report of the same path replaces the earlier one, so an image first listed as
        // unread turns into the read one.
        connect(
            scanner, &UmdScan::Scanner::imagesFound, this,
            [this](const QList<Image> &found) {
                for (const Image &image : found)
                    images.insert(image.path, image);
            },
            Qt::DirectConnection);
        connect(
            scanner, &UmdScan::Scanner::imagesGone, this,
            [this](const QStringList &paths) {
                for (const QString &path : paths) {
                    // The image leaves the table, but its path stays in `gone`. A test can
                    // therefore see that an image was reported gone even if it was found again
                    // later.
                    images.remove(path);
                    gone << path;
                }
            },
            Qt::DirectConnection);
        // One entry for each file whose reading begins. An empty list after a scan proves that the
        // cache answered for every file.
        connect(
            scanner, &UmdScan::Scanner::hashing, this, [this](const QString &path) { hashed << path; },
            Qt::DirectConnection);
        connect(
            scanner, &UmdScan::Scanner::folderChecked, this,
            [this](const UmdScan::FolderState &state) { folders << state; }, Qt::DirectConnection);
        connect(
            scanner, &UmdScan::Scanner::log, this, [this](const QString &line) { log << line; },
            Qt::DirectConnection);
    }
    // Fills the table from the cache before a scan, as a window does at its start, so that a wrong
    // imagesGone report would take a visible row away.
    void load(const QList<Image> &cached)
    {
        for (const Image &image : cached)
            images.insert(image.path, image);
    }
    // File names without folders, sorted because a QHash has no fixed order. Equal names from
    // different folders would both be in the list.
    QStringList names() const
    {
        QStringList list;
        for (const QString &path : images.keys())
            list << QFileInfo(path).fileName();
        list.sort();
        return list;
    }

    QHash<QString, Image> images;
    QStringList gone;
    QStringList hashed;
    QStringList log;
    // Kept in the order of the reports. Tests that use at(0) and at(1) expect the order of the
    // folders in the request.
    QList<UmdScan::FolderState> folders;
};
} // namespace

// Each test has a temporary folder with its own cache file and image files. Most tests make a new
// Scanner for each step, so that what one step knows of the last can only come from the cache, as
// after a restart of the program.
class TestCollection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cachedCollectionShowsWithoutTouchingFiles();
    void cancelledRescanHidesNothing();
    void twoScansOfOneCacheAtOnce();
    void scanOfSomeFoldersLeavesTheOthers();
    void unreachableFolderKeepsItsImagesOffline();
    void emptyFolderOnAnotherDeviceIsOffline();
    void fileMovedOnItsDriveKeepsItsCrc();
    void oneRecordPerFile();
    void namesThatAreNotUtf8AreReported();
    void onlyRegularFilesAreImages();
    void readOnlyCacheStillGivesResults();
    void lastScanOnlyWhenFinished();
    void fileStillBeingWrittenWaits();
    void watchFollowsChangesOutsideTheProgram();
    void oneWatchPerFolder();
    void unmountedDriveGoesOfflineAndComesBack_data();
    void unmountedDriveGoesOfflineAndComesBack();
    void removedFolderGoesOfflineAndComesBack();
    void chdsNamedByHeaderThenVerified();
    void cacheOfBeforeIsHashedOnceHidingNothing();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Lies directly in the temporary folder, beside the image folders and not within them.
    QString cacheFile() const { return path(QStringLiteral("userdata.db")); }
    QString write(const QString &relative, const QByteArray &bytes, int ageSeconds = 60);
    QList<Image> cached(const QStringList &folders, bool subfolders = false);
    bool runScan(Collection &collection, UmdScan::Scanner &scanner, const QStringList &folders,
                 bool whole = true);

    std::unique_ptr<QTemporaryDir> m_dir;
};

// QtTest calls this before each test function and each data row, so no file and no cache row
// passes from one to the next.
void TestCollection::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCollection::cleanup()
{
    // Deletes the folder with its content. A test that takes away permissions or makes a name Qt
    // cannot spell has to undo that itself before it ends.
    m_dir.reset();
}

// Creates the file and its parent folders and dates it ageSeconds back. The result is the
// canonical path, the form in which the tests look images up in the scan's reports.
QString TestCollection::write(const QString &relative, const QByteArray &bytes, int ageSeconds)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
    // Written a while ago: a file still being written is a case of its own.
    out.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return QFileInfo(file).canonicalFilePath();
}

// Reads the cache with a scanner of its own and without a scan, so the result is what a new start
// would show. No catalogue is given, so nothing here can depend on one. qFatal stands in for
// QVERIFY, whose bare return does not compile in a function with a result.
QList<Image> TestCollection::cached(const QStringList &folders, bool subfolders)
{
    UmdScan::Scanner scanner(cacheFile(), QString());
    QList<Image> images;
    if (!scanner.loadCached(folders, subfolders, &images))
        qFatal("cannot read the cache");
    return images;
}

// The result is that of scan(): true when it ran to its end, false when it was cancelled. With
// `whole` left at its default the folders are passed as the whole collection.
bool TestCollection::runScan(Collection &collection, UmdScan::Scanner &scanner, const QStringList &folders,
                             bool whole)
{
    UmdScan::Request request;
    request.folders = folders;
    request.wholeCollection = whole;
    Q_UNUSED(collection);
    return scanner.scan(request);
}

// Scans three images, deletes the folder, and then asks the cache alone for them.
void TestCollection::cachedCollectionShowsWithoutTouchingFiles()
{
    const QString umd = path(QStringLiteral("umd"));
    write(QStringLiteral("umd/a.iso"), "aaaa");
    write(QStringLiteral("umd/b.iso"), "bbbb");
    write(QStringLiteral("umd/sub/c.iso"), "cccc");
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        UmdScan::Request request;
        request.folders = {umd};
        // The scan takes in the sub-folder, so c.iso gets a row too. Whether it is shown later
        // depends on what loadCached() is asked.
        request.subfolders = true;
        QVERIFY(scanner.scan(request));
        QCOMPARE(collection.names(), (QStringList{"a.iso", "b.iso", "c.iso"}));
    }
    // The drive is gone: the cache alone still gives the collection, sub-folders as asked.
    QVERIFY(QDir(umd).removeRecursively());
    QList<Image> images = cached({umd});
    // Only a.iso and b.iso: the row of sub/c.iso exists but is left out unless sub-folders are
    // wanted.
    QCOMPARE(images.size(), 2);
    // Expects a.iso first, so the test also relies on the order in which loadCached() gives the
    // images.
    QCOMPARE(images.at(0).crc32, crcText("aaaa"));
    QCOMPARE(cached({umd}, true).size(), 3);
    // Nothing of another folder.
    QCOMPARE(cached({path(QStringLiteral("other"))}, true).size(), 0);
}

// Lets the cache know two of five files, cancels the next scan at its first read, and checks both
// the table and the cache.
void TestCollection::cancelledRescanHidesNothing()
{
    const QString umd = path(QStringLiteral("umd"));
    // Each file is filled with the first letter of its name, so the five contents differ.
    for (const char *name : {"a.iso", "b.iso", "c.iso", "d.iso", "e.iso"})
        write(QStringLiteral("umd/") + QLatin1String(name), QByteArray(4096, name[0]));
    {
        // Two images are known from an earlier scan.
        UmdScan::Scanner scanner(cacheFile(), QString());
        UmdScan::Request request;
        // Naming files instead of the folder keeps c.iso, d.iso and e.iso unknown to the cache.
        request.files = {path(QStringLiteral("umd/a.iso")), path(QStringLiteral("umd/b.iso"))};
        QVERIFY(scanner.scan(request));
    }
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    collection.load(cached({umd}));
    QCOMPARE(collection.images.size(), 2);
    // Cancelled while the first new file is read.
    connect(
        &scanner, &UmdScan::Scanner::hashing, &scanner, [&scanner] { scanner.cancel(); },
        Qt::DirectConnection);
    // A cancelled scan returns false. One entry in `hashed` shows that the cancel took effect
    // before a second file was started.
    QVERIFY(!runScan(collection, scanner, {umd}));
    QCOMPARE(collection.hashed.size(), 1);
    QVERIFY(collection.gone.isEmpty());
    // Every image on disk is still listed: the known ones as they were, the others not read yet.
    QCOMPARE(collection.names(), (QStringList{"a.iso", "b.iso", "c.iso", "d.iso", "e.iso"}));
    QVERIFY(collection.images.value(path(QStringLiteral("umd/a.iso"))).scanned);
    QVERIFY(!collection.images.value(path(QStringLiteral("umd/e.iso"))).scanned);
    // And the next start shows what was kept.
    QCOMPARE(cached({umd}).size(), 2);
}

// Runs two whole-collection scans of one folder against one cache file and checks that both see
// all images with the right CRC, and that the cache ends with one row per file.
void TestCollection::twoScansOfOneCacheAtOnce()
{
    const QString umd = path(QStringLiteral("umd"));
    QStringList expected;
    for (const char *name : {"a.iso", "b.iso", "c.iso", "d.iso"}) {
        write(QStringLiteral("umd/") + QLatin1String(name), QByteArray(8192, name[0]));
        expected << QLatin1String(name);
    }
    // The first scan stops at its second file until the second scan has run to its end,
    // so that the two overlap for certain.
    QSemaphore secondDone;
    // Filled on two threads without a lock. That works because the main thread reads `first` only
    // after wait() has seen the worker end.
    QHash<QString, Image> first, second;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        int reads = 0;
        connect(
            &scanner, &UmdScan::Scanner::hashing, &scanner,
            [&](const QString &) {
                // The handler is connected directly, so acquire() stops the scanning thread
                // itself, in the middle of its scan.
                if (++reads == 2)
                    secondDone.acquire();
            },
            Qt::DirectConnection);
        UmdScan::Request request;
        request.folders = {umd};
        request.wholeCollection = true;
        scanner.scan(request);
        first = collection.images;
    }));
    thread->start();
    // The second scan starts once the first has created the cache file. The short wait gives the
    // first one time to get to its second file.
    QTRY_VERIFY(QFileInfo::exists(cacheFile()));
    QTest::qWait(50);
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        UmdScan::Request request;
        request.folders = {umd};
        request.wholeCollection = true;
        QVERIFY(scanner.scan(request));
        second = collection.images;
    }
    // A semaphore keeps its count, so this release is not lost even if the worker gets to
    // acquire() only afterwards.
    secondDone.release();
    QVERIFY(thread->wait(30000));
    for (const QHash<QString, Image> *result : {&first, &second}) {
        QStringList names;
        for (const Image &image : *result) {
            names << QFileInfo(image.path).fileName();
            // The expected content is worked out from the name: "c.iso" stands for 8192 times the
            // letter c.
            QCOMPARE(image.crc32,
                     crcText(QByteArray(8192, QFileInfo(image.path).fileName().at(0).toLatin1())));
        }
        names.sort();
        QCOMPARE(names, expected);
    }
    // Four rows and not eight: both scans found the same files, and the second to store a file
    // must not add it again.
    QCOMPARE(cached({umd}).size(), 4);
}

// Each folder is scanned alone and with `whole` set. The scan of b must neither report the image
// of a as gone nor take its row out of the cache.
void TestCollection::scanOfSomeFoldersLeavesTheOthers()
{
    const QString a = path(QStringLiteral("a"));
    const QString b = path(QStringLiteral("b"));
    write(QStringLiteral("a/one.iso"), "one");
    write(QStringLiteral("b/two.iso"), "two");
    for (const QString &folder : {a, b}) {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        QVERIFY(runScan(collection, scanner, {folder}));
        // One image, as a scan reports only what lies in the folders it was asked for, although
        // the cache may hold more.
        QCOMPARE(collection.images.size(), 1);
        QVERIFY(collection.gone.isEmpty());
    }
    const QList<Image> both = cached({a, b});
    QCOMPARE(both.size(), 2);
    for (const Image &image : both)
        QVERIFY(!image.crc32.isEmpty());
}

// Three scans: with the drive there, with it away, and with it back. The rows must outlive the
// second scan for the third to have nothing to read.
void TestCollection::unreachableFolderKeepsItsImagesOffline()
{
    // The image folder is one level below "drive", so renaming the parent makes the folder itself
    // vanish, and not just its files.
    const QString drive = path(QStringLiteral("drive/umd"));
    write(QStringLiteral("drive/umd/a.iso"), "on a drive");
    write(QStringLiteral("local/b.iso"), "local");
    const QStringList folders{drive, path(QStringLiteral("local"))};
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        QVERIFY(runScan(collection, scanner, folders));
    }
    // Unplugged: the folder is not there.
    QVERIFY(QDir().rename(path(QStringLiteral("drive")), path(QStringLiteral("away"))));
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        collection.load(cached(folders));
        QVERIFY(runScan(collection, scanner, folders));
        // Both folders are reported, the unreachable one included, and that one with a reason. The
        // scan as a whole still counts as finished.
        QCOMPARE(collection.folders.size(), 2);
        QVERIFY(!collection.folders.at(0).reachable);
        QVERIFY(!collection.folders.at(0).reason.isEmpty());
        QVERIFY(collection.folders.at(1).reachable);
        QVERIFY(collection.gone.isEmpty());
        QCOMPARE(collection.names(), (QStringList{"a.iso", "b.iso"}));
    }
    // Back: nothing is read again.
    QVERIFY(QDir().rename(path(QStringLiteral("away")), path(QStringLiteral("drive"))));
    UmdScan::Scanner scanner(cacheFile(), QString());
    // This table is not loaded from the cache first, so both names must come from the scan's own
    // reports, although no file was read.
    Collection collection(&scanner);
    QVERIFY(runScan(collection, scanner, folders));
    QVERIFY(collection.folders.at(0).reachable);
    QVERIFY(collection.hashed.isEmpty());
    QCOMPARE(collection.names(), (QStringList{"a.iso", "b.iso"}));
}

// Covers a mount point left behind empty. The device number stored with the folder tells an
// unmounted drive from a folder whose images were deleted, and both cases are played through with
// the same empty folder.
void TestCollection::emptyFolderOnAnotherDeviceIsOffline()
{
    const QString umd = path(QStringLiteral("mnt/isos"));
    const QString a = write(QStringLiteral("mnt/isos/a.iso"), "on a drive mounted here");
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        QVERIFY(runScan(collection, scanner, {umd}));
    }
    // The drive is unmounted: the mount point is empty, and on the device of its parent.
    QVERIFY(QFile::rename(a, path(QStringLiteral("a.iso.away"))));
    {
        // Nothing is really mounted. Raising the stored number by one makes the folder look as if
        // it were now on another device than at the last scan.
        QSqlDatabase db = openCollectionConnection(QStringLiteral("tamper"), cacheFile());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("UPDATE umdfolders SET device = device + 1")));
        db.close();
    }
    // Placed after the block, so that the QSqlDatabase and QSqlQuery objects are gone before the
    // connection is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        QVERIFY(runScan(collection, scanner, {umd}));
        QVERIFY(!collection.folders.first().reachable);
        // Unreachable and empty, yet nothing is reported gone, and the next check finds the row
        // still in the cache.
        QVERIFY(collection.gone.isEmpty());
    }
    QCOMPARE(cached({umd}).size(), 1);

    // An empty folder on its own device is an empty collection: the user deleted the images.
    {
        QSqlDatabase db = openCollectionConnection(QStringLiteral("tamper"), cacheFile());
        QSqlQuery query(db);
        // Takes back the +1. This gives the folder's real device only if the scan in between left
        // the stored number alone, so that is tested here as well.
        QVERIFY(query.exec(QStringLiteral("UPDATE umdfolders SET device = device - 1")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    QVERIFY(runScan(collection, scanner, {umd}));
    QVERIFY(collection.folders.first().reachable);
    // The folder and the file are as they were for the scan before; only the stored device
    // differs. Now the image is reported gone and its row is deleted.
    QCOMPARE(collection.gone, QStringList{a});
    QCOMPARE(cached({umd}).size(), 0);
}

// Follows one file through a rename and a move to another folder. An empty `hashed` and an
// unchanged cacheId show that its row was carried along and not made anew.
void TestCollection::fileMovedOnItsDriveKeepsItsCrc()
{
    const QString umd = path(QStringLiteral("umd"));
    const QString a = write(QStringLiteral("umd/a.iso"), "moved, not changed");
    // Makes the second folder exist from the first scan on. The file in it has no image suffix, so
    // one file is hashed and not two.
    write(QStringLiteral("other/.keep"), "");
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        QVERIFY(runScan(collection, scanner, {umd, path(QStringLiteral("other"))}));
        QCOMPARE(collection.hashed.size(), 1);
    }
    const qint64 id = cached({umd}).first().cacheId;
    // Renamed in its folder, then moved to another UMD folder: never read again.
    const QString renamed = path(QStringLiteral("umd/renamed.iso"));
    QVERIFY(QFile::rename(a, renamed));
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        QVERIFY(runScan(collection, scanner, {umd}));
        QVERIFY(collection.hashed.isEmpty());
        // A rename appears in the reports as the old path gone and the new path found, with the
        // CRC and the cache id of the old one.
        QCOMPARE(collection.gone, QStringList{a});
        QCOMPARE(collection.names(), QStringList{"renamed.iso"});
        QCOMPARE(collection.images.value(renamed).crc32, crcText("moved, not changed"));
        QCOMPARE(collection.images.value(renamed).cacheId, id);
    }
    const QString moved = path(QStringLiteral("other/moved.iso"));
    QVERIFY(QFile::rename(renamed, moved));
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    // The destination comes first in the list, so the file turns up in its new place before the
    // folder it left is looked at. It must still be recognised as the same file.
    QVERIFY(runScan(collection, scanner, {path(QStringLiteral("other")), umd}));
    QVERIFY(collection.hashed.isEmpty());
    QCOMPARE(collection.names(), QStringList{"moved.iso"});
    QCOMPARE(collection.images.value(moved).cacheId, id);
}

// Reaches one file in several ways, by a link beside it, by a linked folder and by a folder listed
// twice, and expects a single image.
void TestCollection::oneRecordPerFile()
{
    const QString umd = path(QStringLiteral("umd"));
    const QString a = write(QStringLiteral("umd/a.iso"), "a");
    // On Unix QFile::link() makes a symbolic link, so the file has another path but no second copy
    // of its data.
    QVERIFY(QFile::link(a, path(QStringLiteral("umd/link to a.iso"))));
    QVERIFY(QFile::link(umd, path(QStringLiteral("same"))));
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    // The folder twice, once through a link: one record, under the file's own path.
    QVERIFY(runScan(collection, scanner, {umd, path(QStringLiteral("same")), umd}));
    QCOMPARE(collection.images.keys(), QStringList{a});
    QCOMPARE(collection.hashed.size(), 1);
    QCOMPARE(cached({umd}).size(), 1);
}

// Puts a file whose name is not valid UTF-8 beside a good one. The scan must finish, list the good
// one, and report the other in a spelling that can be shown.
void TestCollection::namesThatAreNotUtf8AreReported()
{
    const QString umd = path(QStringLiteral("umd"));
    write(QStringLiteral("umd/good.iso"), "good");
    // "café.iso" as an old drive wrote it, in Latin-1.
    const QByteArray latin1 = QFile::encodeName(umd) + "/caf\xe9.iso";
    {
        QFile file(QString::fromLatin1("x"));
        // Opened with the C library, because a QFile name is a QString and could not carry that
        // byte.
        FILE *raw = std::fopen(latin1.constData(), "wb");
        QVERIFY(raw);
        std::fputs("latin", raw);
        std::fclose(raw);
    }
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    QSignalSpy bad(&scanner, &UmdScan::Scanner::badNames);
    QVERIFY(runScan(collection, scanner, {umd}));
    QCOMPARE(bad.count(), 1);
    // The bad byte is reported as the four characters \xe9, and the rest of the path stays
    // readable.
    QCOMPARE(bad.first().first().toStringList(), QStringList{umd + QStringLiteral("/caf\\xe9.iso")});
    QCOMPARE(collection.names(), QStringList{"good.iso"});
    // The bytes C3 A9 are valid UTF-8 and stay an é. The control character 01 is valid too, but
    // could not be seen, so it is escaped.
    QCOMPARE(Platform::escapedFileName("caf\xc3\xa9\x01.iso"), QStringLiteral("café\\x01.iso"));
    // A name Qt cannot spell would also keep the folder from being cleaned up.
    QCOMPARE(::unlink(latin1.constData()), 0);
}

// Puts links to devices and a FIFO beside one real image, all with the suffix .iso, so that only
// the kind of file can tell them apart.
void TestCollection::onlyRegularFilesAreImages()
{
    const QString umd = path(QStringLiteral("umd"));
    write(QStringLiteral("umd/real.iso"), "real");
    // A link to a device would be read for ever; a FIFO would block the scan.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("umd/zero.iso"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), path(QStringLiteral("umd/null.iso"))));
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("umd/fifo.iso"))).constData(), 0600), 0);
    // The listing used without a scan must apply the same rule as the scan below.
    QCOMPARE(UmdScan::listImageFiles({umd}), QStringList{path(QStringLiteral("umd/real.iso"))});
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    QVERIFY(runScan(collection, scanner, {umd}));
    QCOMPARE(collection.names(), QStringList{"real.iso"});
    // A file given by name is refused at once too.
    UmdScan::Request request;
    request.files = {path(QStringLiteral("umd/fifo.iso")), path(QStringLiteral("umd/zero.iso"))};
    // Refusing a file does not make the scan fail: it returns true and the table stays as it was.
    QVERIFY(scanner.scan(request));
    QCOMPARE(collection.names(), QStringList{"real.iso"});
}

// Makes the cache read-only once it knows one image, then expects a scan to give the CRCs of two
// new images all the same, though it cannot store them.
void TestCollection::readOnlyCacheStillGivesResults()
{
    const QString umd = path(QStringLiteral("umd"));
    write(QStringLiteral("umd/a.iso"), "first");
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        QVERIFY(runScan(collection, scanner, {umd}));
    }
    write(QStringLiteral("umd/b.iso"), "second");
    write(QStringLiteral("umd/c.iso"), "third");
    // For root the permissions set below would have no effect, and the read-only case would not
    // arise.
    if (::geteuid() == 0)
        QSKIP("root writes read-only files");
    QVERIFY(QFile::setPermissions(cacheFile(), QFile::ReadOwner));
    // The folder of the cache is locked too, since SQLite needs to create its journal beside the
    // database in order to write. Execute permission stays, or the images below it could not be
    // reached.
    QVERIFY(QFile::setPermissions(umd.left(umd.lastIndexOf(QLatin1Char('/'))),
                                  QFile::ReadOwner | QFile::ExeOwner));
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    QVERIFY(runScan(collection, scanner, {umd}));
    // Restored before the checks, because a failing check leaves the function at once and
    // cleanup() could not delete the files of a locked folder.
    QFile::setPermissions(umd.left(umd.lastIndexOf(QLatin1Char('/'))),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(collection.images.size(), 3);
    for (const Image &image : std::as_const(collection.images))
        QVERIFY2(!image.crc32.isEmpty(), qPrintable(image.path));
    // Said once, not once per file.
    QCOMPARE(collection.log.filter(QStringLiteral("read-only")).size(), 1);
}

// Cancels a first scan and finishes a second. The time stored for the folder must stay 0 after the
// one and be set after the other.
void TestCollection::lastScanOnlyWhenFinished()
{
    const QString umd = path(QStringLiteral("umd"));
    write(QStringLiteral("umd/a.iso"), "a");
    write(QStringLiteral("umd/b.iso"), "b");
    // Reads the stored time over a connection of its own. It gives -1 when there is no row, so the
    // 0 expected below means that the folder is recorded but no scan of it has finished.
    const auto lastScan = [&] {
        QSqlDatabase db = openCollectionConnection(QStringLiteral("look"), cacheFile());
        QSqlQuery query(db);
        qint64 stamp = -1;
        if (query.exec(QStringLiteral("SELECT lastscan FROM umdfolders")) && query.next())
            stamp = query.value(0).toLongLong();
        query.finish();
        db.close();
        // Replacing the handle by an empty one drops the last reference to the connection. It has
        // to happen before removeDatabase(), as `db` is still in scope there.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
        return stamp;
    };
    {
        UmdScan::Scanner scanner(cacheFile(), QString());
        Collection collection(&scanner);
        connect(
            &scanner, &UmdScan::Scanner::hashing, &scanner, [&scanner] { scanner.cancel(); },
            Qt::DirectConnection);
        QVERIFY(!runScan(collection, scanner, {umd}));
    }
    QCOMPARE(lastScan(), 0);
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    QVERIFY(runScan(collection, scanner, {umd}));
    QVERIFY(lastScan() > 0);
}

// Asks for one fresh file twice with the same scanner: first with waitForQuiet, which must put it
// off, then without, which must read it.
void TestCollection::fileStillBeingWrittenWaits()
{
    const QString umd = path(QStringLiteral("umd"));
    // An age of 0 dates the file to this moment, so it looks like a download still under way.
    const QString growing = write(QStringLiteral("umd/download.iso"), "part of it", 0);
    UmdScan::Scanner scanner(cacheFile(), QString());
    Collection collection(&scanner);
    QSignalSpy unsettled(&scanner, &UmdScan::Scanner::unsettled);
    UmdScan::Request request;
    request.files = {growing};
    request.waitForQuiet = true;
    // Putting a file off is no failure: the scan returns true, and the unsettled signal tells the
    // receiver that there is something to come back for.
    QVERIFY(scanner.scan(request));
    QCOMPARE(unsettled.count(), 1);
    QVERIFY(collection.hashed.isEmpty());
    QVERIFY(!collection.images.value(growing).scanned);
    // A scan asked for by the user reads it as it is.
    request.waitForQuiet = false;
    QVERIFY(scanner.scan(request));
    QCOMPARE(collection.images.value(growing).crc32, crcText("part of it"));
}

// Runs a CollectionFeed as a window would, changes the folder behind its back, and waits for the
// table to follow without a call to rescan().
void TestCollection::watchFollowsChangesOutsideTheProgram()
{
    const QString umd = path(QStringLiteral("umd"));
    const QString kept = write(QStringLiteral("umd/kept.iso"), "kept");
    const QString old = write(QStringLiteral("umd/old name.iso"), "renamed outside");
    const QString doomed = write(QStringLiteral("umd/doomed.iso"), "deleted outside");

    CollectionFeed feed(cacheFile(), QString());
    // A short quiet period, so the test does not wait long for the feed to act on a change.
    feed.setQuietPeriod(100);
    QHash<QString, Image> shown;
    int hashedAfterStart = 0;
    connect(&feed, &CollectionFeed::loaded, this, [&](const QList<Image> &images) {
        for (const Image &image : images)
            shown.insert(image.path, image);
    });
    connect(&feed, &CollectionFeed::imagesFound, this, [&](const QList<Image> &images) {
        for (const Image &image : images)
            shown.insert(image.path, image);
    });
    connect(&feed, &CollectionFeed::imagesGone, this, [&](const QStringList &paths) {
        for (const QString &gone : paths)
            shown.remove(gone);
    });
    QSignalSpy finished(&feed, &CollectionFeed::scanFinished);
    // The folders are set first, since load() and rescan() are called without any and work on
    // those the feed has been given.
    feed.setFolders({umd}, false);
    feed.load();
    feed.rescan();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(shown.size(), 3);
    const QString crc = shown.value(old).crc32;
    // Waits until the first scan is wholly over, so that the changes below can only be noticed by
    // the watch.
    QTRY_VERIFY(!feed.isBusy());
    Q_UNUSED(hashedAfterStart);

    // Added, removed and renamed by another program: no rescan asked for.
    const QString added = write(QStringLiteral("umd/added.iso"), "copied in");
    // The three changes are made one right after the other, so the feed may well see them as one
    // burst and has to sort out which path belongs to which change.
    QVERIFY(QFile::remove(doomed));
    const QString renamed = path(QStringLiteral("umd/new name.iso"));
    QVERIFY(QFile::rename(old, renamed));
    // QTRY runs the event loop between its checks, without which the feed's signals could not
    // arrive here.
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains(added) && shown.value(added).scanned, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.contains(doomed) && !shown.contains(old) && shown.contains(renamed),
                             5000);
    // The renamed image keeps the CRC noted before the rename.
    QCOMPARE(shown.value(renamed).crc32, crc);
    QCOMPARE(shown.value(added).crc32, crcText("copied in"));
    QVERIFY(shown.contains(kept));

    // Rewritten in place: read again once it rests.
    {
        // Opening for writing empties the same file and does not replace it. The date is left at
        // the present, unlike in write(), so the feed has to wait before it reads; hence the
        // longer limit below.
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("rewritten");
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown.value(kept).crc32, crcText("rewritten"), 10000);
}

// A folder of many images costs one watch, not one per image; what the folder watch
// sees still reaches each image: one rewritten in place, one in a new sub-folder, and
// one the collection reaches through a link from a folder of its own.
void TestCollection::oneWatchPerFolder()
{
    constexpr int kImages = 300;
    const QString umd = path(QStringLiteral("umd"));
    // Even numbers go into the folder itself and odd ones into its sub-folder, 150 each. That is
    // why "game 151" is looked for under umd/sub further down.
    for (int i = 0; i < kImages; ++i)
        write((i % 2 ? QStringLiteral("umd/sub/game %1.iso") : QStringLiteral("umd/game %1.iso")).arg(i),
              QByteArray::number(i));
    // The target lies outside the collection's folder, so no watch on umd or its sub-folders can
    // see it change.
    const QString linkTarget = write(QStringLiteral("elsewhere/linked.iso"), "linked");
    QVERIFY(QFile::link(linkTarget, path(QStringLiteral("umd/link.iso"))));
    const QString canonical = QFileInfo(umd).canonicalFilePath();

    CollectionFeed feed(cacheFile(), QString());
    feed.setQuietPeriod(100);
    QHash<QString, Image> shown;
    connect(&feed, &CollectionFeed::imagesFound, this, [&](const QList<Image> &images) {
        for (const Image &image : images)
            shown.insert(image.path, image);
    });
    QSignalSpy finished(&feed, &CollectionFeed::scanFinished);
    feed.setFolders({umd}, true);
    feed.rescan();
    QTRY_COMPARE(finished.count(), 1);
    QTRY_VERIFY(!feed.isBusy());
    // The 300 numbered images and the linked one.
    QCOMPARE(shown.size(), kImages + 1);
    QStringList watched = feed.watchedFolders();
    watched.sort();
    // One watch each for the folder, its sub-folder and the folder the link leads to. Both lists
    // are sorted, so the order in which the feed sets up its watches does not matter.
    QStringList expected{canonical, canonical + QStringLiteral("/sub"), QFileInfo(linkTarget).absolutePath()};
    expected.sort();
    QCOMPARE(watched, expected);
    QCOMPARE(feed.watchCount(), 3);

    // Rewritten in place, in a sub-folder made now, and through the link.
    const QString rewritten = QFileInfo(path(QStringLiteral("umd/sub/game 151.iso"))).canonicalFilePath();
    {
        QFile file(rewritten);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("rewritten");
        // Dated a minute back, so the file does not pass for one still being written.
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }
    // write() makes the folder "new" along with the file. The feed has to notice the folder, look
    // into it, and begin to watch it.
    const QString added = write(QStringLiteral("umd/new/added.iso"), "copied in");
    {
        QFile file(linkTarget);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("changed behind the link");
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown.value(rewritten).crc32, crcText("rewritten"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(shown.value(added).crc32, crcText("copied in"), 10000);
    // Looked up by the path of the target, as a linked image is listed under its real path and not
    // under that of the link.
    QTRY_COMPARE_WITH_TIMEOUT(shown.value(linkTarget).crc32, crcText("changed behind the link"), 10000);
    QTRY_VERIFY(!feed.isBusy());
    // The three from before and one for the new sub-folder. The rewritten files have not added
    // any.
    QCOMPARE(feed.watchCount(), 4);
}

namespace
{
// What a window on the feed shows: the images by path, and the folders' last states.
struct Shown {
    // The handlers hold a plain pointer to this object, so it must stay where it was built: a copy
    // would not be updated. Inside them `this->images` is the member, as the parameter of the same
    // name hides it.
    explicit Shown(CollectionFeed *feed)
    {
        QObject::connect(feed, &CollectionFeed::loaded, feed, [this](const QList<Image> &images) {
            for (const Image &image : images)
                this->images.insert(image.path, image);
        });
        QObject::connect(feed, &CollectionFeed::imagesFound, feed, [this](const QList<Image> &images) {
            for (const Image &image : images)
                this->images.insert(image.path, image);
        });
        QObject::connect(feed, &CollectionFeed::imagesGone, feed, [this](const QStringList &paths) {
            for (const QString &path : paths) {
                this->images.remove(path);
                gone << path;
            }
        });
        // Keyed by the folder as the report names it, and a later state replaces an earlier one.
        QObject::connect(
            feed, &CollectionFeed::folderChecked, feed,
            [this](const UmdScan::FolderState &state) { reachable[state.folder] = state.reachable; });
    }
    QHash<QString, Image> images;
    QStringList gone;
    // Reading with value() gives false for a folder that has not been reported yet as well as for
    // an unreachable one.
    QHash<QString, bool> reachable;
};
} // namespace

// A drive unmounted while the program runs (a desktop unmounting /media/USER/LABEL, and
// perhaps removing the mount point) turns its images offline, as a full scan would: no
// row leaves the table or the cache. Mounted again, it is noticed without F5.
void TestCollection::unmountedDriveGoesOfflineAndComesBack_data()
{
    // The two ways a desktop can leave things after an unmount: an empty folder on the parent's
    // device, or no folder at all.
    QTest::addColumn<bool>("mountPointRemoved");
    QTest::newRow("mount point left") << false;
    QTest::newRow("mount point removed and made again") << true;
}

void TestCollection::unmountedDriveGoesOfflineAndComesBack()
{
    QFETCH(bool, mountPointRemoved);
    // Mounting needs rights that not every system grants. The helper returns the reason as text,
    // and an empty text means that the test can run.
    const QString cannot = PrivateMounts::unavailable();
    if (!cannot.isEmpty())
        QSKIP(qPrintable(cannot));
    PrivateMounts::Leftovers leftovers;
    const QString umd = path(QStringLiteral("media/DRIVE"));
    QVERIFY(QDir().mkpath(umd));
    // Taken while the folder exists, because canonicalFilePath() gives an empty string for a path
    // that is not there.
    const QString canonical = QFileInfo(umd).canonicalFilePath();
    // Registered before anything is mounted, so the mount point is already known to `leftovers` if
    // a later check ends the test early.
    leftovers.add(umd);
    // The mount helpers return an error text, empty on success. Comparing it with an empty string
    // puts the reason into the test's output.
    QCOMPARE(PrivateMounts::mountTmpfs(umd), QString());
    // Written after the mount, so the files lie on the mounted file system and vanish with it.
    const QString a = write(QStringLiteral("media/DRIVE/a.iso"), "first game");
    const QString b = write(QStringLiteral("media/DRIVE/b.iso"), "second game");

    CollectionFeed feed(cacheFile(), QString());
    feed.setQuietPeriod(100);
    Shown shown(&feed);
    QSignalSpy finished(&feed, &CollectionFeed::scanFinished);
    feed.setFolders({umd}, false);
    feed.load();
    feed.rescan();
    QTRY_COMPARE(finished.count(), 1);
    QTRY_VERIFY(!feed.isBusy());
    QCOMPARE(shown.images.size(), 2);

    // Unmounted under the running program.
    QCOMPARE(PrivateMounts::unmount(umd), QString());
    if (mountPointRemoved)
        QVERIFY(QDir().rmdir(umd));
    // offlineFolders() is asked for the canonical path, while the reported states are looked up by
    // the path given to setFolders().
    QTRY_VERIFY_WITH_TIMEOUT(feed.offlineFolders().contains(canonical), 10000);
    QTRY_VERIFY(!feed.isBusy());
    QVERIFY(!shown.reachable.value(umd));
    QVERIFY2(shown.gone.isEmpty(), qPrintable(shown.gone.join(',')));
    QCOMPARE(shown.images.size(), 2);
    // The cache is read apart from the feed: both rows are still there with their CRCs, so a
    // restart at this point would show the images too.
    const QList<Image> kept = cached({umd});
    QCOMPARE(kept.size(), 2);
    for (const Image &image : kept)
        QVERIFY(!image.crc32.isEmpty());

    // Mounted again, its files there at once, a new one among them.
    const QString staging = path(QStringLiteral("staging"));
    QVERIFY(QDir().mkpath(staging));
    leftovers.add(staging);
    // The files are put on a second file system mounted elsewhere, which is then moved onto the
    // mount point. They all appear there in one step, as on a real drive, and not one by one.
    QCOMPARE(PrivateMounts::mountTmpfs(staging), QString());
    write(QStringLiteral("staging/a.iso"), "first game");
    write(QStringLiteral("staging/b.iso"), "second game");
    write(QStringLiteral("staging/c.iso"), "copied in while away");
    if (mountPointRemoved)
        QVERIFY(QDir().mkpath(umd));
    QCOMPARE(PrivateMounts::move(staging, umd), QString());
    const QString c = canonical + QStringLiteral("/c.iso");
    // c.iso was never seen before, so once it is listed and read, the feed must have noticed the
    // mount and scanned the folder.
    QTRY_VERIFY_WITH_TIMEOUT(shown.images.contains(c) && shown.images.value(c).scanned, 10000);
    QTRY_VERIFY(!feed.isBusy());
    QVERIFY(shown.reachable.value(umd));
    QVERIFY(!feed.offlineFolders().contains(canonical));
    QCOMPARE(shown.images.value(c).crc32, crcText("copied in while away"));
    QCOMPARE(shown.images.value(a).crc32, crcText("first game"));
    QCOMPARE(shown.images.value(b).crc32, crcText("second game"));
    // Checked again at the end: at no time between unmounting and the last scan was an image
    // reported gone.
    QVERIFY(shown.gone.isEmpty());
    QCOMPARE(cached({umd}).size(), 3);
}

// The same rules without mounting: the folder's files go and the folder itself is removed
// under the running program (as a desktop removes an unmounted drive's mount point), then
// it comes back with its files and one more.
void TestCollection::removedFolderGoesOfflineAndComesBack()
{
    // Two levels deep, so that "media" stays when the folder itself is removed.
    const QString umd = path(QStringLiteral("media/DRIVE"));
    const QString a = write(QStringLiteral("media/DRIVE/a.iso"), "first game");
    const QString b = write(QStringLiteral("media/DRIVE/b.iso"), "second game");
    // Kept from before the removal, as the canonical path of a folder that is gone cannot be found
    // out any more.
    const QString canonical = QFileInfo(umd).canonicalFilePath();

    CollectionFeed feed(cacheFile(), QString());
    feed.setQuietPeriod(100);
    Shown shown(&feed);
    QSignalSpy finished(&feed, &CollectionFeed::scanFinished);
    feed.setFolders({umd}, false);
    feed.load();
    feed.rescan();
    QTRY_COMPARE(finished.count(), 1);
    QTRY_VERIFY(!feed.isBusy());
    QCOMPARE(shown.images.size(), 2);

    // Gone, files and folder, before the program looks.
    const QString drive = path(QStringLiteral("drive"));
    QVERIFY(QDir().mkpath(drive));
    // The files are moved out and not deleted, so the same ones can come back later. rmdir() below
    // needs an empty folder.
    QVERIFY(QFile::rename(a, drive + QStringLiteral("/a.iso")));
    QVERIFY(QFile::rename(b, drive + QStringLiteral("/b.iso")));
    QVERIFY(QDir().rmdir(umd));
    QTRY_VERIFY_WITH_TIMEOUT(feed.offlineFolders().contains(canonical), 10000);
    QTRY_VERIFY(!feed.isBusy());
    QVERIFY(!shown.reachable.value(umd));
    // From the watch alone this could pass for two deleted images. As the folder itself is gone,
    // it has to count as offline, and the table keeps both.
    QVERIFY2(shown.gone.isEmpty(), qPrintable(shown.gone.join(',')));
    QCOMPARE(shown.images.size(), 2);
    QCOMPARE(cached({umd}).size(), 2);

    // Back, with a file more: seen without F5.
    write(QStringLiteral("drive/c.iso"), "copied in while away");
    // Renaming the whole folder into place brings all three files back in a single step.
    QVERIFY(QDir().rename(drive, umd));
    const QString c = canonical + QStringLiteral("/c.iso");
    QTRY_VERIFY_WITH_TIMEOUT(shown.images.contains(c) && shown.images.value(c).scanned, 10000);
    QTRY_VERIFY(!feed.isBusy());
    QVERIFY(!feed.offlineFolders().contains(canonical));
    QVERIFY(shown.reachable.value(umd));
    QCOMPARE(shown.images.value(c).crc32, crcText("copied in while away"));
    QCOMPARE(shown.images.value(a).crc32, crcText("first game"));
    QVERIFY(shown.gone.isEmpty());
    QCOMPARE(cached({umd}).size(), 3);
}

// A CHD is listed, named by its header's SHA-1 at once (not yet "verified"), then
// verified by its decoded content; one with larger hunks says why it plays badly.
void TestCollection::chdsNamedByHeaderThenVerified()
{
    QByteArray iso;
    // Builds readable text that compresses but does not repeat from sector to sector: "sector 0 ",
    // "sector 940 ", "sector 883 " and so on, since 7919 % 997 is 940 and 15838 % 997 is 883. The
    // loop may run a little past the end, so the result is cut to 64 sectors, 131,072 bytes.
    for (int k = 0; iso.size() < 2048 * 64; ++k)
        iso += "sector " + QByteArray::number(k * 7919 % 997) + ' ';
    iso.truncate(2048 * 64);
    // Kept outside the scanned folder, so that only the two CHDs made from it are found.
    const QString source = write(QStringLiteral("plain/game.iso"), iso);
    const QString umd = path(QStringLiteral("umd"));
    QDir().mkpath(umd);
    ImageConverter::ConvertOptions options;
    std::string error;
    // The same disc twice, with hunks of one sector and of four. The second name ends in
    // upper-case .CHD, which the scan has to accept as well.
    for (const auto &[name, hunk] : {std::pair<const char *, quint32>{"good.chd", 2048}, {"big.CHD", 8192}}) {
        options.chdHunkBytes = hunk;
        QVERIFY2(ImageConverter::compressFile(source.toStdString(), (umd + '/' + name).toStdString(),
                                              ContainerFormat::Chd, 0, options, &error),
                 error.c_str());
    }
    const QString sha1 =
        QString::fromLatin1(QCryptographicHash::hash(iso, QCryptographicHash::Sha1).toHex());
    const QString catalogue = path(QStringLiteral("catalogue.db"));
    // The catalogue has the CRC, size and SHA-1 of the plain ISO, not of the CHD files. A match is
    // possible only through the content, which the header's SHA-1 stands for.
    CollectorFixture::writeCatalogue(catalogue, {{1, "Lumen Drift", "Europe", "English", crcText(iso),
                                                  "ULES-00644", iso.size(), "Lumen Drift (Europe)",
                                                  QString(), sha1}});

    UmdScan::Scanner scanner(cacheFile(), catalogue);
    Collection collection(&scanner);
    // Copies of the table's entries taken at the moment each file's reading starts. They show what
    // a user sees during a long hash, which the finished table no longer tells.
    QHash<QString, Image> whileHashing;
    connect(
        &scanner, &UmdScan::Scanner::hashing, this,
        [&](const QString &file) { whileHashing.insert(file, collection.images.value(file)); },
        Qt::DirectConnection);
    QVERIFY(runScan(collection, scanner, {umd}));

    const QString good = QFileInfo(umd + "/good.chd").canonicalFilePath();
    const QString big = QFileInfo(umd + "/big.CHD").canonicalFilePath();
    const Image early = whileHashing.value(good);
    // At this point only the header has been read. It is enough for the title, but it is merely
    // what the file says of itself, so the status must not be Verified yet.
    QVERIFY(early.identifiedByHeader);
    QCOMPARE(early.title, QStringLiteral("Lumen Drift"));
    QVERIFY(early.status != CollectionImages::Status::Verified);

    for (const QString &file : {good, big}) {
        const Image image = collection.images.value(file);
        QCOMPARE(image.format, QStringLiteral("CHD"));
        QCOMPARE(image.crc32, crcText(iso));
        QCOMPARE(image.status, CollectionImages::Status::Verified);
        // Once the content has been decoded and matched, the mark for a name taken from the header
        // is cleared.
        QVERIFY(!image.identifiedByHeader);
    }
    QVERIFY(collection.images.value(good).playsBadly.isEmpty());
    // The reason has to name the hunk size found, 8192.
    QVERIFY2(collection.images.value(big).playsBadly.contains("8192"),
             qPrintable(collection.images.value(big).playsBadly));

    // A rescan of the unchanged files still says how each plays.
    Collection again(&scanner);
    QVERIFY(runScan(again, scanner, {umd}));
    QVERIFY(again.hashed.isEmpty());
    QVERIFY(again.images.value(big).playsBadly.contains("8192"));
}

// Rows of a cache of before SHA-1 was kept (NULL, as the upgrade leaves them) are shown
// from the cache at once, named by their CRC but not verified, while the next scan
// hashes them once more; the scan after that reads nothing.
void TestCollection::cacheOfBeforeIsHashedOnceHidingNothing()
{
    const QByteArray iso = QByteArray(2048 * 16, 'r');
    const QString umd = path(QStringLiteral("umd"));
    const QString file = QFileInfo(write(QStringLiteral("umd/game.iso"), iso)).canonicalFilePath();
    const QString sha1 = QString::fromLatin1(QCryptographicHash::hash(iso, QCryptographicHash::Sha1).toHex());
    const QString catalogue = path(QStringLiteral("catalogue.db"));
    // The catalogue has the SHA-1 in upper case, while the scan gives it in lower case. The image
    // must be verified all the same, so the comparison must not depend on case.
    CollectorFixture::writeCatalogue(catalogue, {{1, "Lumen Drift", "Europe", "English", crcText(iso),
                                                  "ULES-00644", iso.size(), "Lumen Drift (Europe)",
                                                  QString(), sha1.toUpper()}});
    {
        UmdScan::Scanner scanner(cacheFile(), catalogue);
        Collection first(&scanner);
        QVERIFY(runScan(first, scanner, {umd}));
        QCOMPARE(first.images.value(file).status, CollectionImages::Status::Verified);
    }
    {
        QSqlDatabase db = openCollectionConnection(QStringLiteral("forget"), cacheFile());
        QSqlQuery forget(db);
        // Only the two hashes are cleared. The CRC stays, and with it the means to find the title
        // before the file is read again.
        QVERIFY(forget.exec(QStringLiteral("UPDATE cache SET sha1 = NULL, md5 = NULL")));
        forget.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("forget"));

    UmdScan::Scanner scanner(cacheFile(), catalogue);
    // cached() works without a catalogue, so the title checked further down has to come from the
    // scan with the catalogue, which must report the image again before it starts to hash.
    const QList<Image> loaded = cached({umd});
    QCOMPARE(loaded.size(), 1);
    Collection collection(&scanner);
    collection.load(loaded);
    QHash<QString, Image> whileHashing;
    connect(
        &scanner, &UmdScan::Scanner::hashing, this,
        [&](const QString &hashed) { whileHashing.insert(hashed, collection.images.value(hashed)); },
        Qt::DirectConnection);
    QVERIFY(runScan(collection, scanner, {umd}));
    // Exactly one file is read, although neither the file nor its CRC has changed: the absent
    // SHA-1 alone is reason enough.
    QCOMPARE(collection.hashed, QStringList{file});
    const Image shown = whileHashing.value(file);
    QCOMPARE(shown.path, file);
    // The state during the hash: listed, named and marked as waiting, but not verified, since the
    // CRC alone does not prove the content.
    QVERIFY(shown.awaitingHash);
    QVERIFY(shown.status != CollectionImages::Status::Verified);
    QCOMPARE(shown.title, QStringLiteral("Lumen Drift"));
    QVERIFY(collection.gone.isEmpty());
    const Image image = collection.images.value(file);
    QCOMPARE(image.sha1, sha1);
    QCOMPARE(image.status, CollectionImages::Status::Verified);
    QVERIFY(!image.awaitingHash);

    Collection again(&scanner);
    QVERIFY(runScan(again, scanner, {umd}));
    // Nothing is read this time, so the scan before must have stored the SHA-1 in the cache.
    QVERIFY(again.hashed.isEmpty());
    QCOMPARE(again.images.value(file).status, CollectionImages::Status::Verified);
}

// Runs the class with a QCoreApplication, which provides the event loop the feed's watches and
// timers need but asks for no display.
QTEST_GUILESS_MAIN(TestCollection)
#include "test_collection.moc"
