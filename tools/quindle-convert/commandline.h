#pragma once

// The command line of the quindle-convert tool, parsed without touching any file.

#include "core/containers/imagecontainer.h"
#include "core/containers/imagefiles.h"

#include <cstdint>
#include <string>
#include <vector>

struct ConvertCommandLine {
    enum class Target { Cso, SevenSo, Iso, Zso, Chd };
    Target target = Target::Iso;
    int level = 9; // ZSO: kZsoLevelFast or kZsoLevelHigh
    bool levelGiven = false;
    std::uint32_t blockSize = 0;          // CSO only; 0: 2048
    bool extreme = true;                  // 7SO only
    std::vector<std::uint32_t> chdCodecs; // CHD only; empty: lzma, zlib, huff, flac
    std::uint32_t hunkBytes = 0;          // CHD only; 0: 2048
    int threads = 0;                      // every core
    std::string outputDir;                // empty: beside each source
    bool force = false;                   // replace outputs that exist
    bool verify = false;                  // check the output restores to the source's content
    bool trashSource = false;             // with verify: move the source to the trash afterwards
    bool estimate = false;                // print the expected CSO sizes, write nothing
    std::vector<std::string> files;
    bool help = false;

    // The level the core takes: the deflate level for CSO, the liblzma preset for
    // 7SO, the LZ4 level for ZSO (CHD has codecs instead).
    std::uint32_t codecLevel() const;
    // The container a compressing target writes; false for --to iso.
    bool targetFormat(ContainerFormat *format) const;
};

// Fills `line` from the arguments after the program name; false with a message
// for anything it cannot take, also for an option that does not apply to the target.
bool parseConvertCommandLine(const std::vector<std::string> &args, ConvertCommandLine *line,
                             std::string *error);

const char *convertUsage();

// The output path in a form that tells whether two outputs are one file: the
// folder resolved (links, "..", relative parts) when it exists.
std::string comparableOutputPath(const std::string &output);
