#pragma once

#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <string>

class ByteSink;
class ByteSource;

struct EncodeSettings {
    ContainerFormat format = ContainerFormat::Cso;
    // CSO 0-12 (see DeflateBlockEncoder); 7SO 0-9, with kLzmaExtremeFlag for the extreme
    // preset; ZSO kZsoLevelFast or kZsoLevelHigh.
    std::uint32_t level = 9;
    // 0: the format's own (CSO and ZSO 2048, 7SO 8192); CSO also takes the powers of two up to 65536.
    std::uint32_t blockSize = 0;
    int threads = 0; // <= 0: every core
    ProgressFn progress;
    // When set, stops the work between batches with kCancelledText.
    const CancelFlag *cancel = nullptr;
    // When set, receives the CRC-32 of the image bytes read from the source.
    std::uint32_t *sourceCrc = nullptr;
};

// Compresses a plain image, read from `source` in order, into a block container
// (CSO, ZSO, 7SO) written to `sink`. The bytes are the same for any number of threads.
bool encodeImage(ByteSource &source, const EncodeSettings &settings, ByteSink &sink, std::string *error);

// The same with the format's own block size.
bool encodeImage(ByteSource &source, ContainerFormat format, std::uint32_t level, ByteSink &sink, int threads,
                 const ProgressFn &progress, std::string *error, const CancelFlag *cancel = nullptr);
