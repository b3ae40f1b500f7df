// quindle-convert: converts ISO images to CSO, ZSO, 7SO or CHD and back,
// recompresses containers, and estimates CSO sizes, on the program's own
// container code.
// Exit status 0 only when every file converted.

#include "commandline.h"
#include "core/common/datasize.h"
#include "core/common/plaintext.h"
#include "core/containers/bytestreams.h"
#include "core/containers/chdwriter.h"
#include "core/containers/containerimagesource.h"
#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/containers/sizeestimate.h"
#include "core/storage/trash.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// Set by SIGINT/SIGTERM/SIGHUP: the conversion stops between batches and
// removes its temporary file, then the signal is raised again.
CancelFlag g_cancel{false};
// Written inside the handler and read by ordinary code, hence volatile sig_atomic_t. It means
// something only once g_cancel is set.
volatile std::sig_atomic_t g_signal = 0;

void onSignal(int signal)
{
    // The number is stored before the flag, so code that sees g_cancel set finds the signal to
    // raise again in g_signal.
    g_signal = signal;
    g_cancel.store(true);
}

void installSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets an interrupted read or write carry on instead of failing with EINTR, so a
    // signal stops the work through g_cancel and does not show up as an I/O error.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// Dies of the signal that stopped the work, so the caller sees it as such.
