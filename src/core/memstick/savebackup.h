#pragma once

#include "core/memstick/savetransfer.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The saves of one game and their dated copies.

// A disc ID as save folders begin with it: "ULUS-10041" and "ulus10041" both give
// "ULUS10041"; empty for anything that is not letters and digits (it would not be safe
// as a folder name).
QString saveDiscId(const QString &discId);
// Whether a save folder belongs to the game: its name begins with the disc ID.
bool isSaveOf(const QString &saveFolderName, const QString &discId);
// The save folders of the game in a savedata folder, by name.
QStringList savesOf(const QString &saveDataFolder, const QString &discId);

// The largest save folder a backup copies. A PSP save is a few MiB at most; anything much
// larger (a sparse file of hundreds of MiB, say) would be copied whole before every launch
// and kept five times over.
constexpr qint64 kLargestBackedUpSave = 64 * 1024 * 1024;

struct SaveBackup {
    QString folder; // the dated copy; empty when there was nothing to copy or it failed
    int copied = 0;
    QString problem; // why the copy failed; empty when it did not
};

// Copies the game's saves into "<backupRoot>/<disc ID>/<yyyyMMdd-HHmmss>" and keeps the
// `keep` newest copies of the game there (older dated folders are removed; nothing else
// in that folder is touched). No saves: nothing is made, and that is no problem. A save
// that is a link or holds one, or is larger than kLargestBackedUpSave, fails the backup
// with the reason (nothing of it is copied).
SaveBackup backupSaves(const QString &saveDataFolder, const QString &discId, const QString &backupRoot,
                       int keep = 5, const QDateTime &now = QDateTime::currentDateTime());
// The dated copies of a game, newest first.
QStringList saveBackups(const QString &backupRoot, const QString &discId);

struct SaveRestore {
    int restored = 0;
    QString keptAs;  // the dated copy of the saves it replaced; empty when there were none
    QString problem; // why it stopped; empty when every save of the copy is back
};

// Puts the saves of one of the game's dated copies (saveBackups()) back into the savedata
// folder. The game's saves there now are first kept as a dated copy of their own (no
// older copy is removed for it); then each save of the copy replaces the save folder of
// its name, one at a time (SaveCopier). Saves the copy does not hold stay as they are.
// Nothing is touched when the folder is no such copy or holds a save that cannot be copied.
SaveRestore restoreSaveBackup(const QString &backupFolder, const QString &saveDataFolder, const QString &discId,
                              const QString &backupRoot, const QDateTime &now = QDateTime::currentDateTime());
