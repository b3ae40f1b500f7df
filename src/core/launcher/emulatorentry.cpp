/*
 * Turns entries for launching PSP games into exact commands, and keeps the user's list of such
 * entries in a settings file. readEmulatorList merges the stored entries with a fixed table of
 * built-ins, EmulatorList picks what a browser may offer, and prepareCommand turns one entry and
 * one item into a Command or a problem text. Built-ins take their program from a folder setting
 * through buildCommand, while user entries go through findProgram and placeholder expansion.
 * splitArguments and joinArguments convert between a typed line and an argument list. Nothing here
 * starts a process.
 */
#include "core/launcher/emulatorentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUuid>

#include <iterator>

namespace Launcher
{

namespace
{

const QString kGroup = QStringLiteral("/emulators");
const QString kEntriesArray = QStringLiteral("/emulators/entries");
const QString kDefaultKey = QStringLiteral("/emulators/default");

QString tr(const char *text)
{
    return QCoreApplication::translate("Launcher", text);
}

// The id is what the settings file stores and what builtInIndex matches, so changing one makes
// stored entries read as the user's own.
struct BuiltIn {
    Emulator emulator;
    const char *id;
    const char *name;
};
// In the order of the UMD tab's buttons.
const BuiltIn kBuiltIns[] = {
    {Emulator::Voska, "voska", "VOSKA"},         {Emulator::Branto, "branto", "BRANTO"},
    {Emulator::Norvik, "norvik", "NORVIK"},      {Emulator::Kaldor, "kaldor", "KALDOR"},
    {Emulator::Fenwix, "fenwix", "KALDOR (C#)"},
};

// The index is also used for the `seen` flags in readEmulatorList; -1 means that the id belongs to
// a user entry.
int builtInIndex(const QString &id)
{
    for (int i = 0; i < int(std::size(kBuiltIns)); ++i) {
        if (id == QLatin1String(kBuiltIns[i].id))
            return i;
    }
    return -1;
}

EmulatorEntry builtInEntry(const BuiltIn &builtIn)
{
    EmulatorEntry entry;
    entry.id = QString::fromLatin1(builtIn.id);
    entry.name = QString::fromLatin1(builtIn.name);
    entry.builtIn = builtIn.emulator;
    entry.forImages = true;
    // The same exception is spelled out in builtInServes, which is what isOffered asks for
    // built-ins, so the two must change together.
    entry.forEboots = builtIn.emulator != Emulator::Kaldor;
    return entry;
}

// The value of the placeholder `name` (without braces), or nothing for an unknown one.
std::optional<QString> placeholderValue(QStringView name, const LaunchItem &item)
{
    if (name == QLatin1String("path"))
        return item.path;
    if (name == QLatin1String("folder"))
        return item.path.isEmpty() ? QString() : QFileInfo(item.path).absolutePath();
    if (name == QLatin1String("discid"))
        return item.discId;
    if (name == QLatin1String("title"))
        return item.title;
    if (name == QLatin1String("crc"))
        return item.crc;
    // Nothing is different from an empty value: a known placeholder without a value disappears
    // from the text, while an unknown one is left standing with its braces.
    return std::nullopt;
}

bool needsQuotes(const QString &argument)
{
    // An empty argument has to be written as '' because splitArguments would otherwise see only
    // blanks and lose it.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        // splitArguments gives a meaning only to blanks, quotes and the backslash; the other
        // characters are special to a shell. Braces are not in the set, so {path} is shown
        // unquoted.
        if (c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('\\') ||
            c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char(';') ||
            c == QLatin1Char('&') || c == QLatin1Char('|') || c == QLatin1Char('<') ||
            c == QLatin1Char('>') || c == QLatin1Char('(') || c == QLatin1Char(')') ||
            c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('~') || c == QLatin1Char('#'))
            return true;
    }
    return false;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // Folders usually carry the execute permission too, hence the isFile test.
    return info.isFile() && info.isExecutable();
}

} // namespace

bool EmulatorEntry::operator==(const EmulatorEntry &other) const
{
    return id == other.id && name == other.name && program == other.program && arguments == other.arguments &&
           workingFolder == other.workingFolder && forImages == other.forImages &&
           forEboots == other.forEboots && memoryStick == other.memoryStick &&
           backupSaves == other.backupSaves && builtIn == other.builtIn;
}

// These must match the names placeholderValue knows: one listed only here would reach the emulator
// as literal text.
QStringList placeholders()
{
    return {QStringLiteral("{path}"), QStringLiteral("{folder}"), QStringLiteral("{discid}"),
            QStringLiteral("{title}"), QStringLiteral("{crc}")};
}

