#include "core/containers/commandline.h"

#include <climits>
#include <cstdlib>

namespace
{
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
    bool haveTarget = false;
    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (onlyFiles || arg.empty() || arg[0] != '-') {
            line->files.push_back(arg);
            continue;
        }
        auto value = [&](std::string *out) {
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "-h" || arg == "--help") {
            line->help = true;
        } else if (arg == "--to") {
            if (!value(&v))
                return false;
            if (v == "cso")
                line->target = ConvertCommandLine::Target::Cso;
            else if (v == "7so")
                line->target = ConvertCommandLine::Target::SevenSo;
            else if (v == "iso")
                line->target = ConvertCommandLine::Target::Iso;
            else {
                *error = "--to takes cso, 7so or iso, not '" + v + "'";
                return false;
            }
            haveTarget = true;
        } else if (arg == "--level") {
            if (!value(&v))
                return false;
            if (!parseInt(v, 0, 9, &line->level)) {
                *error = "--level takes 0 to 9, not '" + v + "'";
                return false;
            }
        } else if (arg == "--no-extreme") {
            line->extreme = false;
        } else if (arg == "--threads") {
            if (!value(&v))
                return false;
            if (!parseInt(v, 1, 256, &line->threads)) {
                *error = "--threads takes 1 to 256, not '" + v + "'";
                return false;
            }
        } else if (arg == "--force") {
            line->force = true;
        } else if (arg == "--output-dir") {
            if (!value(&line->outputDir))
                return false;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (line->help)
        return true;
    if (!haveTarget) {
        *error = "--to is required";
        return false;
    }
    if (line->files.empty()) {
        *error = "no files given";
        return false;
    }
    return true;
}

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
