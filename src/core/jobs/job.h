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
    QString outDir;        // output folder of a conversion; empty: beside each source
    int level = 0;         // compression setting of the compressing conversions
    quint32 blockSize = 0; // CSO output: 2048 (0) to 65536
    // The output is checked against the source's content before it is put in
    // place; with trashSource the source then goes to the desktop trash.
    bool verify = false;
    bool trashSource = false;
    // Outputs that exist are replaced only when the user said so.
    bool replaceExisting = false;
    // A scan of these folders (their images listed by the worker); a conversion
    // scans each output that lies in these folders into the cache.
    QStringList scanFolders;
    bool includeSubfolders = false;
    // A catalogue import: its one file is the dump list; the new catalogue replaces
    // `catalogueTarget` and is compared with `cataloguePrevious` (the one in use).
    Catalogue::Sources catalogueSources;
    QString catalogueTarget;
    QString cataloguePrevious;
};

// Where a conversion of `file` writes: `outDir` (empty: the file's own folder),
// the file's name without its last suffix, `extension` (".cso"). The command-line
// converter names its outputs with the same rule.
QString conversionOutputPath(const QString &file, const QString &outDir, const QString &extension);
