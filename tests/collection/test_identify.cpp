// Scans a small collection of PSP-like discs (plain, compressed by the program's
// own writers, patched, homebrew, damaged and forged) and checks what each is
// identified as, what the cache keeps of it, and what a rescan reads.
#include "core/collection/collectionimages.h"
#include "core/collection/coverloader.h"
#include "core/collection/umdscan.h"
#include "core/containers/bytestreams.h"
#include "core/disc/discidentity.h"
#include "core/jobs/job.h"
#include "core/jobs/workerthread.h"
#include "core/storage/databases.h"

#include "crcforge.h"
#include "discfixtures.h"
#include "isobuilder.h"
#include "pspfixtures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

using CollectionImages::Image;
using CollectionImages::Status;

namespace
{
using Fixture::png;

// Ingredients of one made-up disc image. The tests fill it by position, so the order of the fields
// matters. Empty umdData, icon0 or pic1 leaves that file out of the image, while PARAM.SFO is
// written even if its texts are empty.
struct Disc {
    QByteArray umdData; // "ULES-00644|..." or empty for none
    QByteArray discId;  // PARAM.SFO's DISC_ID
    QByteArray title;
    QByteArray firmware = "6.20";
    QByteArray icon0;
    QByteArray pic1;
    int padding = 64 * 1024; // a game's data, so that sizes differ
    // Two discs that differ only here have the same disc ID and file lengths but different bytes,
    // hence different CRCs. The patched dump in collectionIsIdentified() is made this way.
    char fill = 'g';
    bool versionSuffix = true; // names stored with ";1"
};

// Builds the image in memory and returns it as an IsoImage rather than bare bytes, so that a test
// can still forge directory records before it writes the file.
IsoImage pspIso(const Disc &disc)
{
    IsoBuilder builder;
    const QByteArray v = disc.versionSuffix ? ";1" : "";
    // Without this file the disc ID can only come from PARAM.SFO, which is what the homebrew discs
    // rely on.
    if (!disc.umdData.isEmpty())
        builder.addFile("UMD_DATA.BIN" + v, disc.umdData);
    builder.addFile(
        "PSP_GAME/PARAM.SFO" + v,
        Fixture::sfo({{"DISC_ID", disc.discId}, {"TITLE", disc.title}, {"PSP_SYSTEM_VER", disc.firmware}}));
    if (!disc.icon0.isEmpty())
        builder.addFile("PSP_GAME/ICON0.PNG" + v, disc.icon0);
    if (!disc.pic1.isEmpty())
        builder.addFile("PSP_GAME/PIC1.PNG" + v, disc.pic1);
    builder.addFile("PSP_GAME/USRDIR/DATA.BIN" + v, QByteArray(disc.padding, disc.fill));
    return builder.build();
}

// Gives the CRC-32 as the catalogue rows and Image::crc32 spell it: eight upper-case hex digits,
// padded with zeros. A CRC of 0xBADC0DE becomes "0BADC0DE"; without the padding it would be seven
// digits and match nothing.
QString crcText(const QByteArray &bytes)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper();
}

// Creates missing folders first, so "umd" and "elsewhere" come into being with their first file.
// The file is closed on return and so complete for a scan that follows. QVERIFY and QCOMPARE leave
// through a bare return, so a helper that uses them has to return void; runJob() and images()
// return values and use qFatal() instead.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Runs one statement on the given connection and puts both the statement and the database's error
// into the failure message.
void exec(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    QVERIFY2(query.exec(statement), qPrintable(statement + QStringLiteral(": ") + query.lastError().text()));
}
} // namespace

class TestIdentify : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for data-driven
    // tests around each row, so no row sees files, cache or catalogue of another.
    void init();
    void cleanup();

    void discIdentityOfEachContainer_data();
    void discIdentityOfEachContainer();
    void discIdText_data();
    void discIdText();
    void collectionIsIdentified();
    void rescanReadsNothing();
    void oldCacheIsUpgradedAndHashedOnce();
    void picturesFollowARewrite();
    void crcAloneVerifiesNothing_data();
    void crcAloneVerifiesNothing();
    void modifiedPicksTheNearestRelease_data();
    void modifiedPicksTheNearestRelease();
    void conversionOutputKeepsItsIdentity();

