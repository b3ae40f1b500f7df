/*
 * Builds the game catalogue, an SQLite file, from lists of dumps and facts. writeCatalogue()
 * drives a Builder in a fixed order: begin() makes the tables and attaches a work database,
 * addDump() gathers games, releases and serials there, addFact() and keepFacts() fill main.facts,
 * and finish() joins everything into the final tables. The Builder's steps share one State, with
 * its prepared statements, the game in hand and an open transaction. build() writes to a pending
 * file and puts it over the output only when that is missing or recognised as a catalogue.
 */
#include "core/catalogue/catalogue.h"

#include "core/catalogue/dumpname.h"
#include "core/storage/databases.h"
#include "core/storage/sqlitefile.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace Catalogue
{

namespace
{

const QString kUnknownMultiplayer = QStringLiteral("<unkn>");
const QString kIsoType = QStringLiteral("ISO");

QString tr(const char *text)
{
    return QCoreApplication::translate("Catalogue", text);
}

// Beta is tested first, so a title with both marks counts as Beta. It needs a tag in brackets,
// such as "(Beta 2)", while Demo matches as a whole word anywhere; "Beta Squad" is therefore a
// Game.
QString gameType(const QString &title)
{
    static const QRegularExpression demo(QStringLiteral("\\b(Demo|Taikenban)\\b"));
    static const QRegularExpression beta(QStringLiteral("\\((Beta|Proto|Prototype|Test-ban)\\b[^)]*\\)"));
    if (beta.match(title).hasMatch())
        return QStringLiteral("Beta");
    if (demo.match(title).hasMatch())
        return QStringLiteral("Demo");
    return QStringLiteral("Game");
}

// Keeps the order in which values were first met, which the language and serial lists rely on.
void appendNew(QStringList *list, const QString &value)
{
    if (!value.isEmpty() && !list->contains(value))
        list->append(value);
}

// The game's languages: its tags in words, or what its region implies.
QStringList languagesOf(const DumpName::Parts &parts, const QString &datRegion)
{
    // Explicit tags win. Without them the first region of the name decides, and the list's own
    // region only when the name has none.
    if (!parts.languages.isEmpty())
        return DumpName::languageWords(parts.languages);
    const QString implied =
        DumpName::impliedLanguage(parts.regions.isEmpty() ? datRegion : parts.regions.first());
    return implied.isEmpty() ? QStringList() : QStringList{implied};
}

// A null QString would be stored as NULL; the program shows text columns as
// text and sorts them, so unknown values are empty strings instead.
QString text(const QString &value)
{
    return value.isNull() ? QString(QLatin1String("")) : value;
}

QString sqlProblem(const QSqlQuery &query)
{
    return query.lastError().text();
}

// Runs a statement whose values are already bound. After a SELECT the query stays active, so
// callers read it and then call finish().
bool exec(QSqlQuery &query, QString *error)
{
    if (query.exec())
        return true;
    *error = sqlProblem(query);
    return false;
}

bool execText(const QSqlDatabase &db, const QString &statement, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    *error = sqlProblem(query);
    return false;
}

QSet<QString> columnsOf(const QSqlDatabase &db, const QString &table)
{
    QSet<QString> columns;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA %1").arg(table)))
        while (query.next())
            columns.insert(query.value(1).toString().toLower());
    return columns;
}

// The value of "<b>Label:</b> value" in a description this builder wrote.
QString describedValue(const QString &description, const QString &label)
{
    const QString marker = QStringLiteral("<b>%1:</b> ").arg(label);
    const int start = description.indexOf(marker);
    if (start < 0)
        return QString();
    const int from = start + marker.size();
    // The value was HTML-escaped when written, so the next "<" belongs to the markup and ends it.
    // "<b>Developer:</b> A &amp; B<br>" gives "A & B".
    int end = description.indexOf(QLatin1Char('<'), from);
    if (end < 0)
        end = description.size();
    QString value = description.mid(from, end - from);
    // The ampersand must come last. A literal "&lt;" was written as "&amp;lt;"; decoding the
    // ampersand first would turn it into "<".
    value.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return value;
}

// The work tables: games by their key, releases by CRC, and the serials of each
// in the order they were met (their rowid).
const QStringList &workSchema()
{
    // The work database is scratch, so it goes without journal and syncing. The negative cache
    // size is in KiB, here 64 MiB. The UNIQUE pairs let INSERT OR IGNORE drop a repeated serial
    // while the first one keeps its rowid.
    static const QStringList statements{
        QStringLiteral("PRAGMA work.journal_mode=OFF"),
        QStringLiteral("PRAGMA work.synchronous=OFF"),
        QStringLiteral("PRAGMA work.cache_size=-65536"),
        QStringLiteral("PRAGMA work.locking_mode=EXCLUSIVE"),
        QStringLiteral(
            "CREATE TABLE work.games (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, title TEXT, "
            "region TEXT, type TEXT, languages TEXT, year TEXT, releases INTEGER, publisher TEXT "
            "DEFAULT '', developer TEXT DEFAULT '')"),
        QStringLiteral("CREATE TABLE work.gameserials (gameid INTEGER, serial TEXT, discid TEXT, "
                       "UNIQUE (gameid, serial))"),
        QStringLiteral(
            "CREATE TABLE work.releases (crc TEXT PRIMARY KEY, gameid INTEGER, isonumber INTEGER, "
            "size INTEGER, discid TEXT, dumpname TEXT, md5 TEXT, sha1 TEXT, genre TEXT DEFAULT '') "
            "WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE work.releaseserials (crc TEXT, serial TEXT, discid TEXT, "
                       "UNIQUE (crc, serial))"),
    };
    return statements;
}

const QStringList &catalogueSchema()
{
    // The program's own tables, the two columns its details query names, the
    // dumps' hashes and the facts.
    static const QStringList statements{
        Databases::createAdvpsp,  Databases::addMultiplayerColumn, Databases::addDescriptionColumn,
        Databases::createIsospsp, Databases::addMd5Column,         Databases::addSha1Column,
        Databases::createFacts,
    };
    return statements;
}

// The first value a fact list gives for any serial of a game or image, by the
// order the serials were met in.
QString factLookup(const QString &serialTable, const QString &owner, const QString &field)
{
    // A subquery for use inside an UPDATE, where the owner condition ties it to the row being
    // updated. It gives NULL when no serial has the fact, so callers wrap it in COALESCE. The
    // arguments become part of the SQL text and must be fixed names.
    return QStringLiteral("(SELECT f.value FROM work.%1 s JOIN main.facts f ON f.field = '%3' AND f.discid = "
                          "s.discid WHERE s.%2 ORDER BY s.rowid LIMIT 1)")
        .arg(serialTable, owner, field);
}

} // namespace

// describedValue() reads this text back from older catalogues, so the labels and the
// "<b>Label:</b> " form have to stay in step with it. Empty parts are left out, and with none at
// all the result is a null string.
QString description(const QString &developer, const QString &year, const QStringList &serials)
{
    QStringList lines;
    if (!developer.isEmpty())
        lines << QStringLiteral("<b>Developer:</b> %1").arg(developer.toHtmlEscaped());
    if (!year.isEmpty())
        lines << QStringLiteral("<b>Released:</b> %1").arg(year.toHtmlEscaped());
    if (!serials.isEmpty())
        lines << QStringLiteral("<b>Serials:</b> %1").arg(serials.join(QStringLiteral(", ")).toHtmlEscaped());
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("<p>%1</p>").arg(lines.join(QStringLiteral("<br>")));
}

// --- Builder ---------------------------------------------------------------------

struct Builder::State {
    explicit State(const QSqlDatabase &database)
        : db(database)
    {
    }

    // The game the last dump went to: the list keeps a game's dumps together, so
    // most dumps need no lookup.
    struct Game {
        // 0 means that no game is in hand; real ids start at 1.
        qint64 id = 0;
        QString key;
        QStringList languages;
        QString year;
        // Also numbers the game's releases: the count after adding one is that release's
        // isonumber.
        int releases = 0;
    };

    QSqlQuery prepared(const QString &statement)
    {
        // Only the first failure is remembered, so begin() can prepare all its statements and
        // check once at the end.
        QSqlQuery query(db);
        if (!query.prepare(statement) && preparedProblem.isEmpty())
            preparedProblem = sqlProblem(query);
        return query;
    }

    bool gameFor(const QString &key, const QString &title, const QString &region, QString *error)
    {
        // Makes the game with this key the current one. It is either in hand already, read back
        // from its work row, or created. The old game is saved before it is replaced, as its
        // languages, year and release count since the last save exist only in memory.
        if (current.id != 0 && current.key == key)
            return true;
        if (!saveGame(error))
            return false;
        findGame.addBindValue(key);
        if (!exec(findGame, error))
            return false;
        if (findGame.next()) {
            current.id = findGame.value(0).toLongLong();
            current.key = key;
            const QString languages = findGame.value(1).toString();
            // Splitting an empty string would give a list with one empty language.
            current.languages = languages.isEmpty() ? QStringList() : languages.split(QStringLiteral(", "));
            current.year = findGame.value(2).toString();
            current.releases = findGame.value(3).toInt();
            findGame.finish();
            return true;
        }
        findGame.finish();
        current = Game();
        // Ids follow the order in which games are first met, and finish() sorts by them.
        current.id = ++games;
        current.key = key;
        // Languages, year and count start out empty in the row; addDump() changes them in memory
        // and saveGame() writes them later.
        insertGame.addBindValue(current.id);
        insertGame.addBindValue(key);
        insertGame.addBindValue(text(title));
        insertGame.addBindValue(text(region));
        insertGame.addBindValue(gameType(title));
        return exec(insertGame, error);
    }

    // The game in hand goes to its row when another one is taken up, and at the end.
    bool saveGame(QString *error)
    {
        if (!currentChanged)
            return true;
        currentChanged = false;
        updateGame.addBindValue(text(current.languages.join(QStringLiteral(", "))));
        updateGame.addBindValue(text(current.year));
        updateGame.addBindValue(current.releases);
        updateGame.addBindValue(current.id);
        return exec(updateGame, error);
    }

    // Serves both serial tables, whose statements take owner, serial and disc id in the same
    // order. An empty serial is no error, and a repeated one is ignored by the statement.
    bool addSerial(QSqlQuery &query, const QVariant &owner, const QString &serial, QString *error)
    {
        if (serial.isEmpty())
            return true;
        query.addBindValue(owner);
        query.addBindValue(serial);
        query.addBindValue(DumpName::discId(serial));
        return exec(query, error);
    }

    // A CRC-32 never seen before needs no lookup: one bit per value of its top 27
    // bits (16 MiB, whatever the length of the list) rules most of them out.
    bool maybeKnown(const QString &crc)
    {
        // Dropping 5 bits leaves 27; the upper 21 pick the word and the lower 6 the bit. CRC
        // 00000840 is 2112, shifted 66, so word 1, bit 2. CRC 00000841 lands on the same bit and
        // merely costs a lookup, while a repeated CRC is sure to be found. The call also sets the
        // bit, so it belongs once per ROM.
        const quint32 value = crc.toUInt(nullptr, 16) >> 5;
        const quint64 bit = quint64(1) << (value & 63);
        quint64 &word = seenCrcs[value >> 6];
        const bool seen = (word & bit) != 0;
        word |= bit;
        return seen;
    }

    QSqlDatabase db;
    QString preparedProblem;
    std::vector<quint64> seenCrcs = std::vector<quint64>((quint64(1) << 27) / 64, 0);
    Game current;
    // True while the current game holds values its work row does not have yet.
    bool currentChanged = false;
    qint64 games = 0;
    qint64 releases = 0;
    QSqlQuery findGame;
    QSqlQuery insertGame;
    QSqlQuery updateGame;
    QSqlQuery findRelease;
    QSqlQuery insertRelease;
    QSqlQuery addGameSerial;
    QSqlQuery addReleaseSerial;
    QSqlQuery addFact;
};

Builder::Builder(const QSqlDatabase &db)
    : d(std::make_unique<State>(db))
{
}

Builder::~Builder() = default;

bool Builder::begin(const QString &workFile, QString *error)
{
    // Without a journal a failed write cannot be undone. That is acceptable because build() fills
    // a pending file and not the catalogue in use. The journal mode has to be set before the
    // transaction below begins.
    for (const QString &pragma :
         {QStringLiteral("PRAGMA journal_mode=OFF"), QStringLiteral("PRAGMA synchronous=OFF"),
          QStringLiteral("PRAGMA cache_size=-16384"), QStringLiteral("PRAGMA main.locking_mode=EXCLUSIVE")}) {
        if (!execText(d->db, pragma, error))
            return false;
    }
    for (const QString &statement : catalogueSchema()) {
        if (!execText(d->db, statement, error))
            return false;
    }
    // The mark is what lets a later run recognise the file as a catalogue, both to keep its facts
    // and to replace it.
    if (!SqliteFile::mark(d->db, SqliteFile::Kind::Catalogue, error))
        return false;
    QSqlQuery attach(d->db);
    attach.prepare(QStringLiteral("ATTACH DATABASE ? AS work"));
    attach.addBindValue(workFile);
    if (!exec(attach, error))
        return false;
    for (const QString &statement : workSchema()) {
        if (!execText(d->db, statement, error))
            return false;
    }
    // A QSqlDatabase copy refers to the same connection. One transaction spans the many inserts
    // that follow, which would otherwise each be committed on their own.
    if (!QSqlDatabase(d->db).transaction()) {
        *error = d->db.lastError().text();
        return false;
    }
    // Prepared once and bound anew for each row. This has to follow the schema, since preparing
    // fails on tables that do not exist.
    d->findGame =
        d->prepared(QStringLiteral("SELECT id, languages, year, releases FROM work.games WHERE key = ?"));
    d->insertGame = d->prepared(QStringLiteral("INSERT INTO work.games (id, key, title, region, type, "
                                               "languages, year, releases) VALUES (?,?,?,?,?,'','',0)"));
    d->updateGame = d->prepared(
        QStringLiteral("UPDATE work.games SET languages = ?, year = ?, releases = ? WHERE id = ?"));
    d->findRelease = d->prepared(QStringLiteral("SELECT gameid FROM work.releases WHERE crc = ?"));
    d->insertRelease = d->prepared(QStringLiteral(
        "INSERT INTO work.releases (crc, gameid, isonumber, size, discid, dumpname, md5, sha1) "
        "VALUES (?,?,?,?,?,?,?,?)"));
    d->addGameSerial = d->prepared(
        QStringLiteral("INSERT OR IGNORE INTO work.gameserials (gameid, serial, discid) VALUES (?,?,?)"));
    d->addReleaseSerial = d->prepared(
        QStringLiteral("INSERT OR IGNORE INTO work.releaseserials (crc, serial, discid) VALUES (?,?,?)"));
    d->addFact =
        d->prepared(QStringLiteral("INSERT OR IGNORE INTO main.facts (field, discid, value) VALUES (?,?,?)"));
    if (!d->preparedProblem.isEmpty()) {
        *error = d->preparedProblem;
        return false;
    }
    return true;
}

// Stores the entry's value for one field under the disc id of each of its serials. An entry
// without the value or without a usable serial adds nothing and still succeeds. INSERT OR IGNORE
// leaves a row already held under the same key as it is.
bool Builder::addFact(const Dat::Entry &entry, const QString &field, QString *error)
{
    QStringList keys{field};
    if (field == QLatin1String("releaseyear"))
        keys << QStringLiteral("year"); // the Logiqx name
    QString value;
    for (const QString &key : std::as_const(keys)) {
        value = entry.value(key).trimmed();
        if (!value.isEmpty())
            break;
    }
    if (value.isEmpty())
        return true;
    QStringList serials;
    appendNew(&serials, entry.value(QStringLiteral("serial")));
    for (const Dat::Rom &rom : entry.roms)
        appendNew(&serials, rom.value(QStringLiteral("serial")));
    for (const QString &serial : std::as_const(serials)) {
        const QString id = DumpName::discId(serial);
        if (id.isEmpty())
            continue;
        d->addFact.addBindValue(field);
        d->addFact.addBindValue(id);
        d->addFact.addBindValue(value);
        if (!exec(d->addFact, error))
            return false;
    }
    return true;
}

// Carries over the facts of the given fields, those without a list in this run, from the previous
// catalogue. It finds a transaction open and leaves a new one open on success, because finish()
// commits it. Having no fields or no previous catalogue is a success.
bool Builder::keepFacts(const QString &previous, const QStringList &fields, QString *error)
{
    if (fields.isEmpty() || previous.isEmpty())
        return true;
    const SqliteFile::Check check = SqliteFile::inspect(previous, SqliteFile::Kind::Catalogue);
    if (check.state != SqliteFile::Check::State::Ours)
        return true; // nothing to keep from what is no catalogue
    // A file is attached only outside a transaction.
    QSqlDatabase db = d->db;
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery attach(d->db);
    attach.prepare(QStringLiteral("ATTACH DATABASE ? AS previous"));
    // Opened read-only, so the catalogue in use is not changed. The URI form works because
    // writeCatalogue() sets QSQLITE_OPEN_URI on the connection.
    attach.addBindValue(SqliteFile::readOnlyUri(previous));
    if (!exec(attach, error) || !db.transaction()) {
        if (error->isEmpty())
            *error = db.lastError().text();
        return false;
    }

    bool kept = true;
    // Makes an SQL list: genre and publisher become 'genre','publisher'. The names are inserted as
    // they stand, so they must contain no quotes.
    const QString list = QStringLiteral("'%1'").arg(fields.join(QStringLiteral("','")));
    if (!columnsOf(d->db, QStringLiteral("previous.table_info(facts)")).isEmpty()) {
        kept =
            execText(d->db,
                     QStringLiteral("INSERT OR IGNORE INTO main.facts (field, discid, value) SELECT field, "
                                    "discid, value FROM previous.facts WHERE field IN (%1) AND value != ''")
                         .arg(list),
                     error);
    } else {
        // Made before the facts had a table of their own: what the catalogue shows.
        const QSet<QString> releases = columnsOf(d->db, QStringLiteral("previous.table_info(isospsp)"));
        const QSet<QString> games = columnsOf(d->db, QStringLiteral("previous.table_info(advpsp)"));
        // Shared by the three copies below. Publisher and description belong to the game, so the
        // join brings them to each of its releases, whose disc id is the key of a fact.
        const QString from =
            QStringLiteral(" FROM previous.isospsp i JOIN previous.advpsp a ON a.id = i.gameid "
                           "WHERE i.discid != '' ");
        // The column test skips catalogues made without a genre. Sorting by release id offers the
        // earliest release's value first when several share a disc id.
        if (kept && fields.contains(QStringLiteral("genre")) && releases.contains(QStringLiteral("genre")))
            kept = execText(
                d->db,
                QStringLiteral("INSERT OR IGNORE INTO main.facts SELECT 'genre', i.discid, i.genre") + from +
                    QStringLiteral("AND i.genre != '' ORDER BY i.id"),
                error);
        if (kept && fields.contains(QStringLiteral("publisher")) &&
            games.contains(QStringLiteral("publisher")))
            kept = execText(d->db,
                            QStringLiteral("INSERT OR IGNORE INTO main.facts SELECT 'publisher', i.discid, "
                                           "a.publisher") +
                                from + QStringLiteral("AND a.publisher != '' ORDER BY i.id"),
                            error);
        const bool described =
            fields.contains(QStringLiteral("developer")) || fields.contains(QStringLiteral("releaseyear"));
        // Developer and year had no columns of their own; they are taken out of the description
        // text by their labels.
        if (kept && described && games.contains(QStringLiteral("description"))) {
            QSqlQuery read(d->db);
            read.setForwardOnly(true);
            kept = read.exec(QStringLiteral("SELECT i.discid, a.description") + from +
                             QStringLiteral("AND a.description != '' ORDER BY i.id"));
            if (!kept)
                *error = sqlProblem(read);
            const std::pair<QString, QString> labels[] = {
                {QStringLiteral("developer"), QStringLiteral("Developer")},
                {QStringLiteral("releaseyear"), QStringLiteral("Released")}};
            while (kept && read.next()) {
                for (const auto &[field, label] : labels) {
                    const QString value = describedValue(read.value(1).toString(), label);
                    if (!fields.contains(field) || value.isEmpty())
                        continue;
                    d->addFact.addBindValue(field);
                    d->addFact.addBindValue(read.value(0).toString());
                    d->addFact.addBindValue(value);
                    if (!exec(d->addFact, error)) {
                        kept = false;
                        break;
                    }
                }
            }
        }
    }
    // The tests for kept make sure that the first error survives: later failures neither replace
    // its text nor change the result.
    if (!(kept ? db.commit() : db.rollback()) && kept) {
        *error = db.lastError().text();
        kept = false;
    }
    QString detachError;
    // Done after a failure as well, and only once the transaction has ended, since SQLite does not
    // detach a database in use by one.
    if (!execText(d->db, QStringLiteral("DETACH DATABASE previous"), &detachError) && kept) {
        *error = detachError;
        kept = false;
    }
    // Opens the transaction that finish() will commit.
    if (!db.transaction() && kept) {
        *error = db.lastError().text();
        kept = false;
    }
    return kept;
}

// Adds one release for each ROM whose CRC is new. A known CRC adds just its serial, and a ROM
// without a CRC is skipped, as the CRC is the release's key. Names, regions and languages are
// worked out once per entry.
bool Builder::addDump(const Dat::Entry &entry, QString *error)
{
    QString name = entry.value(QStringLiteral("name"));
    if (name.isEmpty())
        name = entry.value(QStringLiteral("description"));
    const DumpName::Parts parts = DumpName::parse(name);
    // Logiqx lists carry no region field: the name's tag then stands in.
    const QString datRegion = entry.value(QStringLiteral("region"));
    // The key keeps all regions of the name, such as "Europe, Japan", while the region shown is
    // made from the first one alone. Games with the same first region but different sets therefore
    // stay apart.
    const QString regionKey = datRegion.isEmpty() ? parts.regions.join(QStringLiteral(", ")) : datRegion;
    const QString region = DumpName::flagRegion(datRegion.isEmpty() ? parts.regions.value(0) : datRegion);

    for (const Dat::Rom &rom : entry.roms) {
        const QString crc = rom.value(QStringLiteral("crc"));
        if (crc.isEmpty())
            continue;
        QString serial = rom.value(QStringLiteral("serial"));
        if (serial.isEmpty())
            serial = entry.serial();

        bool known = false;
        // A clear bit proves the CRC new and saves the query; a set bit has to be confirmed by
        // looking it up.
        if (d->maybeKnown(crc)) {
            d->findRelease.addBindValue(crc);
            if (!exec(d->findRelease, error))
                return false;
            known = d->findRelease.next();
        }
        if (known) {
            // The serial goes to the game that owns the release, which may be another than the one
            // this entry names.
            const qint64 gameId = d->findRelease.value(0).toLongLong();
            d->findRelease.finish();
            if (!d->addSerial(d->addReleaseSerial, crc, serial, error) ||
                !d->addSerial(d->addGameSerial, gameId, serial, error))
                return false;
            continue;
        }
        d->findRelease.finish();

        // The newline keeps title and region apart in the key. "Foo" in Europe and "Foo" in Japan
        // become two games.
        if (!d->gameFor(parts.title + QLatin1Char('\n') + regionKey, parts.title, region, error))
            return false;
        // Refers to the shared current game, so it is good only until gameFor() is called again
        // for the next ROM.
        State::Game &game = d->current;
        for (const QString &language : languagesOf(parts, datRegion))
            appendNew(&game.languages, language);
        // The first dump that gives a year sets it; finish() may still replace it with a
        // releaseyear fact.
        if (game.year.isEmpty())
            game.year = entry.value(QStringLiteral("releaseyear"));
        // Raised before it is bound as the isonumber below, so a game's first release is number 1.
        ++game.releases;
        d->currentChanged = true;
        if (!d->addSerial(d->addGameSerial, game.id, serial, error))
            return false;

        QSqlQuery &release = d->insertRelease;
        release.addBindValue(crc);
        release.addBindValue(game.id);
        release.addBindValue(game.releases);
        release.addBindValue(rom.value(QStringLiteral("size")).toLongLong());
        release.addBindValue(text(DumpName::discId(serial)));
        release.addBindValue(text(name));
        release.addBindValue(text(rom.value(QStringLiteral("md5"))));
        release.addBindValue(text(rom.value(QStringLiteral("sha1"))));
        if (!exec(release, error) || !d->addSerial(d->addReleaseSerial, crc, serial, error))
            return false;
        ++d->releases;
    }
    return true;
}

// Writes the final tables from the work tables. The game in hand is saved first, or its last
// changes would be missing. Facts are then applied, releases and games copied, indexes built, and
// only after the commit is the work database detached.
bool Builder::finish(Counts *counts, QString *error)
{
    if (!d->saveGame(error))
        return false;
    QSqlQuery anyFacts(d->db);
    if (!anyFacts.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM main.facts)")) || !anyFacts.next()) {
        *error = sqlProblem(anyFacts);
        return false;
    }
    const bool withFacts = anyFacts.value(0).toBool();
    anyFacts.finish();
    // The order matters: the first two statements put the facts into the work tables, and the
    // third copies the releases with the genre they then have. The year falls back to the one from
    // the dump list when no fact gives it.
    QStringList facts{
        QStringLiteral("UPDATE work.releases SET genre = COALESCE(%1, '')")
            .arg(factLookup(QStringLiteral("releaseserials"), QStringLiteral("crc = releases.crc"),
                            QStringLiteral("genre"))),
        QStringLiteral("UPDATE work.games SET publisher = COALESCE(%1, ''), developer = COALESCE(%2, ''), "
                       "year = COALESCE(%3, year)")
            .arg(factLookup(QStringLiteral("gameserials"), QStringLiteral("gameid = games.id"),
                            QStringLiteral("publisher")),
                 factLookup(QStringLiteral("gameserials"), QStringLiteral("gameid = games.id"),
                            QStringLiteral("developer")),
                 factLookup(QStringLiteral("gameserials"), QStringLiteral("gameid = games.id"),
                            QStringLiteral("releaseyear"))),
        // Release ids run through the games in order, and through each game's releases.
        QStringLiteral(
            "INSERT INTO main.isospsp (id, crc, isotype, grouprelease, gameid, firmware, discid, genre, "
            "filesize, bootbinstatus, ebootbinstatus, isonumber, md5, sha1) "
            "SELECT row_number() OVER (ORDER BY gameid, isonumber), crc, '%1', dumpname, gameid, '', "
            "discid, genre, size, '', '', isonumber, md5, sha1 FROM work.releases "
            "ORDER BY gameid, isonumber")
            .arg(kIsoType),
    };
    // With no facts the two updates would only rewrite the defaults, at the cost of a pass over
    // both tables.
    if (!withFacts)
        facts.erase(facts.begin(), facts.begin() + 2);
    for (const QString &statement : std::as_const(facts)) {
        if (!execText(d->db, statement, error))
            return false;
    }

    // Each game with its serials in order, for its description.
    QSqlQuery games(d->db);
    games.setForwardOnly(true);
    // A game with three serials comes as three rows that repeat its nine columns. The LEFT JOIN
    // keeps games without a serial, and sorting by id keeps a game's rows together. The serials'
    // own order is not sorted here, so the rowid comes along.
    if (!games.exec(
            QStringLiteral("SELECT g.id, g.title, g.type, g.publisher, g.region, g.languages, g.developer, "
                           "g.year, g.releases, s.serial, s.rowid FROM work.games g LEFT JOIN "
                           "work.gameserials s ON s.gameid = g.id ORDER BY g.id"))) {
        *error = sqlProblem(games);
        return false;
    }
    QSqlQuery insert(d->db);
    insert.prepare(Databases::insertGame);
    QList<QVariant> game;
    QList<std::pair<qint64, QString>> met; // the game's serials with the order they were met in
    QStringList serials;
    // Writes the game gathered so far, and does nothing before the first one. The bound values
    // must follow the placeholders of Databases::insertGame, where the id is given twice.
    const auto flush = [&]() {
        if (game.isEmpty())
            return true;
        // Pairs compare by rowid first, which restores the order the serials were met in.
        std::sort(met.begin(), met.end());
        serials.clear();
        for (const auto &serial : std::as_const(met))
            serials << serial.second;
        insert.addBindValue(game.at(0));
        insert.addBindValue(game.at(0));
        insert.addBindValue(game.at(8).toInt());
        insert.addBindValue(text(game.at(1).toString()));
        insert.addBindValue(text(game.at(2).toString()));
        insert.addBindValue(text(game.at(3).toString()));
        insert.addBindValue(text(game.at(4).toString()));
        insert.addBindValue(text(game.at(5).toString()));
        insert.addBindValue(kUnknownMultiplayer);
        insert.addBindValue(text(description(game.at(6).toString(), game.at(7).toString(), serials)));
        return exec(insert, error);
    };
    while (games.next()) {
        // A changed id means that the previous game is complete, so it is written before its data
        // is cleared.
        if (game.isEmpty() || game.at(0) != games.value(0)) {
            if (!flush())
                return false;
            game.clear();
            met.clear();
            for (int column = 0; column < 9; ++column)
                game << games.value(column);
        }
        // The serial is NULL in the single row of a game that has none.
        if (!games.value(9).isNull())
            met.append({games.value(10).toLongLong(), games.value(9).toString()});
    }
    // next() returns false at the end and on an error alike; only lastError() tells them apart,
    // and a cut-off catalogue must not pass for a complete one.
    if (games.lastError().isValid()) {
        *error = sqlProblem(games);
        return false;
    }
    // No further row follows the last game to set off its writing.
    if (!flush())
        return false;
    games.finish();

    // Built after the rows are in, which costs less than keeping the indexes up to date on each
    // insert.
    for (const QString &statement : {Databases::createIsospspCrcIndex, Databases::createIsospspGameIndex,
                                     Databases::createIsospspSha1Index}) {
        if (!execText(d->db, statement, error))
            return false;
    }
    d->findGame.finish();
    d->findRelease.finish();
    QSqlDatabase db = d->db;
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    // Prepared statements on the work tables would keep them attached.
    for (QSqlQuery *query : {&d->findGame, &d->insertGame, &d->updateGame, &d->findRelease, &d->insertRelease,
                             &d->addGameSerial, &d->addReleaseSerial, &d->addFact})
        *query = QSqlQuery();
    // With its statements cleared and the work tables gone, the Builder can take no more dumps or
    // facts.
    if (!execText(d->db, QStringLiteral("DETACH DATABASE work"), error))
        return false;
    if (counts) {
        counts->games = int(d->games);
        counts->releases = int(d->releases);
    }
    return true;
}

