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

// Identifies the files (identifyFiles()) and renames them (renameFiles()).
Result renameImages(const QStringList &paths, const QString &nameTemplate, const QString &catalogueFile,
                    const QString &cacheFile);

// What a run knows of one file: whether the catalogue knows its game (a verified or
// modified image), its cache row and then the values its new name is made of.
struct FileValues {
    QString path;
    bool known = false;
    qint64 cacheId = 0;
    RenameValues values;
};
// The values of each file, in the order given, from its cache row and the catalogue.
QList<FileValues> identifyFiles(const QStringList &paths, const QString &catalogueFile,
                                const QString &cacheFile);

// Where each of the files would go, in the order given, and why it cannot: its name is
// refused (nameRefusal()), it has that name already, or its new name is that of another
// of the files (one that comes earlier, or one that keeps its name) or of another file
// already there. `clash` is empty when it can go.
struct Target {
    QString path;
    bool known = false;
    QString newPath; // empty when the file keeps its name
    QString clash;
};
QList<Target> planRenames(const QList<FileValues> &files, const QString &nameTemplate);
// The name a run would give the file; empty when the catalogue does not know it.
QString previewName(const FileValues &file, const QString &nameTemplate);

// Renames the files as planRenames() plans it, the plan the preview shows: a file
// goes only where its plan sends it, and only while nothing is there. A file that
// another one's new name leaves free is renamed after that one.
Result renameFiles(const QList<FileValues> &files, const QString &nameTemplate, const QString &catalogueFile,
                   const QString &cacheFile);
} // namespace RenameRun
