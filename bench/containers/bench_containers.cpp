// Throughput and peak memory of the four conversions, with 1 and 2 threads.
// Run by hand on a realistic image (see README):
//   bench_containers /tmp/bench.iso [/tmp/workdir]
// Each conversion runs in a child process so its peak resident memory is its own.

#include "core/containers/imageconverter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Case {
    const char *name;
    bool compress;
    ContainerFormat format;
    std::uint32_t level;
    const char *input; // "iso" or the container made by an earlier case
    const char *output;
};

struct Result {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    double cpuSeconds = 0; // user + system time of all threads
};

Result runChild(const Case &c, const std::string &iso, const std::string &dir, int threads)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string in = std::strcmp(c.input, "iso") == 0 ? iso : dir + "/" + c.input;
        const std::string out = dir + "/" + c.output;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        ImageConverter::ConvertOptions options;
        options.threads = threads;
        options.replaceExisting = true;
        const bool ok = c.compress ? ImageConverter::compressFile(in, out, c.format, c.level, options, &error)
                                   : ImageConverter::decompressFile(in, out, c.format, options, &error);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok)
            std::fprintf(stderr, "%s: %s\n", c.name, error.c_str());
        const double report = ok ? seconds : -1;
        const ssize_t put = ::write(fds[1], &report, sizeof report);
        ::_exit(put == sizeof report && ok ? 0 : 1);
    }
    ::close(fds[1]);
    Result r;
    double seconds = -1;
    const bool got = ::read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {
    };
    ::wait4(pid, &status, 0, &usage);
    r.ok = got && seconds >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.seconds = seconds;
    r.peakKb = usage.ru_maxrss;
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return r;
}

bool sameFile(const std::string &a, const std::string &b)
{
    const std::string cmd = "cmp -s '" + a + "' '" + b + "'";
    return std::system(cmd.c_str()) == 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE.iso [WORKDIR]\n", argv[0]);
        return 2;
    }
    const std::string iso = argv[1];
    const std::string dir = argc > 2 ? argv[2] : "/tmp/quindle-bench";
    ::mkdir(dir.c_str(), 0777);
    struct stat st {
    };
    if (::stat(iso.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", iso.c_str());
        return 2;
    }
    const double mb = double(st.st_size) / 1e6;
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("image %s: %.1f MB, %ld cores, load average %.2f\n", iso.c_str(), mb,
                ::sysconf(_SC_NPROCESSORS_ONLN), load[0]);
    // MB/cpu-s is the throughput per busy core, which a loaded machine does not skew.
    std::printf("%-30s %7s %9s %9s %9s %9s %9s\n", "conversion", "threads", "seconds", "MB/s", "cpu s",
                "MB/cpu-s", "peak MB");

    const Case cases[] = {
        {"ISO -> CSO (level 9)", true, ContainerFormat::Cso, 9, "iso", "b.cso"},
        {"CSO -> ISO", false, ContainerFormat::Cso, 0, "b.cso", "b-cso.iso"},
        {"ISO -> 7SO (level 9, extreme)", true, ContainerFormat::SevenSo, 9 | kLzmaExtremeFlag, "iso",
         "b.7so"},
        {"7SO -> ISO", false, ContainerFormat::SevenSo, 0, "b.7so", "b-7so.iso"},
    };
    int failures = 0;
    for (const Case &c : cases) {
        std::string firstOutput;
        for (int threads : {1, 2}) {
            const Result r = runChild(c, iso, dir, threads);
            if (!r.ok) {
                std::printf("%-30s %7d   failed\n", c.name, threads);
                ++failures;
                continue;
            }
            std::printf("%-30s %7d %9.2f %9.1f %9.2f %9.1f %9.1f\n", c.name, threads, r.seconds,
                        mb / r.seconds, r.cpuSeconds, mb / r.cpuSeconds, double(r.peakKb) / 1024.0);
            std::fflush(stdout);
            const std::string out = dir + "/" + c.output;
            if (threads == 1) {
                firstOutput = out + ".1";
                std::rename(out.c_str(), firstOutput.c_str());
            } else if (!sameFile(firstOutput, out)) {
                std::printf("  output differs between 1 and 2 threads\n");
                ++failures;
            } else {
                std::remove(firstOutput.c_str());
            }
        }
        if (!c.compress && !sameFile(dir + "/" + c.output, iso)) {
            std::printf("  restored image differs from the source\n");
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
