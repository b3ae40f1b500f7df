/*
 * Estimates the size of a CSO for each pair of block size and level by compressing a sample of the
 * image. estimateCsoSizes() checks the request and lets spread() pick the regions;
 * RegionCompressor reads them and compresses them on a pool into one flat table, which sumOf()
 * adds up row by row. When the sample covers only part of the image, a survey of at least as many
 * regions with one fast setting shows how typical the sample was, and the sums are scaled by that.
 */
#include "core/containers/sizeestimate.h"

#include "core/containers/blockcodecs.h"
#include "core/containers/blockpool.h"
#include "core/containers/bytestreams.h"

#include <algorithm>
#include <memory>

namespace
{
// The survey's encoder: fast, and its result follows the stronger ones closely.
constexpr std::uint32_t kSurveyLevel = 1;
constexpr std::uint32_t kSurveyBlockSize = 16384;

struct Combination {
    std::uint32_t blockSize;
    std::uint32_t level;
};

// Reads the regions `first`, `first + step`, ... (region r of `regions` evenly
// spread) and gives for each combination and region the stored bytes of its
// blocks, as the writer would store them.
class RegionCompressor
{
public:
    RegionCompressor(ByteSource &image, int threads, const CancelFlag *cancel)
        : m_image(image)
        , m_pool(threads)
        , m_cancel(cancel)
    {
    }

    // `stored[c * regions.size() + r]` for combination c and region r.
    bool run(const std::vector<std::uint64_t> &regions, const std::vector<Combination> &combinations,
             std::vector<std::uint64_t> *stored, std::string *error)
    {
        const std::uint64_t imageBytes = std::uint64_t(m_image.size());
        const std::size_t taken = regions.size();
        // A tail region is padded with zeros, as the writer pads its last block.
        std::vector<std::uint8_t> sampled(taken * kEstimateSampleBytes, 0);
        std::vector<std::uint32_t> length(taken);
        // All reading is done here on the caller's thread, so the workers touch only memory. Each
        // region number must lie below the image's region count, or the subtraction for the length
        // would wrap around.
        for (std::size_t r = 0; r < taken; ++r) {
            if (isCancelled(m_cancel)) {
                *error = kCancelledText;
                return false;
            }
            const std::uint64_t offset = regions[r] * kEstimateSampleBytes;
            length[r] = std::uint32_t(std::min<std::uint64_t>(kEstimateSampleBytes, imageBytes - offset));
            if (!m_image.readAt(offset, sampled.data() + r * kEstimateSampleBytes, length[r], error))
                return false;
        }

        // Each worker gets its own encoder per combination, so tasks need no locks; setting them
        // up before the pool starts lets a failed init simply return.
        std::vector<std::vector<std::unique_ptr<DeflateBlockEncoder>>> encoders(
            std::size_t(m_pool.threadCount()));
        for (auto &perThread : encoders) {
            for (const Combination &c : combinations) {
                perThread.push_back(std::make_unique<DeflateBlockEncoder>());
                if (!perThread.back()->init(int(c.level), error))
                    return false;
            }
        }
        stored->assign(combinations.size() * taken, 0);
        // The flags are char, not bool: workers may set neighbouring elements at once, and
        // vector<bool> packs those into shared bytes.
        std::vector<char> ok(stored->size(), 1);
        std::vector<std::vector<std::uint8_t>> scratch(std::size_t(m_pool.threadCount()));
        m_pool.run(int(stored->size()), [&](int worker, int task) {
            if (isCancelled(m_cancel))
                return;
            const std::size_t c = std::size_t(task) / taken;
            const std::size_t r = std::size_t(task) % taken;
            const std::uint32_t bs = combinations[c].blockSize;
            DeflateBlockEncoder &encoder = *encoders[std::size_t(worker)][c];
            std::vector<std::uint8_t> &out = scratch[std::size_t(worker)];
            out.resize(deflateOutputCapacity(bs));
            const std::uint8_t *region = sampled.data() + r * kEstimateSampleBytes;
            std::string ignored;
            std::uint64_t sum = 0;
            // Each step encodes a full block even past length[r], where the zero padding fills it.
            // kEstimateSampleBytes has to be a multiple of bs, or the last block would run beyond
            // its region.
            for (std::uint32_t at = 0; at < length[r]; at += bs) {
                std::size_t packed = 0;
                if (!encoder.encode(region + at, bs, out.data(), out.size(), &packed, &ignored)) {
                    ok[std::size_t(task)] = 0;
                    return;
                }
                sum += std::min<std::size_t>(packed, bs); // no smaller: stored raw
            }
            (*stored)[std::size_t(task)] = sum;
        });
        // Tasks skipped by a cancel leave a sum of 0 with their flag still set, so this check must
        // come before the table is used.
        if (isCancelled(m_cancel)) {
            *error = kCancelledText;
            return false;
        }
        if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
            *error = "cannot compress the sample";
            return false;
        }
        return true;
    }

private:
    ByteSource &m_image;
    BlockPool m_pool;
    const CancelFlag *m_cancel;
};

