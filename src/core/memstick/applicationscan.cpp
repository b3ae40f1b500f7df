/*
 * Lists the EBOOT applications inside a game folder and joins the two halves of a split one, which
 * sit in sibling folders whose names differ by a "%", into one row. scanGameFolder() hands each
 * sub-folder's EBOOT to makeApplicationEntry(), which reads title and icon from that very file but
 * points the launch path at the folder without the "%". addApplicationEntry() then uses the launch
 * path as the key that finds the second half. Nothing is kept between calls but the caller's list.
 */
#include "core/memstick/applicationscan.h"

#include "core/disc/pspmetadata.h"
#include "core/memstick/memsticksource.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace
{

const QString kScePrefix = QStringLiteral("__SCE__");
const QString kPercentScePrefix = QStringLiteral("%__SCE__");

QFileInfoList filesOf(const QString &folder)
{
    // Links are left out, so a linked EBOOT is neither listed nor taken as proof of a twin.
    return QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
}

bool isEbootName(const QString &fileName)
{
    return fileName.toLower() == QLatin1String("eboot.pbp");
}

// "__SCE__X" pairs with "%__SCE__X" as well as with "__SCE__X%".
QStringList twinNames(const QString &name)
{
    // Gives candidates only, and the caller checks which exist: "X%" yields "X", while "%__SCE__X"
    // yields "__SCE__X" and "%__SCE__X%".
    QStringList names;
    if (name.startsWith(kPercentScePrefix))
        names.append(name.mid(1));
    else if (name.startsWith(kScePrefix))
        names.append(QLatin1Char('%') + name);
    if (name.endsWith(QLatin1Char('%')))
        names.append(name.chopped(1));
    else
        names.append(name + QLatin1Char('%'));
    return names;
}

QString componentFromEnd(const QStringList &parts, int fromEnd)
{
    // For "/ms/GAME/X/EBOOT.PBP" the split has five parts, the first one empty: 2 from the end is
    // index 3, "X", and 3 from the end is "GAME".
    const int index = int(parts.size()) - fromEnd;
    return index >= 0 ? parts.at(index) : QString();
}

} // namespace

bool isSplitApplication(const QString &ebootPath)
{
    QDir folder(ebootPath);
    if (!folder.cdUp())
        return false;
    const QString name = folder.dirName();
    const QString parentPath = QFileInfo(folder.absolutePath()).absolutePath();
    for (const QString &twin : twinNames(name)) {
        const QString twinPath = parentPath + QLatin1Char('/') + twin;
        if (!QDir(twinPath).exists())
            continue;
        // A twin folder by itself does not make a split application; it must hold an EBOOT that
        // isEbootFile() accepts.
        for (const QFileInfo &file : filesOf(twinPath)) {
            if (isEbootName(file.fileName()) && isEbootFile(file.filePath()))
                return true;
        }
    }
    return false;
}

QString launchEbootPath(const QString &ebootPath)
{
    QDir folder(ebootPath);
    if (!folder.cdUp())
        return QString();
    QString name = folder.dirName();
    QDir parent(folder);
    if (!parent.cdUp())
        return QString();
    // Taking off either mark brings both halves to the same folder: "X%" and "X" both end at "X".
    if (name.startsWith(kPercentScePrefix))
        name.remove(0, 1);
    if (name.endsWith(QLatin1Char('%')))
        name.chop(1);
    const QString twinPath = parent.absolutePath() + QLatin1Char('/') + name;
    for (const QFileInfo &file : filesOf(twinPath)) {
        // The name matches in any letter case, so the file's own spelling goes into the path; a
        // case-sensitive file system would not find another.
        if (isEbootName(file.fileName()))
            return twinPath + QLatin1Char('/') + file.fileName();
    }
    return QString();
}

applicationEntry makeApplicationEntry(const QString &path)
{
    // Both twins must give one spelling of the launch path, or the pair is listed twice.
    const QString ebootPath = cleanAbsolutePath(path);
    applicationEntry entry;
    entry.launchPath = isSplitApplication(ebootPath) ? launchEbootPath(ebootPath) : ebootPath;
    const pbpMetadata metadata = readPbpParamSfo(ebootPath);
    entry.title = metadata.title;
    entry.discId = metadata.discId;
    entry.systemVersion = metadata.systemVersion;
    entry.icon = readPbpIcon0(ebootPath);
    if (!entry.launchPath.isEmpty()) {
        const QStringList parts = entry.launchPath.split(QLatin1Char('/'));
        entry.applicationDir = componentFromEnd(parts, 2);
        entry.gameDir = componentFromEnd(parts, 3);
    }
    return entry;
}

void addApplicationEntry(QList<applicationEntry> &list, const applicationEntry &entry,
                         const QString &ebootPath)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        // The folders arrive unsorted, yet the "%" row wins either way: read second it replaces
        // the plain one, read first it makes the plain one return here unlisted.
        if (list.at(i).launchPath != entry.launchPath)
            continue;
        // The "%" twin holds the package with the title and icon: its row is the one shown.
        if (ebootPath.toLower().endsWith(QLatin1String("%/eboot.pbp"))) {
            list.removeAt(i);
            list.append(entry);
        }
        return;
    }
    list.append(entry);
}

void scanGameFolder(const QString &folder, QList<applicationEntry> &list)
{
    const QString gameFolder = cleanAbsolutePath(folder);
    if (gameFolder.isEmpty() || !QFileInfo(gameFolder).isDir())
        return;
    const QFileInfoList folders =
        QDir(gameFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &folder : folders) {
        for (const QFileInfo &file : filesOf(folder.filePath())) {
            if (isEbootName(file.fileName()))
                addApplicationEntry(list, makeApplicationEntry(file.filePath()), file.filePath());
        }
    }
}
