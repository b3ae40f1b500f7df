#pragma once

// File-level conversions between plain ISO images and the containers (CSO, ZSO,
// 7SO, CHD), as
// used by the worker thread and the command-line converter. The output is written
// to a temporary file beside `target` and renamed onto it only once complete (and
// checked, when asked), so a failure or a cancel leaves no file behind and an
// existing target untouched.
//
// Before any work, a conversion is refused when its source is not a regular
// file, when another conversion is writing the same output (see OutputClaim),
// when the output exists (unless replacing is allowed) and when the output's
// file system has no room for the worst case. A source that changes while it is
// read (a download still in progress) fails the conversion: its output would
// hold only part of it.

#include "core/common/filestate.h"
#include "core/containers/chdreader.h"
#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ImageConverter
{

struct ConvertOptions {
    int threads = 0; // <= 0: every core
    // An existing target is left alone (the conversion fails) unless this is set.
    // A target that is a link to a file is replaced through it: the file it
    // points to gets the output, and the link stays.
    bool replaceExisting = false;
    // CSO output: a power of two from 2048 (0, the default) to 65536.
    std::uint32_t blockSize = 0;
    // CHD output: the codecs (empty: lzma, zlib, huff, flac) and the hunk size
    // (0: 2048); the level is not used.
    std::vector<std::uint32_t> chdCodecs;
    std::uint32_t chdHunkBytes = 0;
    // CHD input: finds a child's parent.
    ChdParentResolver chdParent;
    // Before the output is put in place, it is restored and its content CRC-32
    // compared with the source's; a difference fails the conversion.
    bool verify = false;
    ProgressFn progress;
    // Reports 0..100 while the output is checked.
    ProgressFn verifyProgress;
    const CancelFlag *cancel = nullptr;
    // When set, receives the source as it was opened: what was converted, which
    // is what may go to the trash afterwards (Trash::moveToTrash).
    FileState *sourceState = nullptr;
    // Called once the output is complete (and verified) and the source is still
    // as it was opened, just before the output takes the target's name; false
    // (with the reason) fails the conversion and discards the output. A source
    // that its own output replaces can go to the trash here, once it is known
    // that something checked takes its place.
    std::function<bool(std::string *error)> beforeCommit;
};

bool compressFile(const std::string &source, const std::string &target, ContainerFormat format,
                  std::uint32_t level, const ConvertOptions &options, std::string *error);

bool decompressFile(const std::string &source, const std::string &target, ContainerFormat format,
                    const ConvertOptions &options, std::string *error);

// Compresses the image a container holds into another container (another format,
// level or block size), block by block: the image is never written anywhere and
// the result is the one compressFile gives for the restored ISO. With
// `replaceExisting` the target may be the source itself; it is replaced only
// once the new file is complete.
bool recompressFile(const std::string &source, ContainerFormat sourceFormat, const std::string &target,
                    ContainerFormat format, std::uint32_t level, const ConvertOptions &options,
                    std::string *error);

// Whether a path names an existing file, folder or link (a target that would be replaced).
bool targetExists(const std::string &path);

// Whether two paths name one file.
bool isSameFile(const std::string &a, const std::string &b);

// The container a file is by its signature; false for anything else.
bool detectFormat(const std::string &path, ContainerFormat *format);

// The CRC-32 of the plain image a container holds, restored as a stream
// on `options.threads` threads and never written anywhere. False with the
// reader's reason for a container that cannot be decoded (or on cancel).
bool contentCrc(const std::string &path, ContainerFormat format, const ConvertOptions &options,
                std::uint32_t *crc, std::string *error);

} // namespace ImageConverter
