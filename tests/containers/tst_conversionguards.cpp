// What a conversion refuses before it does any work, and what it refuses to
// call done: special files, an output another conversion is writing, a file
// system without room, an image larger than a UMD, a source that changes while
// it is read; and an output
// replaced through a link.
#include "imagefixtures.h"

#include "core/containers/bytestreams.h"
#include "core/containers/imageconverter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace
{
std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// One conversion of each kind from `source` (an ISO for "compress", a CSO
// otherwise) into `target`.
bool convert(const QString &kind, const QString &source, const QString &target,
             const ImageConverter::ConvertOptions &options, std::string *error)
{
    if (kind == "compress")
        return ImageConverter::compressFile(native(source), native(target), ContainerFormat::Cso, 9, options,
                                            error);
    if (kind == "restore")
        return ImageConverter::decompressFile(native(source), native(target), ContainerFormat::Cso, options,
                                              error);
    return ImageConverter::recompressFile(native(source), ContainerFormat::Cso, native(target),
                                          ContainerFormat::SevenSo, 1, options, error);
}

QString outputName(const QString &kind)
{
    return kind == "compress" ? "out.cso" : kind == "restore" ? "out.iso" : "out.7so";
}

// An image and its CSO in `dir`: in.iso and in.cso.
QByteArray makeSources(const QString &dir, int size)
{
    const QByteArray iso = mixedImage(size, 7);
    writeAll(dir + "/in.iso", iso);
    std::string error;
    if (!ImageConverter::compressFile(native(dir + "/in.iso"), native(dir + "/in.cso"), ContainerFormat::Cso,
                                      1, {}, &error))
        qFatal("cannot make the CSO: %s", error.c_str());
    return iso;
}

QString sourceFor(const QString &dir, const QString &kind)
{
    return dir + (kind == "compress" ? "/in.iso" : "/in.cso");
}

void kinds()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("compress") << "compress";
    QTest::newRow("restore") << "restore";
    QTest::newRow("recompress") << "recompress";
}

// A unix socket bound at `path`, closed with the object.
struct BoundSocket {
    int fd = -1;
    explicit BoundSocket(const QString &path)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = native(path);
        if (name.size() >= sizeof address.sun_path)
            qFatal("socket path too long");
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            qFatal("cannot bind a socket");
    }
    ~BoundSocket() { ::close(fd); }
};
} // namespace

class ConversionGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void specialFilesRefusedUnopened_data();
    void specialFilesRefusedUnopened();
    void outputBeingWrittenIsRefused_data();
    void outputBeingWrittenIsRefused();
    void changingSourceIsNotConverted_data();
    void changingSourceIsNotConverted();
    void replacedThroughALink_data();
    void replacedThroughALink();
    void noRoomRefusedBeforeWork();
    void largerThanAUmdIsRefused_data();
    void largerThanAUmdIsRefused();
};

void ConversionGuardTest::specialFilesRefusedUnopened_data()
{
    QTest::addColumn<QString>("special"); // what the source is
    QTest::addColumn<QString>("problem");
    QTest::newRow("fifo") << "fifo"
                          << "not a regular file: it is a FIFO";
    QTest::newRow("link to a fifo") << "link to fifo"
                                    << "not a regular file: it is a FIFO";
    QTest::newRow("device") << "/dev/null"
                            << "not a regular file: it is a device";
    QTest::newRow("endless device") << "/dev/zero"
                                    << "not a regular file: it is a device";
    QTest::newRow("socket") << "socket"
                            << "not a regular file: it is a socket";
    QTest::newRow("folder") << "folder"
                            << "not a regular file: it is a folder";
}

