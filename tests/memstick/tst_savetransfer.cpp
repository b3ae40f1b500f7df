/*
 * Checks how saves are copied, deleted, backed up and restored, using real folders and links under
 * a temporary workspace. Qt Test calls init before and cleanup after every data row, so a row
 * starts with its own workspace and a HOME inside it. The tests build saves there, run one
 * operation, and then compare the folders' content through snapshot, mostly with a snapshot taken
 * before. AppSettings is a process-wide instance that outlives the rows, so a test that depends on
 * a setting has to set it itself. The _data functions supply the rows that the test of the same
 * name fetches by column name.
 */
#include "fileoperations.h"
#include "pspfixtures.h"
#include "testworkspace.h"
#include "tst_memstick.h"

#include "core/common/datasize.h"
#include "core/memstick/memsticksource.h"
#include "core/memstick/savebackup.h"
#include "core/memstick/savetransfer.h"

#include "gui/common/appsettings.h"

#include <QDirIterator>
#include <QtTest>

#include <memory>

using namespace Fixture;

namespace
{

// Held at file scope because Qt Test calls init, the test and cleanup as separate functions. Both
// pointers are set only between init and cleanup.
std::unique_ptr<TestWorkspace> workspace;
std::unique_ptr<ScopedEnv> homeOverride;

// A save with a sub-folder, a hidden file and several files.
QString deepSave(const QString &root, const QString &name)
{
    // The nested part and the dot file make a copy that stops at the first level, or that skips
    // hidden entries, differ from its source. failureHalfWayLeavesDestination also relies on the
    // number of files made here, so adding or removing one affects where its failure strikes.
    const QString folder = save(root, name, "Game", "detail");
    write(folder + "/SUB/deeper/part.bin", "part");
    write(folder + "/.hidden", "hidden");
    return folder;
}

} // namespace

// The workspace has to exist first, since the value for HOME is a path inside it. The home folder
// itself is made last, and the Norvik destination is looked up below it.
void TestSaveTransfer::init()
{
    workspace = std::make_unique<TestWorkspace>(false);
    homeOverride = std::make_unique<ScopedEnv>("HOME", workspace->path("home").toUtf8());
    QDir().mkpath(workspace->path("home"));
}

void TestSaveTransfer::cleanup()
{
    // Released in the reverse order of init, so the override goes before the workspace whose path
    // it holds.
    homeOverride.reset();
    workspace.reset();
}

void TestSaveTransfer::destinations_data()
{
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("settingFolderExists");
    QTest::addColumn<QString>("root");        // relative to the workspace; empty when refused
    QTest::addColumn<QString>("refusalPart"); // a part of the refusal text

    using S = MemoryStickSource;
    // The unset rows share one rule: an empty setting is refused with a text that names the path
    // to be set. The destination is passed as an int because the test also uses it as an array
    // index.
    QTest::newRow("local unset") << int(S::LocalFolder) << QString() << false << QString() << "local path";
    QTest::newRow("voska unset") << int(S::Voska) << QString() << false << QString() << "VOSKA emulator path";
    QTest::newRow("branto unset") << int(S::Branto) << QString() << false << QString()
                                  << "BRANTO emulator path";
    QTest::newRow("norvik unset") << int(S::Norvik) << QString() << false << QString()
                                  << "NORVIK emulator path";
    QTest::newRow("device unset") << int(S::PspDevice) << QString() << false << QString()
                                  << "PSP device path";
    // Here the setting has a value but its folder is never made, which must give a different
    // refusal from an unset path.
    QTest::newRow("device unplugged") << int(S::PspDevice) << "dev" << false << QString() << "does not exist";
    QTest::newRow("local missing") << int(S::LocalFolder) << "local" << false << QString()
                                   << "does not exist";
    // A local folder gets its saves in Saves, while the emulators get them in ms0/PSP/SAVEDATA.
    // Only the setting's own folder is made by the test, so resolving must not require the deeper
    // folders to exist.
    QTest::newRow("local") << int(S::LocalFolder) << "local" << true << "local/Saves" << QString();
    QTest::newRow("voska") << int(S::Voska) << "voska" << true << "voska/ms0/PSP/SAVEDATA" << QString();
    QTest::newRow("branto") << int(S::Branto) << "branto" << true << "branto/ms0/PSP/SAVEDATA" << QString();
    // The root comes from HOME and not from the setting: norvik-exe only has to be set, and is
    // accepted although nothing exists at that path. Without the HOME override in init this row
    // would depend on the user's own home folder.
    QTest::newRow("norvik under home")
        << int(S::Norvik) << "norvik-exe" << false << "home/norvik/vfs/ms0/PSP/SAVEDATA" << QString();
}

