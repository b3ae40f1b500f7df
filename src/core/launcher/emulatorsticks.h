#pragma once

#include "core/launcher/emulatordetection.h"
#include "core/settings/settings.h"

#include <QList>
#include <QStringList>

// The memory sticks of today's emulators that exist on this machine, each with the
// fixed MemoryStickSource index of its kind: PPSSPP (native, flatpak, snap), RetroArch's
// PPSSPP core (native, flatpak) and, from index FirstAppImage on, the portable homes of
// the AppImages in `appImages`, in that order.
QList<EmulatorStick> findEmulatorSticks(const Launcher::DetectionEnvironment &environment,
                                        const QStringList &appImages);

// The AppImage programs among the emulator entries, in their order.
QStringList appImagePrograms(const QList<Launcher::EmulatorEntry> &entries);

// The savedata folder of an emulator entry: below its memory stick, else, for VOSKA,
// BRANTO and NORVIK, the one the browsers read; empty when it has none.
QString entrySaveDataFolder(const Launcher::EmulatorEntry &entry, const Settings &settings);
