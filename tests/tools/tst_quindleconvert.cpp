// quindle-convert run as the user runs it: recompression, verification with
// the trash, the estimate, and the command lines it refuses.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>

namespace
{
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool in `dir` with a home (and so a trash) of its own in `top`
// (default: `dir`), never the user's.
Run convert(const QString &dir, const QStringList &arguments, QString top = QString())
{
    if (top.isEmpty())
        top = dir;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), top + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), top + QStringLiteral("/home/data"));
    // Sizes are written with the locale's decimal sign.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.start(qEnvironmentVariable("QUINDLE_BINARY_DIR") +
                      QStringLiteral("/tools/quindle-convert/quindle-convert"),
                  arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Text runs, zeros and noise: every kind of block the writer meets.
QByteArray image(int size, quint32 seed)
{
    QByteArray out;
    quint32 state = seed;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        switch ((state >> 16) % 3) {
        case 0:
            out.append(QByteArray(3000, '\0'));
            break;
        case 1:
            out.append(QByteArray("PSP_GAME/USRDIR/data.bin sprite texture level ").repeated(60));
            break;
        default:
            for (int i = 0; i < 2500; ++i) {
                state = state * 1664525u + 1013904223u;
                out.append(char(state >> 24));
            }
        }
    }
    out.truncate(size);
    return out;
}

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

quint32 le32(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

QStringList visibleFiles(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}
} // namespace

class QuindleConvertTest : public QObject
{
    Q_OBJECT

private slots:
    void badCommandLine_data();
    void badCommandLine();
    void recompressesIntoANewFileOrItself();
    void verifiedSourceGoesToTheTrash_data();
    void verifiedSourceGoesToTheTrash();
    void refusedBeforeAnyWork_data();
    void refusedBeforeAnyWork();
    void forceThroughALinkKeepsTheLink();
    void sameOutputForAnyThreadCount();
    void chdAndZsoBothWays();
    void cdStyleChdIsReencodedInPlace();
    void estimatePrintsEveryChoice();
    void namesAreEscaped_data();
    void namesAreEscaped();
};

void QuindleConvertTest::badCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("7so level 10") << QStringList{"--to", "7so", "--level", "10", "a.iso"}
                                  << "--level takes 0 to 9 for 7SO, not '10'";
    QTest::newRow("cso level 14") << QStringList{"--to", "cso", "--level", "14", "a.iso"}
                                  << "--level takes 0 to 13, not '14'";
    QTest::newRow("level restoring") << QStringList{"--to", "iso", "--level", "3", "a.cso"}
                                     << "--level does not apply to --to iso";
    QTest::newRow("block for 7so") << QStringList{"--to", "7so", "--block", "16384", "a.iso"}
                                   << "--block applies to CSO only";
    QTest::newRow("block for iso") << QStringList{"--to", "iso", "--block", "2048", "a.cso"}
                                   << "--block applies to CSO only";
    QTest::newRow("block not a power of two")
        << QStringList{"--to", "cso", "--block", "3000", "a.iso"}
        << "--block takes 2048, 4096, 8192, 16384, 32768 or 65536, not '3000'";
    QTest::newRow("block too small") << QStringList{"--to", "cso", "--block", "1024", "a.iso"}
                                     << "--block takes 2048, 4096, 8192, 16384, 32768 or 65536, not '1024'";
    QTest::newRow("block too large") << QStringList{"--to", "cso", "--block", "131072", "a.iso"}
                                     << "--block takes 2048, 4096, 8192, 16384, 32768 or 65536, not '131072'";
    QTest::newRow("block in words") << QStringList{"--to", "cso", "--block", "16k", "a.iso"}
                                    << "--block takes 2048, 4096, 8192, 16384, 32768 or 65536, not '16k'";
    QTest::newRow("trash without verify")
        << QStringList{"--to", "cso", "--trash-source", "a.iso"} << "--trash-source needs --verify";
    QTest::newRow("estimate for 7so") << QStringList{"--estimate", "--to", "7so", "a.iso"}
                                      << "--estimate is for CSO (leave out --to or give --to cso)";
    QTest::newRow("estimate and verify") << QStringList{"--estimate", "--verify", "a.iso"}
                                         << "--estimate writes nothing; --verify does not apply";
    QTest::newRow("estimate and force") << QStringList{"--estimate", "--force", "a.iso"}
                                        << "--estimate writes nothing; --force does not apply";
    QTest::newRow("no target") << QStringList{"a.iso"} << "--to is required";
    QTest::newRow("unknown target") << QStringList{"--to", "cue", "a.iso"}
                                    << "--to takes cso, zso, 7so, chd or iso, not 'cue'";
    QTest::newRow("zso level as a number") << QStringList{"--to", "zso", "--level", "9", "a.iso"}
                                           << "--level takes fast or high for ZSO, not '9'";
    QTest::newRow("chd level") << QStringList{"--to", "chd", "--level", "9", "a.iso"}
                               << "--level does not apply to --to chd (--chd-codecs chooses its codecs)";
    QTest::newRow("block for chd") << QStringList{"--to", "chd", "--block", "4096", "a.iso"}
                                   << "--block applies to CSO only";
    QTest::newRow("chd codecs for zso") << QStringList{"--to", "zso", "--chd-codecs", "zstd", "a.iso"}
                                        << "--chd-codecs applies to --to chd only";
    QTest::newRow("unknown chd codec") << QStringList{"--to", "chd", "--chd-codecs", "lzma,brotli", "a.iso"}
                                       << "unknown CHD codec 'brotli' (zlib, lzma, huff, flac or zstd)";
    QTest::newRow("chd codec twice") << QStringList{"--to", "chd", "--chd-codecs", "zlib,lzma,zlib", "a.iso"}
                                     << "CHD codec 'zlib' given twice";
    QTest::newRow("five chd codecs") << QStringList{"--to", "chd", "--chd-codecs", "zlib,lzma,huff,flac,zstd",
                                                    "a.iso"}
                                     << "a CHD takes at most four codecs";
    QTest::newRow("hunk size for cso") << QStringList{"--to", "cso", "--hunk-size", "4096", "a.iso"}
                                       << "--hunk-size applies to --to chd only";
    QTest::newRow("hunk of part sectors") << QStringList{"--to", "chd", "--hunk-size", "3000", "a.iso"}
                                          << "--hunk-size takes a multiple of 2048 up to 1048576, not '3000'";
    QTest::newRow("hunk too large") << QStringList{"--to", "chd", "--hunk-size", "2097152", "a.iso"}
                                    << "--hunk-size takes a multiple of 2048 up to 1048576, not '2097152'";
}

