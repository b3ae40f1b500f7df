#pragma once

#include "core/launcher/launcher.h"

class QWidget;

namespace Launcher
{
// Says in the status bar of `parent`'s window that `name` started (with `path`'s file).
void announceStart(const QString &name, const QString &path, QWidget *parent);
// Shows the end of the log in a warning over `parent`.
void showEarlyExit(const QString &name, const QString &logFile, QWidget *parent);
// Shows that warning when the process `pid` is gone within a few seconds.
void watchEarlyExit(const QString &name, qint64 pid, const QString &logFile, QWidget *parent);
} // namespace Launcher
