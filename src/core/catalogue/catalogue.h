#pragma once

#include "core/catalogue/datfile.h"
#include "core/storage/pendingfile.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Builds the game database ("data/database.db") from a list of disc dumps and
// optional lists of facts keyed by serial. Dumps are grouped into games (one
// title in one region; ids in order of first appearance) and releases (one per
// distinct CRC-32, numbered within their game); a fact is found through any of
// the serials a game or image was dumped under. Everything streams through SQLite
// work tables: memory does not grow with the length of the lists.
namespace Catalogue
{

struct Sources {
    QString dumps; // required
    QString genre; // the others are optional
    QString publisher;
    QString developer;
    QString year;
};

// The fact lists by the field they give, as the catalogue's facts table names them.
inline const QStringList kFactFields{QStringLiteral("genre"), QStringLiteral("publisher"),
                                     QStringLiteral("developer"), QStringLiteral("releaseyear")};

struct Counts {
    int games = 0;
    int releases = 0;
};

// A short HTML summary for the details panel; empty when nothing is known.
QString description(const QString &developer, const QString &year, const QStringList &serials);

// Fills a new, empty catalogue database, one list entry at a time. Its work
// tables live in a file of their own (`workFile`, attached while building), so
// that the catalogue holds no freed pages of them afterwards.
class Builder
{
public:
    explicit Builder(const QSqlDatabase &db);
    ~Builder();
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    bool begin(const QString &workFile, QString *error);
    // An entry of a fact list giving `field` (one of kFactFields); the first value for a serial wins.
    bool addFact(const Dat::Entry &entry, const QString &field, QString *error);
    // The facts of `fields` as the catalogue `previous` has them (its facts table, or
    // what a catalogue made before there was one shows): an import of the dump list
    // alone keeps what the other lists gave last time.
    bool keepFacts(const QString &previous, const QStringList &fields, QString *error);
    bool addDump(const Dat::Entry &entry, QString *error);
    // Writes the games and releases and drops the work tables.
    bool finish(Counts *counts, QString *error);

private:
    struct State;
    std::unique_ptr<State> d;
};

// Streams `sources` into the new catalogue file `fileName` (and its work file).
// `previous`, when it is a catalogue, gives the facts of the lists not named.
// `progress` hears 0..100 of the reading; `stopped` is asked now and then.
bool writeCatalogue(const Sources &sources, const QString &fileName, const QString &workFile,
                    const QString &previous, Counts *counts, QString *error,
                    const std::function<void(int percent)> &progress = {},
                    const std::function<bool()> &stopped = {});

// Whether a new catalogue may take the place of `output`: nothing there, or a
// catalogue of ours (a damaged one too, when it carries our mark). Anything else is
// never replaced; `error` says what it is.
bool mayReplace(const QString &output, QString *error);

// A new catalogue is made beside `output` (PendingFile) with this infix, its work
// tables in the pending file's companion of this suffix.
inline const QString kPendingInfix = QStringLiteral(".import-");
inline const QString kWorkSuffix = QStringLiteral(".work");

// Puts the finished catalogue `pending` in place of its target (its work file
// removed): where nothing is, or over a catalogue of ours; never over another
// file, also one that appeared there while it was made.
bool putInPlace(PendingFile &pending, QString *error);

// Builds the catalogue `output` from `sources`: refuses an `output` that is not a
// catalogue of ours, writes beside it and replaces it only when complete (on
// failure it stays as it was). The facts of the lists not named are kept from the
// catalogue at `output`, if there is one.
bool build(const Sources &sources, const QString &output, QString *error, Counts *counts = nullptr);

} // namespace Catalogue
