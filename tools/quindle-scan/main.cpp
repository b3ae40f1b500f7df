// quindle-scan: scans image folders into the collection cache, as the program
// does, and lists every image with what the catalogue knows of it.

#include "core/collection/collectionimages.h"
#include "core/collection/umdscan.h"
#include "core/collector/havemissing.h"
#include "core/collector/listexport.h"
#include "core/common/plaintext.h"
#include "core/containers/imagefiles.h"
#include "core/jobs/job.h"
#include "core/settings/settings.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlQuery>

#include <cstdio>
#include <unistd.h>

namespace
{
// The names are the table's header row and the JSON keys, and they are matched to values() by
// position alone. A field added, removed or moved here has to change in values() at the same
// place, or printJson() files values under the wrong key. printJson() also looks for the name
// "size".
const QStringList kFields{"path",   "size",   "crc32",    "status",      "gameId", "title",
                          "discId", "region", "firmware", "duplicateOf", "format", "playsWell",
                          "sha1"};

using CollectionImages::Image;

// Names in messages are the user's files': a control character in one would act
// on the terminal, so each line is written with such characters escaped.
void say(const QString &text)
{
    // A text of several lines is split so that each line gets the program's prefix and the line
    // breaks are not escaped with the other control characters. An empty text still prints one
    // line, the prefix alone.
    for (const QString &line : text.split(QLatin1Char('\n')))
        std::fprintf(stderr, "quindle-scan: %s\n", PlainText::escaped(line, false).toUtf8().constData());
}

// ".iso, .cso, .zso, .7so, .chd": the names the scan takes.
QString suffixList()
{
    // The list is built from imageFileSuffixes(), whose entries carry no dot, so the help text
    // follows the scan's own list.
    QStringList suffixes;
    for (const std::string &suffix : imageFileSuffixes())
        suffixes << QLatin1Char('.') + QString::fromStdString(suffix);
    return suffixes.join(QStringLiteral(", "));
}

// The container by its signature and, for a CHD, whether PPSSPP plays it well:
// "yes", or "no: " and why (what keeps the scan from restoring it comes first);
// empty for a file that cannot be read.
QStringList formatFields(const Image &image)
{
    // The file is opened by its name in the file system's encoding. The call's result is not
    // looked at here; the fields below are taken from what it left in d.
    ImageDescription d;
    describeImageFile(QFile::encodeName(image.path).toStdString(), &d);
    QString playsWell;
    if (d.format == ImageFormat::Chd) {
        // The first text found wins: the scan's own problem, then the reason for a container
        // problem, or, without such a problem, why it plays badly. With image.problem empty,
        // d.problem None and playsBadlyBecause "X", the field reads "no: X".
        QString why = image.problem;
        if (why.isEmpty())
            why = QString::fromStdString(d.problem != ImageProblem::None ? d.reason : d.playsBadlyBecause);
        // A CHD marked as not playing well, but with no text to say why, gets the problem's name,
        // so that it does not fall through to "yes".
        if (why.isEmpty() && !d.playsWell)
            why = QString::fromLatin1(imageProblemName(d.problem));
        playsWell = why.isEmpty() ? QStringLiteral("yes") : QStringLiteral("no: ") + why;
    }
    // For any format but CHD the second field stays empty, which means neither yes nor no.
    return {QString::fromLatin1(imageFormatName(d.format)), playsWell};
}

QStringList values(const Image &r)
{
    // The order is that of kFields: ten fields from the record, two from formatFields(), then the
    // SHA-1. formatFields() describes the file on disk anew, so every row printed costs a file
    // access, and format and playsWell tell its state now, not at scan time.
    return QStringList{r.path,     QString::number(r.fileSize),
                       r.crc32,    CollectionImages::statusWord(r.status),
                       r.gameId,   r.title,
                       r.discId,   r.region,
                       r.firmware, r.duplicateOf} +
           formatFields(r) + QStringList{r.sha1};
}

void printTable(const QList<Image> &records)
{
    std::printf("%s\n", qPrintable(kFields.join(QLatin1Char('\t'))));
    for (const Image &record : records) {
        QStringList fields = values(record);
        // Each field is escaped before the join; escaping the finished row would run over the tabs
        // that separate its columns.
        for (QString &field : fields)
            field = PlainText::escaped(field);
        std::printf("%s\n", fields.join(QLatin1Char('\t')).toUtf8().constData());
    }
}

void printJson(const QList<Image> &records)
{
    QJsonArray array;
    for (const Image &record : records) {
        // The size is in this list as text too, but the loop takes it from the record instead.
        const QStringList fields = values(record);
        QJsonObject object;
        for (int i = 0; i < kFields.size(); ++i) {
            // The size becomes a JSON number, exact up to 2^53 bytes because it passes through a
            // double. The other fields stay strings, and empty ones are written as "", so each
            // object has the same keys.
            if (kFields.at(i) == QLatin1String("size"))
                object.insert(kFields.at(i), double(record.fileSize));
            else
                object.insert(kFields.at(i), fields.at(i));
        }
        array.append(object);
    }
    // The document is passed as an argument to "%s", so a percent sign in a title is not taken for
    // a format.
    std::printf("%s",
                PlainText::jsonEscaped(QJsonDocument(array).toJson(QJsonDocument::Indented)).constData());
}

// Scans the folders to the end and returns their images in listing order; a
// progress line goes to a terminal only. `status` becomes 1 for what could not be read.
QList<Image> runScan(const QString &cacheFile, const QString &catalogueFile, const QStringList &folders,
                     bool subfolders, int *status)
{
    // The scan's results come only through signals. The lambdas below are connected without a
    // receiver object, so they run directly when a signal is emitted, and they fill the locals
    // they capture by reference.
    UmdScan::Scanner scanner(cacheFile, catalogueFile);
    QStringList order;
    QHash<QString, Image> found;
    // A path reported again while it is still held keeps its first place in the order, but its
    // image is replaced by the newer one.
    QObject::connect(&scanner, &UmdScan::Scanner::imagesFound, [&](const QList<Image> &images) {
        for (const Image &image : images) {
            if (!found.contains(image.path))
                order << image.path;
            found.insert(image.path, image);
        }
    });
    // Only the hash entry goes; the path stays in the order list and is passed over when the
    // result is put together.
    QObject::connect(&scanner, &UmdScan::Scanner::imagesGone, [&](const QStringList &paths) {
        for (const QString &path : paths)
            found.remove(path);
    });
    // A folder that cannot be reached is reported and raises the exit status, but nothing here
    // stops the scan of the others.
    QObject::connect(&scanner, &UmdScan::Scanner::folderChecked, [&](const UmdScan::FolderState &state) {
        if (!state.reachable) {
            say(QStringLiteral("%1: %2").arg(state.folder, state.reason));
            *status = 1;
        }
    });
    QObject::connect(&scanner, &UmdScan::Scanner::badNames, [&](const QStringList &names) {
        for (const QString &name : names)
            say(QStringLiteral("%1: rename this file: its name is not valid UTF-8").arg(name));
        *status = 1;
    });
    // Log lines are passed on as messages and leave the exit status alone.
    QObject::connect(&scanner, &UmdScan::Scanner::log, [](const QString &text) { say(text); });
    const bool terminal = ::isatty(STDERR_FILENO);
    if (terminal) {
        // The carriage return writes each count over the last one on the same line. Nothing is
        // shown while the total is still 0.
        QObject::connect(&scanner, &UmdScan::Scanner::progress, [](int done, int total, qint64, qint64) {
            if (total > 0)
                std::fprintf(stderr, "\rScanning %d/%d", done, total);
        });
    }
    UmdScan::Request request;
    request.folders = folders;
    request.subfolders = subfolders;
    request.wholeCollection = true;
    // All connections have to be made before this call, since a signal emitted with no one
    // connected is lost.
    scanner.scan(request);
    // Back to the start of the line and erase to its end, so that the next message does not land
    // on the remains of the count.
    if (terminal)
        std::fprintf(stderr, "\r\033[K");

    QList<Image> images;
    // A QHash keeps no order, so the list of paths gives it; a path without an entry is one that
    // was reported gone.
    for (const QString &path : std::as_const(order)) {
        const auto image = found.constFind(path);
        if (image != found.constEnd())
            images << *image;
    }
    // Duplicates are marked last, on the final list, so that no image is compared with one that
    // has gone.
    CollectionImages::markDuplicates(&images);
    return images;
}
} // namespace

