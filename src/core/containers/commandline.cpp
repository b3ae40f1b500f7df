/*
 * Reads the converter's command line and works out where its outputs go. parseConvertCommandLine
 * lets Qt split the arguments, checks each value and fills a ConvertCommandLine, or returns false
 * with a message for the user. convertOutputPath then derives an output path from each source, and
 * comparableOutputPath brings such paths to one spelling so that clashes can be found.
 */
#include "core/containers/commandline.h"

#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include <climits>
#include <cstdlib>

namespace
{
// Takes digits alone, so "-1", "+5" and " 7" are refused. At most four of them keeps atoi from
// overflowing. `value` is written even when the number is then found to be out of range.
bool parseInt(const std::string &text, int low, int high, int *value)
{
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *value = std::atoi(text.c_str());
    return *value >= low && *value <= high;
}
} // namespace

std::uint32_t ConvertCommandLine::codecLevel() const
{
    std::uint32_t value = std::uint32_t(level);
    // The level and the flag share one number. For the other targets `extreme` has no effect,
    // though it is set by default when parsing.
    if (target == Target::SevenSo && extreme)
        value |= kLzmaExtremeFlag;
    return value;
}

const char *convertUsage()
{
    return "usage: quindle-convert --to cso|7so|iso [--level N] [--no-extreme] [--threads N]\n"
           "                       [--output-dir DIR] [--force] FILE...\n"
           "  --to cso|7so   compress ISO images (level 0-9, default 9; 7SO uses the extreme\n"
           "                 preset unless --no-extreme)\n"
           "  --to iso       restore CSO or 7SO images, recognised by their signature\n"
           "  --threads N    threads per conversion (default: every core)\n"
           "  --output-dir   folder for the outputs (default: beside each source)\n"
           "  --force        replace outputs that exist (refused otherwise)\n";
}

bool parseConvertCommandLine(const std::vector<std::string> &args, ConvertCommandLine *line,
                             std::string *error)
{
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("format"));
    const QCommandLineOption level(QStringLiteral("level"), QString(), QStringLiteral("N"));
    const QCommandLineOption noExtreme(QStringLiteral("no-extreme"));
    const QCommandLineOption threads(QStringLiteral("threads"), QString(), QStringLiteral("N"));
    const QCommandLineOption outputDir(QStringLiteral("output-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption force(QStringLiteral("force"));
    parser.addOptions({help, to, level, noExtreme, threads, outputDir, force});

    // File names are bytes: they go through the local 8-bit encoding and back unchanged.
    QStringList arguments{QStringLiteral("quindle-convert")};
    for (const std::string &arg : args)
        arguments << QFile::decodeName(QByteArray::fromStdString(arg));
    // parse() reports a bad option through errorText(), where process() would print it and end the
    // program.
    if (!parser.parse(arguments)) {
        *error = parser.errorText().toStdString();
        return false;
    }
    // Checked before --to is required, so that --help works alone. The other fields are not filled
    // in then.
    if (parser.isSet(help)) {
        line->help = true;
        return true;
    }
    if (!parser.isSet(to)) {
        *error = "--to is required";
        return false;
    }
    const std::string target = parser.value(to).toStdString();
    if (target == "cso")
        line->target = ConvertCommandLine::Target::Cso;
    else if (target == "7so")
        line->target = ConvertCommandLine::Target::SevenSo;
    else if (target == "iso")
        line->target = ConvertCommandLine::Target::Iso;
    else {
        *error = "--to takes cso, 7so or iso, not '" + target + "'";
        return false;
    }
    // Without the option the level already in `line` stays, and the same goes for --threads below.
    if (parser.isSet(level) && !parseInt(parser.value(level).toStdString(), 0, 9, &line->level)) {
        *error = "--level takes 0 to 9, not '" + parser.value(level).toStdString() + "'";
        return false;
    }
    if (parser.isSet(threads) && !parseInt(parser.value(threads).toStdString(), 1, 256, &line->threads)) {
        *error = "--threads takes 1 to 256, not '" + parser.value(threads).toStdString() + "'";
        return false;
    }
    line->extreme = !parser.isSet(noExtreme);
    line->force = parser.isSet(force);
    if (parser.isSet(outputDir))
        line->outputDir = QFile::encodeName(parser.value(outputDir)).toStdString();
    for (const QString &file : parser.positionalArguments())
        line->files.push_back(QFile::encodeName(file).toStdString());
    // Comes last, so a wrong option is reported ahead of missing files.
    if (line->files.empty()) {
        *error = "no files given";
        return false;
    }
    return true;
}

// Replaces the last extension: "/games/a.b.iso" with ".cso" gives "/games/a.b.cso". A name whose
// only dot is its first character, such as ".disc", is kept whole. For "/x.iso" the folder is
// empty and the added slash gives "/x.cso".
std::string convertOutputPath(const std::string &file, const std::string &outputDir,
                              const std::string &extension)
{
    const std::size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return (outputDir.empty() ? dir : outputDir) + "/" + base + extension;
}

// Resolves just the folder, because the output itself need not exist yet and realpath fails on a
// missing file. With an existing folder `a`, "a/../x.cso" and "x.cso" come out the same. A folder
// that can't be resolved leaves the path as given.
std::string comparableOutputPath(const std::string &output)
{
    const std::size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : output.substr(0, slash);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(dir.empty() ? "/" : dir.c_str(), resolved))
        return std::string(resolved) + "/" + name;
    return output;
}