void TestSaveTransfer::destinations()
{
    QFETCH(int, destination);
    QFETCH(QString, setting);
    QFETCH(bool, settingFolderExists);
    QFETCH(QString, root);
    QFETCH(QString, refusalPart);

    // An unset row must keep an empty string here. A path built from the workspace would turn it
    // into a setting that has a value.
    const QString value = setting.isEmpty() ? QString() : workspace->path(setting);
    if (settingFolderExists)
        QDir().mkpath(value);
    AppSettings *settings = AppSettings::instance();
    // The settings outlive a row, so a value from an earlier one could otherwise hide a missing
    // path. All five are cleared, and then just the one under test is filled.
    settings->pspdevpath = settings->localdir = settings->voskapath = settings->brantopath =
        settings->norvpath = QString();
    // Indexed by the numeric value of the destination, so the order has to match MemoryStickSource
    // from 1 to 5. Slot 0 is null and must not be selected by a row; a new destination needs its
    // own entry here.
    QString *fields[] = {nullptr,
                         &settings->pspdevpath,
                         &settings->localdir,
                         &settings->voskapath,
                         &settings->brantopath,
                         &settings->norvpath};
    *fields[destination] = value;

    const CopyDestination target = resolveCopyDestination(destination, AppSettings::instance()->values());
    if (root.isEmpty()) {
        QVERIFY(target.isRefused());
        QVERIFY2(target.refusal.contains(refusalPart), qPrintable(target.refusal));
        // A refused destination gets nothing, also when the caller copies anyway.
        const QString source = save(workspace->path("src"), "SAVE1", "t", "d");
        // The refused target is passed on as it is, to show that the copier checks the refusal
        // itself and does not rely on its caller.
        const QList<SaveProblem> problems = SaveCopier().copy({source}, target, {});
        QCOMPARE(problems.size(), 1);
        // The problem carries the save's folder name, not its full path.
        QCOMPARE(problems.first().save, QStringLiteral("SAVE1"));
        // An empty base path joined with the usual sub-folders would give an absolute path at the
        // top of the file system, which is what this looks for. The next check looks for the same
        // folders directly in the workspace.
        QVERIFY(!QFileInfo::exists("/ms0/PSP/SAVEDATA/SAVE1") && !QFileInfo::exists("/PSP/SAVEDATA/SAVE1"));
        QVERIFY(!QFileInfo::exists(workspace->path("ms0")) && !QFileInfo::exists(workspace->path("PSP")));
        // For a path that was set but does not exist, the copy must not create the folder either:
        // an unplugged device would otherwise seem to receive the save.
        if (!value.isEmpty())
            QVERIFY(!QFileInfo::exists(value));
    } else {
        QVERIFY2(!target.isRefused(), qPrintable(target.refusal));
        QCOMPARE(target.root, workspace->path(root));
    }
}

void TestSaveTransfer::deviceDestination_data()
{
    QTest::addColumn<QString>("existing"); // folders already on the device
    QTest::addColumn<QString>("root");
    // Folders already on the device keep their spelling, level by level. With psp/GAME the first
    // level is reused as psp and only the missing second one gets the default spelling SAVEDATA.
    // On a case-sensitive file system a fixed PSP/SAVEDATA would put a second folder beside the
    // first.
    QTest::newRow("spelled Psp/SaveData") << "Psp/SaveData"
                                          << "Psp/SaveData";
    QTest::newRow("psp without savedata") << "psp/GAME"
                                          << "psp/SAVEDATA";
    QTest::newRow("empty device") << QString() << "PSP/SAVEDATA";
}

