#pragma once

#include "core/catalogue/catalogue.h"

#include <QLocale>
#include <QString>

#include <functional>

// Replacing the catalogue in use with one built from newer DAT files, and what
// that changed for the user.
namespace CatalogueUpdate
{

struct Changes {
    int releases = 0; // disc images in the new catalogue
    int added = 0;    // CRC-32s the previous catalogue did not list
    int changed = 0;  // listed before, now with another title, region, serial, ...
    int removed = 0;  // listed before, gone now

    // "3,456 releases, 12 new, 3 changed" (and ", 2 removed" when any were).
    QString text(const QLocale &locale = QLocale()) const;
};

// What changed from the catalogue `previous` to the catalogue `next`, compared by
// CRC-32 (upper case) on what the user sees of each disc image. A `previous` that
// is not a catalogue counts as empty. Streams through SQLite: any size.
bool compare(const QString &previous, const QString &next, Changes *changes, QString *error);

// Builds a catalogue from `sources` into `target`, written to a temporary file
// beside it and renamed over it only when complete and not `stopped`; a malformed
// source ("<file>, line <n>: <what>" in `error`), a failure or a stop leaves
// `target` as it was, and a `target` that is not a catalogue of ours is never
// replaced, nor is any existing file by a list of some dumps only (PartialList).
// `previous` is the catalogue in use: the new one is compared with it, and keeps
// its genre, publisher, developer and release year for the lists not given.
// `step` hears of each stage (0..100). Any thread may run it.
bool import(const Catalogue::Sources &sources, const QString &target, const QString &previous,
            Changes *changes, QString *error, const std::function<void(int percent)> &step = {},
            const std::function<bool()> &stopped = {});

} // namespace CatalogueUpdate
