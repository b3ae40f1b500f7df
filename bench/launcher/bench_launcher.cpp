// What finding emulators and following them costs:
//
//   bench_launcher [rounds]
//
// prints the time of one look for today's emulators (detectEmulators) and for their
// memory sticks (findEmulatorSticks, which every AppSettings::values() does), on this
// machine and on a fake home with every kind laid out and a PATH of 40 folders; then how
// long a followed start (fork, exec, pidfd) takes against a detached one (QProcess), and
// how far the play time counted for a program that sleeps 3 s is from 3 s.

#include "core/launcher/emulatordetection.h"
#include "core/launcher/emulatorsticks.h"
#include "core/launcher/followedprocess.h"
#include "core/launcher/playtracker.h"
#include "core/library/userlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
}

// Microseconds per call of `work`, over `rounds` calls.
double timePerCall(int rounds, const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        work();
    // The clock runs over the whole loop, so the cost of calling through std::function is part of
    // the figure. `rounds` has to be above zero because it is the divisor: 200 rounds in 3 ms give
    // 3,000,000 ns / 1000 / 200 = 15 us.
    return double(timer.nsecsElapsed()) / 1000.0 / rounds;
}

// Writes the same script whatever the file stands for, even the .so; main() relies on its `sleep
// 3` when it starts the sleeper. A file that cannot be opened ends the bench through qFatal.
void touch(const QString &file, bool executable)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file));
    out.write("#!/bin/sh\nsleep 3\n");
    // Closed before anything starts it: Linux can refuse to exec a file that is still open for
    // writing.
    out.close();
    if (executable)
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
}

// The result holds only paths below `dir`, so `dir` must outlive every use of it: QTemporaryDir
// removes the tree when it is destroyed.
Launcher::DetectionEnvironment fakeMachine(const QTemporaryDir &dir)
{
    const QString home = dir.filePath(QStringLiteral("home"));
    Launcher::DetectionEnvironment environment;
    environment.home = home;
    for (int i = 0; i < 40; ++i)
        environment.pathFolders << dir.filePath(QStringLiteral("path%1").arg(i));
    for (const QString &folder : std::as_const(environment.pathFolders))
        QDir().mkpath(folder);
    // The programs sit in the last of the 40 folders, so a search in PATH order passes 39 empty
    // ones before it meets them.
    touch(environment.pathFolders.last() + QStringLiteral("/PPSSPPSDL"), true);
    touch(environment.pathFolders.last() + QStringLiteral("/retroarch"), true);
    touch(environment.pathFolders.last() + QStringLiteral("/flatpak"), true);
    environment.flatpakAppFolders = {home + QStringLiteral("/.local/share/flatpak/app"),
                                     dir.filePath(QStringLiteral("var/lib/flatpak/app"))};
    QDir().mkpath(environment.flatpakAppFolders.first() + QStringLiteral("/org.ppsspp.PPSSPP"));
    QDir().mkpath(environment.flatpakAppFolders.last() + QStringLiteral("/org.libretro.RetroArch"));
    environment.snapBinFolder = dir.filePath(QStringLiteral("snap/bin"));
    environment.libraryFolders = {dir.filePath(QStringLiteral("usr/lib"))};
    touch(dir.filePath(QStringLiteral("usr/lib/x86_64-linux-gnu/libretro/ppsspp_libretro.so")), false);
    // The save folder is given as ~/saves; with ~ read as the fake home, the third stick below,
    // /saves/PPSSPP/PSP, lies inside it. The QFile closes, and so flushes, when this function
    // returns, before anything is measured.
    QFile config(home + QStringLiteral("/.config/retroarch/retroarch.cfg"));
    QDir().mkpath(QFileInfo(config).absolutePath());
    if (config.open(QIODevice::WriteOnly))
        config.write("savefile_directory = \"~/saves\"\nlibretro_directory = \"~/cores\"\n");
    for (const char *stick :
         {"/.config/ppsspp/PSP", "/.var/app/org.ppsspp.PPSSPP/config/ppsspp/PSP", "/saves/PPSSPP/PSP"})
        QDir().mkpath(home + QLatin1String(stick));
    return environment;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;

    QTemporaryDir dir;
    const Launcher::DetectionEnvironment here = Launcher::DetectionEnvironment::current();
    const Launcher::DetectionEnvironment fake = fakeMachine(dir);
    for (const auto &[name, environment] :
         {std::pair<const char *, Launcher::DetectionEnvironment>{"this machine", here},
          {"fake machine", fake}}) {
        int found = 0;
        int sticks = 0;
        // Both counts are overwritten in each round, so the line printed shows what the last look
        // found, not a sum.
        const double detect =
            timePerCall(rounds, [&] { found = int(Launcher::detectEmulators(environment).size()); });
        const double stickTime =
            timePerCall(rounds, [&] { sticks = int(findEmulatorSticks(environment, {}).size()); });
        print(QStringLiteral("%1: detectEmulators %2 us (%3 found), findEmulatorSticks %4 us (%5 found)")
                  .arg(QLatin1String(name))
                  .arg(detect, 0, 'f', 1)
                  .arg(found)
                  .arg(stickTime, 0, 'f', 1)
                  .arg(sticks));
    }

    if (!Launcher::canFollowProcesses()) {
        print(QStringLiteral("no pidfd_open here: following is not measured"));
        return 0;
    }
    const QString sleeper = dir.filePath(QStringLiteral("sleeper"));
    touch(sleeper, true);
    // /bin/true ends at once, so the figures are nearly all the cost of starting a process.
    const Launcher::Command command{QStringLiteral("/bin/true"), {}, dir.path()};
    constexpr int kStarts = 50;
    // Reaping the child keeps zombies from piling up over the 50 starts, and closing the pidfd
    // keeps descriptors from doing so. Both are inside the timed call, so the followed figure also
    // holds the child's short life, while the detached loop has no such wait.
    const double followed = timePerCall(kStarts, [&] {
        const Launcher::SpawnedProcess spawned = Launcher::spawnFollowed(command, QString());
        ::waitpid(pid_t(spawned.pid), nullptr, 0);
        if (spawned.pidfd >= 0)
            ::close(spawned.pidfd);
    });
    const double detached = timePerCall(kStarts, [&] { Launcher::startDetached(command); });
    print(QStringLiteral("start of /bin/true: followed %1 ms, detached %2 ms")
              .arg(followed / 1000.0, 0, 'f', 2)
              .arg(detached / 1000.0, 0, 'f', 2));

    // A new database in the temporary folder: no earlier play time can enter the total, and the
    // user's own library is not touched.
    UserLibrary library(dir.filePath(QStringLiteral("library.db")));
    PlayTracker tracker(&library);
    // -1 means that no play time has been reported yet; the loop below ends on the first total of
    // zero or more.
    qint64 counted = -1;
    QObject::connect(&tracker, &PlayTracker::playTimeAdded,
                     [&counted](const QString &, qint64 total, const QDateTime &) { counted = total; });
    QElapsedTimer wall;
    wall.start();
    const qint64 before = Launcher::monotonicMs();
    tracker.start({sleeper, {}, dir.path()}, QString(), QStringLiteral("1A2B3C4D"), QStringLiteral("bench"));
    // Events have to be processed here for the tracker to notice the end of the program. The 10 s
    // limit leaves ample room for a 3 s sleep; if it runs out, the line below prints -1 s as
    // counted.
    while (counted < 0 && wall.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    print(QStringLiteral("a program sleeping 3 s: its end noticed after %1 ms (monotonic), counted %2 s")
              .arg(Launcher::monotonicMs() - before)
              .arg(counted));
    return 0;
}
