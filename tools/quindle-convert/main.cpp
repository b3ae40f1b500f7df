// quindle-convert: converts ISO images to CSO or 7SO and back, on the
// program's own container code. Exit status 0 only when every file converted.

#include "containers/commandline.h"
#include "containers/imageconverter.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{
bool convertOne(const ConvertCommandLine &line, const std::string &file, std::string *target,
                std::string *error)
{
    ContainerFormat format;
    const bool container = ImageConverter::detectFormat(file, &format);
    const bool tty = ::isatty(STDERR_FILENO);
    int shown = -1;
    auto progress = [&](int percent) {
        if (percent == shown)
            return;
        shown = percent;
        if (tty)
            std::fprintf(stderr, "\r%s: %3d%%", file.c_str(), percent);
    };

    bool ok;
    if (line.target == ConvertCommandLine::Target::Iso) {
        if (!container) {
            *error = "not a CSO or 7SO file";
            return false;
        }
        *target = convertOutputPath(file, line.outputDir, ".iso");
        ok = ImageConverter::decompressFile(file, *target, format, line.threads, progress, error);
    } else {
        const ContainerFormat wanted =
            line.target == ConvertCommandLine::Target::Cso ? ContainerFormat::Cso : ContainerFormat::SevenSo;
        if (container) {
            *error = std::string("already a ") + containerName(format) + " file; restore it to ISO first";
            return false;
        }
        *target = convertOutputPath(file, line.outputDir, wanted == ContainerFormat::Cso ? ".cso" : ".7so");
        ok = ImageConverter::compressFile(file, *target, wanted, line.codecLevel(), line.threads, progress,
                                          error);
    }
    if (tty && shown >= 0)
        std::fputc('\n', stderr);
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    ConvertCommandLine line;
    std::string error;
    if (!parseConvertCommandLine(std::vector<std::string>(argv + 1, argv + argc), &line, &error)) {
        std::fprintf(stderr, "quindle-convert: %s\n%s", error.c_str(), convertUsage());
        return 2;
    }
    if (line.help) {
        std::fputs(convertUsage(), stdout);
        return 0;
    }

    int failed = 0;
    for (const std::string &file : line.files) {
        std::string target;
        error.clear();
        const auto start = std::chrono::steady_clock::now();
        if (!convertOne(line, file, &target, &error)) {
            std::fprintf(stderr, "quindle-convert: %s: %s\n", file.c_str(), error.c_str());
            ++failed;
            continue;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s -> %s (%.1f s)\n", file.c_str(), target.c_str(), seconds);
    }
    if (failed)
        std::fprintf(stderr, "quindle-convert: %d of %zu file(s) failed\n", failed, line.files.size());
    return failed ? 1 : 0;
}
