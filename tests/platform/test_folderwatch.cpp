// One watch per folder: what a watched folder tells of the files in it (written and
// closed, moved in and out, deleted) and of itself (removed, unmounted), and that a
// folder of many files costs one watch.
#include "core/platform/folderwatch.h"
#include "privatemounts.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Platform::FolderWatch;

class TestFolderWatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void changesInAFolder_data();
    void changesInAFolder();
    void removedFolderIsNoLongerWatched();
    void unmountedFolderIsNoLongerWatched();
    void manyFilesOneWatch();
    void missingFolderIsNotWatched();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    void write(const QString &relative, const QByteArray &bytes = "data");

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFolderWatch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("watched"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
    write(QStringLiteral("watched/old.iso"));
    write(QStringLiteral("watched/marker"));
    write(QStringLiteral("elsewhere/outside.iso"));
}

void TestFolderWatch::cleanup()
{
    m_dir.reset();
}

void TestFolderWatch::write(const QString &relative, const QByteArray &bytes)
{
    QFile file(path(relative));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

// What each change outside tells: a file written in place is a file changed; an entry
// that comes or goes is a change of the folder.
void TestFolderWatch::changesInAFolder_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("folders"); // relative to the temporary folder
    QTest::addColumn<QStringList>("files");
    QTest::newRow("written and closed") << "write" << QStringList() << QStringList{"watched/old.iso"};
    QTest::newRow("created") << "create" << QStringList{"watched"} << QStringList{"watched/new.iso"};
    QTest::newRow("moved in") << "move in" << QStringList{"watched"} << QStringList();
    QTest::newRow("moved out") << "move out" << QStringList{"watched"} << QStringList();
    QTest::newRow("renamed") << "rename" << QStringList{"watched"} << QStringList();
    QTest::newRow("deleted") << "delete" << QStringList{"watched"} << QStringList();
    QTest::newRow("sub-folder made") << "mkdir" << QStringList{"watched"} << QStringList();
    QTest::newRow("outside the folder") << "outside" << QStringList() << QStringList();
}

void TestFolderWatch::changesInAFolder()
{
    QFETCH(QString, change);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    FolderWatch watch;
    QCOMPARE(watch.addFolder(path(QStringLiteral("watched"))), FolderWatch::Added::Watched);
    QSignalSpy folderSpy(&watch, &FolderWatch::folderChanged);
    QSignalSpy fileSpy(&watch, &FolderWatch::fileChanged);

    if (change == QLatin1String("write"))
        write(QStringLiteral("watched/old.iso"), "rewritten");
    else if (change == QLatin1String("create"))
        write(QStringLiteral("watched/new.iso"));
    else if (change == QLatin1String("move in"))
        QVERIFY(QFile::rename(path(QStringLiteral("elsewhere/outside.iso")), path(QStringLiteral("watched/in.iso"))));
    else if (change == QLatin1String("move out"))
        QVERIFY(QFile::rename(path(QStringLiteral("watched/old.iso")), path(QStringLiteral("elsewhere/out.iso"))));
    else if (change == QLatin1String("rename"))
        QVERIFY(QFile::rename(path(QStringLiteral("watched/old.iso")), path(QStringLiteral("watched/new.iso"))));
    else if (change == QLatin1String("delete"))
        QVERIFY(QFile::remove(path(QStringLiteral("watched/old.iso"))));
    else if (change == QLatin1String("mkdir"))
        QVERIFY(QDir().mkdir(path(QStringLiteral("watched/sub"))));
    else
        write(QStringLiteral("elsewhere/outside.iso"), "rewritten");
    // A marker written after the change: once it is seen, every event before it was read.
    write(QStringLiteral("watched/marker"), "after");
    const QString marker = path(QStringLiteral("watched/marker"));
    QTRY_VERIFY(fileSpy.contains(QVariantList{marker}));

    QStringList changedFolders, changedFiles;
    for (const QVariantList &signal : std::as_const(folderSpy))
        changedFolders << signal.at(0).toString();
    for (const QVariantList &signal : std::as_const(fileSpy)) {
        if (signal.at(0).toString() != marker)
            changedFiles << signal.at(0).toString();
    }
    changedFolders.removeDuplicates();
    QStringList expectedFolders, expectedFiles;
    for (const QString &folder : folders)
        expectedFolders << path(folder);
    for (const QString &file : files)
        expectedFiles << path(file);
    QCOMPARE(changedFolders, expectedFolders);
    QCOMPARE(changedFiles, expectedFiles);
    QCOMPARE(watch.watchCount(), 1);
}

