// Throughput and peak memory of the conversions, with 1 and 2 threads, and
// with --encoders the CSO size each deflate encoder (and best-of mixes) gives.
// Run by hand on a realistic image (see docs/FORMATS.md):
//   bench_containers /tmp/bench.iso [/tmp/workdir] [--encoders]
// Each conversion runs in a child process so its peak resident memory is its own.

#include "core/containers/blockcodecs.h"
#include "core/containers/imageconverter.h"

#include "childrun.h"

#include <functional>
#include <libdeflate.h>
#include <utility>
#include <vector>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
enum class Kind { Compress, Restore, Recompress };

// The converter call follows from the kind. A row may name as input only the output of a row
// before it, since the table runs from top to bottom.
struct Case {
    const char *name;
    Kind kind;
    // The format written, except for Restore, where it is the format of the input.
    ContainerFormat format;
    std::uint32_t level;
    const char *input; // "iso" or the container made by an earlier case
    const char *output;
    std::uint32_t blockSize = 0;
    ContainerFormat inputFormat = ContainerFormat::Cso; // of a recompressed input
};

// The wall time is taken inside the child around the conversion alone, while memory and processor
// time cover the child's whole life. A failed run may leave seconds at -1, so ok must be checked
// first.
struct Result {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    double cpuSeconds = 0; // user + system time of all threads
};

// Forks, converts in the child and sends the elapsed time back through a pipe as one double. The
// parent reads it, then collects the exit status and resource usage with wait4.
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
        // Started after the fork, so neither creating the process nor waking the parent counts as
        // conversion time.
        const auto start = std::chrono::steady_clock::now();
        ImageConverter::ConvertOptions options;
        options.threads = threads;
        // Outputs stay in the working folder after a run, so a later run meets files of the same
        // names.
        options.replaceExisting = true;
        options.blockSize = c.blockSize;
        bool ok = false;
        if (c.kind == Kind::Compress)
            ok = ImageConverter::compressFile(in, out, c.format, c.level, options, &error);
        else if (c.kind == Kind::Restore)
            ok = ImageConverter::decompressFile(in, out, c.format, options, &error);
        else
            ok = ImageConverter::recompressFile(in, c.inputFormat, out, c.format, c.level, options, &error);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok)
            std::fprintf(stderr, "%s: %s\n", c.name, error.c_str());
        // A negative time marks failure; the parent refuses it as well as a non-zero exit status.
        const double report = ok ? seconds : -1;
        // Leaving with _exit skips the flush of stdio buffers copied from the parent, which would
        // otherwise print pending table rows twice.
        const ssize_t put = ::write(fds[1], &report, sizeof report);
        ::_exit(put == sizeof report && ok ? 0 : 1);
    }
    ::close(fds[1]);
    Result r;
    double seconds = -1;
    // The parent has closed its own write end by now, so a child that dies without writing gives
    // end of file here instead of blocking the read for good.
    const bool got = ::read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {
    };
    ::wait4(pid, &status, 0, &usage);
    r.ok = got && seconds >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.seconds = seconds;
    // Linux gives ru_maxrss in KiB, hence the division by 1024 where the table prints MB.
    r.peakKb = usage.ru_maxrss;
    // Whole seconds and microseconds are summed apart: 1.2 s user and 0.3 s system make 1 + 500000
    // / 1e6 = 1.5 s.
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return r;
}

bool sameFile(const std::string &a, const std::string &b)
{
    const std::string cmd = "cmp -s '" + a + "' '" + b + "'";
    // cmp returns 0 just for identical files; a missing or unreadable one gives another status and
    // so counts as different.
    return std::system(cmd.c_str()) == 0;
}

