#pragma once

#include <QImage>
#include <QList>
#include <QString>

// One homebrew application as the "Aplications" tab lists it.
struct applicationEntry {
    QString launchPath; // the EBOOT that starts the application (the twin's for a split one)
    QString title;
    QString discId;
    QString systemVersion;
    QImage icon;
    QString applicationDir; // the folder holding the launch EBOOT
    QString gameDir;        // that folder's parent
};

// Whether the EBOOT's folder has a twin ("X" / "X%", "%__SCE__X" / "__SCE__X") holding a PBP or ELF EBOOT.
bool isSplitApplication(const QString &ebootPath);
// The EBOOT of the twin that starts a split application; empty when that folder holds none.
QString launchEbootPath(const QString &ebootPath);
// The entry of an EBOOT: metadata and icon from the EBOOT itself, launch path from its twin when split.
// Its paths are clean and absolute, however `ebootPath` is spelled.
applicationEntry makeApplicationEntry(const QString &ebootPath);
// Appends `entry` unless an entry with the same launch path is listed; one listed from a
// folder ending in "%" takes the place of the earlier one.
void addApplicationEntry(QList<applicationEntry> &list, const applicationEntry &entry,
                         const QString &ebootPath);
// One entry per application folder directly inside `gameFolder`, with clean absolute paths.
void scanGameFolder(const QString &gameFolder, QList<applicationEntry> &list);