void TestSaveTransfer::deviceDestination()
{
    QFETCH(QString, existing);
    QFETCH(QString, root);

    const QString device = workspace->path("G");
    // For the empty device the joined path ends in a slash, so just the device folder itself is
    // made.
    QDir().mkpath(device + "/" + existing);
    AppSettings::instance()->pspdevpath = device;
    const CopyDestination target =
        resolveCopyDestination(MemoryStickSource::PspDevice, AppSettings::instance()->values());
    QCOMPARE(target.root, device + "/" + root);

    const QString source = save(workspace->path("src"), "ULUS10041", "Game", "detail");
    QVERIFY(SaveCopier().copy({source}, target, {}).isEmpty());
    QVERIFY(QFileInfo::exists(device + "/" + root + "/ULUS10041/PARAM.SFO"));
    // One psp folder on the device, whatever its spelling.
    QCOMPARE(QDir(device).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

void TestSaveTransfer::copyIsRecursive()
{
    const QString source = deepSave(workspace->path("src"), "SAVE1");
    const QString root = workspace->path("dest/ms0/PSP/SAVEDATA");
    // The destination is built directly with an empty refusal, which means accepted, so no
    // settings are involved. The root does not exist yet and the copier has to make it. No
    // question callback is needed because there is no save to replace.
    QVERIFY(SaveCopier().copy({source}, {root, QString()}, {}).isEmpty());
    // Snapshot keys are relative to the folder given, so two copies in different places can be
    // compared directly.
    QCOMPARE(snapshot(root + "/SAVE1"), snapshot(source));
    QCOMPARE(QFileInfo(root + "/SAVE1").permissions(), QFileInfo(source).permissions());
    // Only the save lands in the root: no staging folder is left behind.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"SAVE1"});
}

void TestSaveTransfer::replaceAnswer_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestSaveTransfer::replaceAnswer()
{
    QFETCH(bool, replace);

    const QString source = deepSave(workspace->path("src"), "SAVE1");
    const QString root = workspace->path("dest");
    const QString old = save(root, "SAVE1", "Old", "old detail");
    // This file has no counterpart in the source. If replacing merged the new save into the old
    // folder, it would survive and the snapshots would differ.
    write(old + "/ONLY_IN_OLD.BIN", "old");
    const auto before = snapshot(old);

    QStringList asked;
    const QList<SaveProblem> problems =
        SaveCopier().copy({source}, {root, QString()}, [&](const QString &name, const QString &where) {
            // Recording both arguments shows that the question is put exactly once, and that it
            // names the root and not the save's folder inside it.
            asked << name + "|" + where;
            return replace;
        });
    // Answering no is the user's choice and not a failure, so neither answer may report a problem.
    QVERIFY(problems.isEmpty());
    QCOMPARE(asked, QStringList{"SAVE1|" + root});
    QCOMPARE(snapshot(old), replace ? snapshot(source) : before);
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"SAVE1"});
}

void TestSaveTransfer::failureHalfWayLeavesDestination_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new save") << false;
    QTest::newRow("replacing a save") << true;
}

void TestSaveTransfer::failureHalfWayLeavesDestination()
{
    QFETCH(bool, existing);

    const QString source = deepSave(workspace->path("src"), "SAVE1");
    const QString other = save(workspace->path("src"), "SAVE2", "Other", "d");
    const QString root = workspace->path("dest");
    // The root is made in both rows, so the snapshot before the copy is of an existing folder,
    // empty when the save is new.
    QDir().mkpath(root);
    if (existing)
        save(root, "SAVE1", "Old", "old detail");
    const auto before = snapshot(root);

    // The failure has to strike inside SAVE1, after some of its files were copied, and must not
    // recur: SAVE2 follows in the same call and is expected to succeed. The callback answers yes,
    // so the replacing row gets as far as copying.
    FailingOperations failing(3); // the first save has five files
    const QList<SaveProblem> problems = SaveCopier(&failing).copy(
        {source, other}, {root, QString()}, [](const QString &, const QString &) { return true; });
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.first().save, QStringLiteral("SAVE1"));
    QVERIFY(!problems.first().reason.isEmpty());

    // SAVE1 as it was (absent or the old one), SAVE2 copied whole, nothing else.
    auto after = snapshot(root);
    // Folder keys end in a slash, so the prefix removes both the entry SAVE2/ and everything below
    // it, but nothing of SAVE1. erase returns the next iterator, which is why only the other
    // branch advances.
    for (auto it = after.begin(); it != after.end();) {
        if (it.key().startsWith("SAVE2/"))
            it = after.erase(it);
        else
            ++it;
    }
    QCOMPARE(after, before);
    QCOMPARE(snapshot(root + "/SAVE2"), snapshot(other));
}

