#include "jobs/crc32.h"

#include <QFile>

#include <libdeflate.h>

#include <future>

namespace Crc32 {

namespace {
constexpr qint64 kChunkSize = 4 << 20;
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
    // Small files are hashed as read; for large ones reading the next chunk
    // overlaps hashing the one before, so a file in the page cache is hashed
    // at nearly the speed of the CRC alone.
    const qint64 chunkSize = qBound<qint64>(1, file.size() + 1, kChunkSize);
    QByteArray buffers[2] = {QByteArray(chunkSize, Qt::Uninitialized), QByteArray()};
    const bool pipelined = chunkSize == kChunkSize;
    if (pipelined)
        buffers[1] = QByteArray(chunkSize, Qt::Uninitialized);
    std::future<std::uint32_t> hashing;
    std::uint32_t value = 0;
    qint64 done = 0;
    for (int current = 0;; current = pipelined ? current ^ 1 : 0) {
        char *data = buffers[current].data();
        const qint64 got = file.read(data, chunkSize);
        if (hashing.valid())
            value = hashing.get();
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (pipelined) {
            hashing = std::async(std::launch::async, [value, data, got] {
                return update(value, data, static_cast<std::size_t>(got));
            });
        } else {
            value = update(value, data, static_cast<std::size_t>(got));
        }
        done += got;
        if (progress)
            progress(done);
    }
    *crc = value;
    return true;
}

} // namespace Crc32
