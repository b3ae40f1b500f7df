#pragma once

#include "core/settings/settings.h"

#include <QList>
#include <QString>

// The places a memory stick's content can come from: the index of the browsers'
// source selector, the setting that must be set before a place can be opened, and
// the folders each browser reads there.
class MemoryStickSource
{
public:
    enum Index {
        None = 0,
        PspDevice = 1,
        LocalFolder = 2,
        Voska = 3,
        Branto = 4,
        Norvik = 5,
        // Today's emulators, offered only where their folder exists (Settings::emulatorSticks).
        Ppsspp = 6,
        PpssppFlatpak = 7,
        PpssppSnap = 8,
        RetroArch = 9,
        RetroArchFlatpak = 10,
        FirstAppImage = 11, // one per AppImage with a portable home, in the entries' order
    };
    // The six sources of old, always offered.
    static constexpr int kCount = 6;

    static QString itemText(int index);
    // The same, naming the emulators' memory sticks found (Settings::emulatorSticks).
    static QString itemText(int index, const Settings &settings);
    static QString iconPath(int index);
    // The value of the setting that gates the source (empty for None and unknown indexes);
    // for an emulator's memory stick, its PSP folder while it is there.
    static QString gateSetting(int index, const Settings &settings);

    // The sources a browser offers: the six of old, then each emulator memory stick found.
    static QList<int> offered(const Settings &settings);
    // The emulator memory stick of a source index; nullptr for the six of old and for one
    // not found (any more).
    static const EmulatorStick *emulatorStick(int index, const Settings &settings);
    static bool isEmulatorStick(int index) { return index >= Ppsspp; }

    // The savedata and GAME folders of a source, as clean absolute paths; empty for None,
    // while the source's setting is unset (but NORVIK's, under the home), and for the
    // device when it has no such folder.
    static QString saveFolder(int index, const Settings &settings);
    static QString gameFolder(int index, const Settings &settings);
    // Where the demos tab reads single demo files: the local folder's Demos, an emulator
    // memory stick's GAME folder.
    static QString demoFolder(int index, const Settings &settings);
    // Where NORVIK keeps its memory stick: under the user's home, whatever its setting says.
    static QString norvikMs0();
};

// `path` made absolute (against the working folder) without ".", ".." or doubled
// separators, so that one folder has one spelling however its setting was typed.
// Links are kept as they are; empty for an empty path.
QString cleanAbsolutePath(const QString &path);

// The sub-folder `name` of the device's psp folder, both matched in any letter case,
// with their actual spelling; empty when the device has none.
QString findDeviceFolder(const QString &devicePath, const QString &name);
// The device's psp folder in any letter case; empty when it has none.
QString findDevicePspFolder(const QString &devicePath);
