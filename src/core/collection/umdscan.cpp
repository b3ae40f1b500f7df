/*
 * Keeps a cache of disc images in step with the folders they lie in. Scanner::scan() first lists
 * folders and compares them with the cached rows, then works through the queued files, hashing
 * those whose row is missing or outdated. Session owns the cache connection and its prepared
 * statements; Scanner reports through signals, gathering found and gone images into batches.
 * Images are identified against a catalogue held in memory, so loadCached() can show the
 * collection without reading the images. A folder judged out of reach is reported but not listed,
 * so the rows of an unmounted drive stay.
 */
#include "core/collection/umdscan.h"

#include "core/common/crc32.h"
#include "core/containers/imagefiles.h"
#include "core/disc/discidentity.h"
#include "core/platform/filestatus.h"
#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QVariant>

#include <algorithm>

namespace UmdScan
{

namespace
{
constexpr int kSqliteReadOnly = 8;
// A file written to this recently may still be growing (a copy or a download).
constexpr qint64 kSettleSeconds = 2;
// A batch goes out once it holds this many images or kBatchMs after the last one, whichever comes
// first. No timer does this: it is checked when an image is found or gone, which is why scan()
// ends with a forced flush.
constexpr int kBatchImages = 256;
constexpr qint64 kBatchMs = 100;
constexpr qint64 kProgressMs = 100;

QString cleanFolder(const QString &folder)
{
    // The spelling under which folder records are kept and looked up: "/isos/../games/" becomes
    // "/games". Links are not resolved, so a record can be found while its drive is away.
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString withSlash(const QString &folder)
{
    // The root already ends in a slash; adding another would give "//", which no cached path
    // starts with.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool isAtOrBelow(const QString &path, const QString &folder)
{
    // The slash keeps "/games2/a.iso" from counting as below "/games".
    return !folder.isEmpty() && (path == folder || path.startsWith(withSlash(folder)));
}

bool hasImageSuffix(const QByteArray &name)
{
    return isImageFileName(name.toStdString());
}

// The entries of one folder and, with `subfolders`, of those below it.
void walk(const QString &folder, bool subfolders, int depth, QStringList *files, QStringList *badNames,
          QStringList *directories)
{
    // Links to folders are not followed, so no walk can loop; the depth is a guard all the same.
    constexpr int kMaxDepth = 64;
    QList<Platform::DirectoryEntry> entries;
    if (!Platform::readDirectory(folder, &entries))
        return;
    // Added only after the folder was read, so the list holds the folders that were really looked
    // into, each before those below it.
    if (directories)
        directories->append(folder);
    const QString prefix = withSlash(folder);
    QStringList below;
    for (const Platform::DirectoryEntry &entry : std::as_const(entries)) {
        // Hidden files are no one's collection (and writers keep their half-written files so).
        if (entry.rawName.startsWith('.'))
            continue;
        // A name that could not be turned into text cannot be opened through a QString path. An
        // image is reported under an escaped spelling, anything else is passed over, and such a
        // folder is not entered.
        if (entry.name.isEmpty()) {
            if (hasImageSuffix(entry.rawName) && badNames)
                badNames->append(prefix + Platform::escapedFileName(entry.rawName));
            continue;
        }
        if (entry.directory) {
            if (subfolders && depth < kMaxDepth)
                below << prefix + entry.name;
            continue;
        }
        if (isImageName(entry.name))
            files->append(prefix + entry.name);
    }
    // Subfolders are visited in a fixed order, whatever order the file system returns them in. The
    // files are sorted by the callers once the walk is done.
    std::sort(below.begin(), below.end());
    for (const QString &sub : std::as_const(below))
        walk(sub, subfolders, depth + 1, files, badNames, directories);
}

bool caseInsensitiveLess(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

QString failureLine(const QString &path, const QString &reason)
{
    // arg() with several arguments fills them in one pass, so a path that itself holds "%3" is
    // left as it is.
    return QStringLiteral("%1 '%2' failed: %3").arg(QObject::tr("Scanning UMDs"), path, reason);
}
} // namespace

bool isImageName(const QString &fileName)
{
    return isImageFileName(QFile::encodeName(fileName).toStdString());
}

QStringList listImageFiles(const QStringList &folders, bool subfolders, QStringList *badNames)
{
    QStringList files;
    QSet<QString> seen;
    for (const QString &folder : folders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        // The canonical path is empty when the folder is not there; it then adds nothing.
        if (canonical.isEmpty())
            continue;
        QStringList found;
        walk(canonical, subfolders, 0, &found, badNames, nullptr);
        std::sort(found.begin(), found.end(), caseInsensitiveLess);
        for (const QString &path : std::as_const(found)) {
            const Platform::FileStatus status = Platform::fileStatus(path);
            if (!status.regular)
                continue;
            // A link is listed as its target. Together with `seen`, a file reached through a link
            // and directly, or through the overlapping folders "/a" and "/a/b", appears once.
            const QString resolved = QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path;
            if (!resolved.isEmpty() && !seen.contains(resolved)) {
                seen.insert(resolved);
                files << resolved;
            }
        }
    }
    return files;
}

bool isListedIn(const QString &path, const QStringList &folders, bool subfolders)
{
    // Works on the path as text, so the file itself need not exist, and a path that has just been
    // removed can be judged as well.
    const QFileInfo info(path);
    if (!isImageName(info.fileName()))
        return false;
    const QString folder = QDir::cleanPath(info.absolutePath());
    for (const QString &scanned : folders) {
        // As spelled, and where its links lead (when it is there).
        const QString canonical = QFileInfo(scanned).canonicalFilePath();
        for (const QString &root : {cleanFolder(scanned), canonical}) {
            if (root.isEmpty())
                continue;
            // Without subfolders the file's folder must be the root itself: for "/isos",
            // "/isos/a.iso" is listed and "/isos/sub/a.iso" only with subfolders.
            if (folder == root || (subfolders && folder.startsWith(withSlash(root))))
                return true;
        }
    }
    return false;
}

// Reads the whole content and returns its hashes. Empty hashes mean one of two things: a cancel,
// which leaves `problem` untouched, or a failure, which puts a reason there. `problem` must
// therefore point to a string, while `damaged`, `cancel` and `progress` may be left out. `damaged`
// becomes true only for a fault of the content, not for a file that could not be read.
ContentHashes contentHashes(const QString &path, int threads, const std::atomic<bool> *cancel,
                            const std::function<void(qint64 done)> &progress, QString *problem, bool *damaged,
                            const QStringList &parentFolders, bool withMd5)
{
    if (damaged)
        *damaged = false;
    const qint64 size = QFileInfo(path).size();
    ImageReadOptions options;
    options.threads = threads;
    options.cancel = cancel;
    options.progress = [&progress, size](int percent) {
        // Multiplied before dividing, so that the integer division does not drop the percentage:
        // 37 percent of 1000 bytes reports 370.
        if (progress)
            progress(size * percent / 100);
    };
    // A child CHD's parent is looked for beside it, then in the scanned folders.
    std::vector<std::string> folders{QFile::encodeName(QFileInfo(path).absolutePath()).toStdString()};
    for (const QString &folder : parentFolders)
        folders.push_back(QFile::encodeName(folder).toStdString());
    options.chdParent = chdParentResolverIn(folders);
    options.md5 = withMd5;
    const ImageCrc result = imageContentCrc(QFile::encodeName(path).toStdString(), options);
    if (result.ok)
        return {Crc32::toHex(result.crc).toUpper(), QString::fromStdString(result.sha1),
                QString::fromStdString(result.md5)};
    // Asked before the reason is looked at, so a read that was stopped on request is not reported
    // as a failed file.
    if (cancel && cancel->load())
        return {};
    *problem = QString::fromStdString(result.reason);
    if (problem->isEmpty())
        *problem = QString::fromLatin1(imageProblemName(result.problem));
    // What the file is stays so until it changes (a missing parent is looked for
    // again at the next change of the file, or a rescan of a folder that gains it).
    if (damaged)
        *damaged = result.problem != ImageProblem::Unreadable && result.problem != ImageProblem::None;
    return {};
}

QList<CollectionImages::Image> cachedImages(const QString &cacheFile, const QString &catalogueFile,
                                            bool *readable)
{
    // A Scanner made for this call has its own connection, which closes when the function returns.
    Scanner scanner(cacheFile, catalogueFile);
    QList<CollectionImages::Image> images;
    const bool ok = scanner.loadCached({QStringLiteral("/")}, true, &images);
    if (readable)
        *readable = ok;
    // Done on the complete list, as an image is a duplicate only in comparison with the others.
    CollectionImages::markDuplicates(&images);
    return images;
}

// --- Session ---------------------------------------------------------------

Session::Session(const QString &cacheFile)
{
    // Qt keeps connection names for the whole process, and adding a name again replaces the
    // connection that had it. The counter gives each Session its own name, and is atomic because
    // sessions may be made in several threads.
    static QAtomicInt counter;
    m_connection = QStringLiteral("scan-%1").arg(counter.fetchAndAddRelaxed(1));
    // No file, no cache (SQLite would open a temporary database in its place).
    m_db = cacheFile.isEmpty() ? QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection)
                               : openCollectionConnection(m_connection, cacheFile);
    // Must come before the statements are prepared: SQLite compiles a statement against the tables
    // that exist at that moment.
    if (m_db.isOpen())
        setUpCache(m_db);
    const auto prepared = [this](const QString &statement) {
        // The vector owns the queries on the heap, so the plain pointers kept in the members stay
        // valid while it grows.
        m_statements.push_back(std::make_unique<QSqlQuery>(m_db));
        m_statements.back()->prepare(statement);
        return m_statements.back().get();
    };
    m_rowsUnder = prepared(Statements::selectRowsUnder);
    // The rows are read once from front to back, so Qt need not keep those already passed.
    m_rowsUnder->setForwardOnly(true);
    m_rowOfPath = prepared(Statements::selectRowOfPath);
    m_rowOfFile = prepared(Statements::selectRowsOfInode);
    m_insert = prepared(Statements::insertFile);
    m_deletePath = prepared(Statements::deletePath);
    m_updateCrc = prepared(Statements::updateCrc);
    m_setDisc = prepared(Statements::setDisc);
    m_setPictures = prepared(Statements::setDiscPictures);
    m_forgetPictures = prepared(Statements::forgetDiscPictures);
    m_setIdentity = prepared(Statements::setFileIdentity);
    m_setChdParent = prepared(Statements::setChdParent);
    m_movePath = prepared(Statements::movePath);
    m_rememberFolder = prepared(Statements::rememberUmdFolder);
    m_stampFolder = prepared(Statements::stampUmdFolder);
}

Session::~Session()
{
    // Writes still waiting in a batch would be rolled back when the connection closes.
    commitBatch();
    // Statements go before the connection they were prepared on.
    m_statements.clear();
    m_db.close();
    // The member is a handle on the connection too. Qt wants all handles gone before
    // removeDatabase(), or it warns that the connection is still in use.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

// Runs a prepared statement with the values already bound. A failure leaves its text in
// m_lastError, and a later success does not clear it: loadCached() relies on this when it clears
// the error once and asks after many reads.
bool Session::run(QSqlQuery &query)
{
    if (!m_db.isOpen()) {
        m_lastError = QObject::tr("the cache is not open");
        return false;
    }
    if (query.exec())
        return true;
    const QSqlError error = query.lastError();
    // Kept beside the text because writeFailed() treats a read-only cache differently from other
    // errors.
    m_readOnly = error.nativeErrorCode().toInt() == kSqliteReadOnly;
    m_lastError = error.text();
    query.finish();
    return false;
}

// Reads by position, so the statements whose rows end up here must return the same columns in the
// same order. The result is always true, which lets rowOfPath() put the call at the end of its
// condition.
bool Session::readRow(QSqlQuery &query, Row *row)
{
    row->id = query.value(0).toLongLong();
    row->path = query.value(1).toString();
    row->modified = query.value(2).toUInt();
    row->size = query.value(3).toLongLong();
    row->crc = query.value(4).toString().toUpper();
    row->problem = query.value(5).toString();
    row->discRead = query.value(6).toInt() != 0;
    row->device = query.value(11).toULongLong();
    row->inode = query.value(12).toULongLong();
    // NULL and empty differ: NULL means the parent was never looked up, empty that the file has
    // none.
    row->chdParent =
        query.value(13).isNull() ? std::nullopt : std::optional<QString>(query.value(13).toString());
    row->image = CollectionImages::imageFromCacheRow(query);
    return true;
}

QList<Session::Row> Session::rowsUnder(const QString &folder)
{
    QList<Row> rows;
    // For "/isos" the range runs from "/isos/" to "/isos0": "/isos/a.iso" lies inside, while
    // "/isos2/a.iso" sorts behind it.
    const QString from = withSlash(folder);
    // '0' is the character after '/': every path that starts with "<folder>/" sorts before "<folder>0".
    const QString to = from.chopped(1) + QLatin1Char('0');
    m_rowsUnder->addBindValue(from);
    m_rowsUnder->addBindValue(to);
    // A failed query gives an empty list, just like a folder without rows; only lastError() tells
    // them apart.
    if (!run(*m_rowsUnder))
        return rows;
    while (m_rowsUnder->next()) {
        Row row;
        readRow(*m_rowsUnder, &row);
        rows << row;
    }
    // Resets the statement. Left active, a select would keep its read transaction open on the
    // cache.
    m_rowsUnder->finish();
    return rows;
}

bool Session::rowOfPath(const QString &path, Row *row)
{
    m_rowOfPath->addBindValue(path);
    const bool found = run(*m_rowOfPath) && m_rowOfPath->next() && readRow(*m_rowOfPath, row);
    m_rowOfPath->finish();
    return found;
}

bool Session::rowOfFile(const Platform::FileStatus &status, Row *row)
{
    // An inode of 0 identifies nothing; searching for it would match unrelated rows stored without
    // one.
    if (status.inode == 0)
        return false;
    // Cast in the same way as insert() does, so that numbers beyond the signed range still compare
    // equal to the stored ones.
    m_rowOfFile->addBindValue(qint64(status.inode));
    m_rowOfFile->addBindValue(qint64(status.device));
    // Size and time must match too, because a file system may give the inode of a deleted file to
    // a new one.
    m_rowOfFile->addBindValue(status.size);
    m_rowOfFile->addBindValue(status.modified);
    bool found = false;
    if (run(*m_rowOfFile)) {
        while (!found && m_rowOfFile->next()) {
            Row candidate;
            readRow(*m_rowOfFile, &candidate);
            // Only a row whose own file is gone: a hard link is two paths of one file.
            if (candidate.hashed() && !Platform::fileStatus(candidate.path).exists) {
                *row = candidate;
                found = true;
            }
        }
    }
    m_rowOfFile->finish();
    return found;
}

namespace
{
// NULL: not computed (a row of before); '' for a file that gave no content.
QVariant hashValue(const ContentHashes &hashes, const QString &hash)
{
    if (hashes.crc.isEmpty())
        return QStringLiteral("");
    // A QVariant that is null but has a type is bound as SQL NULL, which keeps a hash that was not
    // computed apart from an empty one.
    return hash.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(hash);
}
} // namespace

// Replaces the row kept for the path and returns the new row's id, or -1 on failure. Delete and
// insert share one transaction, so a failed insert leaves the earlier row in place. The id is new,
// and whatever is stored next for the file must use it.
qint64 Session::insert(const QString &path, const Platform::FileStatus &status, const ContentHashes &hashes,
                       const QString &problem)
{
    // SQLite does not nest transactions, so an open batch has to be finished before this one can
    // begin.
    commitBatch();
    if (!m_db.transaction()) {
        m_lastError = m_db.lastError().text();
        return -1;
    }
    m_deletePath->addBindValue(path);
    m_insert->addBindValue(path);
    m_insert->addBindValue(status.modified);
    m_insert->addBindValue(status.size);
    m_insert->addBindValue(QString::fromLatin1(hashes.crc.toUpper()));
    // A null string would be bound as NULL; no problem is stored as an empty text instead.
    m_insert->addBindValue(problem.isNull() ? QStringLiteral("") : problem);
    m_insert->addBindValue(qint64(status.device));
    m_insert->addBindValue(qint64(status.inode));
    m_insert->addBindValue(hashValue(hashes, hashes.sha1));
    m_insert->addBindValue(hashValue(hashes, hashes.md5));
    if (!run(*m_deletePath) || !run(*m_insert)) {
        m_db.rollback();
        return -1;
    }
    const qint64 id = m_insert->lastInsertId().toLongLong();
    if (!m_db.commit()) {
        m_lastError = m_db.lastError().text();
        m_db.rollback();
        return -1;
    }
    return id;
}

bool Session::updateCrc(qint64 id, const ContentHashes &hashes, const QString &problem)
{
    // Otherwise this write would join the open batch and last only once that is committed. On its
    // own it is committed at once, which is worth it after a long read.
    commitBatch();
    m_updateCrc->addBindValue(QString::fromLatin1(hashes.crc.toUpper()));
    m_updateCrc->addBindValue(problem.isNull() ? QStringLiteral("") : problem);
    m_updateCrc->addBindValue(hashValue(hashes, hashes.sha1));
    m_updateCrc->addBindValue(hashValue(hashes, hashes.md5));
    m_updateCrc->addBindValue(id);
    return run(*m_updateCrc);
}

bool Session::setDisc(qint64 id, const DiscIdentity &disc)
{
    commitBatch();
    // The disc's texts and its pictures are written together, so that a failure cannot leave the
    // texts of one content beside the pictures of another.
    if (!m_db.transaction()) {
        m_lastError = m_db.lastError().text();
        return false;
    }
    m_setDisc->addBindValue(disc.discId);
    m_setDisc->addBindValue(disc.title);
    m_setDisc->addBindValue(disc.firmware);
    m_setDisc->addBindValue(disc.imageSize);
    m_setDisc->addBindValue(id);
    bool ok = run(*m_setDisc);
    // A disc without either picture drops the stored ones, which would otherwise go on showing for
    // content that has changed.
    if (ok && disc.icon0.isEmpty() && disc.pic1.isEmpty()) {
        m_forgetPictures->addBindValue(id);
        ok = run(*m_forgetPictures);
    } else if (ok) {
        m_setPictures->addBindValue(id);
        m_setPictures->addBindValue(disc.icon0);
        m_setPictures->addBindValue(disc.pic1);
        ok = run(*m_setPictures);
    }
    if (!ok) {
        m_db.rollback();
        return false;
    }
    return m_db.commit();
}

bool Session::setFileIdentity(qint64 id, quint64 device, quint64 inode)
{
    // A scan may write many such small notes. They share a transaction, as a commit for each would
    // cost far more than the write itself.
    beginBatch();
    m_setIdentity->addBindValue(qint64(device));
    m_setIdentity->addBindValue(qint64(inode));
    m_setIdentity->addBindValue(id);
    return run(*m_setIdentity);
}

bool Session::setChdParent(qint64 id, const QString &parentSha1)
{
    beginBatch();
    // Stored as empty, not NULL, so that a CHD without a parent counts as looked up and is not
    // written again by the next scan.
    m_setChdParent->addBindValue(parentSha1.isNull() ? QStringLiteral("") : parentSha1);
    m_setChdParent->addBindValue(id);
    return run(*m_setChdParent);
}

QHash<QString, std::optional<QString>> Session::chdParents()
{
    QHash<QString, std::optional<QString>> parents;
    QSqlQuery select(m_db);
    // An empty result can mean a failed read as well as a cache without entries.
    if (!m_db.isOpen() || !select.exec(Statements::selectChdParents))
        return parents;
    while (select.next()) {
        const QVariant parent = select.value(1);
        parents.insert(select.value(0).toString(),
                       parent.isNull() ? std::nullopt : std::optional<QString>(parent.toString()));
    }
    return parents;
}

bool Session::movePath(qint64 id, const QString &path)
{
    commitBatch();
    m_db.transaction();
    // A row already kept for the new path goes first, within the transaction: when the move fails,
    // the rollback brings it back.
    m_deletePath->addBindValue(path);
    m_movePath->addBindValue(path);
    m_movePath->addBindValue(id);
    if (!run(*m_deletePath) || !run(*m_movePath)) {
        m_db.rollback();
        return false;
    }
    return m_db.commit();
}

bool Session::forget(const QString &path)
{
    // The removal joins a batch and lasts only once that is committed. Deleting a path that has no
    // row succeeds too, so callers need not look first.
    beginBatch();
    m_deletePath->addBindValue(path);
    return run(*m_deletePath);
}

QHash<QString, Session::FolderRecord> Session::folders()
{
    QHash<QString, FolderRecord> records;
    QSqlQuery select(m_db);
    if (!m_db.isOpen() || !select.exec(Statements::selectUmdFolders))
        return records;
    while (select.next()) {
        FolderRecord record;
        record.canonical = select.value(1).toString();
        record.device = select.value(2).toULongLong();
        record.lastScan = select.value(3).toLongLong();
        records.insert(select.value(0).toString(), record);
    }
    return records;
}

bool Session::rememberFolder(const QString &folder, const QString &canonical, quint64 device)
{
    commitBatch();
    m_rememberFolder->addBindValue(folder);
    m_rememberFolder->addBindValue(canonical);
    m_rememberFolder->addBindValue(qint64(device));
    return run(*m_rememberFolder);
}

bool Session::stampFolder(const QString &folder, qint64 secondsSinceEpoch)
{
    commitBatch();
    // Bound in the order of the statement's placeholders: the time comes first, the folder that
    // selects the row second.
    m_stampFolder->addBindValue(secondsSinceEpoch);
    m_stampFolder->addBindValue(folder);
    return run(*m_stampFolder);
}

void Session::beginBatch()
{
    // A young batch takes further writes; an older one is committed and a new one begun. The age
    // is looked at only when the next write arrives, so scan() and the destructor commit what is
    // left.
    if (m_inBatch && m_batchAge.elapsed() < 200)
        return;
    commitBatch();
    // When no transaction can be started the flag stays false, and each write is committed by
    // itself.
    m_inBatch = m_db.isOpen() && m_db.transaction();
    m_batchAge.start();
}

void Session::commitBatch()
{
    // A commit that fails can leave the transaction open, and the next one could not begin until
    // it is rolled back.
    if (m_inBatch && !m_db.commit())
        m_db.rollback();
    m_inBatch = false;
}

// --- Scanner ---------------------------------------------------------------

Scanner::Scanner(const QString &cacheFile, const QString &catalogueFile, QObject *parent)
    : QObject(parent)
    , m_cacheFile(cacheFile)
    , m_catalogueFile(catalogueFile)
{
}

Scanner::~Scanner() = default;

void Scanner::setCatalogueFile(const QString &catalogueFile)
{
    m_catalogueFile = catalogueFile;
    // Only marks the catalogue as outdated: the next ensureOpen() loads the new file. The cache
    // session stays open, and images already reported keep their old identification.
    m_catalogueLoaded = false;
}

bool Scanner::ensureOpen()
{
    // Opened on first use and not in the constructor, because a Qt database connection belongs to
    // the thread that creates it. A Scanner can thus be made in one thread and moved to another,
    // but must then do its work there.
    if (!m_session)
        m_session = std::make_unique<Session>(m_cacheFile);
    if (!m_catalogueLoaded) {
        // Set before the load, so a catalogue that cannot be read is not tried again with each
        // call, only after setCatalogueFile().
        m_catalogueLoaded = true;
        static QAtomicInt counter;
        const QString name = QStringLiteral("scan-catalogue-%1").arg(counter.fetchAndAddRelaxed(1));
        {
            QSqlDatabase db = openCatalogueReadOnly(name, m_catalogueFile);
            m_catalogueRead = m_catalogue.load(db);
            db.close();
        }
        // Comes after the inner block has ended, as the handle declared there must be gone before
        // the connection is removed.
        QSqlDatabase::removeDatabase(name);
    }
    // Speaks for the cache alone; how the catalogue's load went is kept in m_catalogueRead.
    return m_session->isOpen();
}

void Scanner::identify(CollectionImages::Image *image) const
{
    m_catalogue.identify(image);
}

bool Scanner::loadCached(const QStringList &folders, bool subfolders, QList<CollectionImages::Image> *images)
{
    images->clear();
    if (!ensureOpen())
        return false;
    m_session->clearError();
    const QHash<QString, Session::FolderRecord> records = m_session->folders();
    QSet<QString> seen;
    for (const QString &configured : folders) {
        const QString folder = cleanFolder(configured);
        // The folder as the last scan found it: no disk access here.
        const QString canonical =
            records.value(folder).canonical.isEmpty() ? folder : records.value(folder).canonical;
        const QString direct = withSlash(canonical);
        for (const Session::Row &row : m_session->rowsUnder(canonical)) {
            // Configured folders may overlap; a path is taken from the first one that holds it.
            if (seen.contains(row.path))
                continue;
            // Compares the last slash with the one that ends the folder. For "/isos/" that is
            // index 5: "/isos/a.iso" has its last slash there and stays, "/isos/sub/a.iso" has it
            // at 9 and is skipped.
            if (!subfolders && row.path.lastIndexOf(QLatin1Char('/')) != direct.size() - 1)
                continue;
            seen.insert(row.path);
            CollectionImages::Image image = row.image;
            // Matched anew with the catalogue loaded now, so another catalogue takes effect
            // without the files being read again.
            identify(&image);
            images->append(image);
        }
    }
    // rowsUnder() returns nothing on an error, so the error text, cleared at the start, decides
    // whether the list can be relied on.
    return m_session->lastError().isEmpty();
}

// A path waits in at most one of the two lists, and the latest word counts. flush() sends the
// found ones before the gone ones, so a file that went and came back within one batch would
// otherwise be removed again by its own old notice.
void Scanner::found(const CollectionImages::Image &image)
{
    m_gone.removeAll(image.path);
    m_found << image;
    flush();
}

void Scanner::gone(const QString &path)
{
    // Runs from the back, so removing an entry does not shift those still to be looked at.
    for (int i = int(m_found.size()) - 1; i >= 0; --i) {
        if (m_found.at(i).path == path)
            m_found.removeAt(i);
    }
    if (!m_gone.contains(path))
        m_gone << path;
    flush();
}

void Scanner::flush(bool force)
{
    if (!force && m_found.size() < kBatchImages && m_sinceFlush.isValid() &&
        m_sinceFlush.elapsed() < kBatchMs)
        return;
    m_sinceFlush.start();
    // exchange() empties the list before the signal goes out, so a slot that leads back here does
    // not send the same images twice.
    if (!m_found.isEmpty())
        emit imagesFound(std::exchange(m_found, {}));
    if (!m_gone.isEmpty())
        emit imagesGone(std::exchange(m_gone, {}));
    if (force && !m_unsettled.isEmpty())
        emit unsettled(std::exchange(m_unsettled, {}));
}

void Scanner::writeFailed(const QString &what)
{
    if (m_session->lastErrorWasReadOnly()) {
        // Told once per scan, as every further write would fail in the same way; scan() resets the
        // flag. Other errors are logged for each file.
        if (!m_toldReadOnly)
            emit log(tr("The collection cache is read-only; results are not kept (%1)").arg(m_cacheFile));
        m_toldReadOnly = true;
        return;
    }
    emit log(tr("%1: could not be kept in the collection cache: %2").arg(what, m_session->lastError()));
}

// Brings the cache in step with one folder and queues its files. Files found are matched with rows
// by path, then by file identity for those that were renamed or moved; rows left without a file
// are forgotten. The folder must be canonical, because the cached paths are and the comparison is
// one of text. `queued` is carried from call to call, so overlapping folders queue a file once.
void Scanner::listFolder(const QString &folder, bool subfolders, QList<Work> *work,
                         QHash<QString, bool> *queued, QStringList *directories)
{
    QStringList names;
    QStringList bad;
    walk(folder, subfolders, 0, &names, &bad, directories);
    std::sort(names.begin(), names.end(), caseInsensitiveLess);
    if (!bad.isEmpty())
        emit badNames(bad);

    // What is there, each file once by its canonical path.
    QList<std::pair<QString, Platform::FileStatus>> files;
    QSet<QString> present;
    for (const QString &name : std::as_const(names)) {
        const Platform::FileStatus status = Platform::fileStatus(name);
        if (!status.regular) {
            if (status.exists)
                emit log(tr("%1: not a regular file, skipped").arg(name));
            continue;
        }
        const QFileInfo info(name);
        // The row belongs to the real file: a link is followed to its target, and a link beside
        // its target adds nothing.
        const QString path = info.isSymLink() ? info.canonicalFilePath() : name;
        if (path.isEmpty() || present.contains(path))
            continue;
        present.insert(path);
        files.append({path, status});
    }

    // What the cache knows of the folder: rows of files that are not there go,
    // unless the file turns up under another name (moved on its drive).
    const QString direct = withSlash(folder);
    QHash<QString, Session::Row> rows;
    QList<Session::Row> missing;
    for (const Session::Row &row : m_session->rowsUnder(folder)) {
        const bool directChild = row.path.lastIndexOf(QLatin1Char('/')) == direct.size() - 1;
        // Rows from deeper folders were not looked for by this walk, so their absence from the
        // listing says nothing about their files.
        if (!subfolders && !directChild)
            continue;
        if (rows.contains(row.path))
            continue; // an older row of the same path
        rows.insert(row.path, row);
        if (!present.contains(row.path))
            missing << row;
    }

    for (const auto &file : std::as_const(files)) {
        const QString &path = file.first;
        const Platform::FileStatus &status = file.second;
        Work item;
        item.path = path;
        item.size = status.size;
        auto known = rows.constFind(path);
        if (known != rows.constEnd()) {
            item.row = *known;
        } else {
            Session::Row moved;
            const auto sameFile = [&](const Session::Row &row) {
                // All four marks must agree, and only a hashed row is worth carrying over. A file
                // renamed from "a.iso" to "b.iso" on one drive keeps them, so its row moves along
                // and the content need not be read again.
                return row.inode != 0 && row.inode == status.inode && row.device == status.device &&
                       row.size == status.size && row.modified == status.modified && row.hashed();
            };
            // Rows missing from this folder come first, then the whole cache, for a file that came
            // from another folder. A match leaves `missing`, so no second file claims it and it is
            // not forgotten below.
            const auto local = std::find_if(missing.begin(), missing.end(), sameFile);
            if (local != missing.end()) {
                moved = *local;
                missing.erase(local);
            } else if (!m_session->rowOfFile(status, &moved)) {
                moved = Session::Row();
            }
            // An id below 0 stands for "no row" throughout the scan.
            if (moved.id >= 0 && m_session->movePath(moved.id, path)) {
                gone(moved.path);
                moved.path = path;
                // The copies in memory follow the stored row, since scanFile() shows the image
                // from them without asking the cache again.
                moved.image.path = path;
                item.row = moved;
            } else {
                // A file without a usable row is shown at once as pending, long before its turn to
                // be read comes.
                found(CollectionImages::pendingImage(path, status.size));
            }
        }
        if (!queued->contains(path)) {
            queued->insert(path, true);
            work->append(item);
        }
    }

    for (const Session::Row &row : std::as_const(missing)) {
        // Another scan may have listed a file that appeared after this listing.
        if (Platform::fileStatus(row.path).regular)
            continue;
        if (!m_session->forget(row.path))
            writeFailed(row.path);
        gone(row.path);
    }
    flush(true);
}

// Queues one named file. It need not exist: its cached row is fetched all the same, so that
// scanFile() can see that the file is gone and drop it.
void Scanner::lookAtFile(const QString &file, QList<Work> *work, QHash<QString, bool> *queued)
{
    const QFileInfo info(file);
    const QString path =
        info.isSymLink() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    if (path.isEmpty() || queued->contains(path)) {
        if (path.isEmpty()) {
            // A link whose target is gone: the link's own row goes.
            const QString own = QDir::cleanPath(info.absoluteFilePath());
            m_session->forget(own);
            gone(own);
        }
        return;
    }
    queued->insert(path, true);
    Work item;
    item.path = path;
    // A missing file counts for 0 bytes, which keeps the total for the progress report from going
    // wrong.
    item.size = qMax<qint64>(0, info.size());
    if (!m_session->rowOfPath(path, &item.row))
        item.row = Session::Row();
    work->append(item);
}

// Lists everything asked for first, whole folders, then changed directories, then single files,
// and only then reads the queue, so the totals are known before the first file. A cache that
// cannot be opened does not stop the scan: files are still read and shown, but not kept. Returns
// false when it was cancelled.
bool Scanner::scan(const Request &request)
{
    m_toldReadOnly = false;
    m_sinceFlush.start();
    if (!ensureOpen())
        emit log(tr("The collection cache %1 cannot be opened: %2; results are not kept")
                     .arg(m_cacheFile, m_session->database().lastError().text()));

    QList<Work> work;
    QHash<QString, bool> queued;
    // Where the parent of a child CHD is looked for. A request for single changes names no
    // folders, so the collection's roots take their place.
    m_scanFolders = request.folders.isEmpty() ? request.roots : request.folders;
    const QHash<QString, Session::FolderRecord> records = m_session->folders();
    for (const QString &configured : request.folders) {
        if (m_cancel.load())
            break;
        FolderState state = checkFolder(configured, records);
        if (state.reachable)
            listFolder(state.canonical, request.subfolders, &work, &queued, &state.directories);
        // Sent after the listing, so that the state carries the directories that were read.
        emit folderChecked(state);
    }

    // A change seen in a folder whose drive went is no change of its images: the same
    // rules as above decide first, once per folder.
    QList<FolderState> roots;
    bool rootsChecked = false;
    QSet<QString> told;
    const auto outOfReach = [&](const QString &path) {
        if (request.roots.isEmpty())
            return false;
        // The roots are checked only when a change has to be judged, and the answer holds for the
        // rest of the scan.
        if (!rootsChecked) {
            rootsChecked = true;
            for (const QString &configured : request.roots)
                roots << checkFolder(configured, records);
        }
        for (const FolderState &root : std::as_const(roots)) {
            // Compared with both spellings, because a change may be reported through a link or
            // under the real path.
            const bool inside = isAtOrBelow(path, root.canonical) || isAtOrBelow(path, root.folder);
            if (!inside || root.reachable)
                continue;
            if (!told.contains(root.folder)) {
                told.insert(root.folder);
                emit folderChecked(root);
            }
            return true;
        }
        return false;
    };
    for (const QString &directory : request.directories) {
        if (m_cancel.load())
            break;
        if (outOfReach(QDir::cleanPath(QFileInfo(directory).absoluteFilePath())))
            continue;
        const QString canonical = QFileInfo(directory).canonicalFilePath();
        if (canonical.isEmpty()) {
            // The folder itself went: its images go with it.
            for (const Session::Row &row : m_session->rowsUnder(cleanFolder(directory))) {
                // Each file is looked at again before its row goes, as the folder may have come
                // back in the meantime.
                if (!Platform::fileStatus(row.path).regular) {
                    m_session->forget(row.path);
                    gone(row.path);
                }
            }
            continue;
        }
        QStringList listed;
        listFolder(canonical, request.subfolders, &work, &queued, &listed);
        emit directoriesListed(listed);
    }
    for (const QString &file : request.files) {
        if (!outOfReach(QDir::cleanPath(QFileInfo(file).absoluteFilePath())))
            lookAtFile(file, &work, &queued);
    }
    flush(true);

    m_bytesDone = 0;
    m_bytesTotal = 0;
    for (const Work &item : std::as_const(work))
        m_bytesTotal += item.size;
    // The total is fixed here from the sizes seen while listing; files that grow later do not
    // change it.
    emit bytesProgress(0, m_bytesTotal);
    const int total = int(work.size());
    reportProgress(0, total, true);
    int done = 0;
    // A cancel stops the file being read (nothing of it is kept), which still counts as done.
    for (int i = 0; i < total && !m_cancel.load(); ++i) {
        emit fileStarted(work.at(i).path, i, total);
        scanFile(work.at(i), request.waitForQuiet);
        // The whole size is added, even when the file was answered from the cache or skipped, so
        // that the bytes reach the total at the end.
        m_bytesDone += work.at(i).size;
        emit bytesProgress(m_bytesDone, m_bytesTotal);
        emit fileFinished(work.at(i).path);
        reportProgress(++done, total, false);
    }
    reportProgress(done, total, true);
    // Before finished() is sent, so that a listener reading the cache through another connection
    // finds the last rows.
    m_session->commitBatch();
    const bool completed = !m_cancel.load();
    // A cancelled or partial scan must not stamp the folders: they would look fully scanned while
    // files are still unread.
    if (completed && request.wholeCollection) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const QString &folder : request.folders)
            m_session->stampFolder(cleanFolder(folder), now);
    }
    flush(true);
    emit finished(completed);
    return completed;
}

// Decides whether a folder can be listed, and so whether files missing from it count as gone.
// Suppose the record names device 7 and an empty folder is now found on device 1: the drive is
// taken to be away and its rows are left alone. With entries in it, the same folder is reachable
// and the new device is recorded.
FolderState Scanner::checkFolder(const QString &configured,
                                 const QHash<QString, Session::FolderRecord> &records)
{
    FolderState state;
    state.folder = cleanFolder(configured);
    const Session::FolderRecord record = records.value(state.folder);
    const Platform::FileStatus status = Platform::fileStatus(state.folder);
    // The real path known from the last scan, kept for a folder that cannot be resolved now, so
    // that changes below it can still be matched.
    state.canonical = record.canonical.isEmpty() ? state.folder : record.canonical;
    QList<Platform::DirectoryEntry> entries;
    QString error;
    if (!status.exists) {
        state.reason = tr("the folder is not there");
    } else if (!status.directory) {
        state.reason = tr("not a folder");
    } else if (!Platform::readDirectory(state.folder, &entries, &error)) {
        state.reason = tr("the folder cannot be read: %1").arg(error);
    } else {
        state.canonical = QFileInfo(state.folder).canonicalFilePath();
        const bool empty = entries.isEmpty();
        // An empty folder on another device than last time is a mount point
        // without its drive; one never seen before, but with cached images, may be one.
        const bool otherDevice = record.device != 0 && record.device != status.device;
        const bool unknownWithRows =
            record.device == 0 && empty && !m_session->rowsUnder(state.canonical).isEmpty();
        if (empty && (otherDevice || unknownWithRows)) {
            state.reason = tr("the folder is empty: its drive seems not to be mounted");
        } else {
            state.reachable = true;
            state.network = Platform::isNetworkFileSystem(state.canonical);
            // Written only when something changed, so a usual scan does not touch the record.
            if (record.device != status.device || record.canonical != state.canonical)
                m_session->rememberFolder(state.folder, state.canonical, status.device);
        }
    }
    return state;
}

void Scanner::reportProgress(int filesDone, int filesTotal, bool force)
{
    // Stored even when nothing is sent, because the byte reports during hashing repeat these
    // counts.
    m_filesDone = filesDone;
    m_filesTotal = filesTotal;
    if (!force && m_sinceProgress.isValid() && m_sinceProgress.elapsed() < kProgressMs)
        return;
    m_sinceProgress.start();
    emit progress(filesDone, filesTotal, m_bytesDone, m_bytesTotal);
}

// Brings one queued file up to date. A file that is gone loses its row, one still being written is
// put off, and an unchanged one with a hash is shown from its row. What remains is hashed, stored
// and shown, and a cancel in the middle stores nothing.
void Scanner::scanFile(const Work &work, bool waitForQuiet)
{
    const QString &path = work.path;
    // Asked again, since the file may have changed while others were being read. The row is
    // written with this status, taken before the content is read, so a change during the read
    // shows up as a difference in the next scan.
    const Platform::FileStatus status = Platform::fileStatus(path);
    if (!status.exists || !status.regular) {
        if (status.exists)
            emit log(tr("%1: not a regular file, skipped").arg(path));
        if (work.row.id >= 0 || status.exists) {
            if (!m_session->forget(path))
                writeFailed(path);
        }
        gone(path);
        return;
    }
    // A file written 1 second ago is held back, one written 2 seconds ago is read. Its path goes
    // out through unsettled(), for the caller to ask again.
    if (waitForQuiet && QDateTime::currentSecsSinceEpoch() - qint64(status.modified) < kSettleSeconds) {
        // Still being written, perhaps: the file is shown, and read once it rests.
        m_unsettled << path;
        if (work.row.id < 0)
            found(CollectionImages::pendingImage(path, status.size));
        return;
    }

    const Session::Row &row = work.row;
    const bool same = row.id >= 0 && row.modified == status.modified && row.size == status.size;
    bool rehash = false;
    if (same && row.hashed()) {
        CollectionImages::Image image = row.image;
        // Time and size decide whether the content is unchanged; the identity may differ, for
        // example after a drive is mounted again, and is just noted for recognising later moves.
        if (row.device != status.device || row.inode != status.inode) {
            if (!m_session->setFileIdentity(row.id, status.device, status.inode))
                writeFailed(path);
        }
        // The hash is there but the disc was not read yet: only that part is made up for, without
        // hashing again.
        if (!row.discRead && !row.crc.isEmpty())
            readDisc(row.id, path, &image);
        // Only a CHD's header says more than its name (how well it plays): read it each time.
        if (image.format == QLatin1String("CHD"))
            describe(path, &image, false, row.id, row.chdParent);
        identify(&image);
        found(image);
        // A row of a cache of before: shown as it was while the content is hashed once more.
        if (!m_catalogue.needsHashes(image))
            return;
        // The cached state is sent now, because hashing the content again can take a while.
        flush(true);
        rehash = true;
    }

    // What the file is, by its signature; a CHD is named by its header at once.
    CollectionImages::Image described = CollectionImages::pendingImage(path, status.size);
    std::optional<QString> parent;
    // There may be no row yet to keep the parent in, so the id passed is -1 and the value comes
    // back through `parent`, to be stored once the row has its id.
    describe(path, &described, true, -1, std::nullopt, &parent);
    // Not needed for a rehash, whose image was shown above with all that its row knows.
    if (!described.chdSha1.isEmpty() && !rehash) {
        identify(&described);
        if (described.identifiedByHeader) {
            found(described);
            flush(true); // shown while its content is decoded, which takes a while
        }
    }

    emit hashing(path);
    QElapsedTimer sinceReport;
    sinceReport.start();
    QString problem;
    bool damaged = false;
    const ContentHashes hashes = contentHashes(
        path, m_threads, &m_cancel,
        [&](qint64 done) {
            if (sinceReport.elapsed() < kProgressMs)
                return;
            sinceReport.restart();
            emit fileBytes(done, status.size);
            // Limited to the size taken at the start, so a file that grew meanwhile cannot push
            // the progress beyond its share.
            emit bytesProgress(m_bytesDone + qMin(done, status.size), m_bytesTotal);
            // Restarts the clock that reportProgress() uses, so the two do not send reports right
            // after each other.
            m_sinceProgress.start();
            emit progress(m_filesDone, m_filesTotal, m_bytesDone + qMin(done, status.size), m_bytesTotal);
        },
        &problem, &damaged, m_scanFolders, m_catalogue.usesMd5());
    const QByteArray &crc = hashes.crc;
    // A file whose hashing was cancelled gets no row: the next scan reads it.
    if (m_cancel.load())
        return;
    if (crc.isEmpty())
        emit log(failureLine(path, problem));
    // Only a container that cannot be restored is kept as damaged (and not read again
    // until it changes); a file that could not be read is tried again by the next scan.
    if (!damaged)
        problem.clear();

    qint64 id = -1;
    // Unchanged file: its row keeps the id and gets the new hashes. For a new or changed file
    // insert() replaces the row, so nothing read from earlier content stays with it.
    if (same && (!row.hashed() || rehash)) {
        id = m_session->updateCrc(row.id, hashes, problem) ? row.id : -1;
    } else {
        id = m_session->insert(path, status, hashes, problem);
    }
    if (id < 0)
        writeFailed(path);
    else if (parent)
        keepChdParent(id, *parent, std::nullopt, path);

    CollectionImages::Image image = described;
    image.scanned = true;
    // An image shown without a stored row carries 0, while `id` itself stays -1 and tells
    // readDisc() not to write.
    image.cacheId = qMax<qint64>(0, id);
    image.crc32 = QString::fromLatin1(crc);
    image.sha1 = hashes.sha1;
    image.md5 = hashes.md5;
    image.problem = problem;
    // Reused only when the new checksum equals the old one: the content is then the same, and the
    // disc need not be opened again.
    if (rehash && row.discRead && !crc.isEmpty() && crc == row.crc.toLatin1()) {
        // Hashed once more for a cache of before: the disc read then still holds.
        image.discDiscId = row.image.discDiscId;
        image.discTitle = row.image.discTitle;
        image.discFirmware = row.image.discFirmware;
        image.imageSize = row.image.imageSize;
    } else if (!crc.isEmpty()) {
        readDisc(id, path, &image);
    }
    // Identified only now, when the hashes and the disc's own values are in place for the
    // catalogue to go by.
    identify(&image);
    found(image);
}

void Scanner::keepChdParent(qint64 rowId, const QString &parent, const std::optional<QString> &known,
                            const QString &path)
{
    // An unknown parent (nullopt) differs even from an empty one, so the first look is written
    // down; after that only a change is.
    if (rowId < 0 || known == parent)
        return;
    if (!m_session->setChdParent(rowId, parent))
        writeFailed(path);
}

// Adds what the file's header tells. The signature is read only on request, as a cached row
// already holds the format. For anything but a CHD it ends there; a CHD also gets its hash, its
// parent and how well it plays. When the header cannot be read, the image and `parent` keep what
// they had.
void Scanner::describe(const QString &path, CollectionImages::Image *image, bool bySignature, qint64 rowId,
                       const std::optional<QString> &knownParent, std::optional<QString> *parent)
{
    const std::string native = QFile::encodeName(path).toStdString();
    if (bySignature) {
        const ImageFormat format = detectImageFormat(native);
        if (format != ImageFormat::Unknown)
            image->format = QString::fromLatin1(imageFormatName(format));
    }
    if (image->format != QLatin1String("CHD"))
        return;
    ImageDescription description;
    if (!describeImageFile(native, &description))
        return;
    image->chdSha1 = QString::fromStdString(description.chdDataSha1).toLower();
    // Which parent it is made against (empty: none), known even while its drive is away.
    const QString named = QString::fromStdString(description.chdParentSha1);
    if (parent)
        *parent = named;
    keepChdParent(rowId, named, knownParent, path);
    image->playsBadly = description.playsWell ? QString() : QString::fromStdString(description.playsBadlyBecause);
    // An empty text means that the image plays well, so a bad layout without a stated reason still
    // needs some words here.
    if (!description.playsWell && image->playsBadly.isEmpty())
        image->playsBadly = tr("not laid out for PPSSPP");
}

void Scanner::readDisc(qint64 rowId, const QString &path, CollectionImages::Image *image)
{
    // Searched in the same order as for hashing: beside the file first, then in the scanned
    // folders, so that both steps resolve a child CHD alike.
    std::vector<std::string> folders{QFile::encodeName(QFileInfo(path).absolutePath()).toStdString()};
    for (const QString &folder : std::as_const(m_scanFolders))
        folders.push_back(QFile::encodeName(folder).toStdString());
    const DiscIdentity disc = readDiscIdentity(path, chdParentResolverIn(folders));
    // The image is known by its CRC all the same; the log says why a disc says
    // less than it should (a file that is no disc at all is just unknown).
    if (disc.fileSystem && !disc.problem.isEmpty())
        emit log(QStringLiteral("%1 '%2': %3").arg(tr("Reading the disc"), path, disc.problem));
    image->discDiscId = disc.discId;
    image->discTitle = disc.title;
    image->discFirmware = disc.firmware;
    image->imageSize = disc.imageSize;
    // Without a row the values still reach the image being shown; they are just not kept, and the
    // next scan reads them again.
    if (rowId >= 0 && !m_session->setDisc(rowId, disc))
        writeFailed(path);
}

} // namespace UmdScan
