#pragma once

// Writes a disc image as a DVD-style CHD (version 5): 2048-byte units, "DVD "
// metadata of one NUL byte, each hunk stored with the smallest of the chosen
// codecs (or as it is when none makes it smaller), a hunk equal to an earlier
// one as a reference to it, the map compressed at the end, and the header's
// SHA-1s as the format defines them (the data's, and the data's with the
// metadata's). Hunks are compressed on every core; the bytes are the same for
// any number of threads.

#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <string>
#include <vector>

class ByteSink;
class ByteSource;

// Hunks of 2048 bytes are what emulators read best (one sector a hunk).
constexpr std::uint32_t kChdDefaultHunkBytes = 2048;
constexpr std::uint32_t kChdLargestWrittenHunk = 1u << 20;

struct ChdWriteSettings {
    // One to four of zlib, lzma, huff, flac, zstd; empty: chdman's lzma, zlib, huff, flac.
    std::vector<std::uint32_t> codecs;
    std::uint32_t hunkBytes = 0; // 0: kChdDefaultHunkBytes
    int threads = 0;             // <= 0: every core
    ProgressFn progress;
    const CancelFlag *cancel = nullptr;
    // When set, receives the CRC-32 of the image bytes read from the source.
    std::uint32_t *sourceCrc = nullptr;
};

std::vector<std::uint32_t> defaultChdCodecs();
// "lzma,zlib,huff,flac" or "zstd": one to four codecs the writer has, each once.
bool parseChdCodecs(const std::string &list, std::vector<std::uint32_t> *codecs, std::string *error);
// "lzma, zlib, huff, flac"
std::string chdCodecsText(const std::vector<std::uint32_t> &codecs);
// Whether the writer takes hunks of `bytes`: whole 2048-byte sectors, up to 1 MiB.
bool isChdHunkSize(std::uint32_t bytes);

// Compresses the image read from `source` in order into a CHD written to `sink`.
bool encodeChd(ByteSource &source, const ChdWriteSettings &settings, ByteSink &sink, std::string *error);
