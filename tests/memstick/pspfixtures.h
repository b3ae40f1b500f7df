#pragma once

// Tiny writers of the PSP files the browsers read, so each test shows the bytes it feeds.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QtEndian>

namespace Fixture
{

inline void appendU16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

inline void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

inline void putU32(QByteArray &out, int at, quint32 value)
{
    qToLittleEndian(value, out.data() + at);
}

struct SfoEntry {
    QByteArray key;
    QByteArray value;      // written as is, then NUL-padded to maxLength
    quint32 maxLength = 0; // 0: value size + 1 (one NUL)
    quint16 format = 0x0204;
};

// One index entry as stored: offsets into the key and data tables, taken as given.
struct SfoIndexEntry {
    quint16 keyOffset = 0;
    quint32 maxLength = 0;
    quint32 dataOffset = 0;
    quint32 usedLength = 0; // 0: maxLength
    quint16 format = 0x0204;
};

// A PARAM.SFO table from its parts: header, index, key table (as given, so a key may
// lack its NUL), data table. The header's count is the number of entries.
inline QByteArray rawSfo(const QList<SfoIndexEntry> &entries, const QByteArray &keys, const QByteArray &data)
{
    QByteArray index;
    for (const SfoIndexEntry &entry : entries) {
        appendU16(index, entry.keyOffset);
        appendU16(index, entry.format);
        appendU32(index, entry.usedLength ? entry.usedLength : entry.maxLength);
        appendU32(index, entry.maxLength);
        appendU32(index, entry.dataOffset);
    }
    const quint32 keyStart = quint32(20 + index.size());
    QByteArray table("\0PSF", 4);
    appendU32(table, 0x0101);
    appendU32(table, keyStart);
    appendU32(table, keyStart + quint32(keys.size()));
    appendU32(table, quint32(entries.size()));
    return table + index + keys + data;
}

// A PARAM.SFO table: header, index, key table, data table.
inline QByteArray sfo(const QList<SfoEntry> &entries)
{
    QByteArray keys;
    QByteArray data;
    QList<SfoIndexEntry> index;
    for (const SfoEntry &entry : entries) {
        const quint32 maxLength = entry.maxLength ? entry.maxLength : quint32(entry.value.size() + 1);
        const quint32 used = quint32(qMin<qsizetype>(entry.value.size() + 1, maxLength));
        index.append({quint16(keys.size()), maxLength, quint32(data.size()), used, entry.format});
        keys.append(entry.key).append('\0');
        QByteArray value = entry.value.left(maxLength);
        value.append(QByteArray(int(maxLength - value.size()), '\0'));
        data.append(value);
    }
    while (keys.size() % 4)
        keys.append('\0');
    return rawSfo(index, keys, data);
}

inline QByteArray appSfo(const QByteArray &title, const QByteArray &discId = "UCJS10041",
                         const QByteArray &version = "6.60")
{
    return sfo({{"TITLE", title}, {"DISC_ID", discId}, {"PSP_SYSTEM_VER", version}});
}

inline QByteArray saveSfo(const QByteArray &title, const QByteArray &saveTitle, const QByteArray &detail)
{
    return sfo({{"TITLE", title}, {"SAVEDATA_TITLE", saveTitle}, {"SAVEDATA_DETAIL", detail}});
}

// A PNG of the given size and colour.
inline QByteArray png(int width = 144, int height = 80, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PBP: 40-byte header, PARAM.SFO, ICON0, then a little payload. off0 is stored as
// given (the readers always start at 40); off1 = off0 + sfo size, off2 = off1 + icon size.
inline QByteArray pbp(const QByteArray &sfoBytes, const QByteArray &icon = QByteArray(), quint32 off0 = 40)
{
    const quint32 off1 = off0 + quint32(sfoBytes.size());
    const quint32 off2 = off1 + quint32(icon.size());
    QByteArray out("\0PBP", 4);
    appendU32(out, 0x00000100);
    appendU32(out, off0);
    appendU32(out, off1);
    for (int i = 0; i < 6; ++i)
        appendU32(out, off2);
    return out + sfoBytes + icon + QByteArray("payload");
}

inline QByteArray elf()
{
    return QByteArray("\x7f"
                      "ELF\x01\x01\x01",
                      7) +
           QByteArray(64, '\0');
}

inline QString write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A save folder with its param.sfo and icon0.png.
inline QString save(const QString &root, const QString &name, const QByteArray &title,
                    const QByteArray &detail, bool withIcon = true)
{
    const QString folder = root + QLatin1Char('/') + name;
    write(folder + QStringLiteral("/PARAM.SFO"), saveSfo(title, name.toUtf8(), detail));
    write(folder + QStringLiteral("/DATA.BIN"), QByteArray("data of ") + name.toUtf8());
    if (withIcon)
        write(folder + QStringLiteral("/ICON0.PNG"), png());
    return folder;
}

} // namespace Fixture
