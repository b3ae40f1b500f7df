#pragma once

#include <QString>
#include <QStringList>

// Renaming identified images after a name template: the catalogue gives the
// values, the file is renamed beside itself (never over another file), and the
// cache row follows it. Opens connections of its own, so any thread may run it.
namespace RenameRun
{
struct Result {
    int renamed = 0;
    // "NOT DATA IN DATABASE FOR: <path>" or "CAN'T RENAME: <path>", one per file.
    QStringList errors;
};

Result renameImages(const QStringList &paths, const QString &nameTemplate, const QString &catalogueFile,
                    const QString &cacheFile);
} // namespace RenameRun