void TestSaveTransfer::copyOntoItselfRefused_data()
{
    QTest::addColumn<QString>("root"); // "@" is the workspace, "alias" a link to its "saves"
    QTest::addColumn<bool>("refused");

    // Copying into the folder that already holds the save would make source and target the same
    // folder, SAVE1 in saves.
    QTest::newRow("the save's own folder") << "@/saves" << true;
    QTest::newRow("that folder through a link") << "@/alias" << true;
    QTest::newRow("the save itself") << "@/saves/SAVE1" << true;
    QTest::newRow("a folder of the save") << "@/saves/SAVE1/SUB" << true;
    // The destination does not exist yet, so resolving its full path is not enough, as Qt gives an
    // empty canonical path for a missing file. The part that does exist has to be compared.
    QTest::newRow("a folder still to be made in the save") << "@/saves/SAVE1/ms0/PSP/SAVEDATA" << true;
    QTest::newRow("the same through a link") << "@/alias/SAVE1/ms0/PSP/SAVEDATA" << true;
    // This row leads into the save only while the workspace is the working folder. It also covers
    // a dot, a doubled slash and a trailing slash.
    QTest::newRow("the same spelled relative") << "saves/SAVE1/./ms0//PSP/SAVEDATA/" << true;
    // SAVE1x begins with the characters of SAVE1 but is another folder. A plain prefix comparison
    // of the paths would refuse it wrongly.
    QTest::newRow("a sibling named like the save") << "@/saves/SAVE1x/SAVEDATA" << false;
}

void TestSaveTransfer::copyOntoItselfRefused()
{
    QFETCH(QString, root);
    QFETCH(bool, refused);

    const QString saves = workspace->path("saves");
    const QString source = deepSave(saves, "SAVE1");
    // The link is made before the snapshot, so it belongs to the expected state.
    QVERIFY(QFile::link(saves, workspace->path("alias")));
    const auto before = snapshot(workspace->path());
    int questions = 0;
    const auto ask = [&](const QString &, const QString &) {
        ++questions;
        return true;
    };
    // replace changes root itself, so the check for the accepted row further down uses the
    // expanded path, not the one with the placeholder.
    const QList<SaveProblem> problems =
        SaveCopier().copy({source}, {root.replace("@", workspace->path()), QString()}, ask);
    // In the first row the destination does hold a SAVE1, so asking before checking would offer to
    // replace the source with itself. The accepted row asks nothing either, since its destination
    // is new.
    QCOMPARE(questions, 0);
    if (refused) {
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems.first().save, QStringLiteral("SAVE1"));
        QVERIFY(!problems.first().reason.isEmpty());
        // Not even the destination's folders were made.
        QCOMPARE(snapshot(workspace->path()), before);
    } else {
        QVERIFY(problems.isEmpty());
        QCOMPARE(snapshot(root + "/SAVE1"), snapshot(source));
    }
}

// What a link points to is no part of the memory stick: a save that is a link, or holds
// one anywhere, is refused and nothing of it (nor of the place it points to) is written.
void TestSaveTransfer::linksAreNotFollowed_data()
{
    QTest::addColumn<QString>("link");   // made in the memory stick's SAVEDATA
    QTest::addColumn<QString>("target"); // "@" is the folder outside the stick
    QTest::addColumn<QString>("named");  // the entry the reason names

    QTest::newRow("the save folder itself") << "ULUS98765LINK"
                                            << "@"
                                            << "ULUS98765LINK";
    QTest::newRow("a file of the save") << "ULUS98765DATA/SECRET.BIN"
                                        << "@/secret.txt"
                                        << "SECRET.BIN";
    QTest::newRow("deeper in the save") << "ULUS98765DATA/SUB/deeper/SECRET.BIN"
                                        << "@/secret.txt"
                                        << "SECRET.BIN";
    QTest::newRow("a folder of the save") << "ULUS98765DATA/OUTSIDE"
                                          << "@"
                                          << "OUTSIDE";
    // QFileInfo::exists is false for a link without a target, so a check based on it would pass
    // over this entry. The link itself has to be looked at.
    QTest::newRow("a link whose target is gone") << "ULUS98765DATA/GONE.BIN"
                                                 << "@/gone"
                                                 << "GONE.BIN";
}

