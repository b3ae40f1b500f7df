#include "core/collection/renamerun.h"

#include "core/collection/renametemplate.h"

#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace RenameRun
{
namespace
{

const QString kNoDataPrefix = QStringLiteral("NOT DATA IN DATABASE FOR: ");
const QString kCantRenamePrefix = QStringLiteral("CAN'T RENAME: ");

// One file: an error line, or an empty string when it was renamed.
QString renameOne(const QSqlDatabase &db, const QString &path, const QString &nameTemplate)
{
    const QFileInfo info(path);
    RenameValues values;
    qlonglong cacheId = 0;
    {
        QSqlQuery query(db);
        query.prepare(Statements::selectIdentified);
        query.addBindValue(path);
        if (!query.exec() || !query.next())
            return kNoDataPrefix + info.absoluteFilePath();
        values.gameId = query.value(0).toUInt();
        values.isoNumber = query.value(1).toUInt();
        values.title = query.value(2).toString();
        values.discId = query.value(3).toString();
        values.region = query.value(4).toString();
        values.firmware = query.value(5).toString();
        cacheId = query.value(7).toLongLong();
    }

    const QString name = buildNewName(nameTemplate, values, info.suffix());
    const QString newPath = QStringLiteral("%1/%2").arg(info.absolutePath(), name);
    // QFile::rename never replaces an existing file, the file itself included.
    if (!isPlainFileName(name) || !QFile::rename(info.absoluteFilePath(), newPath))
        return kCantRenamePrefix + info.absoluteFilePath();

    QSqlQuery update(db);
    update.prepare(Statements::updatePath);
    update.addBindValue(newPath);
    update.addBindValue(cacheId);
    if (!update.exec() || update.numRowsAffected() != 1) {
        // The cache would point at a file that is gone: undo the rename instead.
        QFile::rename(newPath, info.absoluteFilePath());
        return kCantRenamePrefix + info.absoluteFilePath();
    }
    return QString();
}
} // namespace

Result renameImages(const QStringList &paths, const QString &nameTemplate, const QString &catalogueFile,
                    const QString &cacheFile)
{
    static QAtomicInt counter;
    const QString name = QStringLiteral("rename-%1").arg(counter.fetchAndAddRelaxed(1));
    Result result;
    {
        QSqlDatabase db = openCatalogueWithCache(name, catalogueFile, cacheFile, false);
        const bool ready = db.isOpen();
        for (const QString &path : paths) {
            const QString error = ready ? renameOne(db, path, nameTemplate) : kNoDataPrefix + path;
            if (error.isEmpty())
                ++result.renamed;
            else
                result.errors << error;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}
} // namespace RenameRun