// A FIFO would block the open for ever and /dev/zero never ends: neither is
// opened, and the reason is said.
void ConversionGuardTest::specialFilesRefusedUnopened()
{
    QFETCH(QString, special);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QString source = dir.filePath("in.iso");
    std::unique_ptr<BoundSocket> socket;
    if (special == "fifo" || special == "link to fifo") {
        QCOMPARE(::mkfifo(native(dir.filePath("pipe")).c_str(), 0600), 0);
        source = special == "fifo" ? dir.filePath("pipe") : source;
        if (special == "link to fifo")
            QVERIFY(QFile::link(dir.filePath("pipe"), source));
    } else if (special == "socket") {
        socket = std::make_unique<BoundSocket>(source);
    } else if (special == "folder") {
        QVERIFY(QDir().mkpath(source));
    } else {
        QVERIFY(QFile::link(special, source));
    }
    QCOMPARE(QString::fromStdString(regularFileProblem(native(source))), problem);

    // On a thread of its own, so that a blocked open fails the test instead of
    // hanging it (the blocked thread is left behind).
    auto result = std::make_shared<std::promise<std::string>>();
    std::future<std::string> refused = result->get_future();
    std::thread([source, result] {
        std::string error;
        ContainerFormat format;
        const bool detected = ImageConverter::detectFormat(native(source), &format);
        const bool converted = convert("compress", source, source + ".cso", {}, &error);
        result->set_value(detected || converted ? std::string("converted") : error);
    }).detach();
    if (refused.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        QFAIL("the conversion opened the special file and blocked");
    QCOMPARE(QString::fromStdString(refused.get()), problem);
    QVERIFY(!QFile::exists(source + ".cso"));
}

void ConversionGuardTest::outputBeingWrittenIsRefused_data()
{
    kinds();
}

// A second conversion into an output that a first one is still writing is
// refused at once: it does no work, and the first one ends as it should.
void ConversionGuardTest::outputBeingWrittenIsRefused()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray iso = makeSources(dir.path(), 600000);
    const QString target = dir.filePath(outputName(kind));
    bool started = false;
    int secondProgress = 0;
    std::string secondError;
    bool secondConverted = true;
    ImageConverter::ConvertOptions first;
    first.progress = [&](int) {
        if (started)
            return;
        started = true;
        ImageConverter::ConvertOptions second;
        second.replaceExisting = true;
        second.progress = [&](int) { ++secondProgress; };
        secondConverted = convert(kind, sourceFor(dir.path(), kind), target, second, &secondError);
    };
    std::string error;
    QVERIFY2(convert(kind, sourceFor(dir.path(), kind), target, first, &error), error.c_str());
    QVERIFY(started);
    QVERIFY(!secondConverted);
    QCOMPARE(QString::fromStdString(secondError), "another conversion is writing " + target);
    QCOMPARE(secondProgress, 0);
    // Nothing is left of either but the output.
    QCOMPARE(filesIn(dir.path()), (QStringList{"in.cso", "in.iso", outputName(kind)}));
    if (kind == "restore")
        QCOMPARE(readAll(target), iso);

    // Once the first is done, the output exists: refused without leave to replace.
    QVERIFY(!convert(kind, sourceFor(dir.path(), kind), target, {}, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("the output exists"));
}

void ConversionGuardTest::changingSourceIsNotConverted_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("verify");
    QTest::newRow("compress") << "compress" << false;
    QTest::newRow("compress, verified") << "compress" << true;
    QTest::newRow("restore, verified") << "restore" << true;
    QTest::newRow("recompress") << "recompress" << false;
}

// A dump or download still in progress grows while it is read: its output would
// hold only the part read, so the conversion fails (verification would pass,
// since the output holds exactly that part).
void ConversionGuardTest::changingSourceIsNotConverted()
{
    QFETCH(QString, kind);
    QFETCH(bool, verify);
    QTemporaryDir dir;
    makeSources(dir.path(), 600000);
    const QString source = sourceFor(dir.path(), kind);
    const qint64 sizeAtStart = QFileInfo(source).size();
    FileState state;
    ImageConverter::ConvertOptions options;
    options.verify = verify;
    options.sourceState = &state;
    bool grown = false;
    options.progress = [&](int) {
        if (grown)
            return;
        grown = true;
        QFile file(source);
        if (!file.open(QIODevice::Append) || file.write(QByteArray(4096, 'g')) != 4096)
            qFatal("cannot grow the source");
    };
    std::string error;
    QVERIFY(!convert(kind, source, dir.filePath(outputName(kind)), options, &error));
    QCOMPARE(QString::fromStdString(error),
             QStringLiteral("the source changed while it was read (its size changed from %1 to %2 bytes); "
                            "is it still being written?")
                 .arg(sizeAtStart)
                 .arg(sizeAtStart + 4096));
    QCOMPARE(filesIn(dir.path()), (QStringList{"in.cso", "in.iso"}));
    // What was read, for the trash to compare with.
    QCOMPARE(qint64(state.size), sizeAtStart);
}

void ConversionGuardTest::replacedThroughALink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sourceIsTheLink");
    QTest::newRow("compress onto a linked output") << "compress" << false;
    QTest::newRow("recompress a linked container into itself") << "recompress" << true;
}