void TestSaveTransfer::linksAreNotFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, named);

    const QString outside = workspace->path("outside");
    write(outside + "/secret.txt", "not on the memory stick");
    const QString saves = workspace->path("stick/SAVEDATA");
    deepSave(saves, "ULUS98765DATA");
    QDir().mkpath(QFileInfo(saves + "/" + link).absolutePath());
    QVERIFY(QFile::link(target.replace("@", outside), saves + "/" + link));
    // The first part of the link's path is the save folder: ULUS98765DATA/SUB/deeper/SECRET.BIN
    // gives ULUS98765DATA, while ULUS98765LINK has no slash and is itself the save.
    const QString save = saves + "/" + link.section('/', 0, 0);
    const QString root = workspace->path("dest/SAVEDATA");

    const QList<SaveProblem> problems = SaveCopier().copy({save}, {root, QString()}, {});
    QCOMPARE(problems.size(), 1);
    const QString said = describeProblems(problems);
    QVERIFY2(said.contains(named) && said.contains("link"), qPrintable(said));
    QVERIFY(!QFileInfo::exists(root)); // refused before anything was made
    // refusal gives the same reason without copying, so a caller can ask beforehand and show the
    // same text.
    QCOMPARE(SaveCopier().refusal(save), problems.first().reason);
}

// A backup before a launch copies the game's saves as they are on the stick, and no
// save larger than any PSP save: a refused save fails the backup, which makes nothing.
void TestSaveTransfer::backupRefusesWhatIsNoSave_data()
{
    QTest::addColumn<QString>("link");      // a link in SAVEDATA to the folder outside, if any
    QTest::addColumn<qint64>("sparseSize"); // a sparse PARAM.SFO of this size, if any
    QTest::addColumn<QString>("reasonPart");

    QTest::newRow("a save folder that is a link") << "ULUS98765LINK" << qint64(0) << "link";
    QTest::newRow("a file link in a save") << "ULUS98765DATA/SECRET.BIN" << qint64(0) << "link";
    // The limit counts the size a file reports, not the disk space it takes up. The reason must
    // state the limit, formatted by DataSize::text.
    QTest::newRow("a sparse 300 MB PARAM.SFO")
        << QString() << qint64(300) * 1000 * 1000 << DataSize::text(kLargestBackedUpSave);
    // The limit applies to the save as a whole. The text in DATA.BIN is 21 bytes, so PARAM.SFO
    // gets the limit minus 20 and both together exceed it by exactly one. The text here must stay
    // the same as the one the test writes.
    QTest::newRow("one byte over the largest save")
        << QString() << kLargestBackedUpSave + 1 - qint64(QByteArray("data of ULUS98765DATA").size())
        << DataSize::text(kLargestBackedUpSave);
}

