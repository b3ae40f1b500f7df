#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Crc32
{
// Continues a standard CRC-32 (the one of zlib, ZIP and Ethernet) over more bytes.
std::uint32_t update(std::uint32_t crc, const void *data, std::size_t size);

// 8 hex digits, lower case, with leading zeros.
QByteArray toHex(std::uint32_t crc);

// The CRC of a whole file, read in large chunks. False when the file cannot be
// opened or a read fails part-way (a partial CRC would be a wrong identity), and
// when `cancel` is set between two chunks.
bool ofFile(const QString &path, std::uint32_t *crc,
            const std::function<void(qint64 bytesDone)> &progress = {},
            const std::atomic<bool> *cancel = nullptr);
} // namespace Crc32
