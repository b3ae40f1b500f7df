#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// The identified images of the collection: available cache rows joined with the
// catalogue's releases (by CRC) and games, read through connections of the
// calling thread's own, so that any thread may load them.
namespace IdentifiedImages
{
// gameID ("0003.01"), title, disc ID, region, firmware, type, then the game,
// cache and release keys.
constexpr int kColumns = 9;

extern const QString &query;

struct Result {
    bool ok = false; // false when the catalogue or the cache could not be read
    QList<QVariantList> rows;
};

Result load(const QString &catalogueFile, const QString &cacheFile);
} // namespace IdentifiedImages
