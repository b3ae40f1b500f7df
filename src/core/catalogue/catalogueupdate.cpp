/*
 * Builds a new catalogue beside the target, counts how it differs from the previous one, and only
 * then puts it in place. The import drives the whole path: it checks the target, has the catalogue
 * written to a pending file, compares that file with the previous catalogue, and swaps it in last,
 * so a failure or stop before the swap leaves the target as it was. The comparison is done by
 * SQLite, with both files open on one read-only connection. Releases are matched by CRC, and two
 * count as equal when the text joined from their shown columns is the same.
 */
#include "core/catalogue/catalogueupdate.h"

#include "core/catalogue/partiallist.h"
#include "core/storage/sqlitefile.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace CatalogueUpdate
{

namespace
{
// The columns a user sees of a release and its game, with their table; older
// catalogues lack some (those count as empty).
const QList<std::pair<QString, QString>> kShownColumns{
    {QStringLiteral("a"), QStringLiteral("title")},
    {QStringLiteral("a"), QStringLiteral("type")},
    {QStringLiteral("a"), QStringLiteral("region")},
    {QStringLiteral("a"), QStringLiteral("language")},
    {QStringLiteral("a"), QStringLiteral("publisher")},
    {QStringLiteral("a"), QStringLiteral("description")},
    {QStringLiteral("i"), QStringLiteral("discid")},
    {QStringLiteral("i"), QStringLiteral("genre")},
    {QStringLiteral("i"), QStringLiteral("filesize")},
    {QStringLiteral("i"), QStringLiteral("firmware")},
    {QStringLiteral("i"), QStringLiteral("grouprelease")},
};

QSet<QString> columnsOf(const QSqlDatabase &db, const QString &schema, const QString &table)
{
    QSet<QString> columns;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA %1.table_info(%2)").arg(schema, table)))
        while (query.next())
            columns.insert(query.value(1).toString().toLower());
    return columns;
}

// One text of everything shown of a release of `schema` (its tables under the
// aliases given), for comparing.
QString shownText(const QSqlDatabase &db, const QString &schema, const QString &release, const QString &game)
{
    const QSet<QString> releases = columnsOf(db, schema, QStringLiteral("isospsp"));
    const QSet<QString> games = columnsOf(db, schema, QStringLiteral("advpsp"));
    QStringList parts;
    for (const auto &[table, column] : kShownColumns) {
        const bool ofRelease = table == QLatin1String("i");
        const bool present = (ofRelease ? releases : games).contains(column);
        // A NULL joined with || makes the whole text NULL, which compare() would read as "no such
        // release"; hence the COALESCE. A missing column gives '' too, so it equals an empty value
        // in the other catalogue.
        parts << (present ? QStringLiteral("COALESCE(CAST(%1.%2 AS TEXT), '')")
                                .arg(ofRelease ? release : game, column)
                          : QStringLiteral("''"));
    }
    // The separator keeps neighbouring values apart: without it "ab","c" and "a","bc" would give
    // the same text.
    return parts.join(QStringLiteral(" || char(31) || "));
}

// Runs a statement that yields one count. Failure is -1, which no count can be, so callers test
// for a value below zero.
qint64 number(const QSqlDatabase &db, const QString &statement, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(statement) || !query.next()) {
        *error = query.lastError().text();
        return -1;
    }
    return query.value(0).toLongLong();
}
} // namespace

QString Changes::text(const QLocale &locale) const
{
    QString summary = QCoreApplication::translate("CatalogueUpdate", "%1 releases, %2 new, %3 changed")
                          .arg(locale.toString(releases), locale.toString(added), locale.toString(changed));
    if (removed > 0)
        summary +=
            QCoreApplication::translate("CatalogueUpdate", ", %1 removed").arg(locale.toString(removed));
    return summary;
}

