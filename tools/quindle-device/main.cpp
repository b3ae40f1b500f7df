// quindle-device: the PSP memory sticks plugged in, the games on them, and
// sending and removing images, as the program does.

#include "core/common/datasize.h"
#include "core/common/plaintext.h"
#include "core/device/devicegames.h"
#include "core/device/devicetransfer.h"
#include "core/device/pspdevice.h"
#include "core/device/safelyremove.h"
#include "core/device/sendplan.h"
#include "core/collection/umdscan.h"
#include "core/settings/settings.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace
{
// The exit statuses the help text promises. The command functions return them and main() passes
// them on, so the numbers are part of the interface for scripts.
enum Exit { Done = 0, Failed = 1, BadCommandLine = 2 };

using CollectionImages::Image;

void say(const QString &text)
{
    // Split before escaping, so that each line of a longer message gets the program's name in
    // front. Messages go to standard error and leave standard output to the tables and JSON.
    for (const QString &line : text.split(QLatin1Char('\n')))
        std::fprintf(stderr, "quindle-device: %s\n", PlainText::escaped(line, false).toUtf8().constData());
}

void printLine(const QString &text)
{
    std::printf("%s\n", PlainText::escaped(text, false).toUtf8().constData());
}

void printTable(const QStringList &header, const QList<QStringList> &rows)
{
    std::printf("%s\n", qPrintable(header.join(QLatin1Char('\t'))));
    // Each row is taken as a copy, as the loop below changes its fields in place.
    for (QStringList fields : rows) {
        // Fields are escaped one at a time and joined afterwards, so the tabs that separate the
        // columns are not escaped themselves.
        for (QString &field : fields)
            field = PlainText::escaped(field);
        std::printf("%s\n", fields.join(QLatin1Char('\t')).toUtf8().constData());
    }
}

// Numbers stay numbers in JSON.
void printJson(const QStringList &header, const QList<QStringList> &rows, const QStringList &numeric)
{
    QJsonArray array;
    for (const QStringList &fields : rows) {
        QJsonObject object;
        // Fields are matched to the header by position, so a row needs at least as many fields as
        // the header has names. `numeric` holds header names, not positions; a name missing from
        // it is written as a string.
        for (int i = 0; i < header.size(); ++i) {
            if (numeric.contains(header.at(i)))
                object.insert(header.at(i), fields.at(i).toDouble());
            else
                object.insert(header.at(i), fields.at(i));
        }
        array.append(object);
    }
    // No line break is added, since the indented form already ends with one.
    std::printf("%s",
                PlainText::jsonEscaped(QJsonDocument(array).toJson(QJsonDocument::Indented)).constData());
}

// What the commands need from the settings and the command line, filled once in main() and passed
// on as const. cacheFile and catalogueFile may come from --cache and --catalogue and so differ
// from the paths in `locations`.
struct Context {
    Locations locations;
    QString configuredPath;
    QString cacheFile;
    QString catalogueFile;
    bool json = false;
};

// Says itself what is wrong, so a caller only has to return. main() turns false into the status
// for a bad command line, not the one for a failed action.
bool findDevice(const Context &context, const QString &name, Device::PspDevice *device)
{
    if (Device::deviceNamed(name, context.configuredPath, device))
        return true;
    say(QStringLiteral("%1: no PSP memory stick there (a volume or folder with a PSP folder at its top)")
            .arg(name));
    return false;
}

bool openCollection(const Context &context)
{
    QString problem;
    // The program's own folders are created only when its own cache is used. With --cache naming
    // another file, nothing is set up there.
    if (context.cacheFile == context.locations.cacheFile && !context.locations.createFolders(&problem)) {
        say(problem);
        return false;
    }
    const CacheOpening opening = openCache(Databases::collectionConnection, context.cacheFile);
    // Notices are passed on but do not stop the command; only a cache that did not open does.
    // listGames() and removeGames() call this before they read images through the cache file.
    for (const QString &notice : opening.notices)
        say(notice);
    if (!opening.opened())
        say(opening.problem);
    return opening.opened();
}

// Returns the images it got even when there were problems. `status` is only ever changed to
// Failed, so the caller sets it to Done first, and an earlier failure is not wiped out.
QList<Image> deviceGames(const Context &context, const Device::PspDevice &device, int *status)
{
    QStringList problems;
    const QList<Image> images =
        Device::scanDeviceImages(device, context.cacheFile, context.catalogueFile, &problems);
    for (const QString &problem : problems)
        say(problem);
    if (!problems.isEmpty())
        *status = Failed;
    return images;
}

// The collection's images that are not on the device: what a removal compares with.
QList<Image> collectionImages(const Context &context)
{
    return UmdScan::cachedImages(context.cacheFile, context.catalogueFile);
}

int listDevices(const Context &context)
{
    const QStringList header{"label", "root", "fileSystem", "free", "total", "isoFolder", "kind"};
    QList<QStringList> rows;
    // Finding no stick is not an error: the table then has a header and no rows, the JSON array is
    // empty, and the status is still Done.
    for (const Device::PspDevice &device : Device::findDevices(context.configuredPath)) {
        const QString kind = device.vita ? QStringLiteral("vita") : QStringLiteral("psp");
        // The order of the fields must follow the header above. A configured PSP stick shows as
        // "psp, configured" in the last column.
        rows << QStringList{device.label,
                            device.root,
                            device.fileSystem,
                            QString::number(device.freeBytes),
                            QString::number(device.totalBytes),
                            device.isoFolder,
                            device.configured ? kind + QStringLiteral(", configured") : kind};
    }
    if (context.json)
        printJson(header, rows, {"free", "total"});
    else
        printTable(header, rows);
    return Done;
}

int listGames(const Context &context, const Device::PspDevice &device)
{
    if (!openCollection(context))
        return Failed;
    int status = Done;
    const QList<Image> games = deviceGames(context, device, &status);
    QList<Image> collection = collectionImages(context);
    const QStringList header{"path",  "size",   "crc32",  "status", "gameId",
                             "title", "discId", "region", "format", "inCollection"};
    QList<QStringList> rows;
    for (const Image &image : games) {
        // The removal plan is used here only for its list of other copies; nothing is removed.
        // Several copies are joined with ";" in the one column, and an image without any has an
        // empty field.
        const Device::RemoveItem copies = Device::planRemove(image, collection, device.root);
        rows << QStringList{image.path,   QString::number(image.fileSize),
                            image.crc32,  CollectionImages::statusWord(image.status),
                            image.gameId, image.title,
                            image.discId, image.region,
                            image.format, copies.otherCopies.join(QLatin1Char(';'))};
    }
    if (context.json)
        printJson(header, rows, {"size"});
    else
        printTable(header, rows);
    // Failed when the scan had problems, although the table of what was found has been printed.
    return status;
}

int showSpace(const Context &context, const Device::PspDevice &device)
{
    const QStringList header{"label", "free", "total", "used"};
    const QList<QStringList> rows{{device.label, QString::number(device.freeBytes),
                                   QString::number(device.totalBytes),
                                   QString::number(device.totalBytes - device.freeBytes)}};
    if (context.json)
        printJson(header, rows, {"free", "total", "used"});
    else
        printTable(header, rows);
    // The row is printed either way; a negative free count only turns the status into Failed.
    return device.freeBytes < 0 ? Failed : Done;
}

int planOrSend(const Device::PspDevice &device, const QStringList &files, const Device::SendOptions &options,
               bool send)
{
    // `plan` and `send` share this plan, so what `plan` prints is worked out by the same call that
    // decides what `send` starts.
    const Device::SendPlan plan = Device::planSend(device, files, options);
    for (const QString &line : Device::describePlan(plan))
        printLine(line);
    // One item that does not go is enough for Failed, even if all the others are sent. With three
    // files of which two go, `send` transfers two and still returns 1.
    int status = plan.going() == plan.items.size() ? Done : Failed;
    if (!send)
        return status;
    const bool terminal = ::isatty(STDERR_FILENO);
    for (const Device::SendItem &item : plan.items) {
        if (!item.goes())
            continue;
        QString error;
        // Captures by reference, which holds because the lambda is used only for the sendItem()
        // call in this turn of the loop.
        const auto progress = [&](int percent) {
            if (terminal)
                std::fprintf(stderr, "\r%s: %d%%", qPrintable(PlainText::escaped(item.name)), percent);
        };
        const bool sent = Device::sendItem(item, options, nullptr, progress, &error);
        // Goes back to the start of the line and clears it, so that no rest of the progress text
        // stays beside the next message.
        if (terminal)
            std::fprintf(stderr, "\r\033[K");
        if (sent) {
            printLine(QStringLiteral("sent: %1").arg(item.target));
        } else {
            // A failed item does not end the loop; the items after it are still tried.
            say(QStringLiteral("%1: not sent: %2").arg(item.source, error));
            status = Failed;
        }
    }
    // `device` is const and its numbers date from before the transfer, so a copy is refreshed. The
    // line is left out when the free space comes back negative.
    Device::PspDevice after = device;
    Device::refreshSpace(&after);
    if (after.freeBytes >= 0)
        printLine(QStringLiteral("free on %1: %2").arg(after.label, DataSize::text(after.freeBytes)));
    return status;
}

// Asked on the terminal; anything but yes is no.
bool confirmed(const QString &question)
{
    std::fprintf(stderr, "%s [y/N] ", PlainText::escaped(question, false).toUtf8().constData());
    std::fflush(stderr);
    QTextStream in(stdin);
    // At the end of input readLine() gives an empty string, so a closed standard input counts as
    // no. Blanks and case do not matter: " Yes " is taken as yes.
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

// A name on the device: its path, or its name or path below the ISO folder.
const Image *gameNamed(const QList<Image> &games, const Device::PspDevice &device, const QString &name)
{
    // A relative name is resolved against the current folder, which lets a path typed from within
    // the stick match.
    const QString absolute = QFileInfo(name).absoluteFilePath();
    // Exact paths are tried on all games before any bare file name, so a full path is not taken
    // for a similarly named image. With the ISO folder /m/ISO, "RPG/a.iso" finds /m/ISO/RPG/a.iso
    // in this pass, while "A.ISO" finds it only in the next one.
    for (const Image &game : games) {
        if (game.path == absolute || game.path == device.isoFolder + QLatin1Char('/') + name)
            return &game;
    }
    // Ignores case and folder. If two folders hold the same file name, the first in the list is
    // taken; a path tells them apart.
    for (const Image &game : games) {
        if (QFileInfo(game.path).fileName().compare(name, Qt::CaseInsensitive) == 0)
            return &game;
    }
    // The pointers returned above lead into `games`, so the caller must keep that list alive and
    // unchanged while it uses them.
    return nullptr;
}

int removeGames(const Context &context, const Device::PspDevice &device, const QStringList &names, bool yes,
                const QString &copyTo)
{
    // The work goes in three steps: plan every name and say what its loss would mean, ask once for
    // all of them, then remove. Nothing on the stick is deleted before the answer.
    if (!openCollection(context))
        return Failed;
    int status = Done;
    const QList<Image> games = deviceGames(context, device, &status);
    const QList<Image> collection = collectionImages(context);
    QList<Device::RemoveItem> items;
    for (const QString &name : names) {
        const Image *game = gameNamed(games, device, name);
        if (!game) {
            // An unknown name makes the status Failed but does not stop the others from being
            // offered for removal.
            say(QStringLiteral("%1: no such image on %2").arg(name, device.label));
            status = Failed;
            continue;
        }
        Device::RemoveItem item = Device::planRemove(*game, collection, device.root);
        if (item.lastCopy()) {
            // All three texts go into one arg() call, which replaces the markers in a single pass,
            // so a "%2" inside a path is left as it is.
            printLine(
                QStringLiteral("%1: the collection holds no other copy of this game%2: removed, it is lost%3")
                    .arg(item.path,
                         item.crc32.isEmpty() ? QString() : QStringLiteral(" (CRC %1)").arg(item.crc32),
                         copyTo.isEmpty() ? QStringLiteral(" (--copy-to DIR copies it back first)")
                                          : QStringLiteral("; it is copied to %1 first").arg(copyTo)));
        } else {
            // first() needs a list that is not empty, so this stays in the branch where the item
            // is not the last copy.
            printLine(
                QStringLiteral("%1: also in the collection as %2").arg(item.path, item.otherCopies.first()));
        }
        items << item;
    }
    // Without this the user would be asked about removing 0 images when no name matched.
    if (items.isEmpty())
        return status;
    // --yes skips the question altogether, as the left side is tested first. One image is asked
    // about by its file name, several by their number.
    if (!yes && !confirmed(QStringLiteral("Remove %1 from %2? FAT32 has no trash: removed files are gone.")
                               .arg(items.size() == 1 ? QFileInfo(items.first().path).fileName()
                                                      : QStringLiteral("%1 images").arg(items.size()),
                                    device.label))) {
        say(QStringLiteral("nothing removed"));
        // Declining counts as something not done, as the help text says, so a script can tell it
        // from a removal.
        return Failed;
    }
    for (const Device::RemoveItem &item : items) {
        QString error;
        // Only an item that is the last copy is saved first, and only with --copy-to; the others
        // are removed directly.
        if (item.lastCopy() && !copyTo.isEmpty()) {
            // Only the file name is kept: /m/ISO/RPG/a.iso with --copy-to /b goes to /b/a.iso,
            // without the RPG folder.
            const QString target = QDir(copyTo).filePath(QFileInfo(item.path).fileName());
            // The folder is made first if needed, and mkpath() also succeeds when it exists. If
            // either step fails, the `continue` below skips the removal, so the game stays on the
            // stick. This order must be kept.
            if (!QDir().mkpath(copyTo) || !Device::copyFile(item.path, target, true, nullptr, {}, &error)) {
                say(QStringLiteral("%1: not copied to %2, so not removed: %3").arg(item.path, copyTo, error));
                status = Failed;
                continue;
            }
            printLine(QStringLiteral("copied: %1").arg(target));
        }
        if (Device::removeFile(item, &error)) {
            printLine(QStringLiteral("removed: %1").arg(item.path));
        } else {
            say(QStringLiteral("%1: not removed: %2").arg(item.path, error));
            status = Failed;
        }
    }
    return status;
}

int eject(const Device::PspDevice &device)
{
    const Device::Removal removal = Device::safelyRemove(device);
    // The message is printed for success and failure alike; the exit status alone follows from
    // whether the stick was unmounted.
    printLine(removal.message);
    return removal.unmounted ? Done : Failed;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quindle-device"));
    // Resolved before the options are set up, because the defaults of --cache and --catalogue are
    // taken from it.
    const Locations locations = Locations::resolve();
    Locations::setCurrent(locations);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "PSP memory sticks: a mounted volume (or a folder) with a PSP folder at its top, or a PS Vita card\n"
        "with pspemu/PSP. Images go to its ISO folder.\n"
        "  list                      the sticks found (the configured PSP device path first)\n"
        "  games DEVICE              the images in its ISO folder, identified, and where the collection has "
        "them\n"
        "  space DEVICE              free and total bytes\n"
        "  plan DEVICE FILE...       what sending would do, writing nothing\n"
        "  send DEVICE FILE...       send images (as planned: what does not fit is not started)\n"
        "  remove DEVICE NAME...     remove images (asks first unless --yes; says which are the last copy)\n"
        "  eject DEVICE              write everything out and unmount it\n"
        "DEVICE is a stick's top folder, its PSP or ISO folder, or its label.\n"
        "Tables go to standard output, messages to standard error.\n"
        "Exit status: 0 done, 1 something was not done (does not fit, failed, refused, declined),\n"
        "2 bad command line or no such device."));
    parser.addHelpOption();
    const QCommandLineOption cache(QStringLiteral("cache"),
                                   QStringLiteral("The collection cache (default: the program's)."),
                                   QStringLiteral("file"), locations.cacheFile);
    const QCommandLineOption catalogue(QStringLiteral("catalogue"),
                                       QStringLiteral("The game catalogue (default: the program's)."),
                                       QStringLiteral("file"), locations.catalogueFile());
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print a JSON array instead of a table."));
    const QCommandLineOption as(
        QStringLiteral("as"),
        QStringLiteral("Send as iso, cso or zso (default: ISO, CSO and ZSO as they are, "
                       "7SO and CHD as CSO)."),
        QStringLiteral("iso|cso|zso"));
    const QCommandLineOption level(
        QStringLiteral("level"),
        QStringLiteral("CSO level 0-13 (default 9), ZSO 0 (fast) or 1 (high, the default)."),
        QStringLiteral("N"));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Read each sent file back and compare it before it takes its name."));
    const QCommandLineOption yes(QStringLiteral("yes"), QStringLiteral("Remove without asking."));
    const QCommandLineOption copyTo(
        QStringLiteral("copy-to"),
        QStringLiteral("Before removing the collection's last copy of a game, copy it here."),
        QStringLiteral("dir"));
    parser.addOptions({cache, catalogue, json, as, level, verify, yes, copyTo});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("list, games, space, plan, send, remove, eject"));
    // parse() is used and not process(), which would end the program itself with status 1 on a bad
    // option. This way the error goes through say() and the status is 2.
    if (!parser.parse(app.arguments())) {
        say(parser.errorText());
        return BadCommandLine;
    }
    // parse() does not act on the help option, so it is handled here, before a missing command
    // could be reported.
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return Done;
    }

    Context context;
    context.locations = locations;
    const QSettings ini(locations.settingsFile, QSettings::IniFormat);
    context.configuredPath = readSettings(ini).pspdevpath;
    // value() gives the default set above when the option is absent, so no separate test is
    // needed.
    context.cacheFile = parser.value(cache);
    context.catalogueFile = parser.value(catalogue);
    context.json = parser.isSet(json);

    const QStringList arguments = parser.positionalArguments();
    // value(0) gives an empty string when there are no arguments, which is reported below as a
    // missing command.
    const QString command = arguments.value(0);
    const QStringList commands{"list", "games", "space", "plan", "send", "remove", "eject"};
    if (!commands.contains(command)) {
        say(command.isEmpty() ? QStringLiteral("no command given (see --help)")
                              : QStringLiteral("%1: no such command (see --help)").arg(command));
        return BadCommandLine;
    }
    if (command == QLatin1String("list"))
        return arguments.size() == 1 ? listDevices(context) : BadCommandLine;

    // These commands need a device and at least one name; the others take exactly one device. So
    // `send DEVICE` and `games DEVICE X` are both refused below.
    const bool takesFiles = command == QLatin1String("plan") || command == QLatin1String("send") ||
                            command == QLatin1String("remove");
    if (arguments.size() < 2 || (takesFiles && arguments.size() < 3) ||
        (!takesFiles && arguments.size() > 2)) {
        say(takesFiles ? QStringLiteral("%1 takes a device and at least one file").arg(command)
                       : QStringLiteral("%1 takes one device").arg(command));
        return BadCommandLine;
    }
    Device::SendOptions options;
    if (parser.isSet(as) && !Device::parseSendFormat(parser.value(as), &options.as)) {
        say(QStringLiteral("--as takes iso, cso or zso"));
        return BadCommandLine;
    }
    // Handled after --as, since the levels allowed depend on the format chosen there.
    if (parser.isSet(level)) {
        bool number = false;
        options.level = parser.value(level).toInt(&number);
        // Without --as, 7SO and CHD go out as CSO, so the level is checked against CSO. `--level
        // 9` is then accepted, while `--as zso --level 9` is refused, as ZSO has only 0 and 1.
        const Device::SendFormat leveled =
            options.as == Device::SendFormat::Keep ? Device::SendFormat::Cso : options.as;
        // toInt() gives 0 for text that is no number, and 0 is a valid level, so `number` has to
        // be tested as well.
        if (!number || options.level < 0 || !Device::isSendLevel(leveled, options.level)) {
            say(QStringLiteral("--level: %1 is no level of %2")
                    .arg(parser.value(level), Device::sendFormatName(leveled)));
            return BadCommandLine;
        }
    }
    options.verify = parser.isSet(verify);

    // Looked up only after the options have been checked, so a mistake in them is reported without
    // searching for the stick.
    Device::PspDevice device;
    if (!findDevice(context, arguments.at(1), &device))
        return BadCommandLine;
    // Leaves out the command and the device. The files to send or the names to remove remain.
    const QStringList rest = arguments.mid(2);
    if (command == QLatin1String("games"))
        return listGames(context, device);
    if (command == QLatin1String("space"))
        return showSpace(context, device);
    if (command == QLatin1String("plan") || command == QLatin1String("send"))
        return planOrSend(device, rest, options, command == QLatin1String("send"));
    if (command == QLatin1String("remove"))
        return removeGames(context, device, rest, parser.isSet(yes), parser.value(copyTo));
    // Only `eject` can get here, because unknown commands were refused above. A command added to
    // the list needs its own branch before this line, or it would unmount the stick.
    return eject(device);
}
