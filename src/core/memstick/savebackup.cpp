/*
 * Copies a game's save folders into a dated folder under "<backup root>/<disc ID>", thins out old
 * copies, and puts a chosen copy back. The cleaned disc ID ties it together: it names the game's
 * backup folder and picks the saves by prefix. Both directions ask SaveCopier for refusals before
 * they write anything. A restore runs backupSaves() on the present saves first and stops if that
 * fails. Failures come back as text in `problem`, not as exceptions.
 */
#include "core/memstick/savebackup.h"

#include "core/memstick/memsticksource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("SaveBackup", text);
}

const QRegularExpression &datedName()
{
    // The names backupSaves() gives: date, time and, from the second copy within one second on,
    // "-2", "-3" and so forth. Both must change together, or backups are no longer listed, thinned
    // out or restorable.
    static const QRegularExpression pattern(QStringLiteral("^\\d{8}-\\d{6}(-\\d+)?$"));
    return pattern;
}

} // namespace

QString saveDiscId(const QString &discId)
{
    // The ID becomes a folder name, so separators and dots must not get through. "abcd-12345"
    // becomes "ABCD12345"; "../x" gives an empty string, which callers take as a refusal.
    static const QRegularExpression safe(QStringLiteral("^[A-Z0-9]{4,32}$"));
    QString id = discId.trimmed().toUpper();
    id.remove(QLatin1Char('-'));
    return safe.match(id).hasMatch() ? id : QString();
}

bool isSaveOf(const QString &saveFolderName, const QString &discId)
{
    const QString id = saveDiscId(discId);
    // A game may have several save folders, each starting with its ID. The empty check matters
    // because every name starts with an empty string.
    return !id.isEmpty() && saveFolderName.startsWith(id, Qt::CaseInsensitive);
}

namespace
{
// What keeps each save from being copied (a link, a special file, its size), by name.
QList<SaveProblem> refusals(const SaveCopier &copier, const QStringList &saves)
{
    QList<SaveProblem> refused;
    for (const QString &save : saves) {
        const QString reason = copier.refusal(save);
        if (!reason.isEmpty())
            refused.append({QDir(save).dirName(), reason});
    }
    return refused;
}
} // namespace

QStringList savesOf(const QString &saveDataFolder, const QString &discId)
{
    QStringList saves;
    if (saveDiscId(discId).isEmpty() || saveDataFolder.isEmpty())
        return saves;
    const QFileInfoList folders =
        QDir(saveDataFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &folder : folders) {
        if (isSaveOf(folder.fileName(), discId))
            saves << folder.absoluteFilePath();
    }
    return saves;
}

QStringList saveBackups(const QString &backupRoot, const QString &discId)
{
    QStringList backups;
    const QString id = saveDiscId(discId);
    // An empty ID would make the path below the backup root itself.
    if (id.isEmpty())
        return backups;
    const QDir game(QDir(backupRoot).filePath(id));
    // By date and time, then by the number of a second copy within the same second.
    struct Dated {
        QString stamp;
        int number;
        QString name;
    };
    QList<Dated> dated;
    for (const QString &name : game.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = datedName().match(name);
        // The stamp is the first 15 characters (8 + 1 + 6). The captured suffix "-2" loses its
        // hyphen and becomes 2; no suffix counts as 1.
        if (match.hasMatch())
            dated.append(
                {name.left(15), match.captured(1).isEmpty() ? 1 : match.captured(1).mid(1).toInt(), name});
    }
    std::sort(dated.begin(), dated.end(), [](const Dated &a, const Dated &b) {
        // Newest first, which the thinning in backupSaves() relies on. Stamps have a fixed width,
        // so comparing text compares time, while the number is compared as an int to put "-10"
        // ahead of "-2".
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.number > b.number;
    });
    for (const Dated &backup : std::as_const(dated))
        backups << game.filePath(backup.name);
    return backups;
}

