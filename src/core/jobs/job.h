#pragma once

#include "core/catalogue/catalogue.h"

#include <QList>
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
    ConvertIsoToZso = 22,
    ConvertZsoToIso = 23,
    ConvertIsoToChd = 24,
    ConvertChdToIso = 25,
    // A CHD that plays badly in emulators becomes a DVD-style CHD of 2048-byte
    // hunks with the same content, in place; one that plays well is left alone.
    ReencodeChd = 26,
};

// The translated display name of a job type; empty for an unknown type.
QString jobTypeName(int type);
// The extension of a conversion's outputs (".cso", ".iso", ...; a re-encoded CHD replaces
// itself); empty for a job that converts nothing.
QString jobOutputExtension(int type);

// One batch for the worker thread.
struct Job {
    JobType type = ScanUmds;
    QStringList files;
    QString outDir;        // output folder of a conversion; empty: beside each source
    int level = 0;         // compression setting of the compressing conversions
    quint32 blockSize = 0; // CSO output: 2048 (0) to 65536
    // CHD output: the codecs (empty: lzma, zlib, huff, flac) and the hunk size (0: 2048).
    QList<quint32> chdCodecs;
    quint32 chdHunkBytes = 0;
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
