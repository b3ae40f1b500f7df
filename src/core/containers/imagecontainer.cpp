/*
 * Holds what the block container formats have in common: the header's byte layout, the constants
 * of each format, the choice of index alignment and the progress percentage. planContainer fills a
 * header that serialize() turns into bytes, and parse() reverses that without judging the values.
 * The format helpers also accept Chd, which is not a block container, so callers that need one
 * check isBlockContainer first.
 */
#include "core/containers/imagecontainer.h"

#include "core/containers/bytestreams.h"

#include "core/common/datasizeunits.h"

#include <cstring>

// Fields go to fixed offsets one by one, so struct padding and the host's byte order do not reach
// the file. The 64-bit size is split low word first.
void ImageContainerHeader::serialize(std::uint8_t out[kHeaderBytes]) const
{
    std::memcpy(out, magic, 4);
    writeLe32(out + 4, headerSize);
    writeLe32(out + 8, std::uint32_t(totalBytes));
    writeLe32(out + 12, std::uint32_t(totalBytes >> 32));
    writeLe32(out + 16, blockSize);
    out[20] = version;
    out[21] = alignShift;
    out[22] = std::uint8_t(reserved);
    out[23] = std::uint8_t(reserved >> 8);
}

// Checks nothing; the magic, sizes and shift are whatever the bytes said until the caller has
// tested them.
ImageContainerHeader ImageContainerHeader::parse(const std::uint8_t in[kHeaderBytes])
{
    ImageContainerHeader h;
    std::memcpy(h.magic, in, 4);
    h.headerSize = readLe32(in + 4);
    // The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    h.totalBytes = std::uint64_t(readLe32(in + 8)) | std::uint64_t(readLe32(in + 12)) << 32;
    h.blockSize = readLe32(in + 16);
    h.version = in[20];
    h.alignShift = in[21];
    h.reserved = std::uint16_t(in[22] | in[23] << 8);
    return h;
}

bool ImageContainerHeader::hasMagic(ContainerFormat format) const
{
    // Chd must drop out before the comparison, because containerMagic has no four-byte magic to
    // give for it.
    return isBlockContainer(format) && std::memcmp(magic, containerMagic(format), 4) == 0;
}

// Returns an empty string when the size is acceptable, the limit itself included.
std::string imageSizeProblem(std::uint64_t imageBytes)
{
    if (imageBytes <= kMaxImageBytes)
        return std::string();
    const std::string limit = DataSize::plainText(kMaxImageBytes);
    std::string size = DataSize::plainText(imageBytes);
    // Just past the limit both read "2.0 GiB".
    if (size == limit)
        size = std::to_string(imageBytes) + " bytes";
    return "an image too large for a UMD: " + size + ", at most " + limit;
}

bool isBlockContainer(ContainerFormat format)
{
    // Any format added to the enum counts as a block container unless it is excluded here.
    return format != ContainerFormat::Chd;
}

const char *containerMagic(ContainerFormat format)
{
    switch (format) {
    case ContainerFormat::Cso:
        return "CISO";
    case ContainerFormat::SevenSo:
        return "C7SO";
    case ContainerFormat::Zso:
        return "ZISO";
    case ContainerFormat::Chd:
        break;
    }
    return "";
}

const char *containerName(ContainerFormat format)
{
    switch (format) {
    case ContainerFormat::Cso:
        return "CSO";
    case ContainerFormat::SevenSo:
        return "7SO";
    case ContainerFormat::Zso:
        return "ZSO";
    case ContainerFormat::Chd:
        break;
    }
    return "CHD";
}

const char *containerExtension(ContainerFormat format)
{
    switch (format) {
    case ContainerFormat::Cso:
        return ".cso";
    case ContainerFormat::SevenSo:
        return ".7so";
    case ContainerFormat::Zso:
        return ".zso";
    case ContainerFormat::Chd:
        break;
    }
    return ".chd";
}

std::uint32_t containerBlockSize(ContainerFormat format)
{
    return format == ContainerFormat::SevenSo ? k7soBlockSize : kCsoBlockSize;
}

