#pragma once

#include <QString>

// What the collector's views remember in "quindle.ini".
namespace CollectorKeys
{
// "missing", "have" or "all".
inline const QString show = QStringLiteral("/collector/show");
// "dump" or "game".
inline const QString counting = QStringLiteral("/collector/counting");
// The region and language filters; empty: all.
inline const QString region = QStringLiteral("/collector/region");
inline const QString language = QStringLiteral("/collector/language");
// Best first: which release of a game the per-game list names.
inline const QString preferredRegions = QStringLiteral("/collector/preferredregions");
inline const QString preferredLanguages = QStringLiteral("/collector/preferredlanguages");
// The front-end exports' choices.
inline const QString retroArchCore = QStringLiteral("/collector/retroarchcore");
inline const QString esdeRomFolder = QStringLiteral("/collector/esderomfolder");
// Which copy of a duplicate is kept.
inline const QString duplicateFormats = QStringLiteral("/duplicates/formats");
inline const QString duplicateFolders = QStringLiteral("/duplicates/folders");
inline const QString duplicateFoldersFirst = QStringLiteral("/duplicates/foldersfirst");
} // namespace CollectorKeys