void reraiseSignal()
{
    const int signal = g_signal;
    // The default action has to be back before the raise, otherwise onSignal would run again and
    // the process would live on.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A file name (or a message holding one) as the terminal shows it: a line
// break or an escape sequence in a name is written as an escape, as
// quindle-scan writes them.
std::string printable(const std::string &text)
{
    return PlainText::escapedName(QByteArray::fromStdString(text)).toUtf8().toStdString();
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
    // Left unset for an ISO target: the next line reads it only when targetFormat() returns true.
    ContainerFormat wanted;
    const char *extension = line.targetFormat(&wanted) ? containerExtension(wanted) : ".iso";
    p.target = convertOutputPath(file, line.outputDir, extension);
    return p;
}

// "\r" progress on a terminal; `label` names the stage.
ProgressFn progressLine(const std::string &file, const char *label, bool tty, int *shown)
{
    // The lambda copies its captures, but `shown` is a pointer to the caller's int, which must
    // outlive the conversion. The percentage is recorded even without a terminal; a repeated one
    // prints nothing.
    return [=](int percent) {
        if (percent == *shown)
            return;
        *shown = percent;
        if (tty)
            std::fprintf(stderr, "\r%s: %s%3d%%", printable(file).c_str(), label, percent);
    };
}

bool convertOne(const ConvertCommandLine &line, const Planned &p, FileState *converted, std::string *error)
{
    const bool tty = ::isatty(STDERR_FILENO);
    // -1 is no percentage, so a first report of 0 still counts as a change, and a value still at
    // -1 afterwards tells that the stage reported nothing.
    int shown = -1;
    int checked = -1;
    ImageConverter::ConvertOptions options;
    options.threads = line.threads;
    options.replaceExisting = line.force;
    options.blockSize = line.blockSize;
    options.verify = line.verify;
    options.cancel = &g_cancel;
    options.chdCodecs = line.chdCodecs;
    options.chdHunkBytes = line.hunkBytes;
    // A child CHD's parent is looked for beside it.
    const std::size_t slash = p.file.rfind('/');
    options.chdParent =
        chdParentResolverIn({slash == std::string::npos ? std::string(".") : p.file.substr(0, slash)});
    options.progress = progressLine(p.file, "", tty, &shown);
    options.verifyProgress = progressLine(p.file, "verifying ", tty, &checked);
    // The same FileState later goes to trashAfter(), which hands it to the trash to compare with
    // the file then at that path.
    options.sourceState = converted;

    bool ok;
    if (line.target == ConvertCommandLine::Target::Iso) {
        // Only a container can be restored to an ISO. This is decided before any conversion call,
        // so a plain image given with an ISO target fails with nothing written.
        if (!p.container) {
            *error = "not a CSO, ZSO, 7SO or CHD file";
            return false;
        }
        ok = ImageConverter::decompressFile(p.file, p.target, p.format, options, error);
    } else {
        // The ISO target went the other way above, so targetFormat() sets this value and its
        // result needs no check.
        ContainerFormat wanted = ContainerFormat::Cso;
        line.targetFormat(&wanted);
        ok = p.container
                 ? ImageConverter::recompressFile(p.file, p.format, p.target, wanted, line.codecLevel(),
                                                  options, error)
                 : ImageConverter::compressFile(p.file, p.target, wanted, line.codecLevel(), options, error);
    }
    // The progress text ends without a line break. Once either stage has reported, one is written
    // so that the next message starts on a line of its own.
    if (tty && (shown >= 0 || checked >= 0))
        std::fputc('\n', stderr);
    // Matched by the exact text of the converter's message: the two wordings must stay the same,
    // or the hint about --force is lost.
    if (!ok && *error == "the output exists")
        *error = p.target + " exists (--force replaces it)";
    return ok;
}

// Only the very file that was converted and verified goes; one that changed
// since stays where it is.
bool trashAfter(const Planned &p, const FileState &converted, std::string *error)
{
    // A refusal here leaves the converted output in place. The caller still counts the file as
    // failed, because part of what was asked was not done.
    const Trash::Outcome outcome = Trash::moveToTrash(p.file, &converted);
    if (!outcome.moved)
        *error = "converted, but not moved to the trash: " + outcome.problem + "; it stays where it is";
    return outcome.moved;
}

std::string sizeText(std::uint64_t bytes)
{
    return DataSize::text(qint64(bytes)).toStdString();
}

bool estimateOne(const ConvertCommandLine &line, const Planned &p, std::string *error)
{
    // Declared before `restored`, which is opened on top of it, so that it is destroyed after it.
    FileSource file;
    if (!file.open(p.file, error))
        return false;
    // A container is sampled in the image it holds.
    ContainerImageSource restored;
    ByteSource *image = &file;
    if (p.container) {
        if (!restored.open(file, p.format, error))
            return false;
        image = &restored;
    }
    // Without a given level the table gets these four columns; a given one replaces them all with
    // a single column.
    std::vector<std::uint32_t> levels = {9, 10, 11, 12};
    if (line.levelGiven)
        levels = {std::uint32_t(line.level)};
    std::vector<std::uint32_t> sizes;
    if (line.blockSize) {
        sizes = {line.blockSize};
    } else {
        // Each size is twice the one before, and the largest is included. A block size of 0 means
        // none was given, so every size gets a row.
        for (std::uint32_t bs = kCsoBlockSize; bs <= kCsoLargestBlockSize; bs *= 2)
            sizes.push_back(bs);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<CsoSizeEstimate> estimates;
    if (!estimateCsoSizes(*image, levels, sizes, line.threads, &estimates, error, &g_cancel))
        return false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t imageBytes = std::uint64_t(image->size());
    std::printf("%s: image %s; expected CSO size (%.1f s)\n", printable(p.file).c_str(),
                sizeText(imageBytes).c_str(), seconds);
    std::printf("%-8s", "block");
    for (std::uint32_t level : levels)
        std::printf("  %-19s", ("level " + std::to_string(level)).c_str());
    std::printf("\n");
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        std::printf("%-8s", (std::to_string(sizes[b] / 1024) + " KiB").c_str());
        for (std::size_t l = 0; l < levels.size(); ++l) {
            // The estimates lie row by row, one row per block size. With four levels, the second
            // size (b = 1) and third level (l = 2) are at 1 * 4 + 2 = 6.
            const CsoSizeEstimate &e = estimates[b * levels.size() + l];
            char cell[40];
            // Built as one string first, so that size and percentage are padded together to the 19
            // characters of the column heading.
            std::snprintf(cell, sizeof cell, "%s (%.1f%%)", sizeText(e.bytes).c_str(),
                          100.0 * double(e.bytes) / double(imageBytes));
            std::printf("  %-19s", cell);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    ConvertCommandLine line;
    std::string error;
    // argv + 1 leaves out the program name. A command line that cannot be taken exits with 2,
    // apart from the 1 that stands for files not converted.
    if (!parseConvertCommandLine(std::vector<std::string>(argv + 1, argv + argc), &line, &error)) {
        std::fprintf(stderr, "quindle-convert: %s\n%s", printable(error).c_str(), convertUsage());
        return 2;
    }
    if (line.help) {
        std::fputs(convertUsage(), stdout);
        return 0;
    }

    // Only a warning, the conversion goes ahead. A hunk size of 0 selects the default and does not
    // trigger it.
    if (line.hunkBytes > kChdDefaultHunkBytes)
        std::fprintf(stderr, "quindle-convert: warning: PPSSPP plays CHDs with hunks larger than 2048 bytes "
                             "badly (stutter, skipped animations)\n");

    std::vector<Planned> planned;
    std::map<std::string, std::string> writers; // output -> the source that writes it
    bool clash = false;
    int refused = 0;
    for (const std::string &file : line.files) {
        // A FIFO or a device is never opened: reading one could block for ever.
        const std::string problem = regularFileProblem(file);
        // A problem that begins with "cannot" is let through, so that opening the file later gives
        // the error. Any other problem refuses this file alone and the rest are still planned. The
        // prefix ties this test to the wording of regularFileProblem().
        if (!problem.empty() && problem.compare(0, 6, "cannot") != 0) {
            std::fprintf(stderr, "quindle-convert: %s: %s\n", printable(file).c_str(),
                         printable(problem).c_str());
            ++refused;
            continue;
        }
        planned.push_back(plan(line, file));
        // An estimate writes no output, so two files with the same target do not matter.
        if (line.estimate)
            continue;
        // emplace() keeps the first entry, so on a clash inserted.first->second is the earlier
        // source named in the message. The same file given twice clashes with itself.
        const auto inserted = writers.emplace(comparableOutputPath(planned.back().target), file);
        if (!inserted.second) {
            std::fprintf(stderr, "quindle-convert: %s and %s would both write %s\n",
                         printable(inserted.first->second).c_str(), printable(file).c_str(),
                         printable(planned.back().target).c_str());
            clash = true;
        }
    }
    // Tested after the loop so that every clash is reported, and before the first conversion so
    // that no output is overwritten by a later one of the same run.
    if (clash) {
        std::fprintf(stderr, "quindle-convert: nothing converted\n");
        return 1;
    }

    // Installed only now: while the files are being planned a signal still ends the program at
    // once, as there is nothing to clean up yet.
    installSignalHandlers();
    int failed = refused;
    for (const Planned &p : planned) {
        if (g_cancel)
            break;
        error.clear();
        if (line.estimate) {
            // An estimate stopped by a signal is not a failure of the file; the test at the top of
            // the loop then ends the work.
            if (!estimateOne(line, p, &error) && !g_cancel) {
                std::fprintf(stderr, "quindle-convert: %s: %s\n", printable(p.file).c_str(),
                             printable(error).c_str());
                ++failed;
            }
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        // Asked before the conversion, while p.file is still the source. Afterwards the output may
        // stand in its place.
        const bool intoItself = ImageConverter::isSameFile(p.file, p.target);
        FileState converted;
        if (!convertOne(line, p, &converted, &error)) {
            if (g_cancel)
                break;
            std::fprintf(stderr, "quindle-convert: %s: %s\n", printable(p.file).c_str(),
                         printable(error).c_str());
            ++failed;
            continue;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s -> %s (%.1f s%s)\n", printable(p.file).c_str(), printable(p.target).c_str(), seconds,
                    line.verify ? ", verified" : "");
        // Flushed after each file: death by a signal does not write out buffered output, and a
        // finished conversion would go unreported.
        std::fflush(stdout);
        // The source went into the output's place: nothing is left to move.
        if (line.trashSource && !intoItself) {
            if (!trashAfter(p, converted, &error)) {
                std::fprintf(stderr, "quindle-convert: %s: %s\n", printable(p.file).c_str(),
                             printable(error).c_str());
                ++failed;
            } else {
                std::printf("%s moved to the trash\n", printable(p.file).c_str());
                std::fflush(stdout);
            }
        }
    }
    // The cancelled message goes out first, because the raised signal ends the process and the
    // summary below is not reached.
    if (g_cancel) {
        std::fprintf(stderr, "quindle-convert: cancelled\n");
        reraiseSignal();
    }
    // Refused files are in both numbers, and a file counts once at most. Of three files, one
    // refused and one that failed to convert give "2 of 3".
    if (failed)
        std::fprintf(stderr, "quindle-convert: %d of %zu file(s) failed\n", failed, line.files.size());
    return failed ? 1 : 0;
}
