// The user's trash as desktops share it: which trash an item goes to, what its
// info file says, and that an item no trash can take stays where it is.
#include "foldersnapshot.h"
#include "scopedenv.h"

#include "core/storage/trash.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString fromNative(const std::string &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A name that is no UTF-8 has no QString that names it: these take the bytes.
bool writeNative(const std::string &path, const QByteArray &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return written;
}

QByteArray readNative(const std::string &path)
{
    QByteArray bytes(4096, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t got = fd >= 0 ? ::read(fd, bytes.data(), size_t(bytes.size())) : -1;
    ::close(fd);
    bytes.resize(got > 0 ? int(got) : 0);
    return bytes;
}

// Each file with its size, time, mode and content, each folder with its time and
// mode, each link with its target: what a copy must keep. (A folder's own size
// is the file system's business.)
QStringList treeSnapshot(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(root).relativeFilePath(info.filePath());
        struct stat st;
        ::lstat(native(info.filePath()).c_str(), &st);
        const QString common = QStringLiteral("%1 %2 %3")
                                   .arg(name)
                                   .arg(st.st_mode, 0, 8)
                                   .arg(info.lastModified().toMSecsSinceEpoch());
        if (info.isSymLink())
            entries << common + " -> " + QFile::symLinkTarget(info.filePath()).section('/', -1);
        else if (info.isDir())
            entries << common + "/";
        else
            entries
                << common + " " + QString::number(info.size()) + " " +
                       QString::fromLatin1(
                           QCryptographicHash::hash(read(info.filePath()), QCryptographicHash::Sha1).toHex());
    }
    entries.sort();
    return entries;
}

dev_t deviceOf(const QString &path)
{
    struct stat st;
    return ::stat(native(path).c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
}

ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).c_str(), &st) == 0 ? st.st_ino : ino_t(0);
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

// The lines of an info file after its group line, checked for the form every
// desktop reads.
QStringList infoLines(const QString &trash, const QString &name)
{
    QStringList lines = QString::fromUtf8(read(trash + "/info/" + name + ".trashinfo")).split('\n');
    if (lines.size() != 4 || lines.at(0) != "[Trash Info]" || !lines.at(3).isEmpty())
        return {QStringLiteral("malformed: ") + lines.join('|')};
    static const QRegularExpression date("^DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$");
    if (!date.match(lines.at(2)).hasMatch())
        return {QStringLiteral("bad date: ") + lines.at(2)};
    return {lines.at(1)};
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// A home and its trash of the test's own, and a working folder that must stay empty.
struct Home {
    QTemporaryDir dir;
    ScopedEnv home{"HOME", QFile::encodeName(dir.filePath("home"))};
    ScopedEnv dataHome{"XDG_DATA_HOME", QFile::encodeName(dir.filePath("home/data"))};
    QString previousFolder = QDir::currentPath();

    Home()
    {
        QDir().mkpath(dir.filePath("home"));
        QDir().mkpath(dir.filePath("cwd"));
        QDir::setCurrent(dir.filePath("cwd"));
    }
    ~Home() { QDir::setCurrent(previousFolder); }
    QString trash() const { return dir.filePath("home/data/Trash"); }
    QString path(const QString &relative) const { return dir.filePath(relative); }
};

// A folder on another file system than the temporary folder, which holds the
// home trash in these tests: /dev/shm, where it is a tmpfs of its own. Whatever
// the test trashes at its top is taken out again, and trash folders it made
// are removed once empty.
class OtherFileSystem
{
public:
    OtherFileSystem()
        : m_dir(QStringLiteral("/dev/shm/quindle-trash-XXXXXX"))
    {
    }
    ~OtherFileSystem()
    {
        for (const QString &trash : {ownTrash(), sharedTrash() + "/" + uid()}) {
            for (const QString &info : entries(trash + "/info")) {
                if (!read(trash + "/info/" + info).contains("\nPath=" + name().toUtf8() + "/"))
                    continue;
                const QString item = trash + "/files/" + info.chopped(int(strlen(".trashinfo")));
                if (QFileInfo(item).isDir() && !QFileInfo(item).isSymLink())
                    QDir(item).removeRecursively();
                else
                    QFile::remove(item);
                QFile::remove(trash + "/info/" + info);
            }
            QDir().rmdir(trash + "/files");
            QDir().rmdir(trash + "/info");
            QDir().rmdir(trash);
        }
        if (m_madeShared) {
            QFile::remove(sharedTrash());
            QDir().rmdir(sharedTrash());
        }
    }
    bool usable(const QString &tempFolder) const
    {
        return m_dir.isValid() && deviceOf(m_dir.path()) != deviceOf(tempFolder);
    }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // The folder's name, which starts the name of each item trashed from it.
    QString name() const { return QFileInfo(m_dir.path()).fileName(); }
    static QString uid() { return QString::number(::getuid()); }
    static QString ownTrash() { return "/dev/shm/.Trash-" + uid(); }
    static QString sharedTrash() { return QStringLiteral("/dev/shm/.Trash"); }
    // An administrator's shared trash; false when one is there already.
    bool makeShared(mode_t mode, const QString &linkTo = QString())
    {
        if (QFileInfo::exists(sharedTrash()) || QFileInfo(sharedTrash()).isSymLink())
            return false;
        m_madeShared = linkTo.isEmpty() ? ::mkdir(native(sharedTrash()).c_str(), 0700) == 0 &&
                                              ::chmod(native(sharedTrash()).c_str(), mode) == 0
                                        : QFile::link(linkTo, sharedTrash());
        return m_madeShared;
    }

private:
    QTemporaryDir m_dir;
    bool m_madeShared = false;
};
} // namespace

