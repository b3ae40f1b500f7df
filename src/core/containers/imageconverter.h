#pragma once

// File-level conversions between plain ISO images and CSO/7SO containers, as
// used by the worker thread and the command-line converter. The output is written
// to a temporary file beside `target` and renamed onto it only once complete, so a
// failure or a cancel leaves no file behind and an existing target untouched.

#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <string>

namespace ImageConverter
{

struct ConvertOptions {
    int threads = 0; // <= 0: every core
    // An existing target is left alone (the conversion fails) unless this is set.
    bool replaceExisting = false;
    ProgressFn progress;
    const CancelFlag *cancel = nullptr;
};

bool compressFile(const std::string &source, const std::string &target, ContainerFormat format,
                  std::uint32_t level, const ConvertOptions &options, std::string *error);

bool decompressFile(const std::string &source, const std::string &target, ContainerFormat format,
                    const ConvertOptions &options, std::string *error);

// Whether a path names an existing file, folder or link (a target that would be replaced).
bool targetExists(const std::string &path);

// The container a file is by its signature; false for anything else.
bool detectFormat(const std::string &path, ContainerFormat *format);

// The CRC-32 of the plain image a CSO or 7SO container holds, restored as a stream
// on `options.threads` threads and never written anywhere. False with the
// reader's reason for a container that cannot be decoded (or on cancel).
bool contentCrc(const std::string &path, ContainerFormat format, const ConvertOptions &options,
                std::uint32_t *crc, std::string *error);

} // namespace ImageConverter