private:
    // Names a file inside the folder that scan() searches. The two databases lie beside that
    // folder, not in it.
    QString umd(const QString &name) const { return m_dir->filePath(QStringLiteral("umd/") + name); }
    QString cacheFile() const { return m_dir->filePath(QStringLiteral("userdata.db")); }
    QString catalogueFile() const { return m_dir->filePath(QStringLiteral("database.db")); }
    // A catalogue with one game of two releases of the same disc ID.
    void makeCatalogue(const QList<std::pair<QString, qint64>> &releases);
    QStringList runJob(Job job);
    // Scans the "umd" folder through the worker thread and returns what was logged. Tests take an
    // empty list to mean that nothing was reported.
    QStringList scan()
    {
        Job job;
        job.type = ScanUmds;
        job.scanFolders = {m_dir->filePath(QStringLiteral("umd"))};
        return runJob(job);
    }
    QHash<QString, Image> images();

    // A pointer, so that each init() can start with a new directory and cleanup() can delete the
    // old one at a set moment.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The reference dump, rebuilt by init(). makeCatalogue() lists releases under its disc ID,
    // ULES00644, and tests pass its CRC and size to make it a known dump.
    IsoImage m_game;
};

void TestIdentify::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The title differs on purpose from the catalogue's "Roads to Victory", so a test can tell
    // which of the two sources a title came from.
    m_game = pspIso({"ULES-00644|0001|0001|", "ULES00644", "Roads Game", "5.00", png(144, 80, Qt::red),
                     png(480, 272, Qt::blue)});
}

void TestIdentify::cleanup()
{
    // Has to come before the directory is deleted: a platform such as Windows doesn't remove files
    // that are still open. runJob() also opens the cache only if the connection is closed, so one
    // left open would carry this row's cache into the next.
    closeDatabases();
    m_dir.reset();
}

