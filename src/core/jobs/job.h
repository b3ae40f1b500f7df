#pragma once

#include "core/catalogue/catalogue.h"

#include <QString>
#include <QStringList>

// The operation a job applies to each of its files.
enum JobType {
    ConvertIsoToCso = 16,
    ConvertCsoToIso = 17,
    ConvertIsoTo7so = 18,
    Convert7soToIso = 19,
    ScanUmds = 20,
    ImportCatalogue = 21,
};

// The translated display name of a job type; empty for an unknown type.
QString jobTypeName(int type);

// One batch for the worker thread.
struct Job {
    JobType type = ScanUmds;
    QStringList files;
    QString outDir; // output folder of a conversion; empty for a scan
    int level = 0;  // compression setting of the compressing conversions
    // Outputs that exist are replaced only when the user said so.
    bool replaceExisting = false;
    // A scan may leave the disk work to the worker: readying the cache (a look at
    // every unseen row's file) and listing the images of these folders.
    bool prepareCache = false;
    QStringList scanFolders;
    bool includeSubfolders = false;
    // A catalogue import: its one file is the dump list; the new catalogue replaces
    // `catalogueTarget` and is compared with `cataloguePrevious` (the one in use).
    Catalogue::Sources catalogueSources;
    QString catalogueTarget;
    QString cataloguePrevious;
};