std::vector<std::uint64_t> spread(std::uint64_t regions, std::uint32_t wanted)
{
    // Taking no more than there are regions keeps the picks distinct and ascending: 4 of 10
    // regions gives 0, 2, 5, 7. A `wanted` of 0 counts as 1.
    const std::uint64_t taken = std::min<std::uint64_t>(regions, std::max(wanted, 1u));
    std::vector<std::uint64_t> chosen;
    for (std::uint64_t r = 0; r < taken; ++r)
        chosen.push_back(regions * r / taken);
    return chosen;
}

std::uint64_t sumOf(const std::vector<std::uint64_t> &values, std::size_t first, std::size_t count)
{
    std::uint64_t sum = 0;
    for (std::size_t k = first; k < first + count; ++k)
        sum += values[k];
    return sum;
}
} // namespace

bool estimateCsoSizes(ByteSource &image, const std::vector<std::uint32_t> &levels,
                      const std::vector<std::uint32_t> &blockSizes, int threads,
                      std::vector<CsoSizeEstimate> *estimates, std::string *error, const CancelFlag *cancel,
                      std::uint32_t samples)
{
    const std::int64_t size = image.size();
    if (size <= 0) {
        *error = size == 0 ? "source is empty" : "cannot determine the source size";
        return false;
    }
    // Block sizes form the outer loop, which also fixes the order of the estimates: with two sizes
    // and three levels, the first size's three come first.
    std::vector<Combination> combinations;
    for (std::uint32_t bs : blockSizes) {
        if (!isCsoBlockSize(bs)) {
            *error = "unsupported block size " + std::to_string(bs);
            return false;
        }
        for (std::uint32_t level : levels) {
            if (!isContainerLevel(ContainerFormat::Cso, level)) {
                *error = "invalid compression level " + std::to_string(level);
                return false;
            }
            combinations.push_back({bs, level});
        }
    }
    const std::uint64_t imageBytes = std::uint64_t(size);
    const std::uint64_t regions = (imageBytes + kEstimateSampleBytes - 1) / kEstimateSampleBytes;
    const std::vector<std::uint64_t> sampled = spread(regions, samples);
    // With 5 regions and 16 samples asked for, all 5 are taken; the sums are then complete, and
    // neither survey nor scaling is needed.
    const bool whole = sampled.size() == regions;

    RegionCompressor compressor(image, threads, cancel);
    // The survey's encoder goes last, so its share of the sample sits beside the others.
    std::vector<Combination> measured = combinations;
    if (!whole)
        measured.push_back({kSurveyBlockSize, kSurveyLevel});
    std::vector<std::uint64_t> stored;
    if (!compressor.run(sampled, measured, &stored, error))
        return false;

    // Each combination's result is scaled by how the fast encoder did on the
    // survey against on the sample.
    double scale = 1;
    if (!whole) {
        const std::vector<std::uint64_t> surveyed = spread(regions, std::max(kEstimateSurvey, samples));
        std::vector<std::uint64_t> survey;
        if (!compressor.run(surveyed, {{kSurveyBlockSize, kSurveyLevel}}, &survey, error))
            return false;
        const double onSample = double(sumOf(stored, combinations.size() * sampled.size(), sampled.size())) /
                                double(sampled.size());
        const double onSurvey = double(sumOf(survey, 0, survey.size())) / double(surveyed.size());
        // Two factors multiply here: how the survey's average region compares with the sample's,
        // and how many regions each sampled one stands for. With averages of 110000 and 100000
        // bytes and 10 of 1000 regions sampled, the scale is 1.1 * 100 = 110. If the sample's
        // average is 0, the next line leaves just the second factor.
        scale = onSample > 0 ? onSurvey / onSample * double(regions) / double(sampled.size()) : 1;
        scale = onSample > 0 ? scale : double(regions) / double(sampled.size());
    }

    estimates->clear();
    for (std::size_t c = 0; c < combinations.size(); ++c) {
        CsoSizeEstimate estimate;
        estimate.blockSize = combinations[c].blockSize;
        estimate.level = combinations[c].level;
        const std::uint64_t data = sumOf(stored, c * sampled.size(), sampled.size());
        // The last, partial block counts as a whole one, and the index has one 4-byte entry more
        // than there are blocks: 1000000 bytes in blocks of 2048 make 489 blocks and 490 entries,
        // or 1960 bytes. Header and index are exact, so the scale applies to the block data alone.
        const std::uint64_t count = (imageBytes + estimate.blockSize - 1) / estimate.blockSize;
        estimate.bytes =
            kHeaderBytes + 4 * (count + 1) + (whole ? data : std::uint64_t(double(data) * scale));
        estimates->push_back(estimate);
    }
    return true;
}