bool compare(const QString &previous, const QString &next, Changes *changes, QString *error)
{
    static QAtomicInt counter;
    // Qt registers connections by name, and adding a name again replaces the earlier connection;
    // the counter gives each call its own.
    const QString connection =
        QStringLiteral("quindle-catalogue-compare-%1").arg(counter.fetchAndAddRelaxed(1));
    bool compared = false;
    {
        // The block ends the life of the handle, and the lambda that of its queries, before
        // removeDatabase(), which must not run while either still exists.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(SqliteFile::readOnlyUri(next));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        compared = [&] {
            if (!db.open()) {
                *error = db.lastError().text();
                return false;
            }
            Changes found;
            // Of several rows of one CRC, the first one is what the program shows.
            const QString newReleases = QStringLiteral(
                "FROM main.isospsp n LEFT JOIN main.advpsp na ON na.id = n.gameid WHERE n.crc != '' "
                "AND n.id = (SELECT min(id) FROM main.isospsp WHERE crc = n.crc)");
            // Without a usable previous catalogue nothing can be changed or removed: every release
            // counts as new.
            const bool hasPrevious =
                !previous.isEmpty() && SqliteFile::inspect(previous, SqliteFile::Kind::Catalogue).state ==
                                           SqliteFile::Check::State::Ours;
            if (!hasPrevious) {
                // A failed count puts -1 in both fields and is caught by the check on releases
                // below.
                found.releases = found.added =
                    int(number(db, QStringLiteral("SELECT count(*) ") + newReleases, error));
            } else {
                QSqlQuery attach(db);
                attach.prepare(QStringLiteral("ATTACH DATABASE ? AS previous"));
                attach.addBindValue(SqliteFile::readOnlyUri(previous));
                if (!attach.exec()) {
                    *error = attach.lastError().text();
                    return false;
                }
                // The inner select gives one row per CRC of the new catalogue, with `old` NULL
                // when the previous one lacks that CRC. With three releases, one of them unknown
                // before and one retitled, the result is 3, 1, 1. Over no rows sum() is NULL, so
                // COALESCE turns it into 0.
                const QString statement =
                    QStringLiteral("SELECT count(*), COALESCE(sum(old IS NULL), 0), "
                                   "COALESCE(sum(old IS NOT NULL AND old != new), 0) FROM "
                                   "(SELECT %1 AS new, (SELECT %2 FROM previous.isospsp i LEFT JOIN "
                                   "previous.advpsp a ON a.id = i.gameid WHERE i.crc = n.crc ORDER BY i.id "
                                   "LIMIT 1) AS old %3)")
                        .arg(shownText(db, QStringLiteral("main"), QStringLiteral("n"), QStringLiteral("na")),
                             shownText(db, QStringLiteral("previous"), QStringLiteral("i"),
                                       QStringLiteral("a")),
                             newReleases);
                QSqlQuery query(db);
                query.setForwardOnly(true);
                if (!query.exec(statement) || !query.next()) {
                    *error = query.lastError().text();
                    return false;
                }
                found.releases = query.value(0).toInt();
                found.added = query.value(1).toInt();
                found.changed = query.value(2).toInt();
                query.finish();
                // The opposite direction needs its own query, as the first one starts from the new
                // releases. DISTINCT counts a CRC with several old rows once.
                found.removed =
                    int(number(db,
                               QStringLiteral("SELECT count(DISTINCT crc) FROM previous.isospsp o WHERE "
                                              "crc != '' AND NOT EXISTS (SELECT 1 FROM main.isospsp n "
                                              "WHERE n.crc = o.crc)"),
                               error));
                if (found.removed < 0)
                    return false;
            }
            if (found.releases < 0)
                return false;
            *changes = found;
            return true;
        }();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return compared;
}

bool import(const Catalogue::Sources &sources, const QString &target, const QString &previous,
            Changes *changes, QString *error, const std::function<void(int percent)> &step,
            const std::function<bool()> &stopped)
{
    // An empty std::function throws when called, so both callbacks are tested first.
    const auto report = [&step](int percent) {
        if (step)
            step(percent);
    };
    const auto stop = [&stopped] { return stopped && stopped(); };
    // As a new file it is a list of its own; over a catalogue it would hide the rest.
    if (QFileInfo::exists(target) && PartialList::isPartialList(sources.dumps)) {
        *error =
            QCoreApplication::translate(
                "CatalogueUpdate", "%1 lists only some dumps (a fixdat or have list): as the catalogue it "
                                   "would leave every other image unknown")
                .arg(QDir::toNativeSeparators(sources.dumps));
        return false;
    }
    // Asked before the long build so that a refusal comes early.
    if (!Catalogue::mayReplace(target, error))
        return false;
    // Removed again on every way out but the last.
    PendingFile built(target, Catalogue::kPendingInfix);
    if (!built.create(error))
        return false;

    report(0);
    // Writing takes the first 70 percent of the progress: 50 reported by the writer becomes 35
    // here.
    if (!Catalogue::writeCatalogue(
            sources, built.fileName(), built.companion(Catalogue::kWorkSuffix), previous, nullptr, error,
            [&report](int percent) { report(percent * 70 / 100); }, stopped))
        return false;
    report(70);
    // A stop returns false without setting `error` here.
    if (stop())
        return false;
    Changes found;
    // This has to come before the swap: when `previous` is the target itself, its old content is
    // gone afterwards.
    if (!compare(previous, built.fileName(), &found, error))
        return false;
    report(90);
    if (stop())
        return false;
    // The last chance to stop has passed by now; from here only a failure keeps the new catalogue
    // out.
    if (!Catalogue::putInPlace(built, error))
        return false;
    report(100);
    // The caller may pass null, and gets the counts only once the new catalogue is in place.
    if (changes)
        *changes = found;
    return true;
}

} // namespace CatalogueUpdate
