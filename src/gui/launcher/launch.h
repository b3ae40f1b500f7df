#pragma once

#include "core/launcher/launcher.h"

class QWidget;

namespace Launcher
{
// A browser's launch slot: starts the emulator and shows a critical box parented
// to `parent` for whatever kept it from starting. True when a process started.
bool launch(Emulator emulator, Browser browser, const QString &path, QWidget *parent);
} // namespace Launcher

enum VoskaLoadMode { UmdImage, File };

// Starts VOSKA on a disc image (UmdImage) or an executable file (File);
// does nothing for an empty path.
void launchVOSKA(VoskaLoadMode mode, const QString &path, QWidget *parent);