class TrashTest : public QObject
{
    Q_OBJECT

private slots:
    void homeTrashFolder_data();
    void homeTrashFolder();
    void missingDataFolderIsCreated();
    void infoRecordsTheOriginalPath_data();
    void infoRecordsTheOriginalPath();
    void namesNeverClash();
    void changedFileStays_data();
    void changedFileStays();
    void unusableTrashKeepsTheFile();
    void topDirectoryTrash_data();
    void topDirectoryTrash();
    void homeTrashTakesAFolder_data();
    void homeTrashTakesAFolder();
    void failedCopyChangesNothing();
};

void TrashTest::homeTrashFolder_data()
{
    QTest::addColumn<QByteArray>("dataHome"); // "-": unset
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("trash");
    QTest::newRow("data home") << QByteArray("/x/data") << QByteArray("/h") << "/x/data/Trash";
    QTest::newRow("trailing slash") << QByteArray("/x/data/") << QByteArray("/h") << "/x/data/Trash";
    QTest::newRow("unset") << QByteArray("-") << QByteArray("/h") << "/h/.local/share/Trash";
    QTest::newRow("empty") << QByteArray("") << QByteArray("/h/") << "/h/.local/share/Trash";
    // Relative values are invalid: never a trash in the working folder.
    QTest::newRow("relative data home") << QByteArray("data") << QByteArray("/h") << "/h/.local/share/Trash";
}

void TrashTest::homeTrashFolder()
{
    QFETCH(QByteArray, dataHome);
    QFETCH(QByteArray, home);
    QFETCH(QString, trash);
    const ScopedEnv homeEnv("HOME", home);
    const std::unique_ptr<ScopedEnv> dataEnv = dataHome == "-"
                                                   ? std::make_unique<ScopedEnv>("XDG_DATA_HOME")
                                                   : std::make_unique<ScopedEnv>("XDG_DATA_HOME", dataHome);
    QCOMPARE(fromNative(Trash::homeTrashFolder()), trash);
}

// A fresh account has no data folder: the trash is made there, private, and
// nothing lands in the working folder.
void TrashTest::missingDataFolderIsCreated()
{
    Home home;
    write(home.path("work/game.iso"), "image");
    const Trash::Outcome outcome = Trash::moveToTrash(native(home.path("work/game.iso")));
    QVERIFY2(outcome.moved, outcome.problem.c_str());
    QCOMPARE(fromNative(outcome.trashFolder), home.trash());
    QCOMPARE(fromNative(outcome.trashedPath), home.trash() + "/files/game.iso");
    QCOMPARE(read(home.trash() + "/files/game.iso"), QByteArray("image"));
    QVERIFY(!QFile::exists(home.path("work/game.iso")));
    for (const QString &folder :
         {home.path("home/data"), home.trash(), home.trash() + "/files", home.trash() + "/info"})
        QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(entries(home.path("cwd")), QStringList());
}

