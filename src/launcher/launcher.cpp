/*
 * Answers the launch calls with inert results: an empty Command, for which isValid() is false,
 * empty texts, and false from launch().
 */
#include "launcher/launcher.h"

namespace Launcher {

Command buildCommand(Emulator, Browser, const QString &, const QString &, bool)
{
    return {};
}

QString emulatorFolder(Emulator)
{
    return QString();
}

QString folderNotSetText(Emulator)
{
    return QString();
}

bool launch(Emulator, Browser, const QString &, QWidget *)
{
    return false;
}

} // namespace Launcher

void launchVOSKA(VoskaLoadMode, const QString &, QWidget *) {}
