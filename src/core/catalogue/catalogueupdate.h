#pragma once

#include "core/catalogue/catalogue.h"

#include <QHash>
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

// What the user sees of each disc image of a catalogue file, keyed by CRC-32 (upper
// case); empty when the file is not there or is no catalogue. Read-only, never created.
QHash<QString, QString> releaseFacts(const QString &catalogueFile);

Changes compare(const QHash<QString, QString> &before, const QHash<QString, QString> &after);

// Builds a catalogue from `sources` into `target`, written to a temporary file
// beside it and renamed over it only when complete and not `stopped`; a malformed
// source ("<file>, line <n>: <what>" in `error`), a failure or a stop leaves
// `target` as it was, and so does a list of some dumps only (PartialList).
// `previous` is the catalogue in use, compared with the new one.
// `step` hears of each stage (0..100). Any thread may run it.
bool import(const Catalogue::Sources &sources, const QString &target, const QString &previous,
            Changes *changes, QString *error, const std::function<void(int percent)> &step = {},
            const std::function<bool()> &stopped = {});

} // namespace CatalogueUpdate