void TestSaveTransfer::backupRefusesWhatIsNoSave()
{
    QFETCH(QString, link);
    QFETCH(qint64, sparseSize);
    QFETCH(QString, reasonPart);

    const QString outside = workspace->path("outside");
    write(outside + "/secret.txt", "not on the memory stick");
    const QString saves = workspace->path("stick/PSP/SAVEDATA");
    write(saves + "/ULUS98765DATA/DATA.BIN", "data of ULUS98765DATA");
    // This second save of the game has nothing wrong with it, yet it must not be backed up alone
    // when the other one is refused.
    write(saves + "/ULUS98765SYSTEM/SYS.BIN", "system");
    // A link with a slash lies inside a save and points to the file; one without stands for a
    // whole save folder and points to the outside folder.
    if (!link.isEmpty())
        QVERIFY(QFile::link(link.contains('/') ? outside + "/secret.txt" : outside, saves + "/" + link));
    if (sparseSize > 0) {
        // resize extends the file without writing data, so a large size costs hardly any time or
        // space. The scope closes the file before the backup reads the folder.
        QFile sfo(saves + "/ULUS98765DATA/PARAM.SFO");
        QVERIFY(sfo.open(QIODevice::WriteOnly));
        QVERIFY(sfo.resize(sparseSize));
    }
    const QString backups = workspace->path("save-backups");
    const QString older = write(backups + "/ULUS98765/20200101-120000/ULUS98765DATA/DATA.BIN", "older");

    // The game is given with a hyphen while the folders are named without one, so the backup has
    // to match both spellings.
    const SaveBackup backup = backupSaves(saves, "ULUS-98765", backups);
    QVERIFY2(backup.problem.contains(reasonPart), qPrintable(backup.problem));
    QVERIFY(backup.folder.isEmpty());
    // Nothing was made; the older backup is as it was.
    QCOMPARE(saveBackups(backups, "ULUS98765"), QStringList{backups + "/ULUS98765/20200101-120000"});
    // The full list of keys would also reveal a half-made or staging folder next to the older
    // backup.
    QCOMPARE(snapshot(backups).keys(), (QStringList{"ULUS98765/", "ULUS98765/20200101-120000/",
                                                    "ULUS98765/20200101-120000/ULUS98765DATA/",
                                                    "ULUS98765/20200101-120000/ULUS98765DATA/DATA.BIN"}));
    Q_UNUSED(older);
}

// A restore replaces the saves the backup holds, and only after the saves there now were
// kept as a backup of their own: nothing of the user's is lost.
void TestSaveTransfer::restoreKeepsTheSavesItReplaces()
{
    const QString saves = workspace->path("stick/PSP/SAVEDATA");
    write(saves + "/ULUS98765DATA/DATA.BIN", "now");
    // This save belongs to the same game but is not in the backup, so the restore must leave it
    // alone, just like the other game's save.
    write(saves + "/ULUS98765SYSTEM/SYS.BIN", "system now");
    write(saves + "/ULES00001DATA/DATA.BIN", "another game");
    const QString backups = workspace->path("save-backups");
    const QString older = backups + "/ULUS98765/20200101-120000";
    write(older + "/ULUS98765DATA/DATA.BIN", "older");
    write(older + "/ULUS98765DATA/ONLY_THEN.BIN", "then");

    // The time is passed in so that the name of the new backup is known: nine o'clock becomes the
    // ending 090000. It is also later than the older backup, which matters because saveBackups is
    // expected to list the newest first.
    const SaveRestore restore = restoreSaveBackup(older, saves, "ULUS-98765", backups,
                                                  QDateTime(QDate(2026, 12, 18), QTime(9, 0)));
    QVERIFY2(restore.problem.isEmpty(), qPrintable(restore.problem));
    // Counts the saves put back, not their files: the backup holds one save with two files.
    QCOMPARE(restore.restored, 1);
    QCOMPARE(restore.keptAs, backups + "/ULUS98765/20261218-090000");
    // The backup's save is back, whole and nothing else of the stick changed.
    QCOMPARE(snapshot(saves + "/ULUS98765DATA"), snapshot(older + "/ULUS98765DATA"));
    QCOMPARE(snapshot(saves).keys(),
             (QStringList{"ULES00001DATA/", "ULES00001DATA/DATA.BIN", "ULUS98765DATA/",
                          "ULUS98765DATA/DATA.BIN", "ULUS98765DATA/ONLY_THEN.BIN", "ULUS98765SYSTEM/",
                          "ULUS98765SYSTEM/SYS.BIN"}));
    QCOMPARE(snapshot(saves + "/ULUS98765SYSTEM").value("SYS.BIN"), QByteArray("system now"));
    // What was replaced is kept, and the restored backup too.
    QCOMPARE(saveBackups(backups, "ULUS98765"), (QStringList{restore.keptAs, older}));
    QFile kept(restore.keptAs + "/ULUS98765DATA/DATA.BIN");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("now"));
}

