#pragma once

#include "core/settings/settings.h"

#include <QString>
#include <QStringList>

// The fixed command lines of the five built-in emulators on an image, an application or
// a demo, as plain functions so that one table of tests covers them. They are started
// like every other emulator, through their entries (prepareCommand in emulatorentry.h).
namespace Launcher
{

enum class Emulator { Voska, Branto, Norvik, Kaldor, Fenwix };
enum class Browser { Umd, Applications, Demos };

// What to start: the program (absolute path), its arguments and its working folder.
struct Command {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    bool isValid() const { return !program.isEmpty(); }
};

// The command that starts `emulator` from `emulatorFolder` on `path` for `browser`.
// Invalid when the emulator's program cannot be found in its folder.
Command buildCommand(Emulator emulator, Browser browser, const QString &emulatorFolder, const QString &path,
                     bool voskaAutorun);

// The folder setting of an emulator (empty when not set).
QString emulatorFolder(Emulator emulator, const Settings &settings);

// "VOSKA's path hasn't been set. Go to Configuration and set the path" and its siblings.
QString folderNotSetText(Emulator emulator);

// "VOSKA", "BRANTO", "NORVIK", "KALDOR", "FENWIX"
QString emulatorName(Emulator emulator);
// The file an emulator's output goes to: "<name>.log" in the user's cache
// folder (made when missing); empty when there is none to write to.
QString logFileFor(Emulator emulator);
// The same for any name (an emulator entry's); characters a file name cannot hold become "_".
QString logFileNamed(const QString &name);
// The last `lines` lines of a text file (a log).
QString tailOfFile(const QString &path, int lines);
// Whether a process still runs (a detached one gives no exit status).
bool isRunning(qint64 pid);

// What differs between the systems the program runs on.
struct Platform {
    // Programs carry ".exe" and Java is found at its fixed Windows place.
    bool windows = false;
    QString kernelType;      // QSysInfo::kernelType(): "linux", "winnt", ...
    QString cpuArchitecture; // QSysInfo::currentCpuArchitecture(): "x86_64", ...

    static Platform current();
};

Command buildCommand(Emulator emulator, Browser browser, const QString &emulatorFolder, const QString &path,
                     bool voskaAutorun, const Platform &platform);

// The Java runtime that runs VOSKA: the fixed Windows path, elsewhere `java`
// from PATH (empty when there is none).
QString javaProgram(const Platform &platform);

// The Java options of every VOSKA start, up to and including the jar.
QStringList voskaJavaOptions(const Platform &platform);

// Starts a command detached in its working folder, its output and errors into
// `logFile` (when given); false (with the reason in `error`) when nothing started.
bool startDetached(const Command &command, QString *error = nullptr, const QString &logFile = QString(),
                   qint64 *pid = nullptr);

// What the user reads when an emulator's program is not where it was looked for.
QString missingProgramText(Emulator emulator, const QString &emulatorFolder);

// What a launch looks for in an emulator's folder, for the settings to show before
// any launch: `names` as the user reads them ("branto.exe or branto", "bin/voska.jar"),
// `found` the file that is there (empty when none is, or no folder is given).
// VOSKA also needs its Java runtime: `runtime` is the one a launch would use
// (empty when there is none); the other emulators need none.
struct ExpectedExecutable {
    QString names;
    QString found;
    bool needsRuntime = false;
    QString runtime;
};
ExpectedExecutable expectedExecutable(Emulator emulator, const QString &emulatorFolder,
                                      const Platform &platform = Platform::current());

} // namespace Launcher
