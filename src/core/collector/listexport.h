#pragma once

#include "core/collector/havemissing.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The present and missing lists as files other programs read: CSV for
// spreadsheets, and a Logiqx XML DAT that ROM managers read (a "fixdat" when it
// lists what is missing).
namespace ListExport
{

enum class Kind { Present, Missing };

// One line per row under a header line: name, region, languages, serial, size,
// crc32, md5, sha1, status (HaveMissing::statusWord), files (joined with "; ", each
// as PlainText::escaped writes it). Texts are single lines of plain text.
// RFC 4180: fields with a comma, a quote or a line break are quoted, lines end in CRLF;
// a field a spreadsheet would take for a formula (starting with = + - @, a tab or a
// carriage return) starts with an apostrophe, which spreadsheets read as "text".
QByteArray csv(const QList<HaveMissing::Row> &rows);

// One game per row, its one rom named after the dump with the size and the
// hashes the catalogue has. The header names the list and carries the category
// "fixdat" (missing) or "have" (present), which PartialList::isPartialList() recognises.
QByteArray logiqxDat(const QList<HaveMissing::Row> &rows, Kind kind,
                     const QDateTime &made = QDateTime::currentDateTime());

// Writes `bytes` to `path` whole or not at all (a temporary file renamed over it).
bool writeFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace ListExport
