#pragma once

#include <QString>

// DAT files that list some dumps only: the fixdats ROM managers (and this
// program) write of what a collection misses, and have lists. A catalogue made
// from one would leave every other image of the collection unknown, so such a
// list never replaces the catalogue in use.
namespace PartialList
{
// The header categories this program writes.
inline const QString kFixdatCategory = QStringLiteral("fixdat");
inline const QString kHaveCategory = QStringLiteral("have");

// One of ours (by its header category), or another manager's fixdat (a header
// name starting "fix_"); a clrmamepro text or Logiqx XML file.
bool isPartialList(const QString &datFile);
} // namespace PartialList
