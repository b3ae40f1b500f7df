/*
 * Keeps the cache of scanned disc images, matched by path, modification time and size, so that a
 * rescan hashes only what is new or changed. A scan starts with prepareCache, takes its paths from
 * listImageFiles and asks Session::markSeen about each; the answer tells whether insert, updateCrc
 * or setDisc has work to do. Marks of unchanged files share a batched transaction, which the
 * session's other public writers commit before they start their own work. Values are bound by
 * position, so the order of the addBindValue calls must match the SQL.
 */
#include "core/jobs/umdscan.h"

#include "core/disc/discidentity.h"
#include "core/settings/settings.h"
#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>

#include <algorithm>

namespace UmdScan
{

namespace
{

// True when the row can no longer describe a file on disk. A missing file's row
// goes only when its folder is there with something in it: an unplugged drive
// takes its folder along, or leaves its mount point empty.
bool isStale(const QString &path, quint32 modified, qint64 size, QHash<QString, bool> *folderPresent)
{
    const QFileInfo info(path);
    if (info.exists()) {
        // Times are compared as 32-bit whole seconds, the form the cache stores; a change of
        // either time or size makes the row stale.
        return static_cast<quint32>(info.lastModified().toSecsSinceEpoch()) != modified ||
               info.size() != size;
    }
    const QString folder = info.absolutePath();
    auto present = folderPresent->find(folder);
    // The answer is remembered per folder, so a hundred missing files of one folder cost a single
    // directory listing.
    if (present == folderPresent->end()) {
        const QDir dir(folder);
        present = folderPresent->insert(
            folder, dir.exists() &&
                        !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }
    return *present;
}

} // namespace

void prepareCache(const QSqlDatabase &db)
{
    // Ids are collected first and deleted after the query's scope has closed, so no row is removed
    // while the select is still being read.
    QList<qint64> stale;
    QHash<QString, bool> folderPresent;
    {
        QSqlQuery unseen(db);
        unseen.setForwardOnly(true);
        if (unseen.exec(Statements::selectUnseen)) {
            while (unseen.next()) {
                if (isStale(unseen.value(1).toString(), unseen.value(2).toUInt(),
                            unseen.value(3).toLongLong(), &folderPresent))
                    stale << unseen.value(0).toLongLong();
            }
        }
    }
    // transaction() is not const, hence the copy; copies of a QSqlDatabase share one connection. A
    // single transaction spares a commit per deleted row.
    QSqlDatabase(db).transaction();
    QSqlQuery remove(db);
    remove.prepare(Statements::deleteRow);
    for (qint64 id : stale) {
        remove.addBindValue(id);
        remove.exec();
    }
    QSqlDatabase(db).commit();

    // This must follow the select above: once every row is unseen, that select would return the
    // whole table and each file would be checked on disk. Rows this scan does not mark are the
    // ones checked next time.
    QSqlQuery unmark(db);
    unmark.exec(Statements::markAllUnseen);
}

void prepareCache()
{
    prepareCache(collectionDb());
}

QStringList listImageFiles(const QStringList &folders, bool subfolders)
{
    QStringList files;
    // Name filters ignore letter case unless QDir::CaseSensitive is given, so "game.iso" matches
    // too. isListedIn repeats these suffixes and must change along with them.
    const QStringList filters{QStringLiteral("*.ISO"), QStringLiteral("*.CSO"), QStringLiteral("*.7SO")};
    for (const QString &folder : folders) {
        if (!subfolders) {
            const QFileInfoList entries =
                QDir(folder).entryInfoList(filters, QDir::Files, QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo &entry : entries)
                files << entry.absoluteFilePath();
            continue;
        }
        QStringList found;
        QDirIterator it(folder, filters, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QFileInfo(it.next()).absoluteFilePath();
        // QDirIterator promises no order, so each folder's finds are sorted before they are
        // appended.
        std::sort(found.begin(), found.end(),
                  [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        files << found;
    }
    return files;
}

bool isListedIn(const QString &path, const QStringList &folders, bool subfolders)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    if (suffix != QLatin1String("iso") && suffix != QLatin1String("cso") && suffix != QLatin1String("7so"))
        return false;
    // Both sides are made absolute and cleaned, since they are compared as plain text.
    const QString folder = QDir::cleanPath(info.absolutePath());
    for (const QString &scanned : folders) {
        const QString root = QDir::cleanPath(QFileInfo(scanned).absoluteFilePath());
        if (folder == root)
            return true;
        // The slash keeps "/games" from matching "/games2/x.iso", while "/games/psp/x.iso" still
        // matches. The root "/" ends in one already and must not get a second.
        if (subfolders && folder.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')))
            return true;
    }
    return false;
}

Session::Session(const QString &fileName)
{
    // Qt registers connections by name, so each session needs its own; the counter is atomic
    // because sessions may be created on different threads.
    static QAtomicInt counter;
    m_connection = QStringLiteral("scan-%1").arg(counter.fetchAndAddRelaxed(1));
    m_db = openCollectionConnection(m_connection, fileName);
    setUpCache(m_db);
    const auto prepared = [this](const QString &statement) {
        QSqlQuery query(m_db);
        query.prepare(statement);
        return query;
    };
    m_select = prepared(Statements::selectFile);
    m_markAvailable = prepared(Statements::markAvailable);
    m_insert = prepared(Statements::insertFile);
    m_updateCrc = prepared(Statements::updateCrc);
    m_setProblem = prepared(Statements::setProblem);
    m_deletePath = prepared(Statements::deletePath);
    m_setDisc = prepared(Statements::setDisc);
    m_setPictures = prepared(Statements::setDiscPictures);
    m_forgetPictures = prepared(Statements::forgetDiscPictures);
}

void Session::prepareCache()
{
    // prepareCache opens a transaction on this same connection, so a running batch has to end
    // first.
    commitBatch();
    UmdScan::prepareCache(m_db);
}

Session::~Session()
{
    // Marks still waiting in an open batch would be lost when the connection closes.
    commitBatch();
    // Statements go before the connection they were prepared on.
    for (QSqlQuery *query : {&m_select, &m_markAvailable, &m_insert, &m_updateCrc, &m_setProblem, &m_deletePath,
                             &m_setDisc, &m_setPictures, &m_forgetPictures})
        *query = QSqlQuery();
    m_db.close();
    // Qt wants no QSqlDatabase object left on a connection when it is removed by name, so the
    // member lets go first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

Session::Lookup Session::markSeen(const QString &path, quint32 modified, qint64 size, qint64 *rowId)
{
    m_select.addBindValue(path);
    m_select.addBindValue(modified);
    m_select.addBindValue(size);
    // A changed time or size finds no row either, so an edited file counts as missing and insert
    // then clears its old rows.
    if (!m_select.exec() || !m_select.next()) {
        m_select.finish();
        commitBatch(); // what was marked stays marked while this file is hashed
        return Lookup::Missing;
    }
    *rowId = m_select.value(0).toLongLong();
    // All values are read before finish(), which closes the result so that it is not open during
    // the commits and the update below.
    const QSqlRecord record = m_select.record();
    const bool haveCrc = !m_select.value(4).toString().isEmpty();
    const bool damaged = !m_select.value(record.indexOf(QStringLiteral("problem"))).toString().isEmpty();
    const bool discRead = m_select.value(record.indexOf(QStringLiteral("discread"))).toInt() != 0;
    m_select.finish();
    // A row without CRC but with a problem passes both checks and ends as Hashed, so a damaged
    // image is not read again on every scan.
    if (!haveCrc && !damaged) {
        commitBatch();
        return Lookup::Unhashed; // unreadable last time: try again
    }
    if (haveCrc && !discRead) {
        commitBatch();
        return Lookup::DiscUnread;
    }

    // The batch is opened before the update, so that the mark belongs to it.
    beginBatch();
    m_markAvailable.addBindValue(path);
    m_markAvailable.addBindValue(modified);
    m_markAvailable.addBindValue(size);
    m_markAvailable.exec();
    return Lookup::Hashed;
}

void Session::beginBatch()
{
    constexpr qint64 kBatchMs = 200;
    // The age is checked only when the next mark arrives. Marks at 0, 50 and 150 ms share a
    // transaction; one at 210 ms commits those and starts another.
    if (m_inBatch && m_batchAge.elapsed() < kBatchMs)
        return;
    commitBatch();
    // If no transaction starts, the flag stays false, the mark commits by itself and the next call
    // tries again.
    m_inBatch = m_db.transaction();
    m_batchAge.start();
}

void Session::commitBatch()
{
    if (m_inBatch)
        m_db.commit();
    m_inBatch = false;
}

qint64 Session::insert(const QString &path, quint32 modified, qint64 size, const QByteArray &crc,
                       const QString &problem)
{
    // Transactions do not nest, so the batch ends before this one begins. Delete and insert then
    // commit together, and other connections do not see the path without a row in between.
    commitBatch();
    m_db.transaction();
    m_deletePath.addBindValue(path);
    m_deletePath.exec();
    m_insert.addBindValue(path);
    m_insert.addBindValue(modified);
    m_insert.addBindValue(size);
    m_insert.addBindValue(QString::fromLatin1(crc.toUpper()));
    m_insert.addBindValue(1);
    qint64 rowId = -1;
    if (m_insert.exec()) {
        rowId = m_insert.lastInsertId().toLongLong();
        if (!problem.isEmpty())
            setProblem(rowId, problem);
    }
    m_db.commit();
    return rowId;
}

void Session::forget(const QString &path)
{
    commitBatch();
    m_deletePath.addBindValue(path);
    m_deletePath.exec();
}

void Session::setDisc(qint64 rowId, const DiscIdentity &disc)
{
    // Disc data and pictures commit together, so a row does not count as read while its pictures
    // are still to be written.
    commitBatch();
    m_db.transaction();
    m_setDisc.addBindValue(disc.discId);
    m_setDisc.addBindValue(disc.title);
    m_setDisc.addBindValue(disc.firmware);
    m_setDisc.addBindValue(disc.imageSize);
    m_setDisc.addBindValue(rowId);
    m_setDisc.exec();
    // With neither picture, stored ones are dropped, so that none from an earlier read remain;
    // with just one, both values are written.
    if (disc.icon0.isEmpty() && disc.pic1.isEmpty()) {
        m_forgetPictures.addBindValue(rowId);
        m_forgetPictures.exec();
    } else {
        m_setPictures.addBindValue(rowId);
        m_setPictures.addBindValue(disc.icon0);
        m_setPictures.addBindValue(disc.pic1);
        m_setPictures.exec();
    }
    m_db.commit();
}

void Session::updateCrc(qint64 rowId, const QByteArray &crc, const QString &problem)
{
    commitBatch();
    m_updateCrc.addBindValue(QString::fromLatin1(crc.toUpper()));
    m_updateCrc.addBindValue(rowId);
    m_updateCrc.exec();
    // Called even without a problem, so that a successful read clears the reason stored by an
    // earlier one.
    setProblem(rowId, problem);
}

void Session::setProblem(qint64 rowId, const QString &problem)
{
    // A null QString, the default argument of the callers, would be bound as SQL NULL; an empty
    // text is stored in its place.
    m_setProblem.addBindValue(problem.isNull() ? QStringLiteral("") : problem);
    m_setProblem.addBindValue(rowId);
    m_setProblem.exec();
}

} // namespace UmdScan