// Copies the text from left to right and never rescans an inserted value. With the path /a.iso,
// "{x{path}" first yields the unknown name "x{path", so only the first brace is copied; the scan
// resumes at "x", finds {path}, and the result is "{x/a.iso".
QString expandPlaceholders(const QString &text, const LaunchItem &item)
{
    QString result;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            break;
        const std::optional<QString> value =
            placeholderValue(QStringView(text).mid(open + 1, close - open - 1), item);
        if (!value) {
            // Not ours: keep the brace and look on after it.
            result += QStringView(text).mid(from, open + 1 - from);
            from = open + 1;
            continue;
        }
        result += QStringView(text).mid(from, open - from);
        result += *value;
        from = close + 1;
    }
    result += QStringView(text).mid(from);
    return result;
}

QStringList expandArguments(const QStringList &templates, const LaunchItem &item)
{
    QStringList arguments;
    arguments.reserve(templates.size());
    // Expansion works on arguments that are already separate, so blanks or quotes in a title
    // cannot split one. A template that expands to nothing still gives an empty argument.
    for (const QString &argument : templates)
        arguments << expandPlaceholders(argument, item);
    return arguments;
}

// A small state machine: `quote` holds the open quote character or null, and `inArgument` tells an
// empty argument from no argument at all. For example, a"b c"d '' gives two arguments, "ab cd" and
// an empty one.
bool splitArguments(const QString &line, QStringList *arguments, QString *error)
{
    QStringList result;
    QString current;
    bool inArgument = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Tested before the backslash, which is therefore an ordinary character inside single
        // quotes.
        if (quote == QLatin1Char('\'')) {
            if (c == QLatin1Char('\''))
                quote = QChar();
            else
                current += c;
            continue;
        }
        // Comes before the double quote test so that \" inside "…" adds a quote instead of closing
        // it. A backslash at the very end of the line has nothing to escape and is kept as it is.
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            current += line.at(++i);
            inArgument = true;
            continue;
        }
        if (quote == QLatin1Char('"')) {
            if (c == QLatin1Char('"'))
                quote = QChar();
            else
                current += c;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            // Set by the quote itself, not by its content, so that '' counts as an argument.
            inArgument = true;
            continue;
        }
        if (c.isSpace()) {
            // In a run of blanks only the first one ends an argument; the others find inArgument
            // already false.
            if (inArgument)
                result << current;
            current.clear();
            inArgument = false;
            continue;
        }
        current += c;
        inArgument = true;
    }
    // On failure `arguments` is left untouched, as it is assigned only once the whole line has
    // been read.
    if (!quote.isNull()) {
        if (error)
            *error = tr("A %1 quote is not closed.").arg(quote);
        return false;
    }
    if (inArgument)
        result << current;
    *arguments = result;
    return true;
}

QString joinArguments(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments) {
        if (!needsQuotes(argument)) {
            quoted << argument;
            continue;
        }
        // Single quotes keep everything but a single quote, which is written '\''.
        QString text = argument;
        // The replacement closes the quotes, adds an escaped quote and opens them again: it's
        // becomes 'it'\''s', which splitArguments reads back as it's.
        text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        quoted << QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    return quoted.join(QLatin1Char(' '));
}

