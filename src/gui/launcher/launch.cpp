#include "gui/launcher/launch.h"

#include "gui/common/appsettings.h"

#include <QMessageBox>

namespace
{
bool report(const Launcher::Outcome &outcome, QWidget *parent)
{
    if (!outcome.problem.isEmpty())
        QMessageBox::critical(parent, outcome.title, outcome.problem, QMessageBox::Ok, QMessageBox::NoButton);
    return outcome.started;
}
} // namespace

namespace Launcher
{
bool launch(Emulator emulator, Browser browser, const QString &path, QWidget *parent)
{
    return report(runFromBrowser(emulator, browser, path, AppSettings::instance()->values()), parent);
}
} // namespace Launcher

void launchVOSKA(VoskaLoadMode mode, const QString &path, QWidget *parent)
{
    if (path.isEmpty())
        return;
    const Launcher::Browser browser = mode == UmdImage ? Launcher::Browser::Umd : Launcher::Browser::Demos;
    report(Launcher::run(Launcher::Emulator::Voska, browser, path, false, AppSettings::instance()->values()),
           parent);
}
