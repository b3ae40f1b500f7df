#pragma once

#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <string>

class ByteSink;
class ByteSource;

// Compresses a plain image into a CSO (`level` 0-9) or 7SO (`level` 0-9, with
// kLzmaExtremeFlag for the extreme preset) container written to `sink`.
// `threads` <= 0 uses every core; the bytes are the same for any number of threads.
// A set `cancel` flag stops it between batches with kCancelledText.
bool encodeImage(ByteSource &source, ContainerFormat format, std::uint32_t level, ByteSink &sink, int threads,
                 const ProgressFn &progress, std::string *error, const CancelFlag *cancel = nullptr);
