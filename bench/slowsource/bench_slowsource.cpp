// Conversions from a slow source: the image read at a set rate with the
// kernel's read-ahead off (throttle.so, loaded into quindle-convert and chdman
// with LD_PRELOAD), against reading alone and compressing alone from memory.
// With reading, compressing and writing overlapped a conversion takes about as
// long as the slower of the two; done one after the other, their sum.
//   bench_slowsource IMAGE.iso [WORKDIR = /dev/shm/quindle-slow] [MB/s = 40]
// Target: throttled wall time <= 1.1 x max(read alone, compress alone).

#include "childrun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Case {
    const char *name;
    std::vector<std::string> arguments; // after the program
    bool chdman = false;
};

std::string convertTool()
{
    return QUINDLE_CONVERT_TOOL;
}

bool exists(const std::string &path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0;
}

std::string realPath(const std::string &path)
{
    char real[4096];
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE.iso [WORKDIR] [MB/s = 40]\n", argv[0]);
        return 2;
    }
    const std::string iso = realPath(argv[1]);
    const std::string dir = argc > 2 ? argv[2] : "/dev/shm/quindle-slow";
    const double rate = argc > 3 ? std::atof(argv[3]) : 40;
    ::mkdir(dir.c_str(), 0777);
    struct stat st {
    };
    if (::stat(iso.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", iso.c_str());
        return 2;
    }
    const double mb = double(st.st_size) / 1e6;
    const std::vector<std::string> throttle = {std::string("LD_PRELOAD=") + QUINDLE_THROTTLE_LIBRARY,
                                               "QUINDLE_THROTTLE_PATHS=" + iso,
                                               "QUINDLE_THROTTLE_MBPS=" + std::to_string(rate)};
    const auto warm = [&] { runChild({"cat", iso}); };
    std::printf("bench_slowsource: %s, %.1f MB, source at %.0f MB/s without read-ahead, %ld cores, %s\n",
                iso.c_str(), mb, rate, ::sysconf(_SC_NPROCESSORS_ONLN), loadText().c_str());

    // Read as the conversions read: 4 MiB at a time.
    const ChildRun read = runChild({"dd", "if=" + iso, "of=/dev/null", "bs=4M"}, throttle);
    std::printf("read alone (throttled dd, 4 MiB reads): %.2f s, %.1f MB/s\n\n", read.seconds, mb / read.seconds);
    std::printf("%-30s %10s %10s %10s %10s %10s %7s  %s\n", "conversion", "alone s", "cpu s", "throttled",
                "cpu s", "target s", "ratio", "");

    const std::string tool = convertTool();
    const std::vector<std::string> common = {"--output-dir", dir, "--force"};
    std::vector<Case> cases = {
        {"ISO -> CSO (level 9)", {"--to", "cso", "--level", "9"}},
        {"ISO -> ZSO (high)", {"--to", "zso"}},
        {"ISO -> CHD (default codecs)", {"--to", "chd"}},
        {"ISO -> CHD (zlib)", {"--to", "chd", "--chd-codecs", "zlib"}},
        {"chdman 0.251 createraw zlib",
         {"createraw", "-hs", "2048", "-us", "2048", "-c", "zlib", "-f", "-i", iso, "-o", dir + "/chdman.chd"},
         true},
    };
    int misses = 0;
    for (const Case &c : cases) {
        std::vector<std::string> command = {c.chdman ? std::string("chdman") : tool};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        if (!c.chdman) {
            command.insert(command.end(), common.begin(), common.end());
            command.push_back(iso);
        }
        warm();
        const ChildRun alone = runChild(command);
        const ChildRun slow = runChild(command, throttle);
        if (!alone.ok || !slow.ok) {
            std::printf("%-30s failed\n", c.name);
            ++misses;
            continue;
        }
        const double target = 1.1 * std::max(read.seconds, alone.seconds);
        const bool met = slow.seconds <= target;
        std::printf("%-30s %10.2f %10.2f %10.2f %10.2f %10.2f %7.2f  %s\n", c.name, alone.seconds,
                    alone.cpuSeconds, slow.seconds, slow.cpuSeconds, target,
                    slow.seconds / std::max(read.seconds, alone.seconds),
                    c.chdman ? "(peer)" : met ? "met" : "MISSED");
        std::fflush(stdout);
        misses += !met && !c.chdman;
    }
    std::printf("\nratio: throttled / max(read alone, compress alone); the target is <= 1.10 on an idle "
                "machine\n");
    for (const char *name : {"/chdman.chd"})
        std::remove((dir + name).c_str());
    if (exists(dir))
        runChild({"sh", "-c", "rm -f '" + dir + "'/*.cso '" + dir + "'/*.zso '" + dir + "'/*.chd"});
    return misses ? 1 : 0;
}
