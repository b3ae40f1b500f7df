// quindle-convert: converts ISO images to CSO or 7SO and back, on the
// program's own container code. Exit status 0 only when every file converted.

#include "core/containers/commandline.h"
#include "core/containers/imageconverter.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

namespace
{
// Set by SIGINT/SIGTERM/SIGHUP: the conversion stops between batches and
// removes its temporary file, then the signal is raised again.
CancelFlag g_cancel{false};
volatile std::sig_atomic_t g_signal = 0;

void onSignal(int signal)
{
    g_signal = signal;
    g_cancel.store(true);
}

void installSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// Dies of the signal that stopped the work, so the caller sees it as such.
void reraiseSignal()
{
    const int signal = g_signal;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

struct Planned {
    std::string file;
    std::string target;
    bool container = false;
    ContainerFormat format = ContainerFormat::Cso;
};

Planned plan(const ConvertCommandLine &line, const std::string &file)
{
    Planned p;
    p.file = file;
    p.container = ImageConverter::detectFormat(file, &p.format);
    const char *extension = line.target == ConvertCommandLine::Target::Iso   ? ".iso"
                            : line.target == ConvertCommandLine::Target::Cso ? ".cso"
                                                                             : ".7so";
    p.target = convertOutputPath(file, line.outputDir, extension);
    return p;
}

bool convertOne(const ConvertCommandLine &line, const Planned &p, std::string *error)
{
    const bool tty = ::isatty(STDERR_FILENO);
    int shown = -1;
    ImageConverter::ConvertOptions options;
    options.threads = line.threads;
    options.replaceExisting = line.force;
    options.cancel = &g_cancel;
    options.progress = [&](int percent) {
        if (percent == shown)
            return;
        shown = percent;
        if (tty)
            std::fprintf(stderr, "\r%s: %3d%%", p.file.c_str(), percent);
    };

    bool ok;
    if (line.target == ConvertCommandLine::Target::Iso) {
        if (!p.container) {
            *error = "not a CSO or 7SO file";
            return false;
        }
        ok = ImageConverter::decompressFile(p.file, p.target, p.format, options, error);
    } else {
        const ContainerFormat wanted =
            line.target == ConvertCommandLine::Target::Cso ? ContainerFormat::Cso : ContainerFormat::SevenSo;
        if (p.container) {
            *error = std::string("already a ") + containerName(p.format) + " file; restore it to ISO first";
            return false;
        }
        ok = ImageConverter::compressFile(p.file, p.target, wanted, line.codecLevel(), options, error);
    }
    if (tty && shown >= 0)
        std::fputc('\n', stderr);
    if (!ok && *error == "the output exists")
        *error = p.target + " exists (--force replaces it)";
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

    std::vector<Planned> planned;
    std::map<std::string, std::string> writers; // output -> the source that writes it
    bool clash = false;
    for (const std::string &file : line.files) {
        planned.push_back(plan(line, file));
        const auto inserted = writers.emplace(comparableOutputPath(planned.back().target), file);
        if (!inserted.second) {
            std::fprintf(stderr, "quindle-convert: %s and %s would both write %s\n",
                         inserted.first->second.c_str(), file.c_str(), planned.back().target.c_str());
            clash = true;
        }
    }
    if (clash) {
        std::fprintf(stderr, "quindle-convert: nothing converted\n");
        return 1;
    }

    installSignalHandlers();
    int failed = 0;
    for (const Planned &p : planned) {
        if (g_cancel)
            break;
        error.clear();
        const auto start = std::chrono::steady_clock::now();
        if (!convertOne(line, p, &error)) {
            if (g_cancel)
                break;
            std::fprintf(stderr, "quindle-convert: %s: %s\n", p.file.c_str(), error.c_str());
            ++failed;
            continue;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s -> %s (%.1f s)\n", p.file.c_str(), p.target.c_str(), seconds);
        std::fflush(stdout);
    }
    if (g_cancel) {
        std::fprintf(stderr, "quindle-convert: cancelled\n");
        reraiseSignal();
    }
    if (failed)
        std::fprintf(stderr, "quindle-convert: %d of %zu file(s) failed\n", failed, line.files.size());
    return failed ? 1 : 0;
}
