/*
 * Reads titles, IDs and icons from the PSP's EBOOT.PBP packages and save folders. The functions
 * taking a path open the file and fall back to empty fields or the default icon; those in
 * PspFormat work on an open device or a table already in memory. For a PBP, locateSection()
 * derives a section from the header offsets, readSection() loads it, and sfoValues() decodes it
 * when it is the PARAM.SFO. Save folders hold the same kind of table as a loose file, so they
 * share sfoValues().
 */
#include "core/disc/pspmetadata.h"

#include "core/common/plaintext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>

namespace
{

const QByteArray kTitle = QByteArrayLiteral("TITLE");
const QByteArray kDiscId = QByteArrayLiteral("DISC_ID");
const QByteArray kSystemVersion = QByteArrayLiteral("PSP_SYSTEM_VER");
const QByteArray kSaveTitle = QByteArrayLiteral("SAVEDATA_TITLE");
const QByteArray kSaveDetail = QByteArrayLiteral("SAVEDATA_DETAIL");

constexpr char kPbpSignature[4] = {0x00, 'P', 'B', 'P'};
constexpr char kElfSignature[4] = {0x7f, 'E', 'L', 'F'};

constexpr qint64 kSfoHeaderSize = 20;
constexpr qint64 kSfoEntrySize = 16;

quint32 u32At(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}
quint16 u16At(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

QByteArray readSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4);
}

bool matches(const QByteArray &bytes, const char (&signature)[4])
{
    // A file shorter than four bytes gives a shorter array; the size test keeps memcmp() inside
    // it.
    return bytes.size() == 4 && memcmp(bytes.constData(), signature, 4) == 0;
}

// Where a section of a PBP lies: start and length, or a negative length when it does not fit the file.
struct Section {
    qint64 start = 0;
    qint64 length = -1;
};

Section locateSection(QIODevice &device, bool icon)
{
    if (!device.seek(0))
        return {};
    const QByteArray header = device.read(PspFormat::kPbpHeaderSize);
    if (header.size() != PspFormat::kPbpHeaderSize)
        return {};
    // Offsets are unsigned; lengths computed from them may come out negative in a broken header.
    const qint64 off0 = u32At(header.constData() + 8);
    const qint64 off1 = u32At(header.constData() + 12);
    const qint64 off2 = u32At(header.constData() + 16);
    const qint64 sfoLength = off1 - off0;
    if (sfoLength < 0)
        return {};
    Section section;
    // Only the differences between the offsets count, since the sections are taken to follow the
    // 40-byte header directly. With offsets 40, 1040 and 5040 the PARAM.SFO is 1000 bytes at 40
    // and the icon 4000 bytes at 1040.
    section.start = PspFormat::kPbpHeaderSize + (icon ? sfoLength : 0);
    section.length = icon ? off2 - off1 : sfoLength;
    if (section.length < 0 || section.length > PspFormat::kMaxSectionSize ||
        section.start + section.length > device.size())
        return {};
    return section;
}

QByteArray readSection(QIODevice &device, bool icon)
{
    const Section section = locateSection(device, icon);
    // Zero is refused along with the negative mark of a section that does not fit, so an empty
    // section and a broken one look alike to callers.
    if (section.length <= 0 || !device.seek(section.start))
        return {};
    QByteArray bytes = device.read(section.length);
    if (bytes.size() != section.length)
        return {};
    return bytes;
}

QFileInfoList folderFiles(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
}

} // namespace

QImage defaultIcon()
{
    return QImage(QStringLiteral(":/quindle/images/icon0.png"));
}

bool hasPbpMagic(const QString &path)
{
    return matches(readSignature(path), kPbpSignature);
}

bool hasElfMagic(const QString &path)
{
    return matches(readSignature(path), kElfSignature);
}

bool isEbootFile(const QString &path)
{
    // Tested before opening, because opening a named pipe could block and a directory has no
    // signature.
    if (!QFileInfo(path).isFile())
        return false;
    const QByteArray signature = readSignature(path);
    if (signature.isEmpty())
        return false;
    // The first byte tells which signature is possible: 0 for a PBP, 0x7f for an ELF.
    return signature.at(0) == 0 ? matches(signature, kPbpSignature) : matches(signature, kElfSignature);
}

EbootKind ebootKind(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return EbootKind::None;
    const QByteArray signature = readSignature(path);
    if (matches(signature, kPbpSignature))
        return EbootKind::Pbp;
    if (matches(signature, kElfSignature))
        return EbootKind::Elf;
    return EbootKind::None;
}

pbpMetadata readPbpParamSfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return PspFormat::pbpMetadataFromTable(PspFormat::pbpParamSfoSection(file));
}

QImage readPbpIcon0(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultIcon();
    const QByteArray bytes = PspFormat::pbpIcon0Section(file);
    QImage icon;
    if (bytes.isEmpty() || !icon.loadFromData(bytes))
        return defaultIcon();
    return icon;
}

saveMetadata readSaveParamSfo(const QString &folder)
{
    saveMetadata metadata;
    for (const QFileInfo &info : folderFiles(folder)) {
        if (info.fileName().toLower() != QLatin1String("param.sfo"))
            continue;
        QFile file(info.filePath());
        // The size is asked by name before opening, so that an oversized file is skipped and not
        // loaded by readAll().
        if (file.size() > PspFormat::kMaxSectionSize || !file.open(QIODevice::ReadOnly))
            continue;
        // The values so far go in as the base, so a table that lacks a key leaves the earlier
        // file's value standing.
        metadata = PspFormat::saveMetadataFromTable(file.readAll(), metadata);
    }
    return metadata;
}