// Writes a catalogue with game 3 and one release for each CRC and size given, numbered from 1 in
// list order. An empty list leaves the game without releases. The hash columns aren't there yet;
// crcAloneVerifiesNothing() adds them itself.
void TestIdentify::makeCatalogue(const QList<std::pair<QString, qint64>> &releases)
{
    {
        // The inner block ends the life of this handle before removeDatabase() is called below. Qt
        // warns that the connection is still in use if a handle or query outlives it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
        db.setDatabaseName(catalogueFile());
        QVERIFY(db.open());
        exec(db, Databases::createAdvpsp);
        exec(db, Databases::createIsospsp);
        exec(db,
             QStringLiteral(
                 "INSERT INTO advpsp (id,title,type,region) VALUES (3,'Roads to Victory','Game','Germany')"));
        int id = 1;
        for (const auto &[crc, size] : releases) {
            // arg(id) fills all three "%1" at once, then the CRC and size take "%2" and "%3". The
            // first release thus gets id 1, the name ending in "#1" and isonumber 1, which the
            // tests expect back as game ID "0003.01". The firmware stays empty so that the disc's
            // own has to be used.
            exec(db, QStringLiteral(
                         "INSERT INTO isospsp (id,crc,isotype,grouprelease,gameid,firmware,discid,filesize,"
                         "isonumber) VALUES (%1,'%2','ISO','Roads to Victory (Germany) #%1',3,'',"
                         "'ULES00644',%3,%1)")
                         .arg(id)
                         .arg(crc)
                         .arg(size));
            ++id;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make"));
}

// Runs one job to its end on a worker thread and returns its log lines. The cache has to be open
// before the job starts, so that is done here on the first call.
QStringList TestIdentify::runJob(Job job)
{
    // Later calls in the same test find the connection open and go on with the same cache, which
    // is what makes a second scan a rescan.
    if (!collectionDb().isOpen()) {
        QSqlDatabase cache = openCollectionConnection(Databases::collectionConnection, cacheFile());
        // A cache file that a test has prepared beforehand passes through setUpCache() as well;
        // oldCacheIsUpgradedAndHashedOnce() depends on that.
        if (!cache.isOpen() || !setUpCache(cache))
            qFatal("cannot open the cache");
    }
    WorkerThread worker;
    QStringList log;
    // The direct connection runs the lambda in the thread that emits the line. A queued one would
    // need this thread's event loop, which doesn't run while wait() blocks, and the lines would be
    // missing from the result.
    connect(
        &worker, &WorkerThread::log, &worker, [&log](const QString &line) { log << line; },
        Qt::DirectConnection);
    if (!worker.startJob(job))
        qFatal("the worker is busy");
    // The lambda writes to the local list by reference, so the thread must have ended before the
    // list is read or goes out of scope.
    worker.wait();
    return log;
}

// Reads the cache back as the program would list it, keyed by file name without folder. Two files
// of the same name in different folders would collapse into one entry, so tests keep names
// distinct. Looking up a missing name with value() gives a default Image, not an error.
QHash<QString, Image> TestIdentify::images()
{
    bool readable = false;
    const QList<Image> cached = UmdScan::cachedImages(cacheFile(), catalogueFile(), &readable);
    if (!readable)
        qFatal("cannot read the cache");
    QHash<QString, Image> byName;
    for (const Image &image : cached)
        byName.insert(QFileInfo(image.path).fileName(), image);
    return byName;
}

// The rows vary the container and the ";1" suffix, since neither may change what is read from the
// disc.
void TestIdentify::discIdentityOfEachContainer_data()
{
    QTest::addColumn<int>("format"); // -1: plain
    QTest::addColumn<bool>("versionSuffix");
    QTest::newRow("iso") << -1 << true;
    QTest::newRow("iso, names without ;1") << -1 << false;
    QTest::newRow("cso") << int(ContainerFormat::Cso) << true;
    QTest::newRow("7so") << int(ContainerFormat::SevenSo) << false;
}

// Stores one image plain or compressed and expects the same identity from each form.
void TestIdentify::discIdentityOfEachContainer()
{
    QFETCH(int, format);
    QFETCH(bool, versionSuffix);
    // The title holds quotes, a line break and a tab. The quotes must survive, while the break and
    // the tab each come back as a space, so the title fits on one line.
    Disc disc{"", "NPUH-10042", "A \"Title\"\nwith\ta break", "6.60", png(144, 80, Qt::green), QByteArray()};
    disc.versionSuffix = versionSuffix;
    const QByteArray iso = pspIso(disc).bytes;
    const QString name = format < 0                            ? QStringLiteral("d.iso")
                         : format == int(ContainerFormat::Cso) ? QStringLiteral("d.cso")
                                                               : QStringLiteral("d.7so");
    write(umd(name), format < 0 ? iso : encodeContainer(iso, ContainerFormat(format)));

    const DiscIdentity identity = readDiscIdentity(umd(name));
    QVERIFY2(identity.problem.isEmpty(), qPrintable(identity.problem));
    QVERIFY(identity.fileSystem);
    QCOMPARE(identity.discId, QStringLiteral("NPUH10042")); // no UMD_DATA.BIN: PARAM.SFO's
    QCOMPARE(identity.title, QStringLiteral("A \"Title\" with a break"));
    QCOMPARE(identity.firmware, QStringLiteral("6.60"));
    QCOMPARE(identity.icon0, disc.icon0);
    QVERIFY(identity.pic1.isEmpty());
    // The size is that of the uncompressed image, also for a CSO or 7SO, whose file on disk has
    // another length.
    QCOMPARE(identity.imageSize, qint64(iso.size()));
}

// Blanks around the ID and the dash are dropped and letters raised, so " ules-00644 " becomes
// "ULES00644". A slash isn't dropped in the same way: it makes the whole ID empty, so no part of a
// path gets through.
void TestIdentify::discIdText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "ULUS10041"
                           << "ULUS10041";
    QTest::newRow("dash and case") << " ules-00644 "
                                   << "ULES00644";
    QTest::newRow("path") << "../../etc"
                          << "";
    QTest::newRow("slash") << "ULES/00644"
                           << "";
    // Forty letters that are valid one by one, so only the length can be the reason for the empty
    // result.
    QTest::newRow("too long") << QString(40, QLatin1Char('A')) << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestIdentify::discIdText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(cleanDiscId(text), expected);
}

// Scans eight files at once and checks each kind of outcome: verified, modified, unknown and
// damaged. Only the CRC of the reference dump is listed, so each other status has to follow from
// the file's own content.
void TestIdentify::collectionIsIdentified()
{
    const QByteArray iso = m_game.bytes;
    // A patched dump: same disc, other bytes.
    Disc patched{"ULES-00644|0001|0001|", "ULES00644", "Roads Game", "5.00", png(144, 80, Qt::red),
                 png(480, 272, Qt::blue)};
    patched.fill = 'p';
    const QByteArray patchedIso = pspIso(patched).bytes;
    const QByteArray homebrewIcon = png(144, 80, Qt::yellow);
    const QByteArray homebrew =
        pspIso({"", "HBRW00001", "My Homebrew", "6.61", homebrewIcon, QByteArray(), 4096, 'h'}).bytes;
    QByteArray damaged = encodeContainer(iso, ContainerFormat::Cso);
    // A CSO keeps its header and block index at the front, so cutting the end leaves a file that
    // still looks like a CSO but can't be unpacked completely.
    damaged.chop(100);
    // Forged: PSP_GAME's directory is the root again, or lies past the end.
    IsoImage loop = pspIso({"ULES-00999|", "ULES00999", "Loop", "5.00", {}, {}, 2048, 'l'});
    // Field 2 is where an ISO 9660 directory record gives the place of its data. With the root's
    // value, PSP_GAME leads back to the root, where a search for PARAM.SFO finds none, so the
    // title has to come from elsewhere.
    loop.setRecordField("PSP_GAME", 2, loop.recordField("", 2));
    IsoImage pastEnd = pspIso({"ULES-00998|", "ULES00998", "Past", "5.00", {}, {}, 2048, 'e'});
    // At the usual 2048 bytes a sector, 0x7fffff points almost 16 GiB into an image of a few
    // kilobytes.
    pastEnd.setRecordField("PSP_GAME", 2, 0x7fffff);

    write(umd(QStringLiteral("Game.iso")), iso);
    write(umd(QStringLiteral("Game.cso")), encodeContainer(iso, ContainerFormat::Cso));
    write(umd(QStringLiteral("GAME.7SO")), encodeContainer(iso, ContainerFormat::SevenSo));
    write(umd(QStringLiteral("Patched.iso")), patchedIso);
    write(umd(QStringLiteral("homebrew.cso")), encodeContainer(homebrew, ContainerFormat::Cso));
    write(umd(QStringLiteral("Broken.cso")), damaged);
    write(umd(QStringLiteral("Loop.iso")), loop.bytes);
    write(umd(QStringLiteral("PastEnd.iso")), pastEnd.bytes);
    makeCatalogue({{crcText(iso), iso.size()}});

    const QStringList log = scan();
    const QHash<QString, Image> found = images();
    // Damaged and forged files are listed too; a file that can't be read properly must not vanish
    // from the collection.
    QCOMPARE(found.size(), 8);

    // One game, three files: the same content, the same identity.
    for (const char *name : {"Game.iso", "Game.cso", "GAME.7SO"}) {
        const Image image = found.value(QLatin1String(name));
        QCOMPARE(image.status, Status::Verified);
        QCOMPARE(image.crc32, crcText(iso));
        QCOMPARE(image.gameId, QStringLiteral("0003.01"));
        QCOMPARE(image.title, QStringLiteral("Roads to Victory"));
        QCOMPARE(image.dumpName, QStringLiteral("Roads to Victory (Germany) #1"));
        QCOMPARE(image.discId, QStringLiteral("ULES00644"));
        QCOMPARE(image.firmware, QStringLiteral("5.00")); // the catalogue has none: the disc's
        QCOMPARE(image.imageSize, qint64(iso.size()));
        // Counts the other files with the same content, not the file itself: three copies give 2
        // for each, and a file without a copy has 0.
        QCOMPARE(image.sameContent, 2);
    }
    // The first in path order is the original, the others its duplicates.
    QCOMPARE(found.value(QStringLiteral("GAME.7SO")).duplicateOf, QString());
    // "GAME.7SO" comes first whether or not case counts: "A" sorts before "a", and with case
    // ignored "7" sorts before "c".
    QCOMPARE(found.value(QStringLiteral("Game.cso")).duplicateOf,
             found.value(QStringLiteral("GAME.7SO")).path);
    QCOMPARE(found.value(QStringLiteral("Game.iso")).duplicateOf,
             found.value(QStringLiteral("GAME.7SO")).path);

    const Image modified = found.value(QStringLiteral("Patched.iso"));
    // The CRC isn't listed but the disc ID is, so the file is taken for a changed copy of that
    // game. It gets the game's title and key, yet counts as no duplicate, since its content
    // differs.
    QCOMPARE(modified.status, Status::Modified);
    QCOMPARE(modified.crc32, crcText(patchedIso));
    QCOMPARE(modified.title, QStringLiteral("Roads to Victory"));
    QCOMPARE(modified.gameKey, 3);
    QCOMPARE(modified.sameContent, 0);

    const Image unknown = found.value(QStringLiteral("homebrew.cso"));
    // Neither CRC nor disc ID is in the catalogue, so title, disc ID and firmware are the disc's
    // own and the game ID stays empty.
    QCOMPARE(unknown.status, Status::Unknown);
    QCOMPARE(unknown.crc32, crcText(homebrew));
    QCOMPARE(unknown.title, QStringLiteral("My Homebrew"));
    QCOMPARE(unknown.discId, QStringLiteral("HBRW00001"));
    QCOMPARE(unknown.firmware, QStringLiteral("6.61"));
    QVERIFY(unknown.gameId.isEmpty());
    QSqlDatabase cache = collectionDb();
    const CollectionImages::DiscPictures pictures =
        CollectionImages::readDiscPictures(cache, unknown.cacheId);
    QCOMPARE(pictures.icon0, homebrewIcon);
    QVERIFY(pictures.pic1.isEmpty());
    const CollectionImages::DiscPictures gamePictures =
        CollectionImages::readDiscPictures(cache, found.value(QStringLiteral("Game.cso")).cacheId);
    // Only the decoded size of this picture is checked, whereas the homebrew icon above must come
    // back byte for byte.
    QVERIFY(QImage::fromData(gamePictures.pic1).size() == QSize(480, 272));

    const Image broken = found.value(QStringLiteral("Broken.cso"));
    QCOMPARE(broken.status, Status::Damaged);
    // A CRC over part of an image would be misleading, so none is kept. The problem text and the
    // log tell what happened, and the file name without its ending serves as title.
    QVERIFY(broken.crc32.isEmpty());
    QVERIFY(!broken.problem.isEmpty());
    QCOMPARE(broken.title, QStringLiteral("Broken"));
    QVERIFY2(log.join(QLatin1Char('\n')).contains(QStringLiteral("Broken.cso")), qPrintable(log.join('\n')));

    // Forged directories cost nothing and hide nothing else: the disc ID of
    // UMD_DATA.BIN is still there, the file name stands in for the title.
    const Image looping = found.value(QStringLiteral("Loop.iso"));
    QCOMPARE(looping.status, Status::Unknown);
    QCOMPARE(looping.discId, QStringLiteral("ULES00999"));
    QCOMPARE(looping.title, QStringLiteral("Loop"));
    const Image past = found.value(QStringLiteral("PastEnd.iso"));
    QCOMPARE(past.status, Status::Unknown);
    QCOMPARE(past.discId, QStringLiteral("ULES00998"));
    QVERIFY2(log.join(QLatin1Char('\n')).contains(QStringLiteral("PastEnd.iso")), qPrintable(log.join('\n')));
}

// A file whose time and size match its cache row must not be opened again. The test swaps the
// content behind the scanner's back and expects the old result to stay.
void TestIdentify::rescanReadsNothing()
{
    write(umd(QStringLiteral("Game.cso")), encodeContainer(m_game.bytes, ContainerFormat::Cso));
    makeCatalogue({{crcText(m_game.bytes), m_game.bytes.size()}});
    scan();
    QCOMPARE(images().value(QStringLiteral("Game.cso")).status, Status::Verified);

    // Other bytes under the same time and size: only a scan that reads would notice.
    const QString path = umd(QStringLiteral("Game.cso"));
    const QDateTime modified = QFileInfo(path).lastModified();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Just as many zero bytes as the file had, so the size stays the same. If they were read, the
    // CSO would no longer be recognisable and the checks below would fail.
    QByteArray zeros(int(file.size()), '\0');
    QCOMPARE(file.write(zeros), zeros.size());
    QVERIFY(file.flush()); // else closing would write, and stamp, after the time is set back
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    const QStringList log = scan();
    QVERIFY2(log.isEmpty(), qPrintable(log.join('\n')));
    const Image image = images().value(QStringLiteral("Game.cso"));
    QCOMPARE(image.status, Status::Verified);
    QCOMPARE(image.discDiscId, QStringLiteral("ULES00644"));
    // The pictures must also outlast a rescan that skips the file, not just the status.
    QVERIFY(!CollectionImages::readDiscPictures(collectionDb(), image.cacheId).icon0.isEmpty());
}

// A cache of before SHA-1 was kept is hashed once more (what its rows claim is not
// believed, a CRC the least), then never again while the files stay the same.
void TestIdentify::oldCacheIsUpgradedAndHashedOnce()
{
    const QString iso = umd(QStringLiteral("Game.iso"));
    const QString cso = umd(QStringLiteral("Game.cso"));
    write(iso, m_game.bytes);
    const QByteArray container = encodeContainer(m_game.bytes, ContainerFormat::Cso);
    write(cso, container);
    makeCatalogue({{crcText(m_game.bytes), m_game.bytes.size()}});
    {
        // What an older version left: the CSO known by its container bytes, and an
        // ISO CRC that only a scan that hashes again would change.
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        old.setDatabaseName(cacheFile());
        QVERIFY(old.open());
        exec(old, Databases::createCache);
        for (const QString &path : {iso, cso}) {
            const QFileInfo info(path);
            // Time and size are those of the real files, so neither can be the cause of a new
            // hash; only the missing SHA-1 is. Both stored CRCs are wrong for the content: one is
            // invented, the other was taken over the compressed bytes.
            exec(old, QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available) VALUES "
                                     "('%1',%2,%3,'%4',1)")
                          .arg(path)
                          .arg(info.lastModified().toSecsSinceEpoch())
                          .arg(info.size())
                          .arg(path == iso ? QStringLiteral("0BADC0DE") : crcText(container)));
        }
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    scan();
    const QHash<QString, Image> found = images();
    // toHex() gives lower-case digits, the form in which the cache reports a SHA-1.
    const QString sha1 =
        QString::fromLatin1(QCryptographicHash::hash(m_game.bytes, QCryptographicHash::Sha1).toHex());
    for (const char *name : {"Game.iso", "Game.cso"}) {
        const Image image = found.value(QLatin1String(name));
        QCOMPARE(image.crc32, crcText(m_game.bytes));
        QCOMPARE(image.sha1, sha1);
        QCOMPARE(image.discDiscId, QStringLiteral("ULES00644"));
        QCOMPARE(image.status, Status::Verified);
    }

    // Hashed once: other bytes under the same time and size go unnoticed by the next scan.
    const QDateTime modified = QFileInfo(iso).lastModified();
    QFile file(iso);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray zeros(int(file.size()), '\0');
    QCOMPARE(file.write(zeros), zeros.size());
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    scan();
    // The zeros have another SHA-1, so the old value shows that the file wasn't read again.
    QCOMPARE(images().value(QStringLiteral("Game.iso")).sha1, sha1);
}

