// How quickly a conversion stops when cancelled, and what refusing a forged
// container costs. Run by hand:
//   bench_safety [workdir] [image MB]
// Each case runs in a child process so that its peak resident memory is its own.

#include "core/containers/imageconverter.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a latency cannot come out
// negative.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Text-like bytes: xz at level 9 works hard on them, as on real game data.
bool writeImage(const std::string &path, std::size_t megabytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // The fixed seed gives the same image in each run, so timings can be compared between runs.
    std::mt19937 random(7);
    std::vector<char> chunk(1 << 20);
    static const char words[][8] = {"sprite", "texture", "level", "sound", "model", "enemy", "menu", "save"};
    for (std::size_t mb = 0; mb < megabytes; ++mb) {
        for (std::size_t i = 0; i < chunk.size();) {
            const char *word = words[random() % 8];
            // A word that meets the end of the chunk is cut there, which keeps each write at
            // exactly 1 MiB. The byte after a word lies between 32 and 95, which breaks up the
            // repeats.
            for (const char *c = word; *c && i < chunk.size(); ++c)
                chunk[i++] = *c;
            if (i < chunk.size())
                chunk[i++] = char(random() % 64 + 32);
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
            std::fclose(file);
            return false;
        }
    }
    // stdio may hold the last bytes until the close, so a full disk can show up only here.
    return std::fclose(file) == 0;
}

// Counts by name alone: a .part file that something else put in `dir` is counted too, and a folder
// that cannot be opened gives 0.
int leftovers(const std::string &dir)
{
    int count = 0;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *entry = ::readdir(d))
            count += std::strstr(entry->d_name, ".part") != nullptr;
        ::closedir(d);
    }
    return count;
}

