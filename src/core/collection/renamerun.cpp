#include "core/collection/renamerun.h"

#include "core/collection/collectionimages.h"
#include "core/common/plaintext.h"
#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

namespace RenameRun
{
namespace
{

const QString kNoDataPrefix = QStringLiteral("NOT DATA IN DATABASE FOR: ");
const QString kCantRenamePrefix = QStringLiteral("CAN'T RENAME: ");

// The values of one available image that the catalogue knows (verified or modified);
// false for anything else, which keeps its name.
bool readValues(const QSqlDatabase &db, const CollectionImages::Catalogue &catalogue, const QString &path,
                RenameValues *values, qint64 *cacheId)
{
    CollectionImages::Image image;
    if (!CollectionImages::readCacheRow(db, path, &image))
        return false;
    catalogue.identify(&image);
    if (!image.identified())
        return false;
    values->gameId = quint32(image.gameKey);
    values->isoNumber = quint32(image.imageNumber);
    values->title = image.title;
    values->discId = image.discId;
    values->region = image.region;
    values->firmware = image.firmware;
    values->dumpName = image.dumpName;
    *cacheId = image.cacheId;
    return true;
}

// One file: an error line, or an empty string when it was renamed (to `*newPath`).
QString renameOne(const QSqlDatabase &db, const CollectionImages::Catalogue &catalogue, const QString &path,
                  const QString &nameTemplate, QString *newPathOut)
{
    const QFileInfo info(path);
    RenameValues values;
    qint64 cacheId = 0;
    if (!readValues(db, catalogue, info.absoluteFilePath(), &values, &cacheId))
        return kNoDataPrefix + info.absoluteFilePath();

    const QString name = buildNewName(nameTemplate, values, info.suffix());
    const QString newPath = QStringLiteral("%1/%2").arg(info.absolutePath(), name);
    if (newPath == info.absoluteFilePath())
        return kCantRenamePrefix + info.absoluteFilePath() +
               QCoreApplication::translate("RenameRun", " (it has that name already)");
    if (!isPlainFileName(name))
        return kCantRenamePrefix + info.absoluteFilePath() +
               QCoreApplication::translate("RenameRun", " (the new name is no plain file name)");
    if (QFileInfo::exists(newPath) || QFileInfo(newPath).isSymLink())
        return kCantRenamePrefix + info.absoluteFilePath() +
               QCoreApplication::translate("RenameRun", " (%1 is there already)").arg(name);
    // QFile::rename never replaces an existing file, the file itself included.
    QFile file(info.absoluteFilePath());
    if (!file.rename(newPath))
        return kCantRenamePrefix + info.absoluteFilePath() + QStringLiteral(" (%1)").arg(file.errorString());
    *newPathOut = newPath;

    QSqlQuery update(db);
    update.prepare(Statements::updatePath);
    update.addBindValue(newPath);
    update.addBindValue(cacheId);
    if (!update.exec() || update.numRowsAffected() != 1) {
        // The cache would point at a file that is gone: undo the rename instead.
        QFile::rename(newPath, info.absoluteFilePath());
        newPathOut->clear();
        return kCantRenamePrefix + info.absoluteFilePath();
    }
    return QString();
}

// Runs `work` with a connection of its own to the catalogue with the cache attached;
// `ready` is false when either cannot be read.
void withCatalogue(
    const QString &catalogueFile, const QString &cacheFile,
    const std::function<void(const QSqlDatabase &, const CollectionImages::Catalogue &, bool)> &work)
{
    static QAtomicInt counter;
    const QString name = QStringLiteral("rename-%1").arg(counter.fetchAndAddRelaxed(1));
    {
        QSqlDatabase db = openCatalogueWithCache(name, catalogueFile, cacheFile, false);
        CollectionImages::Catalogue catalogue;
        const bool ready = db.isOpen() && catalogue.load(db);
        work(db, catalogue, ready);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
} // namespace

Result renameImages(const QStringList &paths, const QString &nameTemplate, const QString &catalogueFile,
                    const QString &cacheFile)
{
    Result result;
    withCatalogue(catalogueFile, cacheFile,
                  [&](const QSqlDatabase &db, const CollectionImages::Catalogue &catalogue, bool ready) {
                      for (const QString &path : paths) {
                          QString newPath;
                          const QString error = ready ? renameOne(db, catalogue, path, nameTemplate, &newPath)
                                                      : kNoDataPrefix + path;
                          if (!error.isEmpty()) {
                              result.errors << error;
                              continue;
                          }
                          ++result.renamed;
                          if (!newPath.isEmpty())
                              result.moved.append({QFileInfo(path).absoluteFilePath(), newPath});
                      }
                  });
    return result;
}

QList<FileValues> identifyFiles(const QStringList &paths, const QString &catalogueFile,
                                const QString &cacheFile)
{
    QList<FileValues> files;
    files.reserve(paths.size());
    withCatalogue(catalogueFile, cacheFile,
                  [&](const QSqlDatabase &db, const CollectionImages::Catalogue &catalogue, bool ready) {
                      for (const QString &path : paths) {
                          FileValues file;
                          file.path = path;
                          qint64 cacheId = 0;
                          file.known = ready && readValues(db, catalogue, QFileInfo(path).absoluteFilePath(),
                                                           &file.values, &cacheId);
                          files << file;
                      }
                  });
    return files;
}

FileValues valuesOf(const CollectionImages::Image &image)
{
    FileValues file;
    file.path = image.path;
    file.known = image.identified();
    if (!file.known)
        return file;
    file.values.gameId = quint32(image.gameKey);
    file.values.isoNumber = quint32(image.imageNumber);
    file.values.title = image.title;
    file.values.discId = image.discId;
    file.values.region = image.region;
    file.values.firmware = image.firmware;
    file.values.dumpName = image.dumpName;
    return file;
}

QList<Target> planRenames(const QList<FileValues> &files, const QString &nameTemplate)
{
    QList<Target> targets;
    QHash<QString, QString> taken; // new path -> the file that takes it
    QSet<QString> leaving;
    for (const FileValues &file : files) {
        Target target;
        target.path = QFileInfo(file.path).absoluteFilePath();
        const QString name = previewName(file, nameTemplate);
        if (file.known && isPlainFileName(name))
            target.newPath = QFileInfo(target.path).absolutePath() + QLatin1Char('/') + name;
        if (target.newPath == target.path)
            target.newPath.clear(); // keeps its name
        if (!target.newPath.isEmpty())
            leaving.insert(target.path);
        targets << target;
    }
    // Files that keep their names hold them.
    for (const Target &target : std::as_const(targets)) {
        if (target.newPath.isEmpty())
            taken.insert(target.path, target.path);
    }
    for (Target &target : targets) {
        if (target.newPath.isEmpty())
            continue;
        const auto other = taken.constFind(target.newPath);
        if (other != taken.constEnd()) {
            target.clash = QCoreApplication::translate("RenameRun", "%1 gets the same name")
                               .arg(PlainText::line(QFileInfo(*other).fileName()));
        } else if ((QFileInfo::exists(target.newPath) || QFileInfo(target.newPath).isSymLink()) &&
                   !leaving.contains(target.newPath)) {
            target.clash = QCoreApplication::translate("RenameRun", "a file of that name is there already");
        }
        if (target.clash.isEmpty())
            taken.insert(target.newPath, target.path);
    }
    return targets;
}

QString previewName(const FileValues &file, const QString &nameTemplate)
{
    if (!file.known)
        return QString();
    return buildNewName(nameTemplate, file.values, QFileInfo(file.path).suffix());
}

bool isImageFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QLatin1String("iso"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QLatin1String("cso"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QLatin1String("7so"), Qt::CaseInsensitive) == 0;
}
} // namespace RenameRun