QImage readSaveIcon0(const QString &folder)
{
    for (const QFileInfo &info : folderFiles(folder)) {
        if (info.fileName().toLower() != QLatin1String("icon0.png"))
            continue;
        QImage icon;
        if (icon.load(info.filePath()))
            return icon;
        // The first icon0.png decides; when it does not load, the default icon is returned without
        // trying another.
        break;
    }
    return defaultIcon();
}

namespace PspFormat
{

QHash<QByteArray, QString> sfoValues(const QByteArray &table, const QList<QByteArray> &keys)
{
    QHash<QByteArray, QString> values;
    const qint64 size = table.size();
    if (size < kSfoHeaderSize || keys.isEmpty())
        return values;
    const char *data = table.constData();
    const qint64 keyStart = u32At(data + 8);
    const qint64 dataStart = u32At(data + 12);
    // Read as signed, so a count of 0x80000000 or more turns negative and no entry is visited.
    const qint64 count = qint32(u32At(data + 16));
    // Entries past the end of the table are dropped; those inside it still count.
    const qint64 entriesInTable = (size - kSfoHeaderSize) / kSfoEntrySize;
    // A table of 100 bytes has room for (100 - 20) / 16 = 5 entries, so a count of 9 is cut to 5.
    const qint64 entries = qMin(count, entriesInTable);

    // A key is read no further than the longest wanted key and its NUL, so that a
    // crafted table of long or unterminated keys costs no more than a real one.
    qint64 longest = 0;
    for (const QByteArray &key : keys)
        longest = qMax<qint64>(longest, key.size());
    // Only the last entry of a key counts: earlier ones are not decoded at all.
    QList<qint64> lastEntry(keys.size(), -1);
    for (qint64 i = 0; i < entries; ++i) {
        const char *entry = data + kSfoHeaderSize + kSfoEntrySize * i;
        const qint64 keyOffset = keyStart + u16At(entry);
        // Beyond the end there is no byte to search, and size - keyOffset below would no longer be
        // positive.
        if (keyOffset >= size)
            continue;
        const char *keyBegin = data + keyOffset;
        // With PSP_SYSTEM_VER as the longest wanted key, 15 bytes are searched at most, fewer near
        // the end of the table.
        const void *keyEnd = memchr(keyBegin, 0, size_t(qMin(size - keyOffset, longest + 1)));
        if (!keyEnd)
            continue; // longer than any wanted key, or running past the table
        const qint64 length = static_cast<const char *>(keyEnd) - keyBegin;
        for (qsizetype k = 0; k < keys.size(); ++k) {
            // Equal lengths make it a whole-key match: TITLE does not match a longer key that
            // begins with it.
            if (keys.at(k).size() == length &&
                memcmp(keys.at(k).constData(), keyBegin, size_t(length)) == 0) {
                lastEntry[k] = i;
                break;
            }
        }
    }

    for (qsizetype k = 0; k < keys.size(); ++k) {
        if (lastEntry.at(k) < 0)
            continue;
        const char *entry = data + kSfoHeaderSize + kSfoEntrySize * lastEntry.at(k);
        const qint64 maxLength = u32At(entry + 8);
        const qint64 valueOffset = dataStart + (u32At(entry + 12) & 0xffff);
        // A key whose value does not fit is still inserted, as an empty text, so callers can tell
        // it from an absent one.
        if (valueOffset + maxLength > size) {
            values.insert(keys.at(k), QString()); // the value would lie outside the table
            continue;
        }
        const char *valueBegin = data + valueOffset;
        const void *nul = memchr(valueBegin, 0, size_t(maxLength));
        // The text ends at the first NUL, and the rest of the field is ignored: "6.20" in an
        // 8-byte field gives a length of 4. Without a NUL the whole field is taken.
        const qint64 length = nul ? static_cast<const char *>(nul) - valueBegin : maxLength;
        values.insert(keys.at(k), PlainText::clean(QString::fromUtf8(valueBegin, int(length))));
    }
    return values;
}

QByteArray pbpParamSfoSection(QIODevice &device)
{
    return readSection(device, false);
}

QByteArray pbpIcon0Section(QIODevice &device)
{
    return readSection(device, true);
}

pbpMetadata pbpMetadataFromTable(const QByteArray &table)
{
    const QHash<QByteArray, QString> values = sfoValues(table, {kTitle, kDiscId, kSystemVersion});
    return {values.value(kTitle), values.value(kDiscId), values.value(kSystemVersion)};
}

saveMetadata saveMetadataFromTable(const QByteArray &table, saveMetadata base)
{
    const QHash<QByteArray, QString> values = sfoValues(table, {kTitle, kSaveTitle, kSaveDetail});
    // contains() tells an absent key, which keeps the base value, from a present but empty one,
    // which replaces it.
    if (values.contains(kTitle))
        base.gameTitle = values.value(kTitle);
    if (values.contains(kSaveTitle))
        base.saveTitle = values.value(kSaveTitle);
    if (values.contains(kSaveDetail))
        base.saveDetail = values.value(kSaveDetail);
    return base;
}

} // namespace PspFormat
