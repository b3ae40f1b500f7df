/*
 * Copies saves into a savedata folder, trashes them or deletes them, and reports for each save why
 * something did not work. A destination index is first resolved into a CopyDestination, which
 * checks folders but creates none, and that goes to SaveCopier::copy. For each save, copyOne makes
 * its checks, asks about replacing, fills a staging folder inside the destination and renames it
 * into place. Trashing and deleting are separate loops; like copy, they go on with the next save
 * after a failure. Between calls a SaveCopier holds just its operations, its size limit and the
 * last count.
 */
#include "core/memstick/savetransfer.h"

#include "core/common/datasize.h"
#include "core/memstick/memsticksource.h"
#include "core/storage/trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace
{

// Free functions and SaveCopier share this one translation context; with another name,
// translations stored under "savesWidget" would no longer be found.
QString tr(const char *text)
{
    return QCoreApplication::translate("savesWidget", text);
}

// A name beside `path` that nothing uses yet, for moving an old save aside.
QString unusedSiblingName(const QString &root, const QString &name)
{
    // Tries ".NAME.old-0", ".NAME.old-1" and so on. exists() follows links and would call the name
    // of a dangling link free, hence the extra isSymLink(). The result lies in `root` itself, so
    // moving a save there is a plain rename.
    for (int n = 0;; ++n) {
        const QString candidate = QStringLiteral("%1/.%2.old-%3").arg(root, name).arg(n);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

// The added slash keeps "/s/ULUS10041A" from counting as inside "/s/ULUS10041", while
// "/s/ULUS10041/x" does. This compares text alone, so the caller must pass clean paths with links
// resolved.
bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Where `path` is, its links resolved as far as it exists: a destination that is still to
// be created is compared by the place it will take.
QString resolvedPath(const QString &path)
{
    const QString clean = cleanAbsolutePath(path);
    QString existing = clean;
    // Drops one trailing component at a time until the rest exists, then puts the dropped part
    // back. If "/media/psp" links to "/mnt/x" and has no PSP folder, "/media/psp/PSP/SAVEDATA"
    // becomes "/mnt/x/PSP/SAVEDATA".
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + QLatin1Char('/') + clean.mid(existing.size()));
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || existing == QLatin1String("/"))
            return clean;
        // For "/foo" the last slash is at 0; keeping at least one character leaves "/" to try
        // next, not an empty path.
        existing.truncate(qMax<qsizetype>(slash, 1));
    }
}

// False can mean a partly emptied folder: removeRecursively() carries on past entries it cannot
// remove, and nothing is put back.
bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    // A link is removed itself: following it would empty a folder that is not the save.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

} // namespace

SaveFileOperations::~SaveFileOperations() = default;

// Makes a single level and fails when the folder is already there. copyTree makes each folder
// before it descends into it, so one level is enough.
bool SaveFileOperations::makeDir(const QString &path)
{
    return QDir().mkdir(path);
}

// QFile::copy() does not overwrite: an existing `to` makes it return false.
bool SaveFileOperations::copyFile(const QString &from, const QString &to)
{
    return QFile::copy(from, to);
}

// These texts do not go through tr(), and copyDestinationIndex finds an index by comparing with
// them exactly; a text changed here is also changed there.
QString copyDestinationText(int sourceIndex)
{
    switch (sourceIndex) {
    case MemoryStickSource::PspDevice:
        return QStringLiteral("PSP Device");
    case MemoryStickSource::LocalFolder:
        return QStringLiteral("Local Folder");
    case MemoryStickSource::Voska:
        return QStringLiteral("VOSKA");
    case MemoryStickSource::Branto:
        return QStringLiteral("BRANTO");
    case MemoryStickSource::Norvik:
        return QStringLiteral("NORVIK");
    }
    return QString();
}

// Inverts copyDestinationText by trying each index. An index in this range without a case in that
// switch would have an empty text, and an empty `text` would then match it.
int copyDestinationIndex(const QString &text)
{
    for (int index = MemoryStickSource::PspDevice; index < MemoryStickSource::kCount; ++index) {
        if (copyDestinationText(index) == text)
            return index;
    }
    return -1;
}

// A stick found under this index gives its own name; otherwise the fixed text is used.
QString copyDestinationText(int sourceIndex, const Settings &settings)
{
    if (const EmulatorStick *stick = MemoryStickSource::emulatorStick(sourceIndex, settings))
        return stick->name;
    return copyDestinationText(sourceIndex);
}

