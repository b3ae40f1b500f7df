/*
 * Turns the converter's arguments into a ConvertCommandLine and answers questions about the
 * result: which container format is meant and which level its codec gets. Parsing settles the
 * target first, because the target decides which of the other options are allowed and what their
 * limits are. Each value is checked as it is read, and the first mistake ends the parsing with a
 * message for the user. File names cross Qt's strings on the way and come out as bytes again. A
 * separate helper brings output paths into a form in which two spellings of one place compare
 * equal.
 */
#include "commandline.h"

#include "core/containers/chdwriter.h"

#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include <climits>
#include <cstdlib>

namespace
{
// Takes plain decimal digits only, so a sign, a space or a suffix such as "2k" is refused. The
// number is stored before its range is checked: "14" against a limit of 13 leaves 14 in *value and
// returns false, so callers must not use the value after a failure.
bool parseInt(const std::string &text, int low, int high, int *value)
{
    // Nine digits are at most 999999999, which fits a 32-bit int, so atoi cannot overflow.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *value = std::atoi(text.c_str());
    return *value >= low && *value <= high;
}
} // namespace

// Joins level and preset in one number: a 7SO at level 9 with the extreme preset gives 9 with
// kLzmaExtremeFlag set. The flag is added for 7SO alone, since "extreme" is true for the other
// targets too unless --no-extreme is given.
std::uint32_t ConvertCommandLine::codecLevel() const
{
    // A CHD is steered by its list of codecs and takes no level.
    if (target == Target::Chd)
        return 0;
    std::uint32_t value = std::uint32_t(level);
    if (target == Target::SevenSo && extreme)
        value |= kLzmaExtremeFlag;
    return value;
}

// Returns false for ISO, which is no container, and leaves *format untouched then. Without a
// default branch, compilers can warn when a new target is not handled here.
bool ConvertCommandLine::targetFormat(ContainerFormat *format) const
{
    switch (target) {
    case Target::Cso:
        *format = ContainerFormat::Cso;
        return true;
    case Target::SevenSo:
        *format = ContainerFormat::SevenSo;
        return true;
    case Target::Zso:
        *format = ContainerFormat::Zso;
        return true;
    case Target::Chd:
        *format = ContainerFormat::Chd;
        return true;
    case Target::Iso:
        break;
    }
    return false;
}

// The limits and defaults are written out by hand in this text and again in the parser's messages,
// so a change to one of them has to be made in each place.
const char *convertUsage()
{
    return "usage: quindle-convert --to cso|zso|7so|chd|iso [--level N] [--block N] [--no-extreme]\n"
           "                       [--chd-codecs LIST] [--hunk-size N] [--threads N] [--output-dir DIR]\n"
           "                       [--force] [--verify [--trash-source]] FILE...\n"
           "       quindle-convert --estimate [--level N] [--block N] [--threads N] FILE...\n"
           "  --to cso       compress ISO images, or recompress CSO, ZSO, 7SO and CHD files, to CSO:\n"
           "                 level 0-9 (zlib, default 9, what every reader takes) or\n"
           "                 10-12 (stronger, smaller; for emulators) or 13 (smallest, slowest)\n"
           "  --block N      CSO block size: 2048 (default; every reader, PSP hardware) or\n"
           "                 4096, 8192, 16384, 32768, 65536 (emulators; smaller files)\n"
           "  --to 7so       compress to 7SO (level 0-9, default 9; the extreme preset\n"
           "                 unless --no-extreme)\n"
           "  --to zso       compress to ZSO (LZ4; custom firmware on a real PSP reads it):\n"
           "                 --level high (default, LZ4HC) or fast (LZ4)\n"
           "  --to chd       compress to a DVD-style CHD (emulators); a CHD given is\n"
           "                 re-encoded, e.g. a CD-style one into the layout emulators play well\n"
           "  --chd-codecs   the codecs each hunk may use, up to four of zlib, lzma, huff,\n"
           "                 flac, zstd (default lzma,zlib,huff,flac; zstd decodes faster)\n"
           "  --hunk-size N  CHD hunk size: 2048 (default; PPSSPP plays larger hunks badly)\n"
           "                 or a larger multiple of 2048\n"
           "  --to iso       restore CSO, ZSO, 7SO or CHD images, recognised by their\n"
           "                 signature; a child CHD finds its parent among the CHDs beside it\n"
           "  --verify       check that the output restores to the source's content\n"
           "                 before putting it in place\n"
           "  --trash-source with --verify: move each source to the trash once its output is\n"
           "                 verified\n"
           "  --estimate     compress a sample of each image and print the expected CSO\n"
           "                 size for each level and block size; writes nothing\n"
           "  --threads N    threads per conversion (default: every core)\n"
           "  --output-dir   folder for the outputs (default: beside each source)\n"
           "  --force        replace outputs that exist (refused otherwise), also the source\n"
           "                 itself when a container is recompressed under its own name\n";
}

