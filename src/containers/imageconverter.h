#pragma once

// File-level conversions between plain ISO images and CSO/7SO containers, as
// used by the worker thread and the command-line converter. The output is written
// to a temporary file beside `target` and renamed over it only once complete, so
// a failure leaves no file behind and an existing target untouched.

#include "containers/imagecontainer.h"

#include <cstdint>
#include <string>

namespace ImageConverter
{

bool compressFile(const std::string &source, const std::string &target, ContainerFormat format,
                  std::uint32_t level, int threads, const ProgressFn &progress, std::string *error);

bool decompressFile(const std::string &source, const std::string &target, ContainerFormat format, int threads,
                    const ProgressFn &progress, std::string *error);

// The container a file is by its signature; false for anything else.
bool detectFormat(const std::string &path, ContainerFormat *format);

} // namespace ImageConverter
