#pragma once

#include "core/collection/collectionimages.h"
#include "core/collection/renametemplate.h"

#include <QList>
#include <QString>
#include <QStringList>

// Renaming identified images after a name template: the catalogue gives the
// values, the file is renamed beside itself (never over another file), and the
// cache row follows it. Opens connections of its own, so any thread may run it.
namespace RenameRun
{
struct Result {
    int renamed = 0;
    // "NOT DATA IN DATABASE FOR: <path>" or "CAN'T RENAME: <path>" (with the reason
    // where one is known), one per file.
    QStringList errors;
    // Each file renamed: its old and new path.
    QList<std::pair<QString, QString>> moved;
};

Result renameImages(const QStringList &paths, const QString &nameTemplate, const QString &catalogueFile,
                    const QString &cacheFile);

// What a run would know of one file: whether the catalogue knows its game (a
// verified or modified image) and then the values its new name is made of.
struct FileValues {
    QString path;
    bool known = false;
    RenameValues values;
};
// The values of each file, in the order given, identified as a run identifies them.
QList<FileValues> identifyFiles(const QStringList &paths, const QString &catalogueFile,
                                const QString &cacheFile);
// The values of a record of the collection (known when it is verified or modified).
FileValues valuesOf(const CollectionImages::Image &image);

// Where each of the files would go, in the order given, and why it cannot: its new
// name is that of another of the files (one that comes earlier, or one that keeps
// its name), or of another file already there. `clash` is empty when it can go.
struct Target {
    QString path;
    QString newPath; // empty when the catalogue does not know the file or the name is not plain
    QString clash;
};
QList<Target> planRenames(const QList<FileValues> &files, const QString &nameTemplate);
// The name a run would give the file; empty when the catalogue does not know it.
QString previewName(const FileValues &file, const QString &nameTemplate);

// True for the files the tool renames: ISO, CSO and 7SO images, by suffix in any case.
bool isImageFile(const QString &path);
} // namespace RenameRun
