#include "core/containers/imagecontainer.h"

#include "core/containers/bytestreams.h"

#include <cstring>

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

ImageContainerHeader ImageContainerHeader::parse(const std::uint8_t in[kHeaderBytes])
{
    ImageContainerHeader h;
    std::memcpy(h.magic, in, 4);
    h.headerSize = readLe32(in + 4);
    h.totalBytes = std::uint64_t(readLe32(in + 8)) | std::uint64_t(readLe32(in + 12)) << 32;
    h.blockSize = readLe32(in + 16);
    h.version = in[20];
    h.alignShift = in[21];
    h.reserved = std::uint16_t(in[22] | in[23] << 8);
    return h;
}

bool ImageContainerHeader::hasMagic(ContainerFormat format) const
{
    return std::memcmp(magic, containerMagic(format), 4) == 0;
}

const char *containerMagic(ContainerFormat format)
{
    return format == ContainerFormat::Cso ? "CISO" : "C7SO";
}

const char *containerName(ContainerFormat format)
{
    return format == ContainerFormat::Cso ? "CSO" : "7SO";
}

std::uint32_t containerBlockSize(ContainerFormat format)
{
    return format == ContainerFormat::Cso ? kCsoBlockSize : k7soBlockSize;
}

namespace
{
std::int64_t prepareHeader(ContainerFormat format, const ByteSource &source, std::uint32_t *blockCount,
                           ImageContainerHeader *header)
{
    const std::int64_t size = source.size();
    if (size < 0)
        return -1;
    const std::uint32_t blockSize = containerBlockSize(format);
    *header = ImageContainerHeader();
    std::memcpy(header->magic, containerMagic(format), 4);
    header->totalBytes = std::uint64_t(size);
    header->blockSize = blockSize;
    header->version = 1;
    *blockCount = std::uint32_t((std::uint64_t(size) + blockSize - 1) / blockSize);
    return size;
}
} // namespace

std::int64_t prepareCsoHeader(const ByteSource &source, std::uint32_t *blockCount,
                              ImageContainerHeader *header)
{
    return prepareHeader(ContainerFormat::Cso, source, blockCount, header);
}

std::int64_t prepare7soHeader(const ByteSource &source, std::uint32_t *blockCount,
                              ImageContainerHeader *header)
{
    return prepareHeader(ContainerFormat::SevenSo, source, blockCount, header);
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
    if (m_report)
        m_report(value);
}