void TrashTest::infoRecordsTheOriginalPath_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("plain") << QByteArray("game.iso") << "game.iso";
    QTest::newRow("unreserved marks") << QByteArray("a-b_c.d!e~f*g'h(i).iso") << "a-b_c.d!e~f*g'h(i).iso";
    QTest::newRow("space and percent") << QByteArray("my 100% game.iso") << "my%20100%25%20game.iso";
    QTest::newRow("reserved") << QByteArray("a#b?c&d=e+f;g.iso") << "a%23b%3Fc%26d%3De%2Bf%3Bg.iso";
    QTest::newRow("utf-8") << QByteArray("Pok\xc3\xa9mon.iso") << "Pok%C3%A9mon.iso";
    // Not UTF-8 at all: the bytes as they are on disk.
    QTest::newRow("latin-1") << QByteArray("caf\xe9.iso") << "caf%E9.iso";
}

void TrashTest::infoRecordsTheOriginalPath()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, encoded);
    Home home;
    QVERIFY(QDir().mkpath(home.path("work")));
    const std::string folder = native(home.path("work"));
    const std::string file = folder + "/" + name.toStdString();
    QVERIFY(writeNative(file, "x"));
    // Given through a link to its folder: the info file names the real place.
    QVERIFY(QFile::link(home.path("work"), home.path("link")));
    const Trash::Outcome outcome = Trash::moveToTrash(native(home.path("link")) + "/" + name.toStdString());
    QVERIFY2(outcome.moved, outcome.problem.c_str());
    const QString realFolder = QFileInfo(home.path("work")).canonicalFilePath();
    QCOMPARE(fromNative(outcome.trashedPath), home.trash() + "/files/" + fromNative(name.toStdString()));
    const QByteArray info = readNative(native(home.trash()) + "/info/" + name.toStdString() + ".trashinfo");
    QCOMPARE(info.split('\n').value(1),
             "Path=" + QByteArray::fromStdString(Trash::percentEncoded(native(realFolder))) + "/" +
                 encoded.toLatin1());
    QCOMPARE(readNative(outcome.trashedPath), QByteArray("x"));
}

void TrashTest::namesNeverClash()
{
    Home home;
    // An item someone left in files/ without its info keeps its name.
    write(home.trash() + "/files/game.3.iso", "orphan");
    QStringList trashed;
    for (const char *folder : {"a", "b", "c", "d"}) {
        write(home.path(QString("%1/game.iso").arg(folder)), folder);
        const Trash::Outcome outcome =
            Trash::moveToTrash(native(home.path(QString("%1/game.iso").arg(folder))));
        QVERIFY2(outcome.moved, outcome.problem.c_str());
        trashed << QFileInfo(fromNative(outcome.trashedPath)).fileName();
    }
    QCOMPARE(trashed, (QStringList{"game.iso", "game.2.iso", "game.4.iso", "game.5.iso"}));
    QCOMPARE(read(home.trash() + "/files/game.3.iso"), QByteArray("orphan"));
    QCOMPARE(read(home.trash() + "/files/game.4.iso"), QByteArray("c"));
    QVERIFY(infoLines(home.trash(), "game.4.iso").first().endsWith("/c/game.iso"));
    QCOMPARE(entries(home.trash() + "/info"), (QStringList{"game.2.iso.trashinfo", "game.4.iso.trashinfo",
                                                           "game.5.iso.trashinfo", "game.iso.trashinfo"}));

    // A name as long as the file system allows still gets an info file that fits.
    const QString longName = QString(251, 'n') + ".iso";
    write(home.path("e/" + longName), "long");
    const Trash::Outcome outcome = Trash::moveToTrash(native(home.path("e/" + longName)));
    QVERIFY2(outcome.moved, outcome.problem.c_str());
    const QString inTrash = QFileInfo(fromNative(outcome.trashedPath)).fileName();
    QVERIFY(inTrash.endsWith(".iso") && (inTrash + ".trashinfo").size() <= 255);
    QVERIFY(infoLines(home.trash(), inTrash).first().endsWith("/e/" + longName));
}

void TrashTest::changedFileStays_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("problem");
    QTest::newRow("grew") << "grow"
                          << "its size changed from 5 to 9 bytes since it was read";
    QTest::newRow("rewritten") << "rewrite"
                               << "it was modified since it was read";
    QTest::newRow("replaced") << "replace"
                              << "it was replaced by another file since it was read";
    QTest::newRow("gone") << "remove"
                          << "cannot find it: No such file or directory";
}

