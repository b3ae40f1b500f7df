#include "core/collection/renamerun.h"

#include "core/collection/collectionimages.h"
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

// One file: an error line, or an empty string when it was renamed. Verified and
// modified images are named after their game; what the catalogue does not know
// keeps its name.
QString renameOne(const QSqlDatabase &db, const CollectionImages::Catalogue &catalogue, const QString &path,
                  const QString &nameTemplate)
{
    const QFileInfo info(path);
    CollectionImages::Image image;
    if (!CollectionImages::readCacheRow(db, info.absoluteFilePath(), &image))
        return kNoDataPrefix + info.absoluteFilePath();
    catalogue.identify(&image);
    if (!image.identified())
        return kNoDataPrefix + info.absoluteFilePath();
    RenameValues values;
    values.gameId = quint32(image.gameKey);
    values.isoNumber = quint32(image.imageNumber);
    values.title = image.title;
    values.discId = image.discId;
    values.region = image.region;
    values.firmware = image.firmware;
    const qlonglong cacheId = image.cacheId;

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
        CollectionImages::Catalogue catalogue;
        const bool ready = db.isOpen() && catalogue.load(db);
        for (const QString &path : paths) {
            const QString error = ready ? renameOne(db, catalogue, path, nameTemplate) : kNoDataPrefix + path;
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
