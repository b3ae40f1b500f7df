#pragma once

#include "core/launcher/launcher.h"
#include "core/settings/settings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

namespace Launcher
{

// What a launch is about: an image of the collection or an EBOOT of a memory stick.
// Everything but the path comes from the disc, its file name or the catalogue, and is
// never trusted: it only ever becomes (part of) one argument.
struct LaunchItem {
    QString path;   // the file handed to the emulator
    QString discId; // "ULUS10041"; empty when unknown
    QString title;
    QString crc; // content CRC-32, 8 upper-case hex digits; empty for an EBOOT
    // The library's key of the game: its content's SHA-1; empty for an EBOOT.
    QString key = QString();
};

// One emulator the user can start: one of the five built in (their command lines are
// fixed, their folders are settings) or one of the user's, a program with an argument
// list. Keep operator== and the INI reading and writing in step with the fields.
struct EmulatorEntry {
    QString id; // stable: "voska" for a built-in, "ppsspp-flatpak" for a found one, "user-…"
    QString name;
    QString program;       // an absolute path, or a name looked up on PATH
    QStringList arguments; // may hold the placeholders of expandArguments()
    QString workingFolder; // may hold placeholders; empty: the program's folder
    bool forImages = true; // offered for the disc images of the UMD tab
    bool forEboots = true; // offered in the applications and demos tabs
    // The emulator's memory stick (its PSP folder, SAVEDATA below): where the saves of a
    // game are backed up before each launch when backupSaves is set.
    QString memoryStick;
    bool backupSaves = false;
    std::optional<Emulator> builtIn;

    bool isBuiltIn() const { return builtIn.has_value(); }
    bool operator==(const EmulatorEntry &other) const;
    bool operator!=(const EmulatorEntry &other) const { return !(*this == other); }
};

// The placeholders an argument may hold, in the order the editor lists them.
QStringList placeholders();
// Each argument with its placeholders replaced, in one pass (a value that itself reads
// "{crc}" stays as it is); unknown braces are kept. One template argument gives
// exactly one argument whatever the values hold.
QStringList expandArguments(const QStringList &templates, const LaunchItem &item);
QString expandPlaceholders(const QString &text, const LaunchItem &item);

// An argument line as the user types it: blanks separate arguments, '…' and "…" keep
// them together, a backslash takes the next character as it is (outside '…').
// False (and `error` says why) for an unclosed quote.
bool splitArguments(const QString &line, QStringList *arguments, QString *error = nullptr);
// The inverse: each argument quoted only where it needs to be.
QString joinArguments(const QStringList &arguments);

// The folders of a PATH value, in order (empty parts dropped).
QStringList pathFolders(const QString &pathVariable);
// The folders of this process's PATH.
QStringList pathFolders();

// Where a program is: an absolute path is taken as it is when it is an executable file;
// a bare name is looked up in `folders`. `lookedIn` says where it was looked for.
struct ProgramLookup {
    QString found; // absolute; empty when not found
    QStringList lookedIn;
};
ProgramLookup findProgram(const QString &program, const QStringList &folders);

// The five emulators of the launcher as entries, in the order of the UMD tab's buttons.
QList<EmulatorEntry> builtInEntries();
QString builtInId(Emulator emulator);
// Whether a built-in starts anything from that browser (KALDOR only takes disc images).
bool builtInServes(Emulator emulator, Browser browser);

// A command ready to start, or why there is none.
struct PreparedCommand {
    Command command;
    QString problem;             // what the user is told; empty when the command is valid
    bool programMissing = false; // the program is not where it was looked for
    bool folderNotSet = false;   // a built-in whose folder setting is empty
};

// The exact command an entry runs for an item from a browser: what a launch starts and
// what the settings' Test button shows. `folders` is where bare program names are looked up.
PreparedCommand prepareCommand(const EmulatorEntry &entry, Browser browser, const LaunchItem &item,
                               const Settings &settings, const QStringList &folders = pathFolders());

// "program arg 'arg with blanks'", for showing a command to the user.
QString describeCommand(const Command &command);

// The emulators of quindle.ini, in the user's order, built-ins included, and the default one.
class EmulatorList
{
public:
    QList<EmulatorEntry> entries;
    QString defaultId;

    // The pointers point into this list: asking a temporary list is refused at compile time.
    const EmulatorEntry *find(const QString &id) const &;
    const EmulatorEntry *find(const QString &id) const && = delete;
    // Whether the entry can start anything from that browser: a built-in whose folder is
    // set and that serves the browser, or one of the user's that is offered there.
    static bool isOffered(const EmulatorEntry &entry, Browser browser, const Settings &settings);
    // The entries a browser offers, in order.
    QList<EmulatorEntry> offeredFor(Browser browser, const Settings &settings) const;
    // The default entry when it is offered for the browser, else the first entry offered
    // there; nullptr when there is none.
    const EmulatorEntry *defaultFor(Browser browser, const Settings &settings) const &;
    const EmulatorEntry *defaultFor(Browser browser, const Settings &settings) const && = delete;
    // Whether the user has added any emulator of their own (the built-ins do not count).
    bool hasUserEntries() const;
    // A fresh id for an entry of the user's.
    static QString newUserId();
};

// Reads the list; without one stored, the five built-ins in their order. Built-ins the
// file does not name are added at the end, so that none is ever lost.
EmulatorList readEmulatorList(QSettings &file);
void writeEmulatorList(QSettings &file, const EmulatorList &list);

} // namespace Launcher
