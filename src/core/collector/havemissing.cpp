/*
 * Sets the catalogue's dumps against the images of the collection and sorts them into held and
 * missing rows. readDumps() turns the joined catalogue tables into Dump records with normalised
 * hashes, regions and languages. compare() then indexes the images, filters the dumps, makes one
 * row per dump or per title, and splits and counts the rows. Regions and languages are compared as
 * case-folded keys, so both sides of a comparison must come from the same key function. The order
 * of the dump list matters too: a dump's place in it is the last tie-break and sets the order of
 * the rows.
 */
#include "core/collector/havemissing.h"

#include "core/catalogue/dumpname.h"
#include "core/common/plaintext.h"
#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace HaveMissing
{
namespace
{

// Parts that are blank after trimming are dropped, so "En, ,Fr," gives just "En" and "Fr".
QStringList splitWords(const QString &list)
{
    QStringList words;
    for (const QString &part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = part.trimmed();
        if (!word.isEmpty())
            words << word;
    }
    return words;
}

// The first spelling stays: a later value that differs only in case is dropped, as is an empty
// one.
void appendNew(QStringList *list, const QString &value)
{
    if (!value.isEmpty() && !list->contains(value, Qt::CaseInsensitive))
        list->append(value);
}

bool hasColumn(const QSqlDatabase &db, const QString &table, const QString &column)
{
    QSqlQuery info(db);
    if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        return false;
    // Field 1 of a table_info row is the column's name.
    while (info.next()) {
        if (info.value(1).toString().compare(column, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The user's words and the catalogue's compared alike: "Germany" is the flag's
// "German", "En" is "English".
QString regionKey(const QString &region)
{
    return DumpName::flagRegion(region.trimmed()).toCaseFolded();
}

// The recased code is looked up first. When languageWords() hands it back unchanged, the word is
// looked up again as it was typed; value(0) makes the key empty when the lookup gives no word.
QString languageKey(const QString &language)
{
    const QString word = language.trimmed();
    // Codes as the user may type them: "fr" is the names' "Fr".
    const QString code = word.left(1).toUpper() + word.mid(1).toLower();
    const QString named = DumpName::languageWords({code}).value(0);
    return (named != code ? named : DumpName::languageWords({word}).value(0)).toCaseFolded();
}

QStringList keys(const QStringList &values, QString (*key)(const QString &))
{
    QStringList result;
    for (const QString &value : values)
        result << key(value);
    return result;
}

// The place of the first of `wanted` that `values` holds; wanted.size() for none.
int rank(const QStringList &values, const QStringList &wanted, QString (*key)(const QString &))
{
    // Only `values` is turned into keys here; `wanted` must already hold keys made with the same
    // function. With wanted keys a, b, c, values holding b and c rank 1, and values holding none
    // of them rank 3.
    const QStringList have = keys(values, key);
    for (int i = 0; i < wanted.size(); ++i) {
        if (have.contains(wanted.at(i)))
            return i;
    }
    return int(wanted.size());
}

// An empty `wanted` is no filter and accepts even a dump without values. Otherwise a dump without
// values is refused, since its rank is wanted.size().
bool anyOf(const QStringList &values, const QStringList &wanted, QString (*key)(const QString &))
{
    return wanted.isEmpty() || rank(values, wanted, key) < wanted.size();
}

// One title's releases across regions; "(Demo)", "(Beta)" and "(Disc 2)" stay
// in titles, versions do not.
QString gameKey(const Dump &dump)
{
    // Runs of white space and case do not separate games: "Some  Game" and "some game" give one
    // key.
    return dump.title.simplified().toCaseFolded();
}

// Paths of the collection's images, arranged for the two lookups compare() makes. A list per key
// keeps several copies of the same dump.
struct Holdings {
    QHash<QString, QStringList> verified; // by CRC
    QHash<qint64, QStringList> modified;  // by release
};

// The CRC is put in upper case because hash lookups are exact and readDumps() stores Dump::crc32
// that way. Images without a CRC or release key are left out, so a dump whose CRC is empty finds
// no verified image. Images of other statuses count for nothing.
Holdings holdings(const QList<CollectionImages::Image> &images)
{
    Holdings held;
    for (const CollectionImages::Image &image : images) {
        if (image.status == CollectionImages::Status::Verified && !image.crc32.isEmpty())
            held.verified[image.crc32.toUpper()] << image.path;
        else if (image.status == CollectionImages::Status::Modified && image.releaseKey != 0)
            held.modified[image.releaseKey] << image.path;
    }
    return held;
}

// Ranks dumps by the user's wishes. The wishes are turned into keys once, as rank() needs them,
// and not again for each comparison.
class Preference
{
public:
    explicit Preference(const Options &options)
        : m_regions(keys(options.preferredRegions, regionKey))
        , m_languages(keys(options.preferredLanguages, languageKey))
    {
    }
    // Whether dump a is preferred to dump b; `order` breaks ties (catalogue order).
    bool better(const Dump &a, int orderA, const Dump &b, int orderB) const
    {
        // Region decides before language. With two preferred regions, a dump of the second (rank
        // 1) beats one of neither (rank 2) whatever their languages; two dumps of neither tie at 2
        // and go on to the languages.
        const int regionA = rank(a.regions, m_regions, regionKey);
        const int regionB = rank(b.regions, m_regions, regionKey);
        if (regionA != regionB)
            return regionA < regionB;
        const int languageA = rank(a.languages, m_languages, languageKey);
        const int languageB = rank(b.languages, m_languages, languageKey);
        if (languageA != languageB)
            return languageA < languageB;
        return orderA < orderB;
    }

private:
    QStringList m_regions;
    QStringList m_languages;
};

// A row counts under the region of the dump it names, so a game with releases in several regions
// adds to one region's total only.
void count(QHash<QString, RegionCount> *counts, const Row &row)
{
    RegionCount &c = (*counts)[row.dump.region];
    c.region = row.dump.region;
    ++c.total;
    if (row.held)
        ++c.held;
}

} // namespace

// The list is emptied first, so nothing of an earlier call remains when this one fails. `error` is
// set only on failure.
bool readDumps(const QSqlDatabase &catalogue, QList<Dump> *dumps, QString *error)
{
    dumps->clear();
    if (!catalogue.isOpen()) {
        *error = QStringLiteral("%1: the catalogue is not open").arg(catalogue.databaseName());
        return false;
    }
    // Hashes beyond the CRC come with newer catalogues.
    const bool md5 = hasColumn(catalogue, QStringLiteral("isospsp"), QStringLiteral("md5"));
    const bool sha1 = hasColumn(catalogue, QStringLiteral("isospsp"), QStringLiteral("sha1"));
    QSqlQuery select(catalogue);
    select.setForwardOnly(true);
    // The join leaves out dumps without a matching advpsp row. A missing hash column is replaced
    // by an empty text, so that the results keep their positions: md5 is value 9 and sha1 value 10
    // either way.
    const QString statement =
        QStringLiteral("SELECT isospsp.id, isospsp.gameid, isospsp.crc, isospsp.discid, isospsp.filesize, "
                       "isospsp.grouprelease, advpsp.title, advpsp.region, advpsp.language, %1, %2 "
                       "FROM isospsp, advpsp WHERE isospsp.gameid = advpsp.id ORDER BY isospsp.id")
            .arg(md5 ? QStringLiteral("isospsp.md5") : QStringLiteral("''"),
                 sha1 ? QStringLiteral("isospsp.sha1") : QStringLiteral("''"));
    if (!select.exec(statement)) {
        *error = QStringLiteral("%1: %2").arg(catalogue.databaseName(), select.lastError().text());
        return false;
    }
    while (select.next()) {
        Dump dump;
        dump.releaseKey = select.value(0).toLongLong();
        dump.gameKey = select.value(1).toLongLong();
        // A catalogue is anyone's file: its texts go to the screen and into lists.
        dump.crc32 = PlainText::line(select.value(2).toString()).trimmed().toUpper();
        dump.serial = PlainText::line(select.value(3).toString());
        dump.size = select.value(4).toLongLong();
        dump.title = PlainText::line(select.value(6).toString());
        const QString grouprelease = PlainText::line(select.value(5).toString()).trimmed();
        dump.name = grouprelease.isEmpty() ? dump.title : grouprelease;
        dump.region = PlainText::line(select.value(7).toString());
        dump.md5 = PlainText::line(select.value(9).toString()).trimmed().toLower();
        dump.sha1 = PlainText::line(select.value(10).toString()).trimmed().toLower();

        // The name can tell more regions than the catalogue's single field. That field is added
        // first, which keeps it at the front of `regions`.
        const DumpName::Parts parts = DumpName::parse(dump.name);
        appendNew(&dump.regions, dump.region);
        for (const QString &region : parts.regions)
            appendNew(&dump.regions, DumpName::flagRegion(region));
        // The catalogue's languages win; those in the dump name are used only when the catalogue
        // gives none.
        dump.languages = DumpName::languageWords(splitWords(PlainText::line(select.value(8).toString())));
        if (dump.languages.isEmpty())
            dump.languages = DumpName::languageWords(parts.languages);
        *dumps << dump;
    }
    return true;
}

bool readDumps(const QString &catalogueFile, QList<Dump> *dumps, QString *error)
{
    // Connection names are shared by the whole process, so each call takes a new number and calls
    // on different threads do not replace each other's connection.
    static QAtomicInt counter;
    const QString name = QStringLiteral("havemissing-%1").arg(counter.fetchAndAddRelaxed(1));
    // The inner block ends the life of `db` before removeDatabase() runs; Qt requires that no copy
    // of the connection is left by then.
    bool ok = false;
    {
        QString problem;
        QSqlDatabase db = openCatalogueReadOnly(name, catalogueFile, &problem);
        if (db.isOpen())
            ok = readDumps(db, dumps, error);
        else
            *error = problem;
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Matches dumps with images in three steps: filter the dumps, build the rows, then split them into
// present and missing while counting regions.
Listing compare(const QList<Dump> &dumps, const QList<CollectionImages::Image> &images,
                const Options &options)
{
    const Holdings held = holdings(images);
    const QStringList regions = keys(options.regions, regionKey);
    const QStringList languages = keys(options.languages, languageKey);
    const Preference preference(options);

    QList<int> chosen; // indexes into dumps, catalogue order
    chosen.reserve(dumps.size());
    for (int i = 0; i < dumps.size(); ++i) {
        const Dump &dump = dumps.at(i);
        // A dump must pass both filters. In per-game counting this happens before grouping, so
        // releases filtered out neither make a game held nor add to its number of dumps.
        if (anyOf(dump.regions, regions, regionKey) && anyOf(dump.languages, languages, languageKey))
            chosen << i;
    }

    QList<Row> rows;
    if (options.counting == Counting::PerDump) {
        rows.reserve(chosen.size());
        for (int i : std::as_const(chosen)) {
            Row row;
            row.dump = dumps.at(i);
            // A verified image is found by CRC; only when there is none does a modified copy
            // count, found by its release. A row therefore never mixes the two kinds of paths.
            row.paths = held.verified.value(row.dump.crc32);
            row.held = !row.paths.isEmpty();
            if (!row.held) {
                row.paths = held.modified.value(row.dump.releaseKey);
                row.modifiedCopyHeld = !row.paths.isEmpty();
            }
            rows << row;
        }
    } else {
        // Maps a title's key to its place in `groups`, which keeps the order the hash would lose.
        QHash<QString, int> groupOf;
        QList<QList<int>> groups; // in the order of each game's first dump
        for (int i : std::as_const(chosen)) {
            const QString key = gameKey(dumps.at(i));
            const auto found = groupOf.constFind(key);
            if (found == groupOf.constEnd()) {
                groupOf.insert(key, int(groups.size()));
                groups.append(QList<int>{i});
            } else {
                groups[*found] << i;
            }
        }
        rows.reserve(groups.size());
        for (const QList<int> &group : std::as_const(groups)) {
            // The release named: the best one held, else the best one of all.
            int best = -1;
            bool bestHeld = false;
            QStringList heldPaths;
            QStringList modifiedPaths;
            for (int i : group) {
                const Dump &dump = dumps.at(i);
                const QStringList paths = held.verified.value(dump.crc32);
                // Paths are gathered from every release of the group, not only from the one that
                // will be named.
                heldPaths << paths;
                modifiedPaths << held.modified.value(dump.releaseKey);
                const bool isHeld = !paths.isEmpty();
                // Being held outweighs any preference; preference decides only between dumps that
                // are both held or both not. If dump 0 is missing but preferred, dump 1 is held
                // and dump 2 is held and better placed than 1, `best` goes 0, 1, 2.
                if (best < 0 || (isHeld && !bestHeld) ||
                    (isHeld == bestHeld && preference.better(dump, i, dumps.at(best), best))) {
                    best = i;
                    bestHeld = isHeld;
                }
            }
            Row row;
            row.dump = dumps.at(best);
            row.held = bestHeld;
            // Since a held release always displaces a missing one, `bestHeld` tells whether any
            // release is held. Modified copies are listed only when none is.
            row.paths = bestHeld ? heldPaths : modifiedPaths;
            row.modifiedCopyHeld = !bestHeld && !modifiedPaths.isEmpty();
            row.dumps = int(group.size());
            rows << row;
        }
    }

    Listing listing;
    QHash<QString, RegionCount> counts;
    for (const Row &row : std::as_const(rows)) {
        (row.held ? listing.present : listing.missing) << row;
        count(&counts, row);
    }
    // A hash gives its values in no fixed order, so they are sorted to keep the output the same
    // from run to run.
    listing.regions = counts.values();
    std::sort(listing.regions.begin(), listing.regions.end(),
              [](const RegionCount &a, const RegionCount &b) { return a.region < b.region; });
    return listing;
}

QString countText(const RegionCount &count, const QLocale &locale)
{
    const QString region =
        count.region.isEmpty() ? QCoreApplication::translate("HaveMissing", "No region") : count.region;
    // All three texts go in with one arg() call, so a "%2" within a region name is not taken for a
    // place to fill.
    return QCoreApplication::translate("HaveMissing", "%1: %2 of %3")
        .arg(region, locale.toString(count.held), locale.toString(count.total));
}

// These words are left untranslated, unlike countText(), so that what reads them finds the same
// words in every language.
QString statusWord(const Row &row)
{
    if (row.held)
        return QStringLiteral("held");
    return row.modifiedCopyHeld ? QStringLiteral("modified copy held") : QStringLiteral("missing");
}

} // namespace HaveMissing
