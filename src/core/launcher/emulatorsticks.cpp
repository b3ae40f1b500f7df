/*
 * Finds the memory sticks of emulators by testing candidate folders on disk, and works out which
 * savedata folder belongs to an emulator entry. findEmulatorSticks gets its candidates from the
 * Launcher path helpers and hands them to addWhenThere, which drops whatever is not an existing
 * folder. appImagePrograms turns emulator entries into a program list of the kind
 * findEmulatorSticks takes as its second argument. Nothing is cached here, so a stick that appears
 * later is found by calling again.
 */
#include "core/launcher/emulatorsticks.h"

#include "core/memstick/memsticksource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace
{

// Free functions have no translation context of their own, so it is named here; a text filed under
// another context would come back untranslated.
QString tr(const char *text)
{
    return QCoreApplication::translate("MemoryStickSource", text);
}

// A missing stick is an ordinary result and not an error: the list simply stays as it was.
void addWhenThere(QList<EmulatorStick> *sticks, int source, const QString &key, const QString &name,
                  const QString &pspFolder)
{
    if (pspFolder.isEmpty() || !QFileInfo(pspFolder).isDir())
        return;
    sticks->append({source, key, name, cleanAbsolutePath(pspFolder)});
}

// A snap keeps its configuration under ~/snap/<name>/current.
QString snapStick(const QString &home)
{
    const QDir snaps(QDir(home).filePath(QStringLiteral("snap")));
    const QStringList names =
        snaps.entryList({QStringLiteral("ppsspp*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The names come sorted, and the first one that has a PSP folder wins: with ppsspp and
    // ppsspp-emu both holding one, ppsspp is returned.
    for (const QString &name : names) {
        const QString stick = snaps.filePath(name + QStringLiteral("/current/.config/ppsspp/PSP"));
        if (QFileInfo(stick).isDir())
            return stick;
    }
    return QString();
}

} // namespace

QList<EmulatorStick> findEmulatorSticks(const Launcher::DetectionEnvironment &environment,
                                        const QStringList &appImages)
{
    QList<EmulatorStick> sticks;
    addWhenThere(&sticks, MemoryStickSource::Ppsspp, QStringLiteral("ppsspp"), tr("PPSSPP"),
                 Launcher::ppssppMemoryStick(environment.configHome()));
    addWhenThere(&sticks, MemoryStickSource::PpssppFlatpak, QStringLiteral("ppsspp-flatpak"),
                 tr("PPSSPP (flatpak)"), Launcher::ppssppFlatpakMemoryStick(environment));
    addWhenThere(&sticks, MemoryStickSource::PpssppSnap, QStringLiteral("ppsspp-snap"), tr("PPSSPP (snap)"),
                 snapStick(environment.home));
    addWhenThere(
        &sticks, MemoryStickSource::RetroArch, QStringLiteral("retroarch"), tr("RetroArch PPSSPP"),
        Launcher::retroArchMemoryStick(Launcher::retroArchConfigFolder(environment), environment.home));
    addWhenThere(&sticks, MemoryStickSource::RetroArchFlatpak, QStringLiteral("retroarch-flatpak"),
                 tr("RetroArch PPSSPP (flatpak)"),
                 Launcher::retroArchMemoryStick(Launcher::retroArchFlatpakConfigFolder(environment),
                                                environment.home));
    int next = MemoryStickSource::FirstAppImage;
    for (const QString &appImage : appImages) {
        const QString stick = Launcher::appImageMemoryStick(appImage);
        // This test repeats the one in addWhenThere because next++ takes effect even when the
        // stick is refused there. With three AppImages of which the second has no stick, the first
        // and third get FirstAppImage and FirstAppImage + 1, without a gap.
        if (stick.isEmpty() || !QFileInfo(stick).isDir())
            continue;
        addWhenThere(&sticks, next++, QStringLiteral("appimage:") + QFileInfo(appImage).absoluteFilePath(),
                     tr("PPSSPP (%1)").arg(QFileInfo(appImage).fileName()), stick);
    }
    return sticks;
}

QStringList appImagePrograms(const QList<Launcher::EmulatorEntry> &entries)
{
    QStringList programs;
    for (const Launcher::EmulatorEntry &entry : entries) {
        // The ending is compared without regard to case, and a program used by several entries
        // keeps only its first place.
        if (!entry.builtIn && entry.program.endsWith(QLatin1String(".AppImage"), Qt::CaseInsensitive) &&
            !programs.contains(entry.program))
            programs << entry.program;
    }
    return programs;
}

QString entrySaveDataFolder(const Launcher::EmulatorEntry &entry, const Settings &settings)
{
    // A memory stick set on the entry wins, even when the entry is a built-in emulator.
    if (!entry.memoryStick.isEmpty())
        return cleanAbsolutePath(entry.memoryStick + QStringLiteral("/SAVEDATA"));
    if (!entry.builtIn)
        return QString();
    // Entries without a built-in emulator have returned above, so the optional holds a value here.
    switch (*entry.builtIn) {
    case Launcher::Emulator::Voska:
        return MemoryStickSource::saveFolder(MemoryStickSource::Voska, settings);
    case Launcher::Emulator::Branto:
        return MemoryStickSource::saveFolder(MemoryStickSource::Branto, settings);
    case Launcher::Emulator::Norvik:
        return MemoryStickSource::saveFolder(MemoryStickSource::Norvik, settings);
    case Launcher::Emulator::Kaldor:
    case Launcher::Emulator::Fenwix:
        break;
    }
    return QString();
}
