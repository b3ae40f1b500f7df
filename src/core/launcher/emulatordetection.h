#pragma once

#include "core/launcher/emulatorentry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Finding the PSP emulators a Linux desktop has today, by looking at files and folders
// only: nothing is started. Every place looked at comes from the environment below, so
// that a test can lay out a fake home and PATH.
namespace Launcher
{

struct DetectionEnvironment {
    QString home;
    QString xdgConfigHome;         // empty: home + "/.config"
    QStringList pathFolders;       // PATH
    QStringList flatpakAppFolders; // per user first, then system-wide
    QString snapBinFolder;         // where snaps put their commands ("/snap/bin")
    QStringList libraryFolders;    // "/usr/lib": its libretro folder and <triplet>/libretro are looked in

    QString configHome() const;
    // This process's: $HOME, $XDG_CONFIG_HOME, $PATH and the usual system folders.
    static DetectionEnvironment current();
};

// One emulator found, as an entry ready to be offered (never added without the user).
struct DetectedEmulator {
    EmulatorEntry entry;
    QString where; // what was found, for the user: "flatpak org.ppsspp.PPSSPP (per user)"
};

// PPSSPP as a flatpak, on PATH (PPSSPPSDL, PPSSPPQt, ppsspp) and as a snap; RetroArch on
// PATH or as a flatpak when a PPSSPP core is found for it. Entries carry stable ids, so
// that what was offered before is known again.
QList<DetectedEmulator> detectEmulators(const DetectionEnvironment &environment);

// An entry for an AppImage the user points at, with its memory stick when the AppImage
// has a portable home folder ("NAME.AppImage.home") beside it.
EmulatorEntry appImageEntry(const QString &appImage);

// The detected entries that `list` does not hold yet (by id, or by the same program
// and arguments).
QList<DetectedEmulator> notYetListed(const QList<DetectedEmulator> &detected, const EmulatorList &list);

// Where the emulators keep their memory sticks (their PSP folders, SAVEDATA below),
// whether or not the folders exist.
// PPSSPP under a configuration folder: "<config>/ppsspp/PSP".
QString ppssppMemoryStick(const QString &configFolder);
// PPSSPP as a flatpak: its own configuration folder below ~/.var/app.
QString ppssppFlatpakMemoryStick(const DetectionEnvironment &environment);
// PPSSPP of an AppImage with a portable home beside it; empty without that folder.
QString appImageMemoryStick(const QString &appImage);
// RetroArch's PPSSPP core: the save folder of the retroarch.cfg in `configFolder`, its
// PPSSPP sub-folder where there is one, PSP below; empty when the file names none.
QString retroArchMemoryStick(const QString &configFolder, const QString &home);
// RetroArch's configuration folders, native and flatpak.
QString retroArchConfigFolder(const DetectionEnvironment &environment);
QString retroArchFlatpakConfigFolder(const DetectionEnvironment &environment);

// The key = value lines of a RetroArch configuration file ("#" starts a comment, values
// may be quoted); empty when the file cannot be read.
QHash<QString, QString> readRetroArchConfig(const QString &file);
// A folder setting of that file made absolute: "~" is the home folder; empty for an
// unset one ("", "default") and for one relative to RetroArch's own folder (":/").
QString retroArchFolder(const QString &value, const QString &home);

} // namespace Launcher
