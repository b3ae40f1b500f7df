#pragma once

// Forging a CRC-32 as anyone can: four bytes appended to any content give it the
// CRC of another. The CRC is affine in those bytes over GF(2), so a 32×32 system
// solved by elimination finds them.

#include <QByteArray>

#include <zlib.h>

#include <array>
#include <cstdint>

namespace CrcForge
{

inline std::uint32_t crcOf(const QByteArray &bytes)
{
    return std::uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// `content` with four bytes appended so that its CRC-32 is `target`.
inline QByteArray withCrc(const QByteArray &content, std::uint32_t target)
{
    const auto appended = [&content](std::uint32_t x) {
        QByteArray bytes = content;
        for (int i = 0; i < 4; ++i)
            bytes.append(char((x >> (8 * i)) & 0xff));
        return bytes;
    };
    const std::uint32_t base = crcOf(appended(0));
    // Column i: what flipping bit i of the four bytes does to the CRC.
    std::array<std::uint32_t, 32> columns{};
    for (int i = 0; i < 32; ++i)
        columns[std::size_t(i)] = crcOf(appended(1u << i)) ^ base;
    // Rows of the augmented system: for each CRC bit, which input bits flip it, and the wanted value.
    std::array<std::uint64_t, 32> rows{};
    const std::uint32_t wanted = target ^ base;
    for (int bit = 0; bit < 32; ++bit) {
        std::uint64_t row = 0;
        for (int i = 0; i < 32; ++i)
            row |= std::uint64_t((columns[std::size_t(i)] >> bit) & 1u) << i;
        row |= std::uint64_t((wanted >> bit) & 1u) << 32;
        rows[std::size_t(bit)] = row;
    }
    int rank = 0;
    std::array<int, 32> pivotOf{};
    pivotOf.fill(-1);
    for (int col = 0; col < 32 && rank < 32; ++col) {
        int pivot = -1;
        for (int r = rank; r < 32 && pivot < 0; ++r) {
            if ((rows[std::size_t(r)] >> col) & 1u)
                pivot = r;
        }
        if (pivot < 0)
            continue;
        std::swap(rows[std::size_t(rank)], rows[std::size_t(pivot)]);
        for (int r = 0; r < 32; ++r) {
            if (r != rank && ((rows[std::size_t(r)] >> col) & 1u))
                rows[std::size_t(r)] ^= rows[std::size_t(rank)];
        }
        pivotOf[std::size_t(col)] = rank++;
    }
    std::uint32_t x = 0;
    for (int col = 0; col < 32; ++col) {
        const int r = pivotOf[std::size_t(col)];
        if (r >= 0 && ((rows[std::size_t(r)] >> 32) & 1u))
            x |= 1u << col;
    }
    return appended(x);
}

} // namespace CrcForge