void QuindleConvertTest::badCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    write(dir.filePath("a.iso"), image(10000, 1));
    const Run run = convert(dir.path(), args);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(QString::fromUtf8(run.err.split('\n').first()), "quindle-convert: " + message);
    QVERIFY(run.err.contains("usage: quindle-convert"));
    QCOMPARE(visibleFiles(dir.path()), QStringList{"a.iso"});
}

void QuindleConvertTest::recompressesIntoANewFileOrItself()
{
    QTemporaryDir dir;
    const QByteArray iso = image(400000, 2);
    write(dir.filePath("g.iso"), iso);
    QCOMPARE(convert(dir.path(), {"--to", "cso", "g.iso"}).exitCode, 0);
    QVERIFY(QFile::remove(dir.filePath("g.iso")));
    const QByteArray classic = read(dir.filePath("g.cso"));

    // To another folder: a new file, the old one stays.
    QVERIFY(QDir().mkpath(dir.filePath("new")));
    Run run = convert(dir.path(),
                      {"--to", "cso", "--level", "12", "--block", "16384", "--output-dir", "new", "g.cso"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(read(dir.filePath("g.cso")), classic);
    const QByteArray strong = read(dir.filePath("new/g.cso"));
    QCOMPARE(le32(strong, 16), 16384u);
    QVERIFY(strong.size() < classic.size());

    // Under its own name only with --force.
    run = convert(dir.path(), {"--to", "cso", "--block", "8192", "g.cso"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("g.cso exists (--force replaces it)"), run.err.constData());
    QCOMPARE(read(dir.filePath("g.cso")), classic);
    run = convert(dir.path(), {"--to", "cso", "--block", "8192", "--force", "--verify", "g.cso"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(le32(read(dir.filePath("g.cso")), 16), 8192u);
    QCOMPARE(visibleFiles(dir.path()), QStringList{"g.cso"});

    // 7SO and back, directly; the image is the same all the way.
    QCOMPARE(convert(dir.path(), {"--to", "7so", "--level", "1", "g.cso"}).exitCode, 0);
    QCOMPARE(convert(dir.path(), {"--to", "iso", "--output-dir", "new", "g.7so"}).exitCode, 0);
    QCOMPARE(read(dir.filePath("new/g.iso")), iso);
}

void QuindleConvertTest::verifiedSourceGoesToTheTrash_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("trashed");
    QTest::addColumn<bool>("freshAccount"); // no data folder yet
    QTest::newRow("iso to cso") << QStringList{"--to", "cso", "--level", "10"} << "d.iso"
                                << "d.cso" << true << false;
    QTest::newRow("cso to 7so") << QStringList{"--to", "7so"} << "d.cso"
                                << "d.7so" << true << false;
    QTest::newRow("cso to iso") << QStringList{"--to", "iso"} << "d.cso"
                                << "d.iso" << true << false;
    // The trash is made where it belongs, never in the working folder.
    QTest::newRow("fresh account") << QStringList{"--to", "cso"} << "d.iso"
                                   << "d.cso" << true << true;
    // The source became the output: there is nothing to move.
    QTest::newRow("cso into itself") << QStringList{"--to", "cso", "--force", "--block", "4096"} << "d.cso"
                                     << "d.cso" << false << false;
}

void QuindleConvertTest::verifiedSourceGoesToTheTrash()
{
    QFETCH(QStringList, args);
    QFETCH(QString, source);
    QFETCH(QString, output);
    QFETCH(bool, trashed);
    QFETCH(bool, freshAccount);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(freshAccount ? "home" : "home/data")));
    const QByteArray iso = image(300000, 3);
    write(dir.filePath("work/d.iso"), iso);
    if (source.endsWith(".cso")) {
        QCOMPARE(convert(dir.filePath("work"), {"--to", "cso", "d.iso"}, dir.path()).exitCode, 0);
        QVERIFY(QFile::remove(dir.filePath("work/d.iso")));
    }
    const QByteArray sourceBytes = read(dir.filePath("work/" + source));

    const Run run =
        convert(dir.filePath("work"), args + QStringList{"--verify", "--trash-source", source}, dir.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.out.contains("verified"));
    QVERIFY(QFile::exists(dir.filePath("work/" + output)));
    QCOMPARE(QDir(dir.filePath("work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{output});
    const QString inTrash = dir.filePath("home/data/Trash/files/" + source);
    QCOMPARE(QFile::exists(inTrash), trashed);
    if (trashed) {
        QCOMPARE(read(inTrash), sourceBytes);
        QVERIFY(QFile::exists(dir.filePath("home/data/Trash/info/" + source + ".trashinfo")));
        QCOMPARE(visibleFiles(dir.filePath("work")), QStringList{output});
    }
    // Whatever came out holds the image.
    QCOMPARE(convert(dir.filePath("work"), {"--to", "iso", "--output-dir", "../home", output}, dir.path())
                 .exitCode,
             output.endsWith(".iso") ? 1 : 0);
    if (!output.endsWith(".iso"))
        QCOMPARE(read(dir.filePath("home/d.iso")), iso);
    else
        QCOMPARE(read(dir.filePath("work/d.iso")), iso);
}

void QuindleConvertTest::refusedBeforeAnyWork_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("message");
    // A FIFO would block the tool for ever.
    QTest::newRow("fifo") << "fifo"
                          << "quindle-convert: g.iso: not a regular file: it is a FIFO";
    QTest::newRow("output being written") << "lock"
                                          << "quindle-convert: g.iso: another conversion is writing ./g.cso";
    QTest::newRow("no room") << "sparse"
                             << "quindle-convert: g.iso: not enough room in .: the output may take up to 4.0 MiB, "
                                "and ";
    // A DVD image of a dump list: the program would not read its CHD.
    QTest::newRow("larger than a UMD") << "dvd"
                                       << "quindle-convert: g.iso: an image too large for a UMD: 4.0 GiB, at most "
                                          "2.0 GiB";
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

// Refused at once with a message and exit status 1, leaving nothing behind;
// the other files of the command line are still converted.
void QuindleConvertTest::refusedBeforeAnyWork()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, message);
    QTemporaryDir temporary;
    // No room: a file system of 1 MiB (the sparse source takes none of it).
    std::unique_ptr<SmallFolder> small;
    if (obstacle == "sparse") {
        small = std::make_unique<SmallFolder>("1m");
        if (!small->mounted)
            QSKIP("cannot mount a small file system here (it needs root)");
    }
    const QDir dir(small ? small->dir.path() : temporary.path());
    const QString file = dir.filePath("g.iso");
    write(dir.filePath("other.iso"), image(50000, 6));
    int lock = -1;
    if (obstacle == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (obstacle == "lock") {
        // What a conversion into g.cso holds while it writes.
        write(file, image(50000, 7));
        lock = ::open(QFile::encodeName(dir.filePath(".g.cso.lock")).constData(), O_RDONLY | O_CREAT, 0644);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX), 0);
    } else {
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        if (!sparse.resize(obstacle == "dvd" ? qint64(4312268800) : qint64(4 << 20)))
            QSKIP("the file system takes no sparse file that large");
    }
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const Run run = convert(dir.path(), {"--to", "cso", "g.iso", "other.iso"});
    if (lock >= 0)
        ::close(lock);
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 2 && lines.at(0).startsWith(message), run.err.constData());
    QCOMPARE(lines.at(1), QStringLiteral("quindle-convert: 1 of 2 file(s) failed"));
    QStringList after = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList expected = before + QStringList{"other.cso"};
    after.sort();
    expected.sort();
    QCOMPARE(after, expected);
}

// `--force` through a link replaces the file it points to; the link stays.
void QuindleConvertTest::forceThroughALinkKeepsTheLink()
{
    QTemporaryDir dir;
    const QByteArray iso = image(300000, 8);
    write(dir.filePath("store/g.iso"), iso);
    QCOMPARE(convert(dir.filePath("store"), {"--to", "cso", "g.iso"}).exitCode, 0);
    QVERIFY(QFile::link("store/g.cso", dir.filePath("g.cso")));

    const Run run = convert(dir.path(), {"--to", "cso", "--force", "--block", "8192", "--verify", "g.cso"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(QFileInfo(dir.filePath("g.cso")).isSymLink());
    QCOMPARE(le32(read(dir.filePath("store/g.cso")), 16), 8192u);
    QCOMPARE(visibleFiles(dir.filePath("store")), (QStringList{"g.cso", "g.iso"}));
    QCOMPARE(convert(dir.path(), {"--to", "iso", "--output-dir", "store", "--force", "g.cso"}).exitCode, 0);
    QCOMPARE(read(dir.filePath("store/g.iso")), iso);
}

void QuindleConvertTest::sameOutputForAnyThreadCount()
{
    QTemporaryDir dir;
    write(dir.filePath("t.iso"), image(3 << 20, 4));
    QVERIFY(QDir().mkpath(dir.filePath("one")) && QDir().mkpath(dir.filePath("two")));
    const QStringList common{"--to", "cso", "--level", "12", "--block", "16384", "t.iso"};
    QCOMPARE(convert(dir.path(), QStringList{"--threads", "1", "--output-dir", "one"} + common).exitCode, 0);
    QCOMPARE(convert(dir.path(), QStringList{"--threads", "2", "--output-dir", "two"} + common).exitCode, 0);
    QCOMPARE(read(dir.filePath("one/t.cso")), read(dir.filePath("two/t.cso")));
}

void QuindleConvertTest::chdAndZsoBothWays()
{
    QTemporaryDir dir;
    const QByteArray iso = image(600000, 6);
    write(dir.filePath("g.iso"), iso);
    Run run = convert(dir.path(), {"--to", "chd", "--verify", "g.iso"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(read(dir.filePath("g.chd")).startsWith("MComprHD"));
    run = convert(dir.path(), {"--to", "zso", "--level", "fast", "g.chd"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(read(dir.filePath("g.zso")).startsWith("ZISO"));
    // Larger hunks are written, with the warning emulators need.
    run = convert(dir.path(), {"--to", "chd", "--hunk-size", "8192", "--chd-codecs", "zstd", "--output-dir",
                               "big", "g.zso"});
    QCOMPARE(run.exitCode, 1); // no such folder
    QVERIFY(QDir().mkpath(dir.filePath("big")));
    run = convert(dir.path(), {"--to", "chd", "--hunk-size", "8192", "--chd-codecs", "zstd", "--output-dir",
                               "big", "g.zso"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.err.contains("warning: PPSSPP plays CHDs with hunks larger than 2048 bytes badly"));
    QVERIFY(QFile::remove(dir.filePath("g.iso")));
    for (const char *restored : {"g.chd", "big/g.chd", "g.zso"}) {
        QVERIFY(QDir(dir.filePath("out")).removeRecursively() && QDir().mkpath(dir.filePath("out")));
        run = convert(dir.path(), {"--to", "iso", "--output-dir", "out", restored});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(read(dir.filePath("out/g.iso")), iso);
    }
}

void QuindleConvertTest::cdStyleChdIsReencodedInPlace()
{
    if (QStandardPaths::findExecutable("chdman").isEmpty())
        QSKIP("chdman is not installed (Debian's mame-tools); it makes the CD-style CHD here");
    QTemporaryDir dir;
    const QByteArray iso = image(2048 * 150, 7);
    write(dir.filePath("cd.iso"), iso);
    QProcess chdman;
    chdman.start("chdman", {"createcd", "-i", dir.filePath("cd.iso"), "-o", dir.filePath("cd.chd")});
    QVERIFY(chdman.waitForFinished(120000) && chdman.exitCode() == 0);
    QVERIFY(QFile::remove(dir.filePath("cd.iso")));
    const Run run = convert(dir.path(), {"--to", "chd", "--force", "--verify", "cd.chd"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.out.contains("verified"));
    QCOMPARE(visibleFiles(dir.path()), QStringList{"cd.chd"});
    QCOMPARE(convert(dir.path(), {"--to", "iso", "cd.chd"}).exitCode, 0);
    QCOMPARE(read(dir.filePath("cd.iso")), iso);
}

// A small image is compressed whole, so the figures are the real sizes.
void QuindleConvertTest::estimatePrintsEveryChoice()
{
    QTemporaryDir dir;
    write(dir.filePath("e.iso"), image(200000, 5));
    Run run = convert(dir.path(), {"--estimate", "e.iso"});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2 + 6);
    // The program's own words for the size: 200,000 bytes read the same in its table.
    QVERIFY2(lines.at(0).startsWith("e.iso: image 195.3 KiB; expected CSO size"), qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1).simplified(), QStringLiteral("block level 9 level 10 level 11 level 12"));
    QVERIFY(lines.at(2).startsWith("2 KiB"));
    QVERIFY(lines.at(7).startsWith("64 KiB"));
    QCOMPARE(visibleFiles(dir.path()), QStringList{"e.iso"});

    run = convert(dir.path(), {"--estimate", "--level", "12", "--block", "16384", "e.iso"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(convert(dir.path(), {"--to", "cso", "--level", "12", "--block", "16384", "e.iso"}).exitCode, 0);
    const qint64 csoBytes = QFileInfo(dir.filePath("e.cso")).size();
    QVERIFY(csoBytes > 1024 && csoBytes < 1024 * 1024);
    const double kib = double(csoBytes) / 1024;
    const QString row = QString::fromUtf8(run.out).split('\n').at(2);
    QVERIFY2(row.startsWith("16 KiB") && row.contains(QString::number(kib, 'f', 1) + " KiB"),
             qPrintable(row));
    // A container is estimated by the image it holds.
    run = convert(dir.path(), {"--estimate", "--level", "12", "--block", "16384", "e.cso"});
    QCOMPARE(QString::fromUtf8(run.out).split('\n').at(2), row);

    run = convert(dir.path(), {"--estimate", "missing.iso"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("missing.iso: cannot open"));
}

void QuindleConvertTest::namesAreEscaped_data()
{
    QTest::addColumn<QByteArray>("name"); // the image's file name without ".iso", as bytes
    QTest::addColumn<QString>("shown");   // as the tool writes it
    QTest::newRow("line break") << QByteArray("two\nlines") << "two\\nlines";
    QTest::newRow("escape sequence") << QByteArray("esc\x1b[2J") << "esc\\x1b[2J";
    QTest::newRow("carriage return") << QByteArray("cr\rx") << "cr\\rx";
    QTest::newRow("backslash") << QByteArray("back\\n") << "back\\\\n";
    QTest::newRow("right-to-left override") << QByteArray("rlo\xe2\x80\xaeosi.exe") << "rlo\\u202eosi.exe";
    QTest::newRow("letters stay") << QByteArray("Pok\xc3\xa9mon") << QString::fromUtf8("Pok\xc3\xa9mon");
}

// A file name reaches the terminal as text, one line for each file, as
// quindle-scan writes it: what it converted, and what failed.
void QuindleConvertTest::namesAreEscaped()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QFile file(QFile::decodeName(QFile::encodeName(dir.path()) + '/' + name + ".iso"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image(20000, 9));
    file.close();
    const QString argument = QFileInfo(file).fileName();
    const Run made = convert(dir.path(), {"--to", "cso", argument});
    QCOMPARE(made.exitCode, 0);
    QVERIFY2(QString::fromUtf8(made.out).startsWith(shown + ".iso -> ./" + shown + ".cso ("), made.out.constData());
    QCOMPARE(made.out.count('\n'), 1);
    const Run again = convert(dir.path(), {"--to", "cso", argument});
    QCOMPARE(again.exitCode, 1);
    QCOMPARE(QString::fromUtf8(again.err.split('\n').first()),
             "quindle-convert: " + shown + ".iso: ./" + shown + ".cso exists (--force replaces it)");
    QCOMPARE(again.err.count('\n'), 2);
}

QTEST_GUILESS_MAIN(QuindleConvertTest)
#include "tst_quindleconvert.moc"
