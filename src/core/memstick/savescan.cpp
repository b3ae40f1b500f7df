/*
 * Turns save folders on disk into list entries: scanSaveFolder finds the sub-folders and hands
 * each path to makeSaveEntry, which reads the icon and the titles from that folder.
 */
#include "core/memstick/savescan.h"

#include "core/disc/pspmetadata.h"
#include "core/memstick/memsticksource.h"

#include <QDir>
#include <QFileInfo>

saveEntry makeSaveEntry(const QString &path)
{
    saveEntry entry;
    entry.path = path;
    entry.icon = readSaveIcon0(path);
    const saveMetadata metadata = readSaveParamSfo(path);
    entry.gameTitle = metadata.gameTitle;
    entry.saveTitle = metadata.saveTitle;
    entry.saveDetail = metadata.saveDetail;
    // The path must not end in a slash: "/s/ULUS10041" gives "ULUS10041", "/s/ULUS10041/" an empty
    // name.
    entry.directory = path.split(QLatin1Char('/')).last();
    return entry;
}

QList<saveEntry> scanSaveFolder(const QString &folder)
{
    QList<saveEntry> entries;
    const QFileInfoList dirs =
        QDir(cleanAbsolutePath(folder)).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    entries.reserve(dirs.size());
    for (const QFileInfo &dir : dirs)
        entries.append(makeSaveEntry(dir.filePath()));
    return entries;
}