// A file rewritten in place with another game's content (same path, and the cache row's
// id used again) shows that game's pictures, not the ones read before.
void TestIdentify::picturesFollowARewrite()
{
    const QString file = umd(QStringLiteral("game.iso"));
    // Scans, then asks for the cover twice: the first call sets off the reading, the second
    // fetches the result and its source. qWaitFor() handles events while it waits. The middle
    // pixel stands for the whole picture, as each icon has a single colour.
    const auto scanAndCover = [&](CoverLoader &loader) {
        UmdScan::Scanner scanner(cacheFile(), catalogueFile());
        UmdScan::Request request;
        request.folders = {m_dir->filePath(QStringLiteral("umd"))};
        scanner.scan(request);
        const Image image = images().value(QStringLiteral("game.iso"));
        loader.cover(image, QSize(40, 40));
        if (!QTest::qWaitFor([&] { return loader.isCached(image); }, 10000))
            qWarning("the cover was not read in time");
        Covers::Source source = Covers::Source::None;
        const QImage cover = loader.cover(image, QSize(40, 40), &source);
        return std::make_pair(image, cover.isNull() ? QColor() : cover.pixelColor(cover.rect().center()));
    };
    makeCatalogue({});
    write(file, pspIso({"", "HBRW00001", "Red Game", "6.61", png(144, 80, Qt::red), {}, 4096, 'r'}).bytes);
    // One loader serves both scans. A new one for the second scan would have no old picture to
    // show by mistake.
    CoverLoader loader(catalogueFile(), cacheFile());
    const auto [first, red] = scanAndCover(loader);
    QCOMPARE(first.title, QStringLiteral("Red Game"));
    QCOMPARE(red, QColor(Qt::red));

    // Another game written over it, to the byte as long, with an older time (a copy keeping times).
    const QByteArray blue =
        pspIso({"", "HBRW00002", "Blue Game", "6.61", png(144, 80, Qt::blue), {}, 4096, 'b'}).bytes;
    QFile rewrite(file);
    QVERIFY(rewrite.open(QIODevice::WriteOnly));
    QCOMPARE(rewrite.write(blue), blue.size());
    QVERIFY(rewrite.flush());
    // The new time is earlier than the cached one, so the scan must react to a different time and
    // not just to a later one.
    QVERIFY(rewrite.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    rewrite.close();
    const auto [second, shown] = scanAndCover(loader);
    QCOMPARE(second.title, QStringLiteral("Blue Game"));
    QCOMPARE(second.path, first.path);
    QCOMPARE(shown, QColor(Qt::blue));
}

// A file forged to the CRC-32 of a catalogue dump is not that dump: "verified" takes
// the size and SHA-1 (MD5 where the list has no SHA-1), and the forgery is neither
// verified nor a duplicate of the real dump, in any container.
void TestIdentify::crcAloneVerifiesNothing_data()
{
    // Each listed hash is tried with a plain image and with containers, since the check has to
    // work on the uncompressed content in each case.
    QTest::addColumn<QString>("listHas");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("format"); // -1: a plain ISO
    QTest::newRow("SHA-1, ISO") << "sha1" << ".iso" << -1;
    QTest::newRow("SHA-1, CSO") << "sha1" << ".cso" << int(ContainerFormat::Cso);
    QTest::newRow("SHA-1, ZSO") << "sha1" << ".zso" << int(ContainerFormat::Zso);
    QTest::newRow("MD5 only, ISO") << "md5" << ".iso" << -1;
    QTest::newRow("MD5 only, 7SO") << "md5" << ".7so" << int(ContainerFormat::SevenSo);
}

void TestIdentify::crcAloneVerifiesNothing()
{
    QFETCH(QString, listHas);
    QFETCH(QString, suffix);
    QFETCH(int, format);
    const QByteArray real = m_game.bytes;
    // The dump patched, and forged back to its CRC in its last four bytes.
    QByteArray forged = real.left(real.size() - 4);
    // XOR with a value other than zero always changes the byte, so the forged image is sure to
    // differ from the real one.
    forged[forged.size() / 2] = char(forged.at(forged.size() / 2) ^ 0x55);
    forged = CrcForge::withCrc(forged, CrcForge::crcOf(real));
    QVERIFY(forged != real);
    QCOMPARE(crcText(forged), crcText(real));
    QCOMPARE(forged.size(), real.size());

    const auto stored = [format](const QByteArray &iso) {
        if (format < 0)
            return iso;
        // The compression level changes only the stored file. CRC, SHA-1 and MD5 are compared for
        // the unpacked image, so the expectations don't depend on it.
        return encodeContainer(iso, ContainerFormat(format), format == int(ContainerFormat::Zso) ? 1 : 9);
    };
    write(umd(QStringLiteral("A real") + suffix), stored(real));
    write(umd(QStringLiteral("B forged") + suffix), stored(forged));
    makeCatalogue({{crcText(real), real.size()}});
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hashes"));
        db.setDatabaseName(catalogueFile());
        QVERIFY(db.open());
        exec(db, Databases::addMd5Column);
        exec(db, Databases::addSha1Column);
        const auto hex = [&real](QCryptographicHash::Algorithm algorithm) {
            // Upper case here, while the scan reports lower case: the comparison with the
            // catalogue has to ignore case.
            return QString::fromLatin1(QCryptographicHash::hash(real, algorithm).toHex().toUpper());
        };
        exec(db, listHas == QLatin1String("sha1")
                     ? QStringLiteral("UPDATE isospsp SET sha1 = '%1', md5 = '%2'")
                           .arg(hex(QCryptographicHash::Sha1), hex(QCryptographicHash::Md5))
                     : QStringLiteral("UPDATE isospsp SET md5 = '%1'").arg(hex(QCryptographicHash::Md5)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hashes"));

    // As the program and quindle-scan scan: against the catalogue, which asks for MD5 here.
    UmdScan::Scanner scanner(cacheFile(), catalogueFile());
    UmdScan::Request request;
    request.folders = {m_dir->filePath(QStringLiteral("umd"))};
    QVERIFY(scanner.scan(request));
    const QHash<QString, Image> found = images();
    const Image genuine = found.value(QStringLiteral("A real") + suffix);
    const Image fake = found.value(QStringLiteral("B forged") + suffix);
    QCOMPARE(genuine.status, Status::Verified);
    // The SHA-1 is kept even in the rows where the catalogue offers only an MD5.
    QCOMPARE(genuine.sha1, QString::fromLatin1(QCryptographicHash::hash(real, QCryptographicHash::Sha1).toHex()));
    QCOMPARE(fake.crc32, genuine.crc32);
    QCOMPARE(fake.status, Status::CrcCollision);
    QCOMPARE(CollectionImages::statusWord(fake.status), QStringLiteral("crc-collision"));
    QVERIFY(!fake.identified());
    // Nothing of the dump is taken over: not its name, not its game (whose marks follow it).
    QVERIFY(fake.dumpName.isEmpty());
    QCOMPARE(fake.gameKey, 0);
    QCOMPARE(fake.sameContent, 0);
    QVERIFY(fake.duplicateOf.isEmpty());
    QCOMPARE(genuine.sameContent, 0);
    // CRC and size are equal for both files, so a key made of these two alone would fail here.
    QVERIFY(CollectionImages::contentKey(fake) != CollectionImages::contentKey(genuine));
}

// The listed sizes are 1000 and 2000. For 1900 the distances are 900 and 100, so release 2 wins;
// for 1500 both are 500 and the lower key decides. With -1 the file size of 2100 is used instead,
// giving 1100 and 100, so release 2 again.
void TestIdentify::modifiedPicksTheNearestRelease_data()
{
    QTest::addColumn<qint64>("imageSize");
    QTest::addColumn<qint64>("expectedRelease");
    QTest::newRow("near the first") << qint64(1000) << qint64(1);
    QTest::newRow("near the second") << qint64(1900) << qint64(2);
    QTest::newRow("between: the lower key") << qint64(1500) << qint64(1);
    QTest::newRow("unknown size: the file's") << qint64(-1) << qint64(2);
}

// Calls identify() directly on an Image filled in by hand, without a scan; the path doesn't have
// to exist.
void TestIdentify::modifiedPicksTheNearestRelease()
{
    QFETCH(qint64, imageSize);
    QFETCH(qint64, expectedRelease);
    makeCatalogue({{QStringLiteral("11111111"), 1000}, {QStringLiteral("22222222"), 2000}});
    QSqlDatabase db = openCatalogueReadOnly(QStringLiteral("nearest"), catalogueFile());
    CollectionImages::Catalogue catalogue;
    QVERIFY(catalogue.load(db));
    Image image;
    image.path = QStringLiteral("/x/patched.iso");
    image.crc32 = QStringLiteral("33333333");
    image.discDiscId = QStringLiteral("ULES-00644");
    image.imageSize = imageSize;
    image.fileSize = 2100;
    catalogue.identify(&image);
    QCOMPARE(image.status, Status::Modified);
    QCOMPARE(image.releaseKey, expectedRelease);

    // A CRC the catalogue lists wins over any disc ID; a lower-case CRC is the same CRC.
    image.crc32 = QStringLiteral("22222222");
    // The same Image is identified a second time, so the earlier result must be replaced. This
    // catalogue lists no SHA-1 or MD5, and the CRC decides even where the row's image size isn't
    // the listed 2000.
    catalogue.identify(&image);
    QCOMPARE(image.status, Status::Verified);
    QCOMPARE(image.releaseKey, 2);
    db.close();
    // Lets go of the handle first, for the same reason as the inner block in makeCatalogue().
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("nearest"));
}

// Converts one ISO inside the scanned folder and one outside it. No scan() follows, so whatever
// the cache then holds about Game.cso was put there by the conversion job.
void TestIdentify::conversionOutputKeepsItsIdentity()
{
    const QString iso = umd(QStringLiteral("Game.iso"));
    write(iso, m_game.bytes);
    write(m_dir->filePath(QStringLiteral("elsewhere/Other.iso")), m_game.bytes);
    makeCatalogue({{crcText(m_game.bytes), m_game.bytes.size()}});
    scan();
    QCOMPARE(images().size(), 1);

    // Compressed inside the collection: scanned at once. Outside it: not listed.
    for (const QString &source : {iso, m_dir->filePath(QStringLiteral("elsewhere/Other.iso"))}) {
        Job job;
        job.type = ConvertIsoToCso;
        job.files = {source};
        // The output goes next to its source, so only the first CSO lands in a folder named in
        // scanFolders.
        job.outDir = QFileInfo(source).absolutePath();
        job.level = 9;
        job.scanFolders = {m_dir->filePath(QStringLiteral("umd"))};
        const QStringList log = runJob(job);
        QVERIFY2(log.isEmpty(), qPrintable(log.join('\n')));
    }
    const QHash<QString, Image> found = images();
    // Game.iso and Game.cso; neither Other.iso nor the CSO made from it may appear.
    QCOMPARE(found.keys().size(), 2);
    const Image cso = found.value(QStringLiteral("Game.cso"));
    QCOMPARE(cso.status, Status::Verified);
    QCOMPARE(cso.gameId, QStringLiteral("0003.01"));
    // The ISO was there first but becomes the duplicate: path order decides, not age.
    QCOMPARE(found.value(QStringLiteral("Game.iso")).duplicateOf, cso.path); // "Game.cso" comes first
    QVERIFY(!CollectionImages::readDiscPictures(collectionDb(), cso.cacheId).pic1.isEmpty());
}

// Starts without a GUI application, so the test runs where there is no display. QImage works that
// way; QPixmap would not.
QTEST_GUILESS_MAIN(TestIdentify)
#include "test_identify.moc"
