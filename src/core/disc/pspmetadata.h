#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

class QIODevice;

// Readers of the PSP's own metadata files: the EBOOT.PBP package and the PARAM.SFO
// table. They keep no state, show nothing and never write; a malformed file leaves
// the fields concerned empty and never makes them read outside the file or the table.

struct pbpMetadata {
    QString title;         // TITLE
    QString discId;        // DISC_ID
    QString systemVersion; // PSP_SYSTEM_VER
};

struct saveMetadata {
    QString gameTitle;  // TITLE
    QString saveTitle;  // SAVEDATA_TITLE
    QString saveDetail; // SAVEDATA_DETAIL
};

enum class EbootKind { None = -1, Pbp = 0, Elf = 1 };

// The icon shown wherever a real one cannot be read.
QImage defaultIcon();

bool hasPbpMagic(const QString &path);
bool hasElfMagic(const QString &path);
// A regular file with a PBP or ELF signature.
bool isEbootFile(const QString &path);
EbootKind ebootKind(const QString &path);

pbpMetadata readPbpParamSfo(const QString &path);
QImage readPbpIcon0(const QString &path);
// Reads every param.sfo of the folder (any letter case); a later file overrides values of an earlier one.
saveMetadata readSaveParamSfo(const QString &folder);
QImage readSaveIcon0(const QString &folder);

// The byte-level layer under the readers, shared with the fuzzer.
namespace PspFormat
{

constexpr qint64 kPbpHeaderSize = 40;
// No real PARAM.SFO or ICON0 comes near this; a larger section is a broken header,
// not something worth allocating for.
constexpr qint64 kMaxSectionSize = 16 * 1024 * 1024;

// The values of the requested keys found in a PARAM.SFO table (whole-key, case-sensitive
// match; the last entry of a key wins), as PlainText::clean gives them. Keys absent from the
// table are absent from the result.
QHash<QByteArray, QString> sfoValues(const QByteArray &table, const QList<QByteArray> &keys);

// The PARAM.SFO section of a PBP: from byte 40, off1 - off0 bytes. Empty when it does not lie in the file.
QByteArray pbpParamSfoSection(QIODevice &device);
// The ICON0 section: from 40 + (off1 - off0), off2 - off1 bytes. Empty when it does not lie in the file.
QByteArray pbpIcon0Section(QIODevice &device);

pbpMetadata pbpMetadataFromTable(const QByteArray &table);
saveMetadata saveMetadataFromTable(const QByteArray &table, saveMetadata base = {});

} // namespace PspFormat
