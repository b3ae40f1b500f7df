#include "jobs/crc32.h"

#include <QFile>

#include <libdeflate.h>

#include <vector>

namespace Crc32 {

namespace {
constexpr qint64 kChunkSize = 1 << 20;
}

std::uint32_t update(std::uint32_t crc, const void *data, std::size_t size)
{
    return libdeflate_crc32(crc, data, size);
}

QByteArray toHex(std::uint32_t crc)
{
    return QByteArray::number(crc, 16).rightJustified(8, '0');
}

bool ofFile(const QString &path, std::uint32_t *crc, const std::function<void(qint64)> &progress)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    std::vector<char> buffer(kChunkSize);
    std::uint32_t value = 0;
    qint64 done = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), kChunkSize);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        value = update(value, buffer.data(), static_cast<std::size_t>(got));
        done += got;
        if (progress)
            progress(done);
    }
    *crc = value;
    return true;
}

} // namespace Crc32
