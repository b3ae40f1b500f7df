#pragma once

// How large a CSO would be at each level and block size, judged from a sample
// of the image: a user can choose before spending minutes on the real thing.

#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <string>
#include <vector>

class ByteSource;

struct CsoSizeEstimate {
    std::uint32_t blockSize = 0;
    std::uint32_t level = 0;
    std::uint64_t bytes = 0; // the whole file: header, index and blocks
};

// Regions of the largest block size, spread evenly over the image.
constexpr std::uint32_t kEstimateSampleBytes = kCsoLargestBlockSize;
constexpr std::uint32_t kEstimateSamples = 24;
// Regions that only a fast encoder looks at: it tells how much of the image
// compresses at all, the part where few samples are most often wrong.
constexpr std::uint32_t kEstimateSurvey = 256;

// Compresses up to `samples` regions of the image at every pair of `levels` and
// `blockSizes` (on `threads` threads, <= 0 every core) and scales the result to
// the whole image by how a fast encoder does on those regions and on a wider
// survey; an image of no more regions than `samples` is compressed whole, so its
// figures are exact. `estimates` gets one entry per pair, block size first.
bool estimateCsoSizes(ByteSource &image, const std::vector<std::uint32_t> &levels,
                      const std::vector<std::uint32_t> &blockSizes, int threads,
                      std::vector<CsoSizeEstimate> *estimates, std::string *error,
                      const CancelFlag *cancel = nullptr, std::uint32_t samples = kEstimateSamples);