SaveBackup backupSaves(const QString &saveDataFolder, const QString &discId, const QString &backupRoot,
                       int keep, const QDateTime &now)
{
    SaveBackup backup;
    const QString id = saveDiscId(discId);
    if (id.isEmpty()) {
        backup.problem = tr("the disc ID \"%1\" cannot name a folder").arg(discId);
        return backup;
    }
    const QStringList saves = savesOf(saveDataFolder, id);
    // Nothing to back up is no failure: both `folder` and `problem` stay empty, and
    // restoreSaveBackup() goes on after it.
    if (saves.isEmpty())
        return backup;

    // Refused before any folder is made.
    SaveCopier copier;
    copier.setSizeLimit(kLargestBackedUpSave);
    const QList<SaveProblem> refused = refusals(copier, saves);
    if (!refused.isEmpty()) {
        backup.problem = describeProblems(refused);
        return backup;
    }

    const QDir game(QDir(backupRoot).filePath(id));
    QString folder = game.filePath(now.toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // mkpath() also succeeds for a folder that exists, so a free name must be found first or two
    // backups would be mixed in one folder.
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder =
            game.filePath(now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral("-%1").arg(n));
    if (!QDir().mkpath(folder)) {
        backup.problem = tr("the folder %1 cannot be created").arg(QDir::toNativeSeparators(folder));
        return backup;
    }
    const QList<SaveProblem> problems = copier.copy(saves, {folder, QString()}, {});
    if (!problems.isEmpty()) {
        // A copy that lacks a save is no backup: it goes, the older ones stay.
        QDir(folder).removeRecursively();
        backup.problem = describeProblems(problems);
        return backup;
    }
    backup.folder = folder;
    backup.copied = int(saves.size());

    const QStringList backups = saveBackups(backupRoot, id);
    // Runs only after a complete copy, so a failed backup costs no older one. With `keep` 3 and
    // five backups, indexes 3 and 4 go; a `keep` of 0 or less still leaves one.
    for (qsizetype i = qMax(keep, 1); i < backups.size(); ++i)
        QDir(backups.at(i)).removeRecursively();
    return backup;
}

SaveRestore restoreSaveBackup(const QString &backupFolder, const QString &saveDataFolder, const QString &discId,
                              const QString &backupRoot, const QDateTime &now)
{
    SaveRestore restore;
    const QString id = saveDiscId(discId);
    const QString folder = QDir::cleanPath(QFileInfo(backupFolder).absoluteFilePath());
    QStringList backups = saveBackups(backupRoot, id);
    // Both sides get the same spelling, as the comparison below is one of plain text.
    for (QString &backup : backups)
        backup = QDir::cleanPath(QFileInfo(backup).absoluteFilePath());
    // Only a folder that saveBackups() lists for this game is accepted, so no other path can be
    // copied over the saves.
    if (id.isEmpty() || !backups.contains(folder)) {
        restore.problem = tr("%1 is no backup of %2").arg(QDir::toNativeSeparators(backupFolder), id);
        return restore;
    }
    const QStringList saves = savesOf(folder, id);
    if (saves.isEmpty()) {
        restore.problem = tr("the backup %1 holds no save of %2").arg(QDir::toNativeSeparators(folder), id);
        return restore;
    }
    SaveCopier copier;
    copier.setSizeLimit(kLargestBackedUpSave);
    const QList<SaveProblem> refused = refusals(copier, saves);
    if (!refused.isEmpty()) {
        restore.problem = describeProblems(refused);
        return restore;
    }

    // Whatever is there now is the user's too: kept before anything is replaced.
    const SaveBackup kept = backupSaves(saveDataFolder, id, backupRoot, int(backups.size()) + 1, now);
    // The limit passed above is one more than the backups there were, so making this one removes
    // none, least of all the one being restored: with three backups, `keep` is 4.
    if (!kept.problem.isEmpty()) {
        restore.problem = tr("the saves there now could not be kept first: %1").arg(kept.problem);
        return restore;
    }
    restore.keptAs = kept.folder;
    const QList<SaveProblem> problems =
        copier.copy(saves, {saveDataFolder, QString()}, [](const QString &, const QString &) { return true; });
    // Set before the problems are looked at: a restore that failed partway reports what was copied
    // as well as what went wrong.
    restore.restored = copier.copied();
    if (!problems.isEmpty())
        restore.problem = describeProblems(problems);
    return restore;
}