// Only the file that was read goes: not one that grew since (a download in
// progress), was rewritten or replaced.
void TrashTest::changedFileStays()
{
    QFETCH(QString, change);
    QFETCH(QString, problem);
    Home home;
    const QString file = home.path("work/dump.iso");
    write(file, "first");
    FileState read;
    QVERIFY(fileStateAt(native(file), &read));

    if (change == "grow") {
        QFile out(file);
        QVERIFY(out.open(QIODevice::Append));
        out.write("more");
    } else if (change == "rewrite") {
        struct timespec later[2] = {{0, UTIME_OMIT}, read.modified};
        later[1].tv_sec += 10;
        write(file, "other");
        QCOMPARE(::utimensat(AT_FDCWD, native(file).c_str(), later, 0), 0);
    } else if (change == "replace") {
        write(home.path("work/new.iso"), "first");
        QVERIFY(::rename(native(home.path("work/new.iso")).c_str(), native(file).c_str()) == 0);
    } else {
        QVERIFY(QFile::remove(file));
    }
    const QStringList before = folderSnapshot(home.path("work"));
    const Trash::Outcome outcome = Trash::moveToTrash(native(file), &read);
    QVERIFY(!outcome.moved);
    QCOMPARE(QString::fromStdString(outcome.problem), problem);
    QCOMPARE(folderSnapshot(home.path("work")), before);
    QCOMPARE(entries(home.trash() + "/files"), QStringList());
    QCOMPARE(entries(home.trash() + "/info"), QStringList());

    // Unchanged, it goes.
    if (change != "remove") {
        FileState now;
        QVERIFY(fileStateAt(native(file), &now));
        QVERIFY(Trash::moveToTrash(native(file), &now).moved);
    }
}

void TrashTest::unusableTrashKeepsTheFile()
{
    Home home;
    write(home.path("work/game.iso"), "image");
    write(home.path("blocked"), "a file where the data folder would be");
    const ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(home.path("blocked/data")));
    const Trash::Outcome outcome = Trash::moveToTrash(native(home.path("work/game.iso")));
    QVERIFY(!outcome.moved);
    QVERIFY2(outcome.problem.find("blocked is not a folder") != std::string::npos, outcome.problem.c_str());
    QCOMPARE(read(home.path("work/game.iso")), QByteArray("image"));
    QCOMPARE(entries(home.path("cwd")), QStringList());

    // Nothing to copy into either.
    const Trash::Outcome copied = Trash::moveToHomeTrash(native(home.path("work/game.iso")));
    QVERIFY(!copied.moved);
    QCOMPARE(read(home.path("work/game.iso")), QByteArray("image"));
}

void TrashTest::topDirectoryTrash_data()
{
    QTest::addColumn<QString>("shared"); // the administrator's .Trash: "", "sticky", "not sticky", "link"
    QTest::addColumn<bool>("inShared");
    QTest::newRow("own trash") << "" << false;
    QTest::newRow("shared sticky trash") << "sticky" << true;
    QTest::newRow("shared trash without sticky bit") << "not sticky" << false;
    QTest::newRow("shared trash is a link") << "link" << false;
}

// An item on another file system goes to the trash at its top, never across to
// the home trash; the info file's path is relative to the top.
void TrashTest::topDirectoryTrash()
{
    QFETCH(QString, shared);
    QFETCH(bool, inShared);
    Home home;
    OtherFileSystem other;
    if (!other.usable(home.path("")))
        QSKIP("needs /dev/shm on a file system of its own");
    if (shared == "sticky" && !other.makeShared(01777))
        QSKIP("/dev/shm has a .Trash already");
    if (shared == "not sticky" && !other.makeShared(0777))
        QSKIP("/dev/shm has a .Trash already");
    QTemporaryDir stickyElsewhere(QStringLiteral("/dev/shm/quindle-sticky-XXXXXX"));
    if (shared == "link" && !(::chmod(native(stickyElsewhere.path()).c_str(), 01777) == 0 &&
                              other.makeShared(0, stickyElsewhere.path())))
        QSKIP("/dev/shm has a .Trash already");

    write(other.path("Game One.iso"), "image");
    const Trash::Outcome outcome = Trash::moveToTrash(native(other.path("Game One.iso")));
    QVERIFY2(outcome.moved, outcome.problem.c_str());
    const QString trash = inShared ? OtherFileSystem::sharedTrash() + "/" + OtherFileSystem::uid()
                                   : OtherFileSystem::ownTrash();
    QCOMPARE(fromNative(outcome.trashFolder), trash);
    QCOMPARE(read(trash + "/files/Game One.iso"), QByteArray("image"));
    QCOMPARE(modeOf(trash), mode_t(0700));
    QCOMPARE(infoLines(trash, "Game One.iso"), QStringList{"Path=" + other.name() + "/Game%20One.iso"});
    QVERIFY(!QFile::exists(other.path("Game One.iso")));
    QVERIFY(!QFile::exists(home.trash() + "/files/Game One.iso"));
    QCOMPARE(entries(stickyElsewhere.path()), QStringList());
}