void TestSaveTransfer::restoreRefusesWhatIsNoBackup_data()
{
    QTest::addColumn<QString>("backup"); // below the workspace
    QTest::addColumn<QString>("reasonPart");
    // This folder exists and even holds a save named for the right game, so the refusal must come
    // from where the backup lies and not from its content.
    QTest::newRow("another game's backup") << "save-backups/ULES00001/20200101-120000"
                                           << "no backup of ULUS98765";
    QTest::newRow("a folder outside the backups") << "elsewhere/20200101-120000"
                                                  << "no backup of ULUS98765";
    QTest::newRow("a backup that is gone") << "save-backups/ULUS98765/20190101-120000"
                                           << "no backup of ULUS98765";
    // The place is right here, so only the content can cause the refusal.
    QTest::newRow("a link in the backup") << "save-backups/ULUS98765/20200101-120000"
                                          << "link";
}

void TestSaveTransfer::restoreRefusesWhatIsNoBackup()
{
    QFETCH(QString, backup);
    QFETCH(QString, reasonPart);
    const QString saves = workspace->path("stick/PSP/SAVEDATA");
    write(saves + "/ULUS98765DATA/DATA.BIN", "now");
    const QString backups = workspace->path("save-backups");
    // Each folder is made in every row, so only the row for the backup that is gone names a
    // missing path. The others cannot pass merely because nothing was there.
    for (const char *folder : {"save-backups/ULUS98765/20200101-120000", "save-backups/ULES00001/20200101-120000",
                               "elsewhere/20200101-120000"})
        write(workspace->path(folder) + "/ULUS98765DATA/DATA.BIN", "older");
    if (reasonPart == QLatin1String("link"))
        QVERIFY(QFile::link(workspace->path("elsewhere"),
                            workspace->path(backup) + "/ULUS98765DATA/LINK"));
    // Covers the whole workspace, backups included. A refused restore must therefore stop before
    // it keeps the present saves as a new backup.
    const auto before = snapshot(workspace->path(QString()));

    const SaveRestore restore = restoreSaveBackup(workspace->path(backup), saves, "ULUS98765", backups);
    QVERIFY2(restore.problem.contains(reasonPart), qPrintable(restore.problem));
    QCOMPARE(restore.restored, 0);
    QCOMPARE(snapshot(workspace->path(QString())), before);
}

void TestSaveTransfer::deleteRemovesOnlySelected()
{
    const QString root = workspace->path("saves");
    const QString a = deepSave(root, "A");
    const QString b = deepSave(root, "B");
    const QString c = deepSave(root, "C");
    const auto keptB = snapshot(b);
    // The saves have hidden and nested entries, so a removal that missed either would leave the
    // folder behind and show up in the listing.
    QVERIFY(deleteSaveFolders({a, c}).isEmpty());
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"B"});
    QCOMPARE(snapshot(b), keptB);
}

void TestSaveTransfer::deleteLinkKeepsTarget()
{
    const QString elsewhere = deepSave(workspace->path("elsewhere"), "REAL");
    const auto before = snapshot(elsewhere);
    QDir().mkpath(workspace->path("saves"));
    QVERIFY(QFile::link(elsewhere, workspace->path("saves/LINKED")));
    QVERIFY(deleteSaveFolders({workspace->path("saves/LINKED")}).isEmpty());
    // exists would follow the link and say nothing about the entry itself. Unlike copying,
    // deleting accepts a link, but takes away just the link.
    QVERIFY(!QFileInfo(workspace->path("saves/LINKED")).isSymLink());
    QCOMPARE(snapshot(elsewhere), before);
}

void TestSaveTransfer::deleteRefusesNonSaves()
{
    // The working folder stands in for whatever an empty or relative path would reach.
    write(workspace->path("keep.txt"), "keep");
    // Qt treats an empty directory path as the current folder, so the first two entries would both
    // reach the workspace. Each of the three has to be reported on its own, the missing folder
    // included.
    const QList<SaveProblem> problems =
        deleteSaveFolders({QString(), QStringLiteral("."), workspace->path("missing")});
    QCOMPARE(problems.size(), 3);
    QVERIFY(QFileInfo::exists(workspace->path("keep.txt")));
    QVERIFY(!describeProblems(problems).isEmpty());
}
