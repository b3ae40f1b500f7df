#pragma once

// Small images and hand-written containers for the container tests.

#include <QByteArray>
#include <QString>
#include <QVector>

// Deterministic bytes mixing zeros, text, binary-looking runs and noise.
QByteArray mixedImage(int size, quint32 seed = 1);
QByteArray randomBytes(int size, quint32 seed);

QByteArray readAll(const QString &path);
void writeAll(const QString &path, const QByteArray &bytes);

// A CSO written the plain way, one fresh zlib stream per block, the way other
// tools do it: used to check that the reader takes any such file.
struct CsoWriterOptions {
    quint32 blockSize = 2048;
    quint8 alignShift = 0;
    quint32 headerSize = 0;
    quint8 version = 1;
    int level = 9;
    bool storeTail = true; // false: the older layout that drops a partial last block
    bool lz4 = false;      // version 2 only: compress with LZ4 instead of deflate
    bool zso = false;      // a ZSO: "ZISO", LZ4 blocks, bit 31 for blocks stored as they are
};
QByteArray writeCsoPlainly(const QByteArray &iso, const CsoWriterOptions &options);

struct ContainerIndex {
    quint64 totalBytes = 0;
    quint32 blockSize = 0;
    QVector<quint32> entries;
};
ContainerIndex parseIndex(const QByteArray &container, int entries);
