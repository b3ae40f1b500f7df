/*
 * Finds PPSSPP and RetroArch on this computer and turns each find into an entry a launcher can
 * run: a program, arguments with a {path} placeholder and the folder that serves as memory stick.
 * detectEmulators() takes the places to look in from a DetectionEnvironment, which current() fills
 * for the real system, and collects PPSSPP first, then RetroArch. RetroArch counts only when a
 * PPSSPP core is found, and its retroarch.cfg helps to locate both the core and the saves.
 * notYetListed() then leaves out what an existing list already holds.
 */
#include "core/launcher/emulatordetection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace Launcher
{

namespace
{

// The flatpak ids serve three ends: the folder name looked for among the installed apps, the
// argument of "flatpak run" and a part of the path under ~/.var/app.
const QString kPpssppFlatpak = QStringLiteral("org.ppsspp.PPSSPP");
const QString kRetroArchFlatpak = QStringLiteral("org.libretro.RetroArch");
const QString kPpssppCore = QStringLiteral("ppsspp_libretro.so");
// Each name is the command to run and, in lower case, the end of the entry's id
// ("ppsspp-path-ppssppsdl"). Changing one changes the id that notYetListed() compares.
const QString kPathPrograms[] = {QStringLiteral("PPSSPPSDL"), QStringLiteral("PPSSPPQt"),
                                 QStringLiteral("ppsspp")};

// Free functions have no QObject::tr(); the "Launcher" context has to match the one in the
// translation files.
QString tr(const char *text)
{
    return QCoreApplication::translate("Launcher", text);
}

QString join(const QString &folder, const QString &relative)
{
    // cleanPath() removes doubled slashes and resolves "..": "/usr/lib/" and "libretro" give
    // "/usr/lib/libretro". It works on the text alone, so the path need not exist.
    return QDir::cleanPath(folder + QLatin1Char('/') + relative);
}

bool isDir(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The flatpak app folder of `appId` in the first folder that has it, and whether that
// folder is the per-user one (the first of the list).
struct FlatpakApp {
    QString folder;
    bool perUser = false;
};
FlatpakApp findFlatpakApp(const DetectionEnvironment &environment, const QString &appId)
{
    // The first folder wins, so an app installed both ways is reported as the per-user one.
    for (int i = 0; i < environment.flatpakAppFolders.size(); ++i) {
        const QString folder = join(environment.flatpakAppFolders.at(i), appId);
        if (isDir(folder))
            return {folder, i == 0};
    }
    // An empty folder tells the callers that the app is not installed.
    return {};
}

QString flatpakWhere(const QString &appId, const FlatpakApp &app)
{
    return app.perUser ? tr("flatpak %1 (installed for you)").arg(appId)
                       : tr("flatpak %1 (installed for everyone)").arg(appId);
}

QString firstCoreIn(const QStringList &folders)
{
    // The order of the folders is the order of preference; the first one that holds the core
    // decides.
    for (const QString &folder : folders) {
        const QString core = join(folder, kPpssppCore);
        if (QFileInfo(core).isFile())
            return core;
    }
    return QString();
}

// /usr/lib/libretro and every /usr/lib/<triplet>/libretro.
QStringList systemCoreFolders(const QStringList &libraryFolders)
{
    QStringList folders;
    for (const QString &library : libraryFolders) {
        // Added without a check, as firstCoreIn() tests for the core file itself. The subfolders
        // come sorted by name, so the same core is chosen each time.
        folders << join(library, QStringLiteral("libretro"));
        const QStringList subfolders = QDir(library).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &sub : subfolders) {
            const QString candidate = join(library, sub + QStringLiteral("/libretro"));
            if (isDir(candidate))
                folders << candidate;
        }
    }
    return folders;
}

// The cores folder a RetroArch configuration names, then the usual one beside it.
QStringList retroArchCoreFolders(const QString &configFolder, const QString &home)
{
    QStringList folders;
    // A missing configuration reads as an empty table, which leaves just the "cores" folder.
    const QHash<QString, QString> config =
        readRetroArchConfig(join(configFolder, QStringLiteral("retroarch.cfg")));
    const QString configured = retroArchFolder(config.value(QStringLiteral("libretro_directory")), home);
    if (!configured.isEmpty())
        folders << configured;
    folders << join(configFolder, QStringLiteral("cores"));
    // The configuration often names the usual folder itself; it is then searched once.
    folders.removeDuplicates();
    return folders;
}

EmulatorEntry foundEntry(const QString &id, const QString &name, const QString &program,
                         const QStringList &arguments, const QString &memoryStick)
{
    // Fields not set here, such as builtIn, keep the defaults of EmulatorEntry.
    EmulatorEntry entry;
    entry.id = id;
    entry.name = name;
    entry.program = program;
    entry.arguments = arguments;
    entry.memoryStick = memoryStick;
    return entry;
}

void detectPpsspp(const DetectionEnvironment &environment, const QString &flatpak,
                  QList<DetectedEmulator> *found)
{
    // `flatpak` only answers whether the command exists: an installed app cannot be started
    // without it. The entry itself runs plain "flatpak". One computer can yield several entries,
    // as flatpak, path programs and snaps are looked at independently.
    if (!flatpak.isEmpty()) {
        if (const FlatpakApp app = findFlatpakApp(environment, kPpssppFlatpak); !app.folder.isEmpty()) {
            const QString stick = ppssppFlatpakMemoryStick(environment);
            found->append(
                {foundEntry(QStringLiteral("ppsspp-flatpak"), tr("PPSSPP (flatpak)"),
                            QStringLiteral("flatpak"),
                            {QStringLiteral("run"), kPpssppFlatpak, QStringLiteral("{path}")}, stick),
                 flatpakWhere(kPpssppFlatpak, app)});
        }
    }
    for (const QString &name : kPathPrograms) {
        const ProgramLookup lookup = findProgram(name, environment.pathFolders);
        if (lookup.found.isEmpty())
            continue;
        // The entry keeps the bare name, so the program is looked up again at launch; the full
        // path is only shown to the user.
        found->append(
            {foundEntry(QStringLiteral("ppsspp-path-") + name.toLower(), tr("PPSSPP (%1)").arg(name), name,
                        {QStringLiteral("{path}")}, ppssppMemoryStick(environment.configHome())),
             QDir::toNativeSeparators(lookup.found)});
    }
    // A snap's commands are "<snap>" or "<snap>.<app>"; its home is ~/snap/<snap>/current.
    if (isDir(environment.snapBinFolder)) {
        // Commands in this folder are links, and QDir::System also lists those whose target cannot
        // be found.
        const QFileInfoList commands =
            QDir(environment.snapBinFolder).entryInfoList(QDir::Files | QDir::System, QDir::Name);
        for (const QFileInfo &command : commands) {
            if (!command.fileName().startsWith(QLatin1String("ppsspp"), Qt::CaseInsensitive))
                continue;
            // "ppsspp-emu.sdl" gives the snap "ppsspp-emu", whose stick is
            // snap/ppsspp-emu/current/.config/ppsspp/PSP in the home folder. A name without a dot
            // is the snap's name as it stands.
            const QString snap = command.fileName().section(QLatin1Char('.'), 0, 0);
            const QString stick =
                join(environment.home, QStringLiteral("snap/%1/current/.config/ppsspp/PSP").arg(snap));
            // The path of the link is kept, not its target: snap commands lead to one shared
            // program that picks the app by the name it was called with.
            found->append({foundEntry(QStringLiteral("ppsspp-snap-") + command.fileName().toLower(),
                                      tr("PPSSPP (snap %1)").arg(command.fileName()),
                                      command.absoluteFilePath(), {QStringLiteral("{path}")}, stick),
                           QDir::toNativeSeparators(command.absoluteFilePath())});
        }
    }
}

void detectRetroArch(const DetectionEnvironment &environment, const QString &flatpak,
                     QList<DetectedEmulator> *found)
{
    const QString nativeConfig = retroArchConfigFolder(environment);
    const ProgramLookup retroarch = findProgram(QStringLiteral("retroarch"), environment.pathFolders);
    if (!retroarch.found.isEmpty()) {
        // The configured folder comes first, then the one beside the configuration, then the
        // system's, so a core the user set up is preferred to a packaged one.
        const QString core = firstCoreIn(retroArchCoreFolders(nativeConfig, environment.home) +
                                         systemCoreFolders(environment.libraryFolders));
        if (!core.isEmpty()) {
            found->append(
                {foundEntry(QStringLiteral("retroarch"), tr("RetroArch (PPSSPP core)"),
                            QStringLiteral("retroarch"),
                            {QStringLiteral("-L"), core, QStringLiteral("{path}")},
                            retroArchMemoryStick(nativeConfig, environment.home)),
                 tr("%1 with %2")
                     .arg(QDir::toNativeSeparators(retroarch.found), QDir::toNativeSeparators(core))});
        }
    }
    if (flatpak.isEmpty())
        return;
    const FlatpakApp app = findFlatpakApp(environment, kRetroArchFlatpak);
    if (app.folder.isEmpty())
        return;
    // System core folders are left out here: a flatpak sees its own /usr, not the computer's.
    const QString config = retroArchFlatpakConfigFolder(environment);
    const QString core = firstCoreIn(retroArchCoreFolders(config, environment.home));
    if (core.isEmpty())
        return;
    // Whatever follows the app id goes to the app, so "-L" and the core have to stand after it;
    // before it, flatpak would take them as its own options.
    found->append(
        {foundEntry(
             QStringLiteral("retroarch-flatpak"), tr("RetroArch (flatpak, PPSSPP core)"),
             QStringLiteral("flatpak"),
             {QStringLiteral("run"), kRetroArchFlatpak, QStringLiteral("-L"), core, QStringLiteral("{path}")},
             retroArchMemoryStick(config, environment.home)),
         tr("%1 with %2").arg(flatpakWhere(kRetroArchFlatpak, app), QDir::toNativeSeparators(core))});
}

} // namespace

QString DetectionEnvironment::configHome() const
{
    // Only programs installed natively use this; flatpaks, snaps and AppImages with a portable
    // home have folders of their own.
    return xdgConfigHome.isEmpty() ? join(home, QStringLiteral(".config")) : xdgConfigHome;
}

DetectionEnvironment DetectionEnvironment::current()
{
    DetectionEnvironment environment;
    environment.home = QDir::homePath();
    // As the XDG rules have it, a relative value is ignored.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable is empty and so not absolute either; configHome() then falls back to
    // .config in the home folder.
    if (QDir::isAbsolutePath(config))
        environment.xdgConfigHome = config;
    environment.pathFolders = Launcher::pathFolders();
    // The per-user folder must stay first: findFlatpakApp() tells the two kinds of installation
    // apart by position.
    environment.flatpakAppFolders = {join(environment.home, QStringLiteral(".local/share/flatpak/app")),
                                     QStringLiteral("/var/lib/flatpak/app")};
    environment.snapBinFolder = QStringLiteral("/snap/bin");
    environment.libraryFolders = {QStringLiteral("/usr/lib"), QStringLiteral("/usr/local/lib")};
    return environment;
}

QList<DetectedEmulator> detectEmulators(const DetectionEnvironment &environment)
{
    QList<DetectedEmulator> found;
    // Looked up once for both searches; empty when the command is not on the path, which turns off
    // the flatpak part of each.
    const QString flatpak = findProgram(QStringLiteral("flatpak"), environment.pathFolders).found;
    detectPpsspp(environment, flatpak, &found);
    detectRetroArch(environment, flatpak, &found);
    return found;
}

EmulatorEntry appImageEntry(const QString &appImage)
{
    const QFileInfo info(appImage);
    EmulatorEntry entry;
    // The id comes from the file name alone, "PPSSPP.AppImage" giving "appimage-ppsspp.appimage".
    // Moving the file to another folder changes the program but not the id.
    entry.id = QStringLiteral("appimage-") + info.fileName().toLower();
    entry.name = tr("PPSSPP (%1)").arg(info.fileName());
    entry.program = info.absoluteFilePath();
    entry.arguments = {QStringLiteral("{path}")};
    entry.memoryStick = appImageMemoryStick(appImage);
    return entry;
}

QString ppssppMemoryStick(const QString &configFolder)
{
    return join(configFolder, QStringLiteral("ppsspp/PSP"));
}

QString ppssppFlatpakMemoryStick(const DetectionEnvironment &environment)
{
    // Flatpak gives each app its own configuration folder under ~/.var/app, so the user's
    // XDG_CONFIG_HOME plays no part here.
    return join(environment.home, QStringLiteral(".var/app/%1/config/ppsspp/PSP").arg(kPpssppFlatpak));
}

QString appImageMemoryStick(const QString &appImage)
{
    // A portable home beside the AppImage is where it keeps its configuration.
    const QString home = QFileInfo(appImage).absoluteFilePath() + QStringLiteral(".home");
    // For /apps/PPSSPP.AppImage the folder is /apps/PPSSPP.AppImage.home, and the stick
    // .config/ppsspp/PSP inside it. Without that folder the result is empty and the entry has no
    // known stick.
    return isDir(home) ? ppssppMemoryStick(join(home, QStringLiteral(".config"))) : QString();
}

QString retroArchMemoryStick(const QString &configFolder, const QString &home)
{
    const QHash<QString, QString> config =
        readRetroArchConfig(join(configFolder, QStringLiteral("retroarch.cfg")));
    // Without a usable saves folder in the configuration the result is empty; no default place is
    // assumed.
    const QString saves = retroArchFolder(config.value(QStringLiteral("savefile_directory")), home);
    if (saves.isEmpty())
        return QString();
    // Saves may be sorted into a folder per core. With saves in /s the result is /s/PPSSPP/PSP
    // when /s/PPSSPP exists, otherwise /s/PSP; whether the PSP folder itself exists is not
    // checked.
    const QString ppsspp = join(saves, QStringLiteral("PPSSPP"));
    return join(isDir(ppsspp) ? ppsspp : saves, QStringLiteral("PSP"));
}

QString retroArchConfigFolder(const DetectionEnvironment &environment)
{
    return join(environment.configHome(), QStringLiteral("retroarch"));
}

QString retroArchFlatpakConfigFolder(const DetectionEnvironment &environment)
{
    return join(environment.home, QStringLiteral(".var/app/%1/config/retroarch").arg(kRetroArchFlatpak));
}

QList<DetectedEmulator> notYetListed(const QList<DetectedEmulator> &detected, const EmulatorList &list)
{
    QList<DetectedEmulator> fresh;
    for (const DetectedEmulator &candidate : detected) {
        // A candidate is known by its id or, failing that, by its command. An entry added by hand
        // that runs PPSSPPSDL with {path} therefore hides the detected one although their ids
        // differ. Built-in entries are matched by id only.
        bool listed = list.find(candidate.entry.id) != nullptr;
        for (const EmulatorEntry &entry : list.entries) {
            if (!entry.builtIn && entry.program == candidate.entry.program &&
                entry.arguments == candidate.entry.arguments)
                listed = true;
        }
        if (!listed)
            fresh << candidate;
    }
    return fresh;
}

QHash<QString, QString> readRetroArchConfig(const QString &fileName)
{
    QHash<QString, QString> values;
    QFile file(fileName);
    // A file that cannot be opened gives the same empty table as one without settings, so callers
    // need no separate check.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Drops lines without "=" and those with nothing before it.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        // Inside quotes a "#" belongs to the value: "x#1" followed by a comment gives x#1, the
        // closing quote at 4 leaving 3 characters from 1 on. Without a closing quote the rest of
        // the line is taken.
        if (value.startsWith(QLatin1Char('"'))) {
            const qsizetype close = value.indexOf(QLatin1Char('"'), 1);
            value = close < 0 ? value.mid(1) : value.mid(1, close - 1);
        } else {
            // Unquoted, the value ends at the first "#", and the spaces before it go too.
            const qsizetype comment = value.indexOf(QLatin1Char('#'));
            if (comment >= 0)
                value = value.left(comment).trimmed();
        }
        // A key that comes twice keeps its last value.
        values.insert(key, value);
    }
    return values;
}

QString retroArchFolder(const QString &value, const QString &home)
{
    // An empty result means that the setting names no folder this code can use; callers then fall
    // back or give up.
    if (value.isEmpty() || value == QLatin1String("default") || value.startsWith(QLatin1Char(':')))
        return QString();
    if (value == QLatin1String("~"))
        return QDir::cleanPath(home);
    // Only the user's own home is expanded. "~/saves" becomes saves in `home`, while
    // "~other/saves" fails the absolute test below and gives an empty result.
    if (value.startsWith(QLatin1String("~/")))
        return join(home, value.mid(2));
    // A relative path is refused, since QDir would resolve it against this program's working
    // folder, not RetroArch's.
    if (!QDir::isAbsolutePath(value))
        return QString();
    return QDir::cleanPath(value);
}

} // namespace Launcher