// --- the files -------------------------------------------------------------------

bool writeCatalogue(const Sources &sources, const QString &fileName, const QString &workFile,
                    const QString &previous, Counts *counts, QString *error,
                    const std::function<void(int percent)> &progress, const std::function<bool()> &stopped)
{
    // Gives each call its own connection name, so two builds in one process do not share a
    // connection.
    static QAtomicInt counter;
    const QString connection = QStringLiteral("quindle-catalogue-%1").arg(counter.fetchAndAddRelaxed(1));
    // Returns true when the caller wants to stop, having set the error text. An empty function
    // means that the build cannot be stopped.
    const auto stop = [&stopped, error] {
        if (!stopped || !stopped())
            return false;
        *error = tr("stopped");
        return true;
    };
    bool written = false;
    {
        // This block ends before removeDatabase(), which requires that no QSqlDatabase or
        // QSqlQuery still uses the connection. The Builder and its statements are destroyed here
        // too.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(fileName);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        Builder builder(db);
        QString problem;
        // Without a file the problem concerns the database, whose name is put in front; otherwise
        // the text is passed on unchanged. Returning false lets callers write "return
        // failed(...)".
        const auto failed = [&](const QString &file) {
            *error = file.isEmpty()
                         ? QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), problem)
                         : problem;
            return false;
        };
        written = [&] {
            if (!db.open()) {
                problem = db.lastError().text();
                return failed(QString());
            }
            if (!builder.begin(workFile, &problem))
                return failed(QString());
            QFile dumps(sources.dumps);
            if (!dumps.open(QIODevice::ReadOnly)) {
                problem = QStringLiteral("%1: %2").arg(sources.dumps, dumps.errorString());
                return failed(sources.dumps);
            }
            // A sequential device has no known size; 0 then turns the progress reports off.
            const qint64 size = dumps.isSequential() ? 0 : dumps.size();
            qint64 entries = 0;
            bool stoppedHere = false;
            const bool read = Dat::readEntries(
                &dumps, sources.dumps,
                [&](const Dat::Entry &entry, QString *why) {
                    // Progress and stopping are looked at once per 4096 entries to keep the loop
                    // cheap. Reading the dumps fills the first 90 percent, so half the file
                    // reports 45; the rest is left for the facts and the final tables.
                    if (++entries % 4096 == 0) {
                        if (progress && size > 0)
                            progress(int(dumps.pos() * 90 / size));
                        if (stop()) {
                            // Tells a stop from a read failure, so that failed() does not write
                            // over the "stopped" text.
                            stoppedHere = true;
                            return false;
                        }
                    }
                    return builder.addDump(entry, why);
                },
                &problem);
            if (stoppedHere)
                return false;
            if (!read)
                return failed(sources.dumps);
            QStringList kept;
            // Pairs each list with its field by position, so it depends on the order of
            // kFactFields.
            const std::pair<QString, QString> lists[] = {{sources.genre, kFactFields.at(0)},
                                                         {sources.publisher, kFactFields.at(1)},
                                                         {sources.developer, kFactFields.at(2)},
                                                         {sources.year, kFactFields.at(3)}};
            for (const auto &[path, field] : lists) {
                // A field without a list is not dropped but taken over from the previous catalogue
                // by keepFacts().
                if (path.isEmpty()) {
                    kept << field;
                    continue;
                }
                if (!Dat::readFileEntries(
                        path,
                        [&builder, field = field](const Dat::Entry &entry, QString *why) {
                            return builder.addFact(entry, field, why);
                        },
                        &problem))
                    return failed(path);
                if (stop())
                    return false;
            }
            if (!builder.keepFacts(previous, kept, &problem))
                return failed(QString());

            Counts built;
            if (!builder.finish(&built, &problem))
                return failed(QString());
            // A list that yields no release is refused, so a wrong or empty file cannot replace a
            // filled catalogue.
            if (built.releases == 0) {
                problem = tr("%1: no dump with a CRC in it").arg(sources.dumps);
                return failed(sources.dumps);
            }
            if (counts)
                *counts = built;
            return true;
        }();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return written;
}