void TestFolderWatch::removedFolderIsNoLongerWatched()
{
    FolderWatch watch;
    const QString folder = path(QStringLiteral("watched"));
    QCOMPARE(watch.addFolder(folder), FolderWatch::Added::Watched);
    QCOMPARE(watch.addFolder(path(QStringLiteral("elsewhere"))), FolderWatch::Added::Watched);
    QSignalSpy folderSpy(&watch, &FolderWatch::folderChanged);
    QVERIFY(QDir(folder).removeRecursively());
    QTRY_VERIFY(folderSpy.contains(QVariantList{folder}) && !watch.isWatched(folder));
    QCOMPARE(watch.folders(), QStringList{path(QStringLiteral("elsewhere"))});
    QCOMPARE(watch.watchCount(), 1);
    // Made again under the same name: watched anew.
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(watch.addFolder(folder), FolderWatch::Added::Watched);
    folderSpy.clear();
    write(QStringLiteral("watched/again.iso"));
    QTRY_VERIFY(folderSpy.contains(QVariantList{folder}));
    QCOMPARE(watch.watchCount(), 2);

    // Moved away: the path no longer names what is watched.
    folderSpy.clear();
    QVERIFY(QDir().rename(folder, path(QStringLiteral("moved"))));
    QTRY_VERIFY(folderSpy.contains(QVariantList{folder}) && !watch.isWatched(folder));
    QCOMPARE(watch.watchCount(), 1);
}

void TestFolderWatch::unmountedFolderIsNoLongerWatched()
{
    const QString cannot = PrivateMounts::unavailable();
    if (!cannot.isEmpty())
        QSKIP(qPrintable(cannot));
    PrivateMounts::Leftovers leftovers;
    const QString drive = path(QStringLiteral("drive"));
    QVERIFY(QDir().mkpath(drive));
    leftovers.add(drive);
    QCOMPARE(PrivateMounts::mountTmpfs(drive), QString());
    write(QStringLiteral("drive/a.iso"));
    FolderWatch watch;
    QCOMPARE(watch.addFolder(drive), FolderWatch::Added::Watched);
    QSignalSpy folderSpy(&watch, &FolderWatch::folderChanged);
    QCOMPARE(PrivateMounts::unmount(drive), QString());
    QTRY_VERIFY(folderSpy.contains(QVariantList{drive}) && !watch.isWatched(drive));
    QCOMPARE(watch.watchCount(), 0);
}

void TestFolderWatch::manyFilesOneWatch()
{
    const QString folder = path(QStringLiteral("watched"));
    for (int i = 0; i < 500; ++i)
        write(QStringLiteral("watched/game %1.iso").arg(i));
    FolderWatch watch;
    QCOMPARE(watch.addFolder(folder), FolderWatch::Added::Watched);
    QCOMPARE(watch.addFolder(folder), FolderWatch::Added::Watched);
    QCOMPARE(watch.watchCount(), 1);
    QSignalSpy fileSpy(&watch, &FolderWatch::fileChanged);
    write(QStringLiteral("watched/game 250.iso"), "rewritten");
    QTRY_VERIFY(fileSpy.contains(QVariantList{path(QStringLiteral("watched/game 250.iso"))}));
    watch.removeFolder(folder);
    QCOMPARE(watch.watchCount(), 0);
    QVERIFY(watch.folders().isEmpty());
}

void TestFolderWatch::missingFolderIsNotWatched()
{
    FolderWatch watch;
    QCOMPARE(watch.addFolder(path(QStringLiteral("not there"))), FolderWatch::Added::Gone);
    QCOMPARE(watch.addFolder(path(QStringLiteral("watched/old.iso"))), FolderWatch::Added::Gone);
    QCOMPARE(watch.watchCount(), 0);
}

QTEST_GUILESS_MAIN(TestFolderWatch)
#include "test_folderwatch.moc"