int copyDestinationIndex(const QString &text, const Settings &settings)
{
    for (int index : MemoryStickSource::offered(settings)) {
        // None is passed over because its text is empty and would match an empty `text`. When two
        // offered sources have the same text, the first one wins.
        if (index != MemoryStickSource::None && copyDestinationText(index, settings) == text)
            return index;
    }
    return -1;
}

QList<int> copyDestinationsFor(int currentSource, const Settings &settings)
{
    QList<int> destinations = copyDestinationsFor(currentSource);
    for (const EmulatorStick &stick : settings.emulatorSticks) {
        if (stick.source != currentSource)
            destinations.append(stick.source);
    }
    return destinations;
}

QList<int> copyDestinationsFor(int currentSource)
{
    QList<int> destinations;
    // A `currentSource` outside this range leaves nothing out, so the whole range is returned.
    for (int index = MemoryStickSource::PspDevice; index < MemoryStickSource::kCount; ++index) {
        if (index != currentSource)
            destinations.append(index);
    }
    return destinations;
}

// Emulator sticks are checked by their PSP folder, the fixed destinations by their setting and a
// base folder. Either `root` or `refusal` is filled in by the refusing branches and the final
// return here; the savedata folder itself need not exist, since copyOne creates it.
CopyDestination resolveCopyDestination(int destinationIndex, const Settings &settings)
{
    if (MemoryStickSource::isEmulatorStick(destinationIndex)) {
        // Its PSP folder must be there; its SAVEDATA folder is made when missing.
        const EmulatorStick *stick = MemoryStickSource::emulatorStick(destinationIndex, settings);
        if (!stick)
            return {QString(), tr("Unknown destination")};
        if (!QFileInfo(stick->pspFolder).isDir())
            return {QString(), tr("Saves not copied to %1: the folder %2 does not exist.")
                                   .arg(stick->name, stick->pspFolder)};
        return {MemoryStickSource::saveFolder(destinationIndex, settings), QString()};
    }
    QString settingName;
    switch (destinationIndex) {
    case MemoryStickSource::PspDevice:
        settingName = tr("PSP device path");
        break;
    case MemoryStickSource::LocalFolder:
        settingName = tr("local path");
        break;
    case MemoryStickSource::Voska:
        settingName = tr("VOSKA emulator path");
        break;
    case MemoryStickSource::Branto:
        settingName = tr("BRANTO emulator path");
        break;
    case MemoryStickSource::Norvik:
        settingName = tr("NORVIK emulator path");
        break;
    default:
        return {QString(), tr("Unknown destination")};
    }
    // The setting decides whether the destination is configured at all. For Norvik the folder that
    // must exist is the home folder, not the setting's value.
    const QString setting = MemoryStickSource::gateSetting(destinationIndex, settings);
    // The folder that must already exist; only folders below it are created.
    const QString base =
        cleanAbsolutePath(destinationIndex == MemoryStickSource::Norvik ? QDir::homePath() : setting);
    // The device's own savedata folder is found whatever its spelling.
    QString root = MemoryStickSource::saveFolder(destinationIndex, settings);

    const QString text = copyDestinationText(destinationIndex);
    // Tested before the folder, so that a path never set is reported as such and not as a missing
    // folder or an unplugged device.
    if (setting.isEmpty())
        return {QString(), tr("Saves not copied to %1: the %2 is not set. Set it in configuration menu")
                               .arg(text, settingName)};
    if (base.isEmpty() || !QFileInfo(base).isDir())
        return {QString(),
                tr("Saves not copied to %1: the folder %2 does not exist. Is it connected?").arg(text, base)};

    // With the base "/media/psp", a psp folder found at "/media/psp/psp" gives
    // "/media/psp/psp/SAVEDATA"; with none found the result is "/media/psp/PSP/SAVEDATA". Only the
    // path is built here.
    if (destinationIndex == MemoryStickSource::PspDevice && root.isEmpty()) {
        // A device without one gets it, inside its psp folder when it has that.
        const QString psp = findDevicePspFolder(base);
        root = psp.isEmpty() ? base + QStringLiteral("/PSP/SAVEDATA") : psp + QStringLiteral("/SAVEDATA");
    }
    return {root, QString()};
}

// A passed object is not owned and must outlive the copier; null selects the copier's own default
// operations.
SaveCopier::SaveCopier(SaveFileOperations *operations)
    : m_operations(operations ? operations : &m_defaultOperations)
{
}

