/*
 * Renames image files after a template and keeps the collection cache pointing at them.
 * identifyFiles() looks up the values of each path, planRenames() turns them into new paths or
 * refusals without moving a file, and renameFiles() carries the plan out, with moveOne() changing
 * the disk and the cache as a pair. The lists of files, targets and error slots share one index,
 * so entries must not be dropped or reordered between the steps. Clashes are judged in the plan,
 * but the disk is looked at again just before each move.
 */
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
    values->modified = image.status == CollectionImages::Status::Modified;
    *cacheId = image.cacheId;
    return true;
}

bool present(const QString &path)
{
    // exists() follows links and is false for a dangling one, which still occupies the name.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Moves one file where its plan sends it: an error line, or an empty string when it went.
QString moveOne(const QSqlDatabase &db, const Target &target, qint64 cacheId)
{
    const QString name = QFileInfo(target.newPath).fileName();
    if (present(target.newPath))
        return kCantRenamePrefix + target.path +
               QCoreApplication::translate("RenameRun", " (%1 is there already)").arg(name);
    // QFile::rename never replaces an existing file, the file itself included.
    QFile file(target.path);
    if (!file.rename(target.newPath))
        return kCantRenamePrefix + target.path + QStringLiteral(" (%1)").arg(file.errorString());

    QSqlQuery update(db);
    update.prepare(Statements::updatePath);
    update.addBindValue(target.newPath);
    update.addBindValue(cacheId);
    // An update that runs but matches no row counts as a failure too, because nothing would then
    // record the new path.
    if (!update.exec() || update.numRowsAffected() != 1) {
        // The cache would point at a file that is gone: undo the rename instead.
        QFile::rename(target.newPath, target.path);
        return kCantRenamePrefix + target.path;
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
        // `work` runs even when this is false, so that callers can still give an answer for each
        // file.
        const bool ready = db.isOpen() && catalogue.load(db);
        // The connection is removed after this call, so `work` must not keep `db` or a query on
        // it.
        work(db, catalogue, ready);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
} // namespace

Result renameImages(const QStringList &paths, const QString &nameTemplate, const QString &catalogueFile,
                    const QString &cacheFile)
{
    // The two steps open and close a connection each; the cache ids found by the first tell the
    // second which rows to update.
    return renameFiles(identifyFiles(paths, catalogueFile, cacheFile), nameTemplate, catalogueFile, cacheFile);
}

Result renameFiles(const QList<FileValues> &files, const QString &nameTemplate, const QString &catalogueFile,
                   const QString &cacheFile)
{
    Result result;
    const QList<Target> plan = planRenames(files, nameTemplate);
    QStringList errors(plan.size());
    QList<int> waiting;
    for (int i = 0; i < plan.size(); ++i) {
        // A refused target may still hold a new path, so the clash is tested before newPath.
        if (!plan.at(i).known)
            errors[i] = kNoDataPrefix + plan.at(i).path;
        else if (!plan.at(i).clash.isEmpty())
            errors[i] = kCantRenamePrefix + plan.at(i).path + QStringLiteral(" (%1)").arg(plan.at(i).clash);
        else if (!plan.at(i).newPath.isEmpty())
            waiting << i;
    }
    withCatalogue(catalogueFile, cacheFile,
                  [&](const QSqlDatabase &db, const CollectionImages::Catalogue &, bool ready) {
                      QSet<QString> leaving;
                      for (int i : std::as_const(waiting))
                          leaving.insert(plan.at(i).path);
                      // A name another file of the run leaves is taken once that one has gone.
                      bool moved = true;
                      // Each pass but the last settles at least one file, so the loop ends. With A
                      // to B and B to A, both are put off, the pass moves nothing and they are
                      // left for the step below.
                      while (!waiting.isEmpty() && moved) {
                          moved = false;
                          QList<int> later;
                          for (int i : std::as_const(waiting)) {
                              const Target &target = plan.at(i);
                              // The name is still held by a file of this run, so wait. For A to B
                              // and B to C, the first pass puts A off and moves B; the second
                              // moves A.
                              if (leaving.contains(target.newPath)) {
                                  later << i;
                                  continue;
                              }
                              errors[i] = ready ? moveOne(db, target, files.at(i).cacheId)
                                                : kCantRenamePrefix + target.path;
                              // Done after a failed move as well: whoever waits for this name is
                              // then tried, and moveOne() refuses it if the file is still there.
                              leaving.remove(target.path);
                              moved = true;
                              if (errors.at(i).isEmpty()) {
                                  ++result.renamed;
                                  result.moved.append({target.path, target.newPath});
                              }
                          }
                          waiting = later;
                      }
                      // Names that go round in a circle: each is still there.
                      for (int i : std::as_const(waiting))
                          errors[i] = moveOne(db, plan.at(i), files.at(i).cacheId);
                  });
    // Gathered by index, so the errors come in the order of the files, not in that of the moves.
    for (const QString &error : std::as_const(errors)) {
        if (!error.isEmpty())
            result.errors << error;
    }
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
                          // The cache row is looked up by absolute path, while file.path keeps the
                          // spelling it was given. When not ready, each file comes back unknown.
                          file.known = ready && readValues(db, catalogue, QFileInfo(path).absoluteFilePath(),
                                                           &file.values, &file.cacheId);
                          files << file;
                      }
                  });
    return files;
}

// Works in three passes, as a later file can decide what an earlier one may have: find each wanted
// path, reserve the paths of files that stay, then give out the rest in list order. If two files
// want the same x.iso, the first gets it and the second is refused.
QList<Target> planRenames(const QList<FileValues> &files, const QString &nameTemplate)
{
    QList<Target> targets;
    QHash<QString, QString> taken; // new path -> the file that takes it
    QSet<QString> leaving;
    for (const FileValues &file : files) {
        Target target;
        target.path = QFileInfo(file.path).absoluteFilePath();
        target.known = file.known;
        if (file.known) {
            const QString name = previewName(file, nameTemplate);
            target.clash = nameRefusal(name);
            if (target.clash.isEmpty())
                target.newPath = QFileInfo(target.path).absolutePath() + QLatin1Char('/') + name;
        }
        if (!target.newPath.isEmpty() && target.newPath == target.path) {
            // An empty newPath makes the next pass treat this as a file that stays.
            target.newPath.clear(); // keeps its name
            target.clash = QCoreApplication::translate("RenameRun", "it has that name already");
        }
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
        // A name on the disk that another file of this list means to leave is not a clash here;
        // whether that file really left is tested at the move.
        if (other != taken.constEnd()) {
            target.clash = QCoreApplication::translate("RenameRun", "%1 gets the same name")
                               .arg(PlainText::line(QFileInfo(*other).fileName()));
        } else if (present(target.newPath) && !leaving.contains(target.newPath)) {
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
    // The extension comes from the file itself, and only its last part: a.b.iso gives iso.
    return buildNewName(nameTemplate, file.values, QFileInfo(file.path).suffix());
}

} // namespace RenameRun