// Command line errors return 2 before a database is opened or a folder created. After that come
// the catalogue, the cache, the scan and one of three outputs: report, JSON or table.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quindle-scan"));
    // The program's own files: portable beside it or here, else the user's folders.
    const Locations locations = Locations::resolve();
    // Its own cache is the one file a damaged cache may be moved aside from unmarked.
    Locations::setCurrent(locations);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Scans PSP disc images (%1) in the folders into the collection cache and lists each "
            "image:\n"
            "path, size, crc32 (of the image a container holds), status, gameId, title, discId, region, "
            "firmware,\n"
            "duplicateOf (the path of the first image with the same content, else empty),\n"
            "format (ISO, CSO, ZSO, 7SO or CHD, by the file's signature), playsWell (for a CHD: yes, or no "
            "and "
            "why\n"
            "PPSSPP plays it badly: hunks larger than 2048 bytes, a CD layout, a parent),\n"
            "sha1 (of the image a container holds, lower case).\n"
            "Status: verified (size and SHA-1 are a known dump's; MD5 where the list has no SHA-1), modified "
            "(the disc ID\n"
            "is a known game, the content no known dump of it), unknown (neither: title, disc ID and firmware "
            "as the disc\n"
            "gives them), damaged (a container that cannot be restored), crc-collision (the CRC is a known "
            "dump's, the\n"
            "SHA-1 is not: not that dump).\n"
            "Rows go to standard output, progress and messages to standard error.\n"
            "Exit status: 0 done, 1 a file or database could not be read, 2 bad command line or a --cache "
            "that\n"
            "is no collection cache (it is left as it is).")
            .arg(suffixList()));
    parser.addHelpOption();
    // The default given here is what parser.value() returns when the option is absent, while
    // isSet() stays false. The folder creation below relies on that difference.
    const QCommandLineOption cache(QStringLiteral("cache"),
                                   QStringLiteral("The collection cache (default: the program's)."),
                                   QStringLiteral("file"), locations.cacheFile);
    const QCommandLineOption catalogue(QStringLiteral("catalogue"),
                                       QStringLiteral("The game catalogue (default: the program's)."),
                                       QStringLiteral("file"), locations.catalogueFile());
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print a JSON array instead of a table."));
    const QCommandLineOption subfolders(
        QStringLiteral("subfolders"),
        QStringLiteral("Scan the folders below each folder too (default: as set in "
                       "the program's settings, else off)."));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Instead of the images, list the catalogue's dumps the scanned images hold "
                       "(have) or have no verified image of (missing)."),
        QStringLiteral("have|missing"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral(
            "The report's format: csv (default) or dat (a Logiqx XML DAT; a \"fixdat\" for missing)."),
        QStringLiteral("csv|dat"));
    parser.addOptions({cache, catalogue, json, subfolders, report, format});
    parser.addPositionalArgument(QStringLiteral("DIR"),
                                 QStringLiteral("Image folders (default: those of the program's settings)."),
                                 QStringLiteral("[DIR...]"));
    // parse() leaves errors and help to this code, where process() would print and exit by itself:
    // a bad command line has to give 2, and the help has more to print.
    if (!parser.parse(app.arguments())) {
        say(parser.errorText());
        return 2;
    }
    // Help comes before the checks of values, so "--help --report x" still prints it and returns
    // 0.
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s\nThe program's files, used by default:\n", qPrintable(parser.helpText()));
        for (const QString &line : locations.describe())
            std::printf("  %s\n", qPrintable(line));
        return 0;
    }

    const QString reportKind = parser.value(report);
    const QString reportFormat = parser.isSet(format) ? parser.value(format) : QStringLiteral("csv");
    // The format is checked even without --report. An absent --report is let through, but one
    // given with an empty value is refused.
    if ((parser.isSet(report) && reportKind != QLatin1String("have") &&
         reportKind != QLatin1String("missing")) ||
        (reportFormat != QLatin1String("csv") && reportFormat != QLatin1String("dat"))) {
        say(QStringLiteral("--report takes have or missing, --format csv or dat"));
        return 2;
    }
    // "--format dat" alone is refused, and so is "--report have --json".
    if ((parser.isSet(format) && !parser.isSet(report)) || (parser.isSet(report) && parser.isSet(json))) {
        say(QStringLiteral("--format goes with --report, and --report not with --json"));
        return 2;
    }

    const QSettings ini(locations.settingsFile, QSettings::IniFormat);
    const Settings settings = readSettings(ini);
    // Folders on the command line replace those of the settings; the two lists are not joined.
    QStringList folders = parser.positionalArguments();
    if (folders.isEmpty())
        folders = settings.umdfolders;
    // The option can only switch subfolders on; when the settings have them on, nothing on the
    // command line turns them off.
    const bool withSubfolders = parser.isSet(subfolders) || settings.includeSubfolders;
    if (folders.isEmpty()) {
        say(QStringLiteral("no folder given and none in %1")
                .arg(QDir::toNativeSeparators(locations.settingsFile)));
        return 2;
    }

    // It is only ever raised to 1 and not set back, so one failure shows in the exit status
    // whatever succeeds after it.
    int status = 0;

    QString problem;
    // Missing, empty, damaged or of another kind: no image would be identified.
    QSqlDatabase games = openCatalogueReadOnly(Databases::gameConnection, parser.value(catalogue), &problem);
    // Without a catalogue the run goes on: the images are still scanned and listed, and the exit
    // status tells of the failure.
    if (!games.isOpen()) {
        say(problem);
        status = 1;
    }
    // The program's cache folder may not be there yet; a cache named here is the user's to place.
    if (!parser.isSet(cache) && !locations.createFolders(&problem)) {
        say(problem);
        return 1;
    }
    // Only a cache of ours is opened; anything else is left exactly as it is.
    const CacheOpening opening = openCache(Databases::collectionConnection, parser.value(cache));
    // Notices are printed before the outcome is looked at, so they appear for a failed opening as
    // well.
    for (const QString &notice : opening.notices)
        say(notice);
    if (!opening.opened()) {
        say(opening.problem);
        return opening.outcome == CacheOpening::Outcome::Refused ? 2 : 1;
    }
    QSqlDatabase collection = collectionDb();

    const QList<Image> records =
        runScan(parser.value(cache), parser.value(catalogue), folders, withSubfolders, &status);
    // An empty CRC marks an image whose content was not read. It is reported and raises the
    // status, but its record stays in the output.
    for (const Image &record : records) {
        if (record.crc32.isEmpty()) {
            // The reasons of damage say so themselves ("damaged hunk 7 (...)").
            const bool saysDamaged = record.problem.startsWith(QLatin1String("damaged"));
            // For a.chd, an empty problem gives "a.chd: could not be read", "damaged hunk 7 (...)"
            // follows the path as it is, and any other text gets "damaged: " before it.
            say(record.problem.isEmpty() ? QStringLiteral("%1: could not be read").arg(record.path)
                : saysDamaged            ? QStringLiteral("%1: %2").arg(record.path, record.problem)
                              : QStringLiteral("%1: damaged: %2").arg(record.path, record.problem));
            status = 1;
        }
    }
    if (parser.isSet(report)) {
        // When the catalogue did not open, this stays empty and the report is still written, from
        // no dumps.
        QList<HaveMissing::Dump> dumps;
        if (games.isOpen() && !HaveMissing::readDumps(games, &dumps, &problem)) {
            say(problem);
            status = 1;
        }
        const HaveMissing::Listing listing = HaveMissing::compare(dumps, records, HaveMissing::Options());
        // Anything that is not "have" is "missing" here, since other values were refused above.
        const bool have = reportKind == QLatin1String("have");
        const QList<HaveMissing::Row> &rows = have ? listing.present : listing.missing;
        const QByteArray text =
            reportFormat == QLatin1String("dat")
                ? ListExport::logiqxDat(rows, have ? ListExport::Kind::Present : ListExport::Kind::Missing)
                : ListExport::csv(rows);
        // The text is written by its length, so its bytes go out as they are, with no format or
        // end mark read into them.
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    } else if (parser.isSet(json)) {
        printJson(records);
    } else {
        printTable(records);
    }
    std::fflush(stdout);
    // A 1 returned here comes with output all the same: what could be listed has been printed.
    return status;
}