// The count starts again with each call. A refused destination puts the same reason on every save
// and touches no disk; otherwise one save's failure does not stop those after it.
QList<SaveProblem> SaveCopier::copy(const QStringList &saves, const CopyDestination &destination,
                                    const ReplaceQuestion &askReplace)
{
    QList<SaveProblem> problems;
    m_copied = 0;
    if (destination.isRefused() || destination.root.isEmpty()) {
        for (const QString &save : saves)
            problems.append({QDir(save).dirName(), destination.refusal});
        return problems;
    }
    for (const QString &save : saves) {
        QString reason;
        bool placed = false;
        if (!copyOne(save, destination.root, askReplace, &reason, &placed))
            problems.append({QDir(save).dirName(), reason});
        else if (placed)
            ++m_copied;
    }
    return problems;
}

// Returns true with `placed` left false when the user keeps the existing save, which copy()
// neither counts nor reports. The steps go from harmless to irreversible: up to the staging folder
// nothing of the save is written, and the old save is not moved until the new one is complete.
bool SaveCopier::copyOne(const QString &save, const QString &root, const ReplaceQuestion &askReplace,
                         QString *reason, bool *placed)
{
    const QFileInfo source(save);
    *reason = refusal(save);
    if (!reason->isEmpty())
        return false;
    const QString name = QDir(save).dirName();
    const QString target = root + QLatin1Char('/') + name;

    // Copying a save onto itself would destroy it; into itself, it would copy its own
    // copy until the path is too long. Checked before anything is created.
    const QString sourcePath = source.canonicalFilePath();
    // Both sides are resolved, so a destination reached through a link is still recognized as
    // lying in the save. The save exists at this point, as refusal() has passed, so its canonical
    // path is not empty.
    if (isInside(resolvedPath(root), sourcePath)) {
        *reason = tr("the destination %1 is inside the save").arg(root);
        return false;
    }
    if (resolvedPath(target) == sourcePath) {
        *reason = tr("it is already in the destination");
        return false;
    }

    // A dangling link does not "exist" but still occupies the name, and the final rename would
    // meet it.
    const bool exists = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    // Without a question function the existing save is kept, never replaced.
    if (exists && !(askReplace && askReplace(name, root)))
        return true; // the user keeps the existing save

    if (!QFileInfo(root).isDir() && !QDir().mkpath(root)) {
        *reason = tr("the folder %1 cannot be created").arg(root);
        return false;
    }

    // Made inside `root` so that the later rename stays within one folder and need not copy across
    // file systems. Its destructor removes it on each early return, including whatever a failed
    // copyTree left in it.
    QTemporaryDir staging(root + QStringLiteral("/.") + name + QStringLiteral(".copy-XXXXXX"));
    if (!staging.isValid()) {
        *reason = tr("no temporary folder can be created in %1").arg(root);
        return false;
    }
    if (!copyTree(save, staging.path(), reason))
        return false; // the staging folder goes with `staging`
    // The staging folder was made private; the copy gets the save's own permissions.
    QFile::setPermissions(staging.path(), source.permissions());

    QString aside;
    if (exists) {
        aside = unusedSiblingName(root, name);
        // QDir::rename() fails when the new name is taken, so the old save has to leave `target`
        // before the copy can enter. It is kept whole under `aside` and not deleted yet.
        if (!QDir().rename(target, aside)) {
            *reason = tr("the existing save cannot be moved aside");
            return false;
        }
    }
    if (!QDir().rename(staging.path(), target)) {
        // The old save goes back to its name, as the new one did not get there.
        if (!aside.isEmpty())
            QDir().rename(aside, target);
        *reason = tr("the copy cannot be moved into place");
        return false;
    }
    // The folder now lives at `target` as the save; nothing is left at the staging path to clean
    // up.
    staging.setAutoRemove(false);
    *placed = true;
    if (!aside.isEmpty() && !removeTree(aside)) {
        *reason = tr("copied, but the replaced save was not removed completely from %1").arg(aside);
        return false;
    }
    return true;
}

// The link test comes first because isDir() follows links and would accept a link to a folder. The
// byte count starts at 0 for each save, so the limit applies per save and not to a whole batch.
QString SaveCopier::refusal(const QString &save) const
{
    const QFileInfo source(save);
    if (source.isSymLink())
        return tr("the save folder is a link to %1 (links are not followed)").arg(source.symLinkTarget());
    if (save.isEmpty() || !source.isDir())
        return tr("the save folder does not exist");
    qint64 bytes = 0;
    QString reason;
    checkTree(save, &bytes, &reason);
    return reason;
}