void TrashTest::homeTrashTakesAFolder_data()
{
    QTest::addColumn<bool>("otherFileSystem");
    QTest::newRow("same file system: moved") << false;
    QTest::newRow("removable drive: copied, then removed") << true;
}

// A save folder with what it holds goes to the home trash whole; from a stick
// it is copied, so that its space is freed there.
void TrashTest::homeTrashTakesAFolder()
{
    QFETCH(bool, otherFileSystem);
    Home home;
    OtherFileSystem other;
    if (otherFileSystem && !other.usable(home.path("")))
        QSKIP("needs /dev/shm on a file system of its own");
    const QString savedata = otherFileSystem ? other.path("PSP/SAVEDATA") : home.path("stick/PSP/SAVEDATA");
    const QString save = savedata + "/ULUS10041DATA00";
    write(save + "/PARAM.SFO", "sfo");
    write(save + "/DATA.BIN", QByteArray(200000, 'd'));
    write(save + "/SUB/deeper.bin", "deeper");
    QVERIFY(QFile::link("DATA.BIN", save + "/LINK.BIN"));
    QVERIFY(QFile::setPermissions(save + "/PARAM.SFO", QFile::ReadOwner));
    const QStringList content = treeSnapshot(save);
    const ino_t inode = inodeOf(save);
    QCOMPARE(Trash::copiesToHomeTrash(native(save)), otherFileSystem);

    const Trash::Outcome outcome = Trash::moveToHomeTrash(native(save));
    QVERIFY2(outcome.moved && outcome.problem.empty(), outcome.problem.c_str());
    const QString inTrash = home.trash() + "/files/ULUS10041DATA00";
    QCOMPARE(fromNative(outcome.trashedPath), inTrash);
    QCOMPARE(treeSnapshot(inTrash), content);
    QCOMPARE(QFileInfo(inTrash + "/LINK.BIN").symLinkTarget(), inTrash + "/DATA.BIN");
    QCOMPARE(modeOf(inTrash + "/PARAM.SFO"), mode_t(0400));
    QCOMPARE(inodeOf(inTrash) == inode, !otherFileSystem);
    QCOMPARE(entries(savedata), QStringList());
    QCOMPARE(infoLines(home.trash(), "ULUS10041DATA00"),
             QStringList{"Path=" +
                         QString::fromStdString(
                             Trash::percentEncoded(native(QFileInfo(savedata).canonicalFilePath()))) +
                         "/ULUS10041DATA00"});
}

// A copy that cannot be completed is undone: the save stays whole, the trash as it was.
void TrashTest::failedCopyChangesNothing()
{
    Home home;
    OtherFileSystem other;
    if (!other.usable(home.path("")))
        QSKIP("needs /dev/shm on a file system of its own");
    const QString save = other.path("PSP/SAVEDATA/SAVE");
    write(save + "/A.BIN", "a");
    write(save + "/B.BIN", "b");
    QCOMPARE(::mkfifo(native(save + "/PIPE").c_str(), 0600), 0);
    const QStringList before = folderSnapshot(save);

    const Trash::Outcome outcome = Trash::moveToHomeTrash(native(save));
    QVERIFY(!outcome.moved);
    QVERIFY2(outcome.problem.find("PIPE is neither a file nor a folder") != std::string::npos,
             outcome.problem.c_str());
    QCOMPARE(folderSnapshot(save), before);
    QCOMPARE(entries(home.trash() + "/files"), QStringList());
    QCOMPARE(entries(home.trash() + "/info"), QStringList());
}

QTEST_GUILESS_MAIN(TrashTest)
#include "tst_trash.moc"