bool mayReplace(const QString &output, QString *error)
{
    // Accepts a missing file, a catalogue, or a damaged file that still bears the catalogue mark.
    // Anything else is left alone and the reason is reported.
    const SqliteFile::Check check = SqliteFile::inspect(output, SqliteFile::Kind::Catalogue);
    using State = SqliteFile::Check::State;
    if (check.state == State::Missing || check.state == State::Ours ||
        (check.state == State::Damaged && check.marked))
        return true;
    *error = tr("%1 is not a game catalogue (%2); it is never replaced")
                 .arg(QDir::toNativeSeparators(output), check.reason);
    return false;
}

bool putInPlace(PendingFile &pending, QString *error)
{
    QFile::remove(pending.fileName() + kWorkSuffix);
    // exists() follows links and is false for a dangling one, hence the second test. If a file
    // appears before publish(), the result is TargetThere and the check below decides.
    if (!QFileInfo(pending.target()).exists() && !QFileInfo(pending.target()).isSymLink()) {
        switch (pending.publish(error)) {
        case PendingFile::Published::Done:
            return true;
        case PendingFile::Published::Failed:
            return false;
        case PendingFile::Published::TargetThere:
            break; // replaced only when it is a catalogue of ours
        }
    }
    // Asked again although build() did so at the start, since the file may have changed during the
    // long build.
    return mayReplace(pending.target(), error) && pending.replaceTarget(error);
}

bool build(const Sources &sources, const QString &output, QString *error, Counts *counts)
{
    // Checked before any work, so an output that may not be replaced fails at once.
    if (!mayReplace(output, error))
        return false;
    PendingFile pending(output, kPendingInfix);
    if (!pending.create(error))
        return false;
    // The output is also passed as the previous catalogue. Its kept facts are read while it is
    // still in place, and it is replaced only after the new file was written in full.
    return writeCatalogue(sources, pending.fileName(), pending.companion(kWorkSuffix), output, counts,
                          error) &&
           putInPlace(pending, error);
}

} // namespace Catalogue
