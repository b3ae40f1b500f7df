/*
 * Builds the command line that opens an image, application or demo in one of five emulators, and
 * starts such a command detached from this program. buildCommand joins the emulator's folder, its
 * executable or the Java runtime, and the arguments for the browser; an invalid Command means that
 * something was not found, and startDetached refuses it. expectedExecutable uses the same search
 * helpers, so what it shows ahead of a launch matches what a launch would look for. The rest
 * supplies user messages, log file names, the end of a log and a check whether a process lives.
 */
#include "core/launcher/launcher.h"

#include "core/settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

namespace Launcher
{

namespace
{

const QString kWindowsJava = QStringLiteral("C:\\Windows\\System32\\javaw.exe");
// Relative to the emulator's folder, which works because buildCommand makes that folder the
// working directory.
const QString kVoskaJar = QStringLiteral("bin/voska.jar");

// The executable of each emulator that runs natively, as named on Windows.
QString executableName(Emulator emulator)
{
    switch (emulator) {
    case Emulator::Branto:
        return QStringLiteral("branto.exe");
    case Emulator::Norvik:
        return QStringLiteral("norvik.exe");
    case Emulator::Kaldor:
        return QStringLiteral("kaldor.exe");
    case Emulator::Fenwix:
        return QStringLiteral("fenwix.exe");
    // VOSKA is a jar run by Java, so it has no executable of its own and gives an empty name.
    case Emulator::Voska:
        break;
    }
    return QString();
}

// "branto.exe", or where programs carry no ".exe" "branto.exe or branto".
QString executableNames(Emulator emulator, const Platform &platform)
{
    const QString name = executableName(emulator);
    if (platform.windows)
        return name;
    // completeBaseName drops the last extension: branto.exe becomes branto.
    return QStringLiteral("%1 or %2").arg(name, QFileInfo(name).completeBaseName());
}

// "<folder>/branto.exe", or on systems without ".exe" programs "<folder>/branto"
// when only that exists; empty when neither is there.
QString findExecutable(const QDir &folder, const QString &name, const Platform &platform)
{
    QStringList candidates{name};
    if (!platform.windows)
        candidates << QFileInfo(name).completeBaseName();
    for (const QString &candidate : candidates) {
        const QFileInfo info(folder.absoluteFilePath(candidate));
        // Only a file counts, so a subfolder called branto is passed over.
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return QString();
}

// Each argument is its own list item, so a path with blanks needs no quotes. Kaldor and Fenwix
// take the bare path whatever the browser; VOSKA's arguments are put together in buildCommand, and
// here it gets an empty list.
QStringList emulatorArguments(Emulator emulator, Browser browser, const QString &path)
{
    switch (emulator) {
    case Emulator::Branto:
        switch (browser) {
        case Browser::Umd:
            return {QStringLiteral("-umd"), path, QStringLiteral("-decrypt"), QStringLiteral("true")};
        case Browser::Applications:
            return {QStringLiteral("-ms0"), path};
        case Browser::Demos:
            return {QStringLiteral("-file"), path};
        }
        break;
    case Emulator::Norvik:
        switch (browser) {
        case Browser::Umd:
            return {QStringLiteral("-umd"), path};
        case Browser::Applications:
            return {QStringLiteral("-ms0"), path};
        case Browser::Demos:
            return {QStringLiteral("-file"), path};
        }
        break;
    case Emulator::Kaldor:
    case Emulator::Fenwix:
        return {path};
    case Emulator::Voska:
        break;
    }
    return {};
}

} // namespace

// Whether this is Windows is settled when the program is built; the kernel and processor are asked
// for at run time.
Platform Platform::current()
{
    Platform platform;
#ifdef Q_OS_WIN
    platform.windows = true;
#endif
    platform.kernelType = QSysInfo::kernelType();
    platform.cpuArchitecture = QSysInfo::currentCpuArchitecture();
    return platform;
}

// Elsewhere than on Windows an empty result is possible and makes buildCommand return an invalid
// command. The Windows path is returned without a look at the disk.
QString javaProgram(const Platform &platform)
{
    if (platform.windows)
        return kWindowsJava;
    return QStandardPaths::findExecutable(QStringLiteral("java"));
}

// The library folder and the jar are relative paths and need the emulator's folder as working
// directory. The jar has to stay last: Java hands everything after it to the emulator, which is
// where buildCommand appends its own arguments.
QStringList voskaJavaOptions(const Platform &platform)
{
    // The emulator ships its native libraries per platform under lib/.
    const bool linuxAmd64 = !platform.windows && platform.kernelType == QLatin1String("linux") &&
                            platform.cpuArchitecture == QLatin1String("x86_64");
    const QString libraries =
        linuxAmd64 ? QStringLiteral("lib/linux-amd64") : QStringLiteral("lib/windows-x86");
    // Current runtimes refuse the long-gone MaxPermSize option and would not start at all.
    return {QStringLiteral("-XX:+IgnoreUnrecognizedVMOptions"),
            QStringLiteral("-Xmx1024m"),
            QStringLiteral("-XX:MaxPermSize=128m"),
            QStringLiteral("-XX:ReservedCodeCacheSize=64m"),
            QStringLiteral("-Djava.library.path=") + libraries,
            QStringLiteral("-jar"),
            kVoskaJar};
}

Command buildCommand(Emulator emulator, Browser browser, const QString &emulatorFolder, const QString &path,
                     bool voskaAutorun, const Platform &platform)
{
    Command command;
    // An empty path makes QDir mean the current directory, so without this return an unset folder
    // would lead to a search in the wrong place.
    if (emulatorFolder.isEmpty())
        return command;
    const QDir folder(emulatorFolder);

    if (emulator == Emulator::Voska) {
        command.program = javaProgram(platform);
        command.arguments = voskaJavaOptions(platform);
        // For a UMD image with autorun the list ends in: -jar bin/voska.jar -u <path> -r.
        command.arguments << (browser == Browser::Umd ? QStringLiteral("-u") : QStringLiteral("-f")) << path;
        if (voskaAutorun)
            command.arguments << QStringLiteral("-r");
    } else {
        command.program = findExecutable(folder, executableName(emulator), platform);
        command.arguments = emulatorArguments(emulator, browser, path);
    }
    // A fresh Command is returned so that no arguments are left over in an invalid one. For VOSKA
    // this happens when Java is missing; the jar itself is not looked for here, only in
    // expectedExecutable.
    if (command.program.isEmpty())
        return Command();
    command.workingDirectory = folder.absolutePath();
    return command;
}

Command buildCommand(Emulator emulator, Browser browser, const QString &emulatorFolder, const QString &path,
                     bool voskaAutorun)
{
    return buildCommand(emulator, browser, emulatorFolder, path, voskaAutorun, Platform::current());
}

// Returns the setting as stored, without checking that the folder exists.
QString emulatorFolder(Emulator emulator, const Settings &settings)
{
    switch (emulator) {
    case Emulator::Voska:
        return settings.voskapath;
    case Emulator::Branto:
        return settings.brantopath;
    case Emulator::Norvik:
        return settings.norvpath;
    case Emulator::Kaldor:
        return settings.kaldorpath;
    case Emulator::Fenwix:
        return settings.fenwixpath;
    }
    return QString();
}

QString folderNotSetText(Emulator emulator)
{
    switch (emulator) {
    case Emulator::Voska:
        return QStringLiteral("VOSKA's path hasn't been set. Go to Configuration and set the path");
    case Emulator::Branto:
        return QStringLiteral("BRANTO's path hasn't been set. Go to Configuration and set the path");
    case Emulator::Norvik:
        return QStringLiteral("NORVIK's path hasn't been set. Go to Configuration and set the path");
    case Emulator::Kaldor:
        return QStringLiteral("KALDOR's path hasn't been set. Go to Configuration and set the path");
    case Emulator::Fenwix:
        return QStringLiteral("KALDOR's (C#) path hasn't been set. Go to Configuration and set the path");
    }
    return QString();
}

QString missingProgramText(Emulator emulator, const QString &emulatorFolder)
{
    // The folder plays no part here: once it is set, the program that buildCommand can miss for
    // VOSKA is the Java runtime.
    if (emulator == Emulator::Voska) {
        return QCoreApplication::translate("Launcher",
                                           "Could not find the Java runtime (%1) that runs VOSKA.")
            .arg(Platform::current().windows ? kWindowsJava : QStringLiteral("java on the PATH"));
    }
    const QString name = executableNames(emulator, Platform::current());
    // Both values go in with a single arg() call, so a folder whose name contains "%1" is shown as
    // it is and not filled in again.
    return QCoreApplication::translate("Launcher", "Could not find %1 in %2.")
        .arg(name, QDir::toNativeSeparators(QDir(emulatorFolder).absolutePath()));
}

// For VOSKA the jar and the runtime are reported separately, since either may be there without the
// other. A full answer needs both found and runtime to be filled.
ExpectedExecutable expectedExecutable(Emulator emulator, const QString &emulatorFolder,
                                      const Platform &platform)
{
    ExpectedExecutable expected;
    const QDir folder(emulatorFolder);
    if (emulator == Emulator::Voska) {
        expected.names = kVoskaJar;
        expected.needsRuntime = true;
        expected.runtime = javaProgram(platform);
        const QFileInfo jar(folder.absoluteFilePath(kVoskaJar));
        // The empty folder is ruled out first, because the QDir above would then stand for the
        // current directory.
        if (!emulatorFolder.isEmpty() && jar.isFile())
            expected.found = jar.absoluteFilePath();
        return expected;
    }
    expected.names = executableNames(emulator, platform);
    if (!emulatorFolder.isEmpty())
        expected.found = findExecutable(folder, executableName(emulator), platform);
    return expected;
}

QString emulatorName(Emulator emulator)
{
    switch (emulator) {
    case Emulator::Voska:
        return QStringLiteral("VOSKA");
    case Emulator::Branto:
        return QStringLiteral("BRANTO");
    case Emulator::Norvik:
        return QStringLiteral("NORVIK");
    case Emulator::Kaldor:
        return QStringLiteral("KALDOR");
    // Leaves the switch for the final return, which is this emulator's name and keeps a string
    // coming back for any other value.
    case Emulator::Fenwix:
        break;
    }
    return QStringLiteral("FENWIX");
}

QString logFileFor(Emulator emulator)
{
    return logFileNamed(emulatorName(emulator));
}

// Letters, digits, "-" and parentheses stay: "My Emu (v2.1)" becomes "My_Emu_(v2_1).log". Slashes
// and dots are replaced too, so the file lies directly in the cache folder. Names that differ only
// in replaced characters share one log.
QString logFileNamed(const QString &name)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // mkpath also succeeds when the folder is already there.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    QString safe;
    for (const QChar c : name)
        safe +=
            c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('(') || c == QLatin1Char(')')
                ? c
                : QLatin1Char('_');
    // Replacing never shortens a name, so this is reached only for an empty one.
    if (safe.isEmpty())
        safe = QStringLiteral("emulator");
    return QDir(folder).filePath(safe + QStringLiteral(".log"));
}

// Reads at most the last 16 KiB, so long lines may leave fewer than `lines` of them, and the first
// may be cut in the middle. A file that cannot be opened gives an empty string.
QString tailOfFile(const QString &path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The end is enough: a chatty emulator may have written megabytes.
    constexpr qint64 kTailBytes = 16 * 1024;
    if (file.size() > kTailBytes)
        file.seek(file.size() - kTailBytes);
    QStringList text = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    // A final newline leaves an empty last item after the split; blank lines at the end go first
    // so that they do not use up the count.
    while (!text.isEmpty() && text.last().trimmed().isEmpty())
        text.removeLast();
    // With 100 lines and 30 wanted this starts at index 70; with only 10 the difference is
    // negative and qMax keeps them all.
    return text.mid(qMax(0, int(text.size()) - lines)).join(QLatin1Char('\n'));
}

bool isRunning(qint64 pid)
{
    // Zero and negative numbers address process groups in kill(), so they must not reach it.
    if (pid <= 0)
        return false;
#ifdef Q_OS_UNIX
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but may not be signalled by this user. A child that has ended but was not reaped still
    // counts as running.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#else
    return true; // no cheap look elsewhere: assume it runs
#endif
}

// Both pointers may be null. On success `error` is left untouched, so the return value decides and
// not the text.
bool startDetached(const Command &command, QString *error, const QString &logFile, qint64 *pid)
{
    if (!command.isValid()) {
        if (error)
            *error = QCoreApplication::translate("Launcher", "no program");
        return false;
    }
    // The emulator gets its folder as working directory; the program's own
    // working directory (its INI file, databases and data/) never moves.
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setWorkingDirectory(command.workingDirectory);
    if (!logFile.isEmpty()) {
        // Merging sends the error output to the same place as the standard output, so one file
        // receives both; Truncate drops the log of the previous start.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(logFile, QIODevice::Truncate);
    }
    // The detached program does not depend on the QProcess object, which ends with this function.
    if (process.startDetached(pid))
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

} // namespace Launcher
