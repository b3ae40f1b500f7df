/*
 * Lists the PBP and ELF files lying directly in a demo folder, reading title, IDs and icon from a
 * PBP and giving an ELF the default icon.
 */
#include "core/memstick/demoscan.h"

#include "core/memstick/memsticksource.h"

#include <QDir>
#include <QFileInfo>

void scanDemoFolder(const QString &path, QList<demoEntry> &list)
{
    const QString folder = cleanAbsolutePath(path);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &file : files) {
        demoEntry entry;
        entry.path = file.filePath();
        entry.kind = ebootKind(entry.path);
        if (entry.kind == EbootKind::None)
            continue;
        entry.name = entry.path.split(QLatin1Char('/')).last();
        if (entry.kind == EbootKind::Pbp) {
            const pbpMetadata metadata = readPbpParamSfo(entry.path);
            entry.title = metadata.title;
            entry.discId = metadata.discId;
            entry.systemVersion = metadata.systemVersion;
            entry.icon = readPbpIcon0(entry.path);
        } else {
            // An ELF's title, disc ID and system version stay empty, so whoever shows the list
            // must be ready to fall back on the name.
            entry.icon = defaultIcon();
        }
        list.append(entry);
    }
}