// Runs `body` in a child; returns its exit status and its peak RSS in KiB.
template <typename Body> int inChild(Body body, long *peakKb)
{
    // The body runs on a copy of the parent's memory: what it changes is lost to the caller, and
    // only its return value comes back, as the exit status. _exit() skips the stdio flush, so a
    // body that prints must flush stdout itself.
    std::fflush(stdout); // else the child prints what the parent had buffered
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    // wait4 reports the usage of this one child, so an earlier, larger case does not raise the
    // peak. Linux gives ru_maxrss in KiB. A child killed by a signal comes back as 128, which
    // callers treat as a failed case.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    *peakKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void cancelLatency(const std::string &dir, std::size_t megabytes)
{
    const std::string iso = dir + "/cancel.iso";
    const std::string out = dir + "/cancel.7so";
    if (!writeImage(iso, megabytes)) {
        std::printf("cannot write %s\n", iso.c_str());
        return;
    }
    // The image must take longer than the longest delay to convert: a conversion that finishes
    // before it is cancelled leaves its output and counts as failed.
    for (double after : {0.5, 2.0, 5.0}) {
        long peak = 0;
        const int status = inChild(
            [&] {
                std::atomic<bool> cancel{false};
                ImageConverter::ConvertOptions options;
                options.cancel = &cancel;
                std::string error;
                bool ok = true;
                // The thread is started inside the child, because fork() carries over only the
                // thread that calls it. The preset is xz level 9 with the extreme flag in the top
                // bit.
                std::thread worker([&] {
                    ok = ImageConverter::compressFile(iso, out, ContainerFormat::SevenSo, 0x80000009u,
                                                      options, &error);
                });
                std::this_thread::sleep_for(std::chrono::duration<double>(after));
                const auto asked = Clock::now();
                cancel = true;
                // `ok` and `error` are written by the worker, so they may be read only after the
                // join. The latency therefore also covers the converter's clean-up, not just its
                // noticing the flag.
                worker.join();
                const double latency = secondsSince(asked);
                const bool clean = !ok && ::access(out.c_str(), F_OK) != 0 && leftovers(dir) == 0;
                std::printf("  cancel after %.1f s: stopped in %.3f s (%s, result: %s)\n", after, latency,
                            clean ? "no output, no temporary file" : "LEFT SOMETHING BEHIND",
                            ok ? "finished" : error.c_str());
                std::fflush(stdout);
                return clean ? 0 : 1;
            },
            &peak);
        if (status != 0)
            std::printf("  (case failed)\n");
    }
    ::unlink(iso.c_str());
}

// A CSO header for 2 GiB of 2048-byte blocks whose index is sound but for one
// entry near the end that runs backwards; the rest of the file is a hole.
bool writeForgedCso(const std::string &path)
{
    constexpr std::uint64_t total = 2ull << 30;
    constexpr std::uint32_t blockSize = 2048;
    constexpr std::uint64_t blocks = total / blockSize;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // The fields are the magic, the header size 24, the 8-byte image size, the block size, the
    // version and an index shift of 0, so index entries are plain byte offsets. The numbers are
    // copied in host order, which matches the format on a little-endian machine.
    std::uint8_t header[24] = {'C', 'I', 'S', 'O', 24, 0, 0, 0};
    std::memcpy(header + 8, &total, 8);
    std::memcpy(header + 16, &blockSize, 4);
    header[20] = 1;
    bool ok = ::write(fd, header, sizeof header) == sizeof header;
    const std::uint64_t dataStart = 24 + (blocks + 1) * 4;
    // One entry more than there are blocks, as a block ends where the next begins. With 1,048,576
    // blocks the data starts at 4,194,332 and the last entry is 1,052,770,332, which leaves the
    // top bit, the mark of an uncompressed block, clear.
    std::vector<std::uint32_t> index(blocks + 1);
    for (std::uint64_t i = 0; i <= blocks; ++i)
        index[i] = std::uint32_t(dataStart + i * 1000); // compressed blocks of 1000 bytes
    // Entry blocks - 4 keeps its value, so the step from it to blocks - 3 goes back by 1000 bytes.
    // A reader has to check almost the whole index to meet it.
    index[blocks - 3] = index[blocks - 5];              // runs backwards
    ok = ok && ::write(fd, index.data(), index.size() * 4) == ssize_t(index.size() * 4);
    // The file is stretched to the last index entry, so its length agrees with the index and the
    // backward step is the only thing wrong, while only about 4 MiB are really written.
    ok = ok && ::ftruncate(fd, off_t(index[blocks])) == 0;
    // close() comes first in the test so that the descriptor is released even when an earlier
    // write failed.
    return ::close(fd) == 0 && ok;
}

void forgedIndex(const std::string &dir)
{
    const std::string cso = dir + "/forged.cso";
    const std::string out = dir + "/forged.iso";
    if (!writeForgedCso(cso)) {
        std::printf("cannot write %s\n", cso.c_str());
        return;
    }
    long peak = 0;
    // Started before the fork, so the time printed includes creating the child and waiting for it.
    const auto start = Clock::now();
    const int status = inChild(
        [&] {
            std::string error;
            ImageConverter::ConvertOptions options;
            const bool ok = ImageConverter::decompressFile(cso, out, ContainerFormat::Cso, options, &error);
            std::printf("  refused: %s (%s)\n", ok ? "no" : "yes", ok ? "converted" : error.c_str());
            std::fflush(stdout);
            // The case passes only if the converter reports failure and also leaves no output
            // file.
            return !ok && ::access(out.c_str(), F_OK) != 0 ? 0 : 1;
        },
        &peak);
    std::printf("  %.3f s, peak memory %.1f MiB%s\n", secondsSince(start), peak / 1024.0,
                status == 0 ? "" : " (case failed)");
    ::unlink(cso.c_str());
}
} // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 400;
    std::printf("Cancel of an ISO -> 7SO conversion at level 9 extreme, %zu MB image, every core:\n",
                megabytes);
    cancelLatency(dir, megabytes);
    std::printf("Refusing a sparse 2 GiB CSO whose index runs backwards near its end:\n");
    forgedIndex(dir);
    return 0;
}
