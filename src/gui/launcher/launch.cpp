/*
 * Reports how an emulator start went: a line in the status bar, and a warning with the end of the
 * log when the process is gone three seconds later.
 */
#include "gui/launcher/launch.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

namespace
{
// How long an emulator must keep running to count as started well.
constexpr int kEarlyExitMs = 3000;
} // namespace

namespace Launcher
{
void announceStart(const QString &name, const QString &path, QWidget *parent)
{
    // A null parent, or a window that is not a QMainWindow, shows nothing.
    if (auto *window = qobject_cast<QMainWindow *>(parent ? parent->window() : nullptr)) {
        window->statusBar()->showMessage(
            path.isEmpty() ? QObject::tr("Started %1").arg(name)
                           : QObject::tr("Started %1 with %2").arg(name, QFileInfo(path).fileName()),
            10000);
    }
}

void showEarlyExit(const QString &name, const QString &logFile, QWidget *parent)
{
    QMessageBox box(QMessageBox::Warning, QObject::tr("quindle"),
                    QObject::tr("%1 stopped right after it started.").arg(name), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    const QString tail = Launcher::tailOfFile(logFile, 20);
    box.setInformativeText(tail.isEmpty()
                               ? QObject::tr("It wrote nothing (%1).").arg(logFile)
                               : QObject::tr("The end of its output (%1):\n%2").arg(logFile, tail));
    box.exec();
}

void watchEarlyExit(const QString &name, qint64 pid, const QString &logFile, QWidget *parent)
{
    // The process is looked at once, when the timer fires; a later exit brings no warning. The
    // parent may be destroyed in those three seconds, and the guard then reads as null. A null
    // parent leaves the guard null too, so no box is shown.
    QPointer<QWidget> guard(parent);
    QTimer::singleShot(kEarlyExitMs, parent, [guard, pid, logFile, name] {
        if (!guard || Launcher::isRunning(pid))
            return;
        showEarlyExit(name, logFile, guard);
    });
}
} // namespace Launcher
