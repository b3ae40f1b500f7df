#pragma once

#include "core/device/pspdevice.h"

#include <QString>
#include <QStringList>

// Unplugging a stick safely: what is written goes to it first, then it is
// unmounted (and powered off where it can be) by UDisks2 over the system bus,
// as the desktop's file manager does. Where UDisks2 does not run, the stick is
// synced and the user is told how to unmount it.
namespace Device
{

struct Removal {
    bool unmounted = false;
    QString message;     // for the user: done, or why not and what to do
    QStringList holders; // the programs that keep it busy ("bash (pid 412)")
};

// The programs with a file, their working folder or their root on the volume
// mounted at `mountPoint` (those this user may look at).
QStringList holdersOf(const QString &mountPoint);

Removal safelyRemove(const PspDevice &device);

} // namespace Device