bool isCsoBlockSize(std::uint32_t size)
{
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 6144 & 6143 is
    // 4096. The lower bound also keeps out 0, which would pass the bit test.
    return size >= kCsoBlockSize && size <= kCsoLargestBlockSize && (size & (size - 1)) == 0;
}

bool isContainerLevel(ContainerFormat format, std::uint32_t level)
{
    switch (format) {
    case ContainerFormat::Cso:
        return level <= kCsoHighestLevel;
    case ContainerFormat::SevenSo:
        return level <= k7soHighestLevel;
    case ContainerFormat::Zso:
        return level <= kZsoLevelHigh;
    case ContainerFormat::Chd:
        break;
    }
    return level == 0;
}

// Chooses the smallest alignment shift at which even the worst-case file can be indexed, which
// keeps padding low. `blockSize` must not be 0, and `header` and `blockCount` are written only on
// success.
bool planContainer(ContainerFormat format, std::uint64_t imageBytes, std::uint32_t blockSize,
                   ImageContainerHeader *header, std::uint32_t *blockCount, std::string *error)
{
    if (!isBlockContainer(format)) {
        *error = "not a block container";
        return false;
    }
    // Rounds up, so a partial tail gets its own block: 5000 bytes in 2048-byte blocks give 3.
    const std::uint64_t count = (imageBytes + blockSize - 1) / blockSize;
    // The index has count + 1 entries and the reader takes no more than fit 31 bits.
    if (count >= kIndexOffsetMask) {
        *error = "image too large for the index";
        return false;
    }
    const std::uint64_t dataStart = kHeaderBytes + 4 * (count + 1);
    // At worst every block is stored raw (a CSO or ZSO tail as a whole block), or,
    // for a 7SO tail, as a stream shorter than a block but longer than the tail.
    const std::uint64_t stored = count * blockSize;
    // 7SO is planned with shift 0 only, so its entries are plain byte offsets.
    const std::uint8_t highest = format == ContainerFormat::SevenSo ? 0 : kMaxAlignShift;
    for (std::uint8_t shift = 0; shift <= highest; ++shift) {
        const std::uint64_t unit = 1ull << shift;
        const auto aligned = [unit](std::uint64_t n) { return (n + unit - 1) / unit * unit; };
        // Every block starts on the alignment: at worst each pads to it.
        const std::uint64_t worstEnd = aligned(dataStart) + (unit > blockSize ? count * unit : stored);
        // Tests the end of the data, since the closing index entry stores it. With 2 GiB of raw
        // blocks the end passes 31 bits at shift 0, but halved at shift 1 it fits.
        if ((worstEnd >> shift) > kIndexOffsetMask)
            continue;
        *header = ImageContainerHeader();
        std::memcpy(header->magic, containerMagic(format), 4);
        // The CSO writer has always written 0 here; ZSO readers expect the header's size.
        header->headerSize = format == ContainerFormat::Zso ? kHeaderBytes : 0;
        header->totalBytes = imageBytes;
        header->blockSize = blockSize;
        header->version = 1;
        header->alignShift = shift;
        *blockCount = std::uint32_t(count);
        return true;
    }
    *error = "image too large for the index";
    return false;
}

ConversionProgress::ConversionProgress(std::uint32_t blockCount, ProgressFn report)
    : m_report(std::move(report))
    , m_blockCount(blockCount)
    , m_step(blockCount / 100 > 0 ? blockCount / 100 : 1)
{
}

void ConversionProgress::start()
{
    emitValue(0);
}

void ConversionProgress::beforeBlock(std::uint32_t block)
{
    if (--m_countdown > 0)
        return;
    m_countdown = m_step;
    // block / step would pass 100 when the count is not a multiple of 100.
    emitValue(m_blockCount < 100 ? int(block) : int(std::uint64_t(block) * 100 / m_blockCount));
}

void ConversionProgress::finish()
{
    emitValue(100);
}

void ConversionProgress::emitValue(int value)
{
    // The callback is optional, and calling an empty std::function would throw.
    if (m_report)
        m_report(value);
}