QStringList pathFolders(const QString &pathVariable)
{
    QStringList folders;
    // On Unix an empty part of PATH stands for the current folder; with such parts skipped, that
    // folder is searched only when it is named.
    for (const QString &folder : pathVariable.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        folders << folder;
    return folders;
}

QStringList pathFolders()
{
    return pathFolders(qEnvironmentVariable("PATH"));
}

ProgramLookup findProgram(const QString &program, const QStringList &folders)
{
    ProgramLookup lookup;
    if (program.isEmpty())
        return lookup;
    // A slash anywhere makes it a path, so `folders` is not searched and a relative one is
    // resolved against the current folder. Here lookedIn holds the file itself; below it holds
    // folders, a difference missingUserProgramText relies on.
    if (QDir::isAbsolutePath(program) || program.contains(QLatin1Char('/'))) {
        const QString absolute = QFileInfo(program).absoluteFilePath();
        lookup.lookedIn << absolute;
        if (isExecutableFile(absolute))
            lookup.found = absolute;
        return lookup;
    }
    for (const QString &folder : folders) {
        const QString absolute = QDir(QDir(folder).absolutePath()).filePath(program);
        // Compared as absolute paths, so /usr/bin and /usr//bin count as one and the message to
        // the user names the folder once.
        if (lookup.lookedIn.contains(QDir(folder).absolutePath()))
            continue; // a PATH may name a folder twice
        lookup.lookedIn << QDir(folder).absolutePath();
        // The first folder with an executable file wins; a file of that name without execute
        // permission does not end the search.
        if (isExecutableFile(absolute)) {
            lookup.found = absolute;
            return lookup;
        }
    }
    return lookup;
}

QList<EmulatorEntry> builtInEntries()
{
    QList<EmulatorEntry> entries;
    for (const BuiltIn &builtIn : kBuiltIns)
        entries << builtInEntry(builtIn);
    return entries;
}

QString builtInId(Emulator emulator)
{
    for (const BuiltIn &builtIn : kBuiltIns) {
        if (builtIn.emulator == emulator)
            return QString::fromLatin1(builtIn.id);
    }
    return QString();
}

bool builtInServes(Emulator emulator, Browser browser)
{
    return browser == Browser::Umd || emulator != Emulator::Kaldor;
}

namespace
{

// Fails in two distinct ways: an unset folder sets folderNotSet before any command is built, and a
// command that is not valid sets programMissing. Callers can tell the cases apart without reading
// the text.
PreparedCommand prepareBuiltIn(Emulator emulator, Browser browser, const QString &path,
                               const Settings &settings)
{
    PreparedCommand prepared;
    const QString folder = emulatorFolder(emulator, settings);
    if (folder.isEmpty()) {
        prepared.folderNotSet = true;
        prepared.problem = folderNotSetText(emulator);
        return prepared;
    }
    const bool autorun = emulator == Emulator::Voska && settings.voskaAutorun;
    prepared.command = buildCommand(emulator, browser, folder, path, autorun);
    if (!prepared.command.isValid()) {
        prepared.programMissing = true;
        prepared.problem = missingProgramText(emulator, folder);
    }
    return prepared;
}

QString missingUserProgramText(const EmulatorEntry &entry, const ProgramLookup &lookup)
{
    if (entry.program.isEmpty())
        return tr("%1 has no program to start.").arg(entry.name);
    // For an absolute program the single place looked in is the file itself, so it is named as
    // such. Names and paths are passed to one arg() call, which fills all markers at once, so a
    // "%2" inside an entry's name is not replaced.
    if (lookup.lookedIn.size() == 1 && QDir::isAbsolutePath(entry.program))
        return tr("Could not find %1 for %2: %3 is not there or cannot be run.")
            .arg(QFileInfo(entry.program).fileName(), entry.name,
                 QDir::toNativeSeparators(lookup.lookedIn.first()));
    QStringList places;
    for (const QString &folder : lookup.lookedIn)
        places << QDir::toNativeSeparators(folder);
    // With a program name that is not empty, this happens only for a bare name and an empty folder
    // list.
    if (places.isEmpty())
        return tr("Could not find %1 for %2: no folders to look in (PATH is empty).")
            .arg(entry.program, entry.name);
    return tr("Could not find %1 for %2 (looked in %3).")
        .arg(entry.program, entry.name, places.join(QStringLiteral(", ")));
}

} // namespace

PreparedCommand prepareCommand(const EmulatorEntry &entry, Browser browser, const LaunchItem &item,
                               const Settings &settings, const QStringList &folders)
{
    // Built-ins use only the path of the item; `folders` and the placeholders play no part for
    // them.
    if (entry.builtIn)
        return prepareBuiltIn(*entry.builtIn, browser, item.path, settings);

    PreparedCommand prepared;
    const ProgramLookup lookup = findProgram(entry.program, folders);
    if (lookup.found.isEmpty()) {
        prepared.programMissing = true;
        prepared.problem = missingUserProgramText(entry, lookup);
        return prepared;
    }
    // The program is used as findProgram returned it: placeholders are expanded in the arguments
    // and the working folder only.
    prepared.command.program = lookup.found;
    prepared.command.arguments = expandArguments(entry.arguments, item);
    // Emptiness is tested after expansion, so "{folder}" for an item without a path also falls
    // back to the program's own folder.
    const QString folder = expandPlaceholders(entry.workingFolder, item);
    prepared.command.workingDirectory =
        folder.isEmpty() ? QFileInfo(lookup.found).absolutePath() : QDir(folder).absolutePath();
    return prepared;
}

QString describeCommand(const Command &command)
{
    return joinArguments(QStringList{command.program} + command.arguments);
}

// The pointer is valid only as long as `entries` is not changed; adding or removing an entry may
// move the others.
const EmulatorEntry *EmulatorList::find(const QString &id) const &
{
    for (const EmulatorEntry &entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

bool EmulatorList::isOffered(const EmulatorEntry &entry, Browser browser, const Settings &settings)
{
    // The forImages and forEboots flags of a built-in are not consulted here. For a user entry
    // they are the only test: whether its program exists shows up later, in prepareCommand.
    if (entry.builtIn)
        return builtInServes(*entry.builtIn, browser) && !emulatorFolder(*entry.builtIn, settings).isEmpty();
    return browser == Browser::Umd ? entry.forImages : entry.forEboots;
}

QList<EmulatorEntry> EmulatorList::offeredFor(Browser browser, const Settings &settings) const
{
    QList<EmulatorEntry> offered;
    for (const EmulatorEntry &entry : entries) {
        if (isOffered(entry, browser, settings))
            offered << entry;
    }
    return offered;
}

const EmulatorEntry *EmulatorList::defaultFor(Browser browser, const Settings &settings) const &
{
    // The default is a preference, not a guarantee. With "kaldor" as the default, a browser of
    // EBOOTs gets the first entry offered there instead, and an id no longer in the list is passed
    // over the same way.
    if (const EmulatorEntry *chosen = find(defaultId); chosen && isOffered(*chosen, browser, settings))
        return chosen;
    for (const EmulatorEntry &entry : entries) {
        if (isOffered(entry, browser, settings))
            return &entry;
    }
    return nullptr;
}

bool EmulatorList::hasUserEntries() const
{
    for (const EmulatorEntry &entry : entries) {
        if (!entry.builtIn)
            return true;
    }
    return false;
}

QString EmulatorList::newUserId()
{
    // The prefix keeps these ids apart from the built-in ones, which matters because
    // readEmulatorList tells the two kinds apart by id alone.
    return QStringLiteral("user-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

EmulatorList readEmulatorList(QSettings &file)
{
    EmulatorList list;
    // Read before beginReadArray, which puts its own prefix before each key until endArray. The id
    // is not checked against the entries; defaultFor copes with an unknown one.
    list.defaultId = file.value(kDefaultKey).toString();
    QList<bool> seen(std::size(kBuiltIns), false);
    const int count = file.beginReadArray(kEntriesArray);
    for (int i = 0; i < count; ++i) {
        file.setArrayIndex(i);
        const QString id = file.value(QStringLiteral("id")).toString();
        // Entries without an id are dropped, and of several with the same id the first is kept, so
        // find() has one answer for each id.
        if (id.isEmpty() || list.find(id))
            continue;
        EmulatorEntry entry;
        if (const int index = builtInIndex(id); index >= 0) {
            // Name and flags come from the table even if the file holds others; only the position,
            // the memory stick and the backup choice of a built-in are the user's.
            entry = builtInEntry(kBuiltIns[index]);
            seen[index] = true;
        } else {
            entry.id = id;
            entry.name = file.value(QStringLiteral("name")).toString();
            entry.program = file.value(QStringLiteral("program")).toString();
            entry.arguments = file.value(QStringLiteral("arguments")).toStringList();
            entry.workingFolder = file.value(QStringLiteral("workingfolder")).toString();
            entry.forImages = file.value(QStringLiteral("images"), true).toBool();
            entry.forEboots = file.value(QStringLiteral("eboots"), true).toBool();
        }
        entry.memoryStick = file.value(QStringLiteral("memorystick")).toString();
        entry.backupSaves = file.value(QStringLiteral("backupsaves"), false).toBool();
        list.entries << entry;
    }
    file.endArray();
    // Missing built-ins follow in table order. A file with only "kaldor" and one user entry gives
    // kaldor, the user entry, voska, branto, norvik, fenwix.
    for (int i = 0; i < int(std::size(kBuiltIns)); ++i) {
        if (!seen[i])
            list.entries << builtInEntry(kBuiltIns[i]);
    }
    return list;
}

void writeEmulatorList(QSettings &file, const EmulatorList &list)
{
    // Clears the old array first; otherwise a shorter list would leave stale entries behind, and a
    // built-in written at the index of a former user entry would keep that entry's name and
    // program.
    file.remove(kGroup + QStringLiteral("/entries"));
    file.beginWriteArray(kEntriesArray, int(list.entries.size()));
    for (int i = 0; i < list.entries.size(); ++i) {
        const EmulatorEntry &entry = list.entries.at(i);
        file.setArrayIndex(i);
        file.setValue(QStringLiteral("id"), entry.id);
        // A built-in needs only its id here, since readEmulatorList refills these fields from the
        // table.
        if (!entry.builtIn) {
            file.setValue(QStringLiteral("name"), entry.name);
            file.setValue(QStringLiteral("program"), entry.program);
            file.setValue(QStringLiteral("arguments"), entry.arguments);
            file.setValue(QStringLiteral("workingfolder"), entry.workingFolder);
            file.setValue(QStringLiteral("images"), entry.forImages);
            file.setValue(QStringLiteral("eboots"), entry.forEboots);
        }
        file.setValue(QStringLiteral("memorystick"), entry.memoryStick);
        file.setValue(QStringLiteral("backupsaves"), entry.backupSaves);
    }
    // Must come before the default is written, or that key would land inside the array.
    file.endArray();
    file.setValue(kDefaultKey, list.defaultId);
    file.sync();
}

} // namespace Launcher
