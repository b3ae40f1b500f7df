/*
 * Makes repeatable test images and packs them into CSO or ZSO containers step by step. The images
 * come from a seeded generator, so equal size and seed give equal bytes. The writer lays out a
 * 24-byte header, an index and the blocks, filling in each index entry once the offset of its
 * block is known; parseIndex() reads the same header and index back.
 */
#include "imagefixtures.h"

#include <QFile>
#include <QtTest>
#include <lz4.h>
#include <zlib.h>

namespace
{
// A linear congruential step modulo 2^32. The low eight bits are dropped because in such a
// generator they repeat after short periods.
quint32 next(quint32 &state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

void putLe32(QByteArray &out, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char(v >> (8 * i));
}
} // namespace

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 state = seed;
    for (int i = 0; i < size; ++i)
        out[i] = char(next(state));
    return out;
}

QByteArray mixedImage(int size, quint32 seed)
{
    static const QByteArray text = QByteArrayLiteral(
        "The quick brown fox jumps over the lazy dog; PSP_GAME/SYSDIR/EBOOT.BIN 0123456789\n");
    QByteArray out;
    out.reserve(size);
    quint32 state = seed;
    while (out.size() < size) {
        const int run = 300 + int(next(state) % 3000);
        switch (next(state) % 4) {
        case 0:
            out.append(QByteArray(run, '\0'));
            break;
        case 1:
            for (int i = 0; i < run; i += text.size())
                out.append(text);
            break;
        case 2:
            for (int i = 0; i < run; ++i)
                out.append(char((i * 7) ^ (i >> 3)));
            break;
        default:
            out.append(randomBytes(run, next(state)));
            break;
        }
    }
    // The text case appends whole lines and the last run may pass the end, so the surplus is cut
    // here.
    out.truncate(size);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray writeCsoPlainly(const QByteArray &iso, const CsoWriterOptions &o)
{
    const quint64 bs = o.blockSize;
    // With storeTail, 5000 bytes at 2048 give (5000 + 2047) / 2048 = 3 blocks, the last filled up
    // with zeros. Without it there are 2, and the last 904 bytes are left out although the header
    // still says 5000.
    const int blocks = int(o.storeTail ? (iso.size() + bs - 1) / bs : iso.size() / bs);
    QByteArray out(24 + 4 * (blocks + 1), '\0');
    out.replace(0, 4, o.zso ? "ZISO" : "CISO");
    putLe32(out, 4, o.headerSize);
    putLe32(out, 8, quint32(iso.size()));
    putLe32(out, 16, o.blockSize);
    out[20] = char(o.version);
    out[21] = char(o.alignShift);
    const int align = 1 << o.alignShift;
    auto pad = [&] {
        while (out.size() % align)
            out.append('\0');
    };
    for (int b = 0; b < blocks; ++b) {
        pad();
        QByteArray block = iso.mid(int(b * bs), int(bs));
        block.append(QByteArray(int(bs) - block.size(), '\0'));
        QByteArray packed(int(bs) * 2 + 64, '\0');
        int packedLength;
        if (o.lz4 || o.zso) {
            packedLength =
                LZ4_compress_default(block.constData(), packed.data(), block.size(), packed.size());
        } else {
            // Negative window bits make zlib write raw deflate data, without its header and
            // checksum.
            z_stream z{};
            deflateInit2(&z, o.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            z.next_in = reinterpret_cast<Bytef *>(block.data());
            z.avail_in = uInt(block.size());
            z.next_out = reinterpret_cast<Bytef *>(packed.data());
            z.avail_out = uInt(packed.size());
            deflate(&z, Z_FINISH);
            packedLength = int(z.total_out);
            deflateEnd(&z);
        }
        // Shifting loses nothing because pad() has just aligned the size: with alignShift 2,
        // offset 100 is stored as 25.
        quint32 entry = quint32(out.size() >> o.alignShift);
        if (packedLength >= int(bs)) {
            out.append(block); // raw: v1 and ZSO flag it, v2 knows it by its length
            if (o.version != 2 || o.zso)
                entry |= 0x80000000u;
        } else {
            out.append(packed.left(packedLength));
            if (o.lz4 && !o.zso)
                entry |= 0x80000000u;
        }
        putLe32(out, 24 + 4 * b, entry);
    }
    pad();
    // The extra entry marks the end of the last block, whose length is the difference of two
    // neighbouring entries.
    putLe32(out, 24 + 4 * blocks, quint32(out.size() >> o.alignShift));
    return out;
}

// Needs at least 24 + 4 * entries bytes. Entries come back as stored, with bit 31 and the
// alignment shift still in them.
ContainerIndex parseIndex(const QByteArray &c, int entries)
{
    auto le32 = [&](int at) {
        return quint32(quint8(c[at])) | quint32(quint8(c[at + 1])) << 8 | quint32(quint8(c[at + 2])) << 16 |
               quint32(quint8(c[at + 3])) << 24;
    };
    ContainerIndex index;
    index.totalBytes = quint64(le32(8)) | quint64(le32(12)) << 32;
    index.blockSize = le32(16);
    for (int k = 0; k < entries; ++k)
        index.entries.append(le32(24 + 4 * k));
    return index;
}