long fileSize(const std::string &path)
{
    struct stat st {
    };
    // Returns -1 when the file cannot be examined, which no real size equals.
    return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// One encoder over every block of the image, one thread: the stored size of
// each block (raw when not smaller) and the time it took.
struct EncoderRun {
    std::string name;
    // Entry b is block b of the image in every run, which lets the best-of mixes compare runs
    // index by index.
    std::vector<std::uint32_t> stored;
    double seconds = 0;
};

// The image length must be a multiple of bs, because the encoders read a full block at each step.
// The callback returns the compressed length, or 0 when it produced no usable stream.
EncoderRun
runEncoder(const std::string &name, const std::vector<std::uint8_t> &image, std::uint32_t bs,
           const std::function<std::size_t(const std::uint8_t *, std::uint8_t *, std::size_t)> &encode)
{
    EncoderRun run;
    run.name = name;
    // One buffer serves every block and is allocated before the clock starts.
    std::vector<std::uint8_t> out(deflateOutputCapacity(bs));
    // Processor time: other work on a shared machine does not count against it.
    const std::clock_t start = std::clock();
    for (std::size_t at = 0; at < image.size(); at += bs) {
        const std::size_t n = encode(image.data() + at, out.data(), out.size());
        // With 2048-byte blocks, a result of 1500 is stored as 1500, while 0, 2048 or more is
        // counted as a raw block of 2048.
        run.stored.push_back(std::uint32_t(n == 0 || n >= bs ? bs : n));
    }
    run.seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    return run;
}

// zlib 9 with a strategy, its state kept from block to block as the writer keeps it.
class ZlibBlocks
{
public:
    // The negative window size asks zlib for raw deflate with a 32 KiB window, without zlib's own
    // header and checksum.
    explicit ZlibBlocks(int strategy) { deflateInit2(&m_z, 9, Z_DEFLATED, -15, 8, strategy); }
    ~ZlibBlocks() { deflateEnd(&m_z); }
    // The stream owns memory that deflateEnd frees, so a copied object would free it a second
    // time.
    ZlibBlocks(const ZlibBlocks &) = delete;
    ZlibBlocks &operator=(const ZlibBlocks &) = delete;
    std::size_t encode(const std::uint8_t *in, std::size_t length, std::uint8_t *out, std::size_t capacity)
    {
        // Keeps the allocated state and the settings but starts a new stream, so no block refers
        // back to data of the one before.
        deflateReset(&m_z);
        m_z.next_in = const_cast<Bytef *>(in);
        m_z.avail_in = uInt(length);
        m_z.next_out = out;
        m_z.avail_out = uInt(capacity);
        // The whole block is given in one call. Anything but Z_STREAM_END means that the stream
        // did not fit or failed, and 0 makes runEncoder() count the block as raw.
        return deflate(&m_z, Z_FINISH) == Z_STREAM_END ? capacity - m_z.avail_out : 0;
    }

private:
    // Zeroed so that zlib sees null allocator pointers and uses its own defaults.
    z_stream m_z{};
};

// The CSO size (header and index included) as a share of the image, per
// encoder and per best-of mix, with each one's MB per processor second.
void compareEncoders(const std::string &iso, long imageBytes)
{
    std::vector<std::uint8_t> base(static_cast<std::size_t>(imageBytes));
    FILE *f = std::fopen(iso.c_str(), "rb");
    if (!f || std::fread(base.data(), 1, base.size(), f) != base.size()) {
        std::printf("cannot read %s\n", iso.c_str());
        if (f)
            std::fclose(f);
        return;
    }
    std::fclose(f);
    const double mb = double(imageBytes) / 1e6;
    for (std::uint32_t bs : {2048u, 16384u}) {
        std::vector<std::uint8_t> image = base;
        // Rounds up to whole blocks: 5000 bytes at block size 2048 become 6144, three blocks.
        image.resize((image.size() + bs - 1) / bs * bs, 0); // the tail padded as the writer pads it
        // 24 bytes of header and a 4-byte index entry per block plus one more: three blocks cost
        // 24 + 4 * 4 = 40 bytes.
        const double header = 24 + 4.0 * double(image.size() / bs + 1);
        // The order of the runs is fixed, since the mixes below pick them by position: 0 to 2 are
        // the zlib strategies, 3 to 5 libdeflate 10 to 12, and 6 is the project's own encoder.
        std::vector<EncoderRun> runs;
        const std::pair<const char *, int> strategies[] = {
            {"zlib 9 (level 9)", Z_DEFAULT_STRATEGY}, {"zlib 9 filtered", Z_FILTERED}, {"zlib 9 rle", Z_RLE}};
        for (const auto &strategy : strategies) {
            ZlibBlocks zlib(strategy.second);
            runs.push_back(
                runEncoder(strategy.first, image, bs,
                           [&zlib, bs](const std::uint8_t *in, std::uint8_t *out, std::size_t cap) {
                               return zlib.encode(in, bs, out, cap);
                           }));
        }
        for (int level : {10, 11, 12}) {
            libdeflate_compressor *c = libdeflate_alloc_compressor(level);
            runs.push_back(runEncoder("libdeflate " + std::to_string(level), image, bs,
                                      [c, bs](const std::uint8_t *in, std::uint8_t *out, std::size_t cap) {
                                          return libdeflate_deflate_compress(c, in, bs, out, cap);
                                      }));
            // The callback holds the bare pointer, so the compressor is freed only after
            // runEncoder() has returned.
            libdeflate_free_compressor(c);
        }
        DeflateBlockEncoder ours;
        std::string error;
        ours.init(12, &error);
        runs.push_back(runEncoder("level 12", image, bs,
                                  [&ours, bs](const std::uint8_t *in, std::uint8_t *out, std::size_t cap) {
                                      std::size_t n = 0;
                                      std::string ignored;
                                      // Turns the encoder's success flag and separate length into
                                      // the single value runEncoder() expects, 0 standing for
                                      // failure.
                                      return ours.encode(in, bs, out, cap, &n, &ignored) ? n : 0;
                                  }));
        std::printf("\nblock size %u, one thread (size includes header and index)\n", bs);
        std::printf("%-48s %9s %9s\n", "encoder", "size", "MB/cpu-s");
        for (const EncoderRun &r : runs) {
            double total = header;
            for (std::uint32_t n : r.stored)
                total += n;
            // The share is taken of the image's real size, not of the padded copy.
            std::printf("%-48s %8.3f%% %9.1f\n", r.name.c_str(), 100 * total / double(imageBytes),
                        mb / r.seconds);
        }
        // Best of several per block: the smallest stream wins.
        const auto mix = [&](const char *name, std::vector<int> members) {
            double total = header, seconds = 0;
            for (std::size_t b = 0; b < runs[0].stored.size(); ++b) {
                // Starting at the raw size caps the result: stored sizes of 1500 and 1480 give
                // 1480, and blocks that no member shrinks stay at bs.
                std::uint32_t best = bs;
                for (int m : members)
                    best = std::min(best, runs[std::size_t(m)].stored[b]);
                total += best;
            }
            // Each member has to encode every block before the smallest can be chosen, so the cost
            // of a mix is the sum of its members' times.
            for (int m : members)
                seconds += runs[std::size_t(m)].seconds;
            std::printf("%-48s %8.3f%% %9.1f\n", name, 100 * total / double(imageBytes), mb / seconds);
        };
        mix("best of libdeflate 12, zlib 9 on every block", {5, 0});
        mix("best of libdeflate 12, zlib 9 + filtered", {5, 0, 1});
        mix("best of libdeflate 10-12, zlib 9 + filtered + rle", {3, 4, 5, 0, 1, 2});
    }
}
// Keys are the case name, a slash and the thread count. Failed runs are passed over, so null means
// either failed or unknown. The pointer holds only while the vector is not changed.
const Result *find(const std::vector<std::pair<std::string, Result>> &results, const std::string &key)
{
    for (const auto &r : results) {
        if (r.first == key && r.second.ok)
            return &r.second;
    }
    return nullptr;
}

// maxcso (QUINDLE_MAXCSO, installed by bench/run-benches) at its default and
// --fast, at 2 and 16 KiB blocks, against levels 13 and 9 on two threads.
int comparePeers(const std::string &iso, const std::string &dir, double mb,
                 const std::vector<std::pair<std::string, Result>> &results)
{
    // Without the tool there is nothing to miss, so 0 is returned and the exit code of the
    // benchmark is unaffected.
    const char *maxcso = std::getenv("QUINDLE_MAXCSO");
    if (!maxcso || !*maxcso) {
        std::printf("\nmaxcso not given (QUINDLE_MAXCSO): no comparison with it\n");
        return 0;
    }
    int misses = 0;
    std::printf("\nagainst maxcso (2 threads each; speed in wall and processor time)\n");
    for (std::uint32_t bs : {2048u, 16384u}) {
        const bool large = bs != 2048;
        for (bool fast : {false, true}) {
            const std::string out = dir + "/maxcso.cso";
            std::vector<std::string> argv = {maxcso, "--threads=2", "--block=" + std::to_string(bs)};
            if (fast)
                argv.push_back("--fast");
            argv.insert(argv.end(), {iso, "-o", out});
            // The leading :: picks the program runner of childrun.h rather than the conversion
            // runner above.
            const ChildRun theirs = ::runChild(argv);
            // These are the files the two-thread runs left under their plain names, so all the
            // cases must have run before.
            const std::string ours = dir + "/" + (fast ? (large ? "b16-9.cso" : "b.cso") : (large ? "b13-16.cso" : "b13.cso"));
            // The keys repeat the case names in main(), so renaming a case there means renaming it
            // here, or its comparison is skipped. For the fast 16 KiB round the empty key finds
            // nothing, and just maxcso's own line is printed.
            const Result *mine = find(results, fast ? (large ? "" : "ISO -> CSO (level 9)/2")
                                                    : (large ? "ISO -> CSO (level 13, 16 KiB)/2" : "ISO -> CSO (level 13)/2"));
            if (!theirs.ok) {
                std::printf("maxcso %s at %u failed\n", fast ? "--fast" : "default", bs);
                continue;
            }
            const long theirSize = fileSize(out);
            std::printf("maxcso %-8s %5u: %8.2f s %8.1f MB/s cpu %7.2f s  %.3f%%\n", fast ? "--fast" : "default", bs,
                        theirs.seconds, mb / theirs.seconds, theirs.cpuSeconds, 100.0 * double(theirSize) / (mb * 1e6));
            if (!fast && mine) {
                // Their time over ours: 12 s against 3 s is 4.00x, so higher is better for us.
                const double wall = theirs.seconds / mine->seconds, cpu = theirs.cpuSeconds / mine->cpuSeconds;
                const long mySize = fileSize(ours);
                // Taking the smaller ratio makes both clocks reach the target: 3.4x wall with 2.9x
                // cpu is a miss, whatever the size.
                const bool met = mySize <= theirSize && std::min(wall, cpu) >= 3;
                std::printf("  -> level 13: %.2fx wall, %.2fx cpu (target >= 3x), size %+.3f%% of maxcso's (target <= 0)  %s\n",
                            wall, cpu, 100.0 * (double(mySize) / double(theirSize) - 1), met ? "met" : "MISSED");
                misses += !met;
            }
            if (fast && !large && mine) {
                // Level 9 is maxcso --fast's bytes, the header's size field aside.
                const std::string cmp = "cmp -l '" + ours + "' '" + out + "' | awk '$1 != 5' | wc -l";
                FILE *pipe = ::popen(cmp.c_str(), "r");
                // Stays -1 when the pipe or the parsing fails, so a count that was never obtained
                // is not taken for zero differences.
                int differing = -1;
                if (pipe) {
                    if (std::fscanf(pipe, "%d", &differing) != 1)
                        differing = -1;
                    ::pclose(pipe);
                }
                // The sizes are compared too because cmp -l lists differences only up to the end
                // of the shorter file; a file with extra bytes at its end would otherwise pass.
                const bool same = differing == 0 && fileSize(ours) == theirSize;
                std::printf("  -> level 9: %.2fx wall, %.2fx cpu; %s\n", theirs.seconds / mine->seconds,
                            theirs.cpuSeconds / mine->cpuSeconds,
                            same ? "byte for byte maxcso --fast's (header size field aside)" : "DIFFERS from maxcso --fast");
                misses += !same;
            }
            std::remove(out.c_str());
        }
    }
    return misses;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE.iso [WORKDIR] [--encoders]\n", argv[0]);
        return 2;
    }
    const std::string iso = argv[1];
    // The second argument is the working folder unless it is the flag itself, so the flag may be
    // given with or without a folder.
    const std::string dir =
        argc > 2 && std::strcmp(argv[2], "--encoders") != 0 ? argv[2] : "/tmp/quindle-bench";
    bool encoders = false;
    for (int i = 2; i < argc; ++i)
        encoders = encoders || std::strcmp(argv[i], "--encoders") == 0;
    ::mkdir(dir.c_str(), 0777);
    struct stat st {
    };
    if (::stat(iso.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", iso.c_str());
        return 2;
    }
    // Decimal megabytes, the base of each MB/s figure, unlike the peak memory column, which
    // divides KiB by 1024.
    const double mb = double(st.st_size) / 1e6;
    std::printf("image %s: %.1f MB, %ld cores, %s\n", iso.c_str(), mb, ::sysconf(_SC_NPROCESSORS_ONLN),
                loadText().c_str());

    // The encoder comparison replaces the conversions; nothing below runs with it.
    if (encoders) {
        compareEncoders(iso, long(st.st_size));
        return 0;
    }
    // MB/cpu-s is the throughput per busy core, which a loaded machine does not skew.
    std::printf("%-32s %7s %9s %9s %9s %9s %9s %8s\n", "conversion", "threads", "seconds", "MB/s", "cpu s",
                "MB/cpu-s", "peak MB", "size %");
    const ContainerFormat cso = ContainerFormat::Cso, xz = ContainerFormat::SevenSo;
    // Order matters: b.cso, b16.cso and b.7so are each written by an earlier row and read by later
    // ones. The level is not used for Restore rows, which give 0.
    const Case cases[] = {
        {"ISO -> CSO (level 9)", Kind::Compress, cso, 9, "iso", "b.cso"},
        {"CSO -> ISO", Kind::Restore, cso, 0, "b.cso", "b-cso.iso"},
        {"ISO -> CSO (level 12, 16 KiB)", Kind::Compress, cso, 12, "iso", "b16.cso", 16384},
        {"ISO -> CSO (level 13)", Kind::Compress, cso, 13, "iso", "b13.cso"},
        {"ISO -> CSO (level 13, 16 KiB)", Kind::Compress, cso, 13, "iso", "b13-16.cso", 16384},
        {"CSO 16 KiB -> ISO", Kind::Restore, cso, 0, "b16.cso", "b16-cso.iso"},
        {"CSO 9 -> CSO (level 12, 16 KiB)", Kind::Recompress, cso, 12, "b.cso", "b-re16.cso", 16384, cso},
        {"ISO -> 7SO (level 9, extreme)", Kind::Compress, xz, 9 | kLzmaExtremeFlag, "iso", "b.7so"},
        {"7SO -> ISO", Kind::Restore, xz, 0, "b.7so", "b-7so.iso"},
        {"7SO -> CSO (level 9)", Kind::Recompress, cso, 9, "b.7so", "b-7so.cso", 0, xz},
    };
    int failures = 0;
    std::vector<std::pair<std::string, Result>> results; // name and threads -> result
    for (const Case &c : cases) {
        std::string firstOutput;
        for (int threads : {1, 2}) {
            const Result r = runChild(c, iso, dir, threads);
            // Stored even when the run failed, so that each case adds exactly two entries and the
            // speed-up below finds its pair at the end of the vector.
            results.push_back({std::string(c.name) + "/" + std::to_string(threads), r});
            if (!r.ok) {
                std::printf("%-32s %7d   failed\n", c.name, threads);
                ++failures;
                continue;
            }
            std::printf("%-32s %7d %9.2f %9.1f %9.2f %9.1f %9.1f %7.2f%%\n", c.name, threads, r.seconds,
                        mb / r.seconds, r.cpuSeconds, mb / r.cpuSeconds, double(r.peakKb) / 1024.0,
                        100.0 * double(fileSize(dir + "/" + c.output)) / double(st.st_size));
            // Shows each row as soon as it is measured, even when the output goes to a file or a
            // pipe.
            std::fflush(stdout);
            const std::string out = dir + "/" + c.output;
            if (threads == 1) {
                // Moving the first output aside lets the second run write the same name, so the
                // two can be compared. The two-thread file keeps the plain name that later cases
                // read.
                firstOutput = out + ".1";
                std::rename(out.c_str(), firstOutput.c_str());
            } else if (!sameFile(firstOutput, out)) {
                std::printf("  output differs between 1 and 2 threads\n");
                ++failures;
            } else {
                // Removed only when the two match; after a difference both files stay in the
                // folder to be looked at.
                std::remove(firstOutput.c_str());
            }
        }
        // Checks the round trip on the file under the plain name, normally the two-thread one,
        // which the loop has already compared with the one-thread output.
        if (c.kind == Kind::Restore && !sameFile(dir + "/" + c.output, iso)) {
            std::printf("  restored image differs from the source\n");
            ++failures;
        }
        if (c.kind == Kind::Restore) {
            const Result &one = results[results.size() - 2].second, &two = results.back().second;
            // A ratio of 8.0 s to 4.5 s is 1.78x and meets the target. A missed target here is
            // printed but does not add to the failures, as it depends on how busy the machine is.
            if (one.ok && two.ok)
                std::printf("  -> 2 threads %.2fx the speed of 1 (target >= 1.6x on an idle machine)  %s\n",
                            one.seconds / two.seconds, one.seconds / two.seconds >= 1.6 ? "met" : "MISSED");
        }
    }
    // Runs last because it needs both the results and the files of the cases; its misses count as
    // failures in the exit code.
    failures += comparePeers(iso, dir, mb, results);
    return failures ? 1 : 0;
}
