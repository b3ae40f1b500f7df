#include "core/common/crc32.h"

#include <QFile>

#include <libdeflate.h>

namespace Crc32
{

namespace
{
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

bool ofFile(const QString &path, std::uint32_t *crc, const std::function<void(qint64)> &progress,
            const std::atomic<bool> *cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // Hashing a chunk right after reading it finds it still in the CPU cache,
    // which beats larger chunks and a second thread on files in the page cache.
    QByteArray buffer(qBound<qint64>(1, file.size() + 1, kChunkSize), Qt::Uninitialized);
    std::uint32_t value = 0;
    qint64 done = 0;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        value = update(value, buffer.constData(), static_cast<std::size_t>(got));
        done += got;
        if (progress)
            progress(done);
    }
    *crc = value;
    return true;
}

} // namespace Crc32
