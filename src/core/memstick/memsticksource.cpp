/*
 * Turns a source index and the settings into the folders, label and icon a memory stick browser
 * needs. The fixed sources are handled by switches, and an index from Ppsspp up is looked up in
 * settings.emulatorSticks, so a new fixed source needs a case in each switch that applies to it.
 * Folders of a real device are searched for on disk because their letter case varies; the other
 * paths are put together from a setting or the home folder without a check that they exist. An
 * empty string is the common answer for "no such place".
 */
#include "core/memstick/memsticksource.h"

#include "core/settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace
{

// `lowerName` must already be in lower case, as only the folder's side is lowered here. The result
// keeps the spelling found on disk.
QString subfolderNamed(const QString &parent, const QString &lowerName)
{
    const QFileInfoList dirs = QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &dir : dirs) {
        if (dir.fileName().toLower() == lowerName)
            return dir.filePath();
    }
    return QString();
}

// A folder below a setting's folder; empty while the setting is unset.
QString below(const QString &setting, const QString &relative)
{
    // Without the check an unset setting would turn "/Saves" into a folder at the root of the file
    // system.
    return setting.isEmpty() ? QString() : cleanAbsolutePath(setting + relative);
}

} // namespace

QString cleanAbsolutePath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // Made absolute first, then tidied: "/mnt/a/../b//" becomes "/mnt/b". The steps work on the
    // text, so the path need not exist.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString MemoryStickSource::itemText(int index)
{
    switch (index) {
    case None:
        return QStringLiteral("None");
    case PspDevice:
        return QStringLiteral("PSP Device");
    case LocalFolder:
        return QStringLiteral("Local folder");
    case Voska:
        return QStringLiteral("VOSKA emu");
    case Branto:
        return QStringLiteral("BRANTO emu");
    case Norvik:
        return QStringLiteral("NORVIK emu");
    }
    return QString();
}

QString MemoryStickSource::itemText(int index, const Settings &settings)
{
    // A stick that was found shows its own name; an emulator index whose stick is gone falls
    // through to the plain text, which is empty for it.
    if (const EmulatorStick *stick = emulatorStick(index, settings))
        return stick->name;
    return itemText(index);
}

QList<int> MemoryStickSource::offered(const Settings &settings)
{
    QList<int> sources{None, PspDevice, LocalFolder, Voska, Branto, Norvik};
    // The sticks follow in the order the settings hold them, and their source values may have
    // gaps. A position in this list is therefore not a source index.
    for (const EmulatorStick &stick : settings.emulatorSticks)
        sources << stick.source;
    return sources;
}

const EmulatorStick *MemoryStickSource::emulatorStick(int index, const Settings &settings)
{
    if (!isEmulatorStick(index))
        return nullptr;
    for (const EmulatorStick &stick : settings.emulatorSticks) {
        // The pointer leads into `settings` itself: it holds only while that object lives and its
        // list of sticks is unchanged.
        if (stick.source == index)
            return &stick;
    }
    return nullptr;
}

QString MemoryStickSource::iconPath(int index)
{
    switch (index) {
    case PspDevice:
        return QStringLiteral(":/quindle/images/pspdevice.png");
    case LocalFolder:
        return QStringLiteral(":/quindle/images/folder.png");
    case Voska:
        return QStringLiteral(":/quindle/images/psp.png");
    case Branto:
        return QStringLiteral(":/quindle/images/branto-logo.png");
    case Norvik:
        return QStringLiteral(":/quindle/images/norvik.ico");
    }
    // Goes by the index range alone, without the settings, so a stick that is no longer found
    // still has an icon.
    return isEmulatorStick(index) ? QStringLiteral(":/quindle/images/psp.png") : QString();
}

QString MemoryStickSource::gateSetting(int index, const Settings &settings)
{
    switch (index) {
    case PspDevice:
        return settings.pspdevpath;
    case LocalFolder:
        return settings.localdir;
    case Voska:
        return settings.voskapath;
    case Branto:
        return settings.brantopath;
    case Norvik:
        return settings.norvpath;
    }
    // Reached by None and unknown indexes too; the lookup gives nullptr for them and the gate
    // stays empty.
    const EmulatorStick *stick = emulatorStick(index, settings);
    return stick ? stick->pspFolder : QString();
}

QString MemoryStickSource::norvikMs0()
{
    return cleanAbsolutePath(QDir::homePath() + QStringLiteral("/norvik/vfs/ms0"));
}

QString MemoryStickSource::saveFolder(int index, const Settings &settings)
{
    switch (index) {
    case PspDevice:
        // The one source whose folder is looked up on disk, so the answer is empty when the device
        // is unplugged or lacks the folder.
        return findDeviceFolder(settings.pspdevpath, QStringLiteral("savedata"));
    case LocalFolder:
        return below(settings.localdir, QStringLiteral("/Saves"));
    case Voska:
        return below(settings.voskapath, QStringLiteral("/ms0/PSP/SAVEDATA"));
    case Branto:
        return below(settings.brantopath, QStringLiteral("/ms0/PSP/SAVEDATA"));
    case Norvik:
        return norvikMs0() + QStringLiteral("/PSP/SAVEDATA");
    }
    const EmulatorStick *stick = emulatorStick(index, settings);
    // A stick's pspFolder is the PSP folder already, hence "/SAVEDATA" here and not
    // "/ms0/PSP/SAVEDATA" as above.
    return stick ? below(stick->pspFolder, QStringLiteral("/SAVEDATA")) : QString();
}

QString MemoryStickSource::gameFolder(int index, const Settings &settings)
{
    switch (index) {
    case PspDevice:
        return findDeviceFolder(settings.pspdevpath, QStringLiteral("game"));
    case LocalFolder:
        return below(settings.localdir, QStringLiteral("/Applications/GAME"));
    case Voska:
        return below(settings.voskapath, QStringLiteral("/ms0/PSP/GAME"));
    case Branto:
        return below(settings.brantopath, QStringLiteral("/ms0/PSP/GAME"));
    case Norvik:
        return norvikMs0() + QStringLiteral("/PSP/GAME");
    }
    const EmulatorStick *stick = emulatorStick(index, settings);
    return stick ? below(stick->pspFolder, QStringLiteral("/GAME")) : QString();
}

QString MemoryStickSource::demoFolder(int index, const Settings &settings)
{
    if (index == LocalFolder)
        return below(settings.localdir, QStringLiteral("/Demos"));
    // On an emulator's stick the demo files share the GAME folder with the applications; the other
    // sources have no demo folder.
    return isEmulatorStick(index) ? gameFolder(index, settings) : QString();
}

QString findDevicePspFolder(const QString &devicePath)
{
    if (devicePath.isEmpty() || !QFileInfo(devicePath).isDir())
        return QString();
    return subfolderNamed(cleanAbsolutePath(devicePath), QStringLiteral("psp"));
}

QString findDeviceFolder(const QString &devicePath, const QString &name)
{
    if (devicePath.isEmpty() || !QFileInfo(devicePath).isDir())
        return QString();
    const QString lowerName = name.toLower();
    const QFileInfoList dirs =
        QDir(cleanAbsolutePath(devicePath)).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &dir : dirs) {
        if (dir.fileName().toLower() != QLatin1String("psp"))
            continue;
        // A case-sensitive file system can hold both "PSP" and "psp". The search goes on past one
        // that lacks the sub-folder, where findDevicePspFolder() settles for the first.
        const QString found = subfolderNamed(dir.filePath(), lowerName);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}