// With leave to replace, an output that is a link gets the new file where the
// link points, and the link stays a link.
void ConversionGuardTest::replacedThroughALink()
{
    QFETCH(QString, kind);
    QFETCH(bool, sourceIsTheLink);
    QTemporaryDir dir;
    const QByteArray iso = makeSources(dir.path(), 300000);
    QVERIFY(QDir().mkpath(dir.filePath("store")));
    const QString real = dir.filePath("store/game.cso");
    const QString link = dir.filePath("game.cso");
    if (sourceIsTheLink)
        QVERIFY(QFile::copy(dir.filePath("in.cso"), real));
    else
        writeAll(real, "the old output");
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QFileDevice::Permissions permissions = QFile::permissions(real);
    QVERIFY(QFile::link("store/game.cso", link));

    ImageConverter::ConvertOptions options;
    options.blockSize = 8192;
    std::string error;
    const auto run = [&] {
        return sourceIsTheLink
                   ? ImageConverter::recompressFile(native(link), ContainerFormat::Cso, native(link),
                                                    ContainerFormat::Cso, 9, options, &error)
                   : ImageConverter::compressFile(native(dir.filePath("in.iso")), native(link),
                                                  ContainerFormat::Cso, 9, options, &error);
    };
    QVERIFY(!run());
    QCOMPARE(QString::fromStdString(error), QStringLiteral("the output exists"));
    options.replaceExisting = true;
    QVERIFY2(run(), error.c_str());

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    QCOMPARE(parseIndex(readAll(real), 1).blockSize, 8192u);
    QCOMPARE(QFile::permissions(real), permissions);
    QVERIFY(ImageConverter::decompressFile(native(link), native(dir.filePath("back.iso")),
                                           ContainerFormat::Cso, {}, &error));
    QCOMPARE(readAll(dir.filePath("back.iso")), iso);
    QCOMPARE(filesIn(dir.filePath("store")), QStringList{"game.cso"});

    // A link to nothing is not followed into a new file.
    QVERIFY(QFile::remove(real));
    QVERIFY(!ImageConverter::compressFile(native(dir.filePath("in.iso")), native(link), ContainerFormat::Cso,
                                          9, options, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("the output is a link to a missing file"));
    QCOMPARE(filesIn(dir.filePath("store")), QStringList());
}

// A small file system of its own, mounted for the test's life.
struct SmallFolder {
    QTemporaryDir dir;
    bool mounted = false;
    explicit SmallFolder(const char *size)
    {
        const QByteArray options = QByteArray("size=") + size;
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallFolder()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
};

// An image larger than the room left is refused before anything is written (a
// sparse ISO takes no room itself), and says so in the units every size is
// written in.
void ConversionGuardTest::noRoomRefusedBeforeWork()
{
    SmallFolder small("1m");
    if (!small.mounted)
        QSKIP("cannot mount a small file system here (it needs root)");
    QTemporaryDir dir;
    const QString source = dir.filePath("big.iso");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(4 << 20));
    }
    int progress = 0;
    ImageConverter::ConvertOptions options;
    options.progress = [&](int) { ++progress; };
    std::string error;
    QVERIFY(!convert("compress", source, small.dir.filePath("big.cso"), options, &error));
    QCOMPARE(QString::fromStdString(error),
             "not enough room in " + small.dir.path() + ": the output may take up to 4.0 MiB, and 1.0 MiB are free");
    QCOMPARE(progress, 0);
    QCOMPARE(filesIn(small.dir.path()), QStringList());
}

void ConversionGuardTest::largerThanAUmdIsRefused_data()
{
    QTest::addColumn<int>("formatNumber");
    QTest::addColumn<qint64>("size");
    const qint64 limit = qint64(kMaxImageBytes);
    // A DVD image of 4.4 GB, as a dump list has some.
    for (const ContainerFormat format :
         {ContainerFormat::Cso, ContainerFormat::Zso, ContainerFormat::SevenSo, ContainerFormat::Chd})
        QTest::addRow("%s, 4.4 GB", containerName(format)) << int(format) << qint64(4312268800);
    QTest::newRow("CHD, one sector more than the largest") << int(ContainerFormat::Chd) << limit + 2048;
}

// No container is written of an image larger than a UMD holds: the readers
// would refuse it. Nothing is written, not even a claim on the output.
void ConversionGuardTest::largerThanAUmdIsRefused()
{
    QFETCH(int, formatNumber);
    QFETCH(qint64, size);
    const auto format = static_cast<ContainerFormat>(formatNumber);
    QTemporaryDir dir;
    const QString source = dir.filePath("dvd.iso");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (!file.resize(size))
            QSKIP("the file system takes no sparse file that large");
    }
    int progress = 0;
    ImageConverter::ConvertOptions options;
    options.progress = [&](int) { ++progress; };
    std::string error;
    QVERIFY(!ImageConverter::compressFile(native(source), native(dir.filePath("dvd.out")), format,
                                          format == ContainerFormat::SevenSo ? 1 : 0, options, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("an image too large for a UMD: %1, at most 2.0 GiB")
                                                .arg(size > (qint64(3) << 30) ? QStringLiteral("4.0 GiB")
                                                                              : QStringLiteral("%1 bytes").arg(size)));
    QCOMPARE(progress, 0);
    QCOMPARE(filesIn(dir.path()), QStringList{"dvd.iso"});
}

int runConversionGuardTests(int argc, char **argv)
{
    ConversionGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conversionguards.moc"