// Walks depth first and stops at the first entry that cannot be copied, leaving its reason in
// `reason`. `bytes` is one running total handed through the recursion, so files in sub-folders
// count towards the same limit.
bool SaveCopier::checkTree(const QString &folder, qint64 *bytes, QString *reason) const
{
    // Links are seen, never followed (System lists those whose target is gone, and
    // FIFOs, devices and sockets, which are no save's files either).
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink()) {
            *reason = tr("%1 is a link (links are not followed)").arg(entry.filePath());
            return false;
        }
        if (entry.isDir()) {
            if (!checkTree(entry.filePath(), bytes, reason))
                return false;
            continue;
        }
        if (!entry.isFile()) {
            *reason = tr("%1 is not a regular file").arg(entry.filePath());
            return false;
        }
        *bytes += entry.size();
        // A total equal to the limit passes: with 64 MiB, the first byte beyond it refuses the
        // save. The file named in the text is the one that crossed the limit, not necessarily the
        // largest.
        if (m_sizeLimit > 0 && *bytes > m_sizeLimit) {
            *reason = tr("it holds more than %1, more than a PSP save can (%2 is %3)")
                          .arg(DataSize::text(m_sizeLimit), entry.fileName(), DataSize::text(entry.size()));
            return false;
        }
    }
    return true;
}

// Mirrors `from` into the existing folder `to` and stops at the first failure. What was written
// until then stays, and copyOne's staging folder takes it away.
bool SaveCopier::copyTree(const QString &from, const QString &to, QString *reason)
{
    const QFileInfoList entries = QDir(from).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // Checked before the copy began; a link that turned up since is not followed either.
        if (entry.isSymLink()) {
            *reason = tr("%1 is a link (links are not followed)").arg(entry.filePath());
            return false;
        }
        if (entry.isDir()) {
            if (!m_operations->makeDir(target)) {
                *reason = tr("the folder %1 cannot be created").arg(target);
                return false;
            }
            if (!copyTree(entry.filePath(), target, reason))
                return false;
        } else if (!entry.isFile() || !m_operations->copyFile(entry.filePath(), target)) {
            *reason = tr("%1 cannot be copied").arg(entry.filePath());
            return false;
        }
    }
    return true;
}

// Trash works with file names as bytes; decodeName() here and encodeName() below convert them by
// Qt's file name encoding.
QString trashFolderForSaves()
{
    return QFile::decodeName(QByteArray::fromStdString(Trash::homeTrashFolder()));
}

bool copiedToTheTrash(const QString &save)
{
    return Trash::copiesToHomeTrash(QFile::encodeName(save).toStdString());
}

SaveTrashResult moveSavesToTrash(const QStringList &paths)
{
    SaveTrashResult result;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // Taken before the check, so that a rejected path is still reported under its folder name.
        const QString name = QDir(path).dirName();
        // An empty or relative path would point at the working folder, not at a save.
        if (path.isEmpty() || info.isRelative() || (!info.isDir() && !info.isSymLink())) {
            result.problems.append({name, tr("the save folder does not exist")});
            continue;
        }
        const Trash::Outcome outcome = Trash::moveToHomeTrash(QFile::encodeName(path).toStdString());
        const QString problem = QString::fromStdString(outcome.problem);
        // Not moved means the save may be offered for permanent deletion, so its path goes into
        // `keptPaths` at the same position as its entry in `kept`. Moved with a problem is only
        // reported: the save is already in the trash, and asking to delete it would be misleading.
        if (!outcome.moved) {
            result.kept.append({name, problem});
            result.keptPaths.append(path);
        } else if (!problem.isEmpty()) {
            result.problems.append({name, problem});
        }
    }
    return result;
}

// A path that is a link passes the check even when its target is gone, and removeTree then removes
// the link alone. There is no way back from this, unlike with moveSavesToTrash.
QList<SaveProblem> deleteSaveFolders(const QStringList &paths)
{
    QList<SaveProblem> problems;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        const QString name = QDir(path).dirName();
        // An empty or relative path would point at the working folder, not at a save.
        if (path.isEmpty() || info.isRelative() || (!info.isDir() && !info.isSymLink())) {
            problems.append({name, tr("the save folder does not exist")});
            continue;
        }
        if (!removeTree(path))
            problems.append({name, tr("it could not be removed completely")});
    }
    return problems;
}

// No problems give an empty string, and the last line has no line break after it.
QString describeProblems(const QList<SaveProblem> &problems)
{
    QStringList lines;
    for (const SaveProblem &problem : problems)
        lines.append(problem.save + QStringLiteral(": ") + problem.reason);
    return lines.join(QLatin1Char('\n'));
}
