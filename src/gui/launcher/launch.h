#pragma once

#include "core/launcher/launcher.h"

class QWidget;

namespace Launcher
{
// A browser's launch slot: starts the emulator and shows a critical box parented
// to `parent` for whatever kept it from starting. True when a process started.
bool launch(Emulator emulator, Browser browser, const QString &path, QWidget *parent);

// Says in the status bar of `parent`'s window that `name` started (with `path`'s file).
void announceStart(const QString &name, const QString &path, QWidget *parent);
// Shows the end of the log in a warning over `parent`.
void showEarlyExit(const QString &name, const QString &logFile, QWidget *parent);
// Shows that warning when the process `pid` is gone within a few seconds.
void watchEarlyExit(const QString &name, qint64 pid, const QString &logFile, QWidget *parent);
} // namespace Launcher

enum VoskaLoadMode { UmdImage, File };

// Starts VOSKA on a disc image (UmdImage) or an executable file (File);
// does nothing for an empty path.
void launchVOSKA(VoskaLoadMode mode, const QString &path, QWidget *parent);