// On false, *error holds the message and *line may be partly filled, so it should not be used.
// Options that are not given mostly leave their fields as the caller passed them, so the defaults
// come from a fresh ConvertCommandLine.
bool parseConvertCommandLine(const std::vector<std::string> &args, ConvertCommandLine *line,
                             std::string *error)
{
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("format"));
    const QCommandLineOption level(QStringLiteral("level"), QString(), QStringLiteral("N"));
    const QCommandLineOption block(QStringLiteral("block"), QString(), QStringLiteral("N"));
    const QCommandLineOption noExtreme(QStringLiteral("no-extreme"));
    const QCommandLineOption threads(QStringLiteral("threads"), QString(), QStringLiteral("N"));
    const QCommandLineOption outputDir(QStringLiteral("output-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption force(QStringLiteral("force"));
    const QCommandLineOption verify(QStringLiteral("verify"));
    const QCommandLineOption trashSource(QStringLiteral("trash-source"));
    const QCommandLineOption estimate(QStringLiteral("estimate"));
    const QCommandLineOption chdCodecs(QStringLiteral("chd-codecs"), QString(), QStringLiteral("LIST"));
    const QCommandLineOption hunkSize(QStringLiteral("hunk-size"), QString(), QStringLiteral("N"));
    parser.addOptions({help, to, level, block, noExtreme, threads, outputDir, force, verify, trashSource,
                       estimate, chdCodecs, hunkSize});

    // File names are bytes: they go through the local 8-bit encoding and back unchanged.
    QStringList arguments{QStringLiteral("quindle-convert")};
    for (const std::string &arg : args)
        arguments << QFile::decodeName(QByteArray::fromStdString(arg));
    // parse() reports a mistake to the caller, where process() would print it and end the program
    // itself.
    if (!parser.parse(arguments)) {
        *error = parser.errorText().toStdString();
        return false;
    }
    // Asked before the checks for --to and for files, so that --help works alone. The other fields
    // are not filled in when this returns.
    if (parser.isSet(help)) {
        line->help = true;
        return true;
    }
    line->estimate = parser.isSet(estimate);
    if (!parser.isSet(to) && !line->estimate) {
        *error = "--to is required";
        return false;
    }
    // Only an estimate gets this far without --to, and it is always about CSO.
    const std::string target = parser.isSet(to) ? parser.value(to).toStdString() : std::string("cso");
    if (target == "cso")
        line->target = ConvertCommandLine::Target::Cso;
    else if (target == "7so")
        line->target = ConvertCommandLine::Target::SevenSo;
    else if (target == "iso")
        line->target = ConvertCommandLine::Target::Iso;
    else if (target == "zso")
        line->target = ConvertCommandLine::Target::Zso;
    else if (target == "chd")
        line->target = ConvertCommandLine::Target::Chd;
    else {
        *error = "--to takes cso, zso, 7so, chd or iso, not '" + target + "'";
        return false;
    }
    const bool zso = line->target == ConvertCommandLine::Target::Zso;
    const bool chd = line->target == ConvertCommandLine::Target::Chd;
    // ZSO has named levels, so its default replaces the numeric one before --level is looked at.
    // levelGiven stays as it was, which keeps a default apart from a choice.
    if (zso)
        line->level = int(kZsoLevelHigh);
    const bool cso = line->target == ConvertCommandLine::Target::Cso;
    if (line->estimate && !cso) {
        *error = "--estimate is for CSO (leave out --to or give --to cso)";
        return false;
    }
    if (parser.isSet(level)) {
        const std::string text = parser.value(level).toStdString();
        if (line->target == ConvertCommandLine::Target::Iso) {
            *error = "--level does not apply to --to iso";
            return false;
        }
        if (chd) {
            *error = "--level does not apply to --to chd (--chd-codecs chooses its codecs)";
            return false;
        }
        // Checked before the words are turned into levels below, where anything but "fast" would
        // count as "high".
        if (zso && text != "fast" && text != "high") {
            *error = "--level takes fast or high for ZSO, not '" + text + "'";
            return false;
        }
        // ISO and CHD have returned by now, so this is the limit of CSO or 7SO; for ZSO the number
        // goes unused.
        const int highest = int(cso ? kCsoHighestLevel : k7soHighestLevel);
        if (zso) {
            line->level = int(text == "fast" ? kZsoLevelFast : kZsoLevelHigh);
        } else if (!parseInt(text, 0, highest, &line->level)) {
            *error = std::string("--level takes 0 to ") + std::to_string(highest) + (cso ? "" : " for 7SO") +
                     ", not '" + text + "'";
            return false;
        }
        line->levelGiven = true;
    }
    if (parser.isSet(block)) {
        const std::string text = parser.value(block).toStdString();
        if (!cso) {
            *error = "--block applies to CSO only";
            return false;
        }
        int value = 0;
        // The range comes first and rules out anything that would not convert to unsigned
        // unchanged. A value such as 3000 passes it and is then refused by isCsoBlockSize.
        if (!parseInt(text, 0, int(kCsoLargestBlockSize), &value) || !isCsoBlockSize(std::uint32_t(value))) {
            *error = "--block takes 2048, 4096, 8192, 16384, 32768 or 65536, not '" + text + "'";
            return false;
        }
        line->blockSize = std::uint32_t(value);
    }
    if (parser.isSet(chdCodecs)) {
        if (!chd) {
            *error = "--chd-codecs applies to --to chd only";
            return false;
        }
        // No message is set here because parseChdCodecs gets the error pointer and reports for
        // itself.
        if (!parseChdCodecs(parser.value(chdCodecs).toStdString(), &line->chdCodecs, error))
            return false;
    }
    if (parser.isSet(hunkSize)) {
        const std::string text = parser.value(hunkSize).toStdString();
        if (!chd) {
            *error = "--hunk-size applies to --to chd only";
            return false;
        }
        int value = 0;
        // Two steps as for the block size: 3072 lies within the range but is no multiple of 2048,
        // so the second one refuses it.
        if (!parseInt(text, 0, int(kChdLargestWrittenHunk), &value) || !isChdHunkSize(std::uint32_t(value))) {
            *error = "--hunk-size takes a multiple of 2048 up to 1048576, not '" + text + "'";
            return false;
        }
        line->hunkBytes = std::uint32_t(value);
    }
    // Without the option nothing is parsed and the field keeps its default. A 0 is refused, so it
    // cannot be given to mean "every core".
    if (parser.isSet(threads) && !parseInt(parser.value(threads).toStdString(), 1, 256, &line->threads)) {
        *error = "--threads takes 1 to 256, not '" + parser.value(threads).toStdString() + "'";
        return false;
    }
    line->extreme = !parser.isSet(noExtreme);
    line->force = parser.isSet(force);
    line->verify = parser.isSet(verify);
    line->trashSource = parser.isSet(trashSource);
    // A source may leave its place only after its output has been checked, so the one option is
    // worthless without the other.
    if (line->trashSource && !line->verify) {
        *error = "--trash-source needs --verify";
        return false;
    }
    if (line->estimate) {
        // Options that only matter when a file is written are refused rather than ignored. The
        // list holds pointers to avoid copies, and the first option found in this order is the one
        // named in the message.
        for (const QCommandLineOption *writing : {&outputDir, &force, &verify, &trashSource}) {
            if (parser.isSet(*writing)) {
                *error = "--estimate writes nothing; --" + writing->names().first().toStdString() +
                         " does not apply";
                return false;
            }
        }
    }
    if (parser.isSet(outputDir))
        line->outputDir = QFile::encodeName(parser.value(outputDir)).toStdString();
    // encodeName undoes the decodeName applied to the arguments above, so the names can be handed
    // to the file system as bytes.
    for (const QString &file : parser.positionalArguments())
        line->files.push_back(QFile::encodeName(file).toStdString());
    if (line->files.empty()) {
        *error = "no files given";
        return false;
    }
    return true;
}

// Resolves the folder but not the name, because the output need not exist yet. If /x is a link to
// /y, then /x/a.cso and /y/a.cso both give /y/a.cso.
std::string comparableOutputPath(const std::string &output)
{
    const std::size_t slash = output.rfind('/');
    // A bare name lies in the current folder, hence ".". For /a.cso the part before the slash is
    // empty, which the call below takes as the root.
    const std::string dir = slash == std::string::npos ? std::string(".") : output.substr(0, slash);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    char resolved[PATH_MAX];
    // If the folder cannot be resolved, for instance because it does not exist, the path is
    // returned as given, and two spellings of it then still differ.
    if (::realpath(dir.empty() ? "/" : dir.c_str(), resolved))
        return std::string(resolved) + "/" + name;
    return output;
}
