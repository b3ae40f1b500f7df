#pragma once

#include "core/storage/statements.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The two process-wide SQLite connections: the game catalogue and the per-user
// collection cache, in the files Locations::current() names. The names below are
// those of a portable folder.
namespace Databases
{
inline const QString gameConnection = QStringLiteral("advscene");
inline const QString collectionConnection = QStringLiteral("collection");
inline const QString gameFile = QStringLiteral("data/database.db");
inline const QString collectionFile = QStringLiteral("userdata.db");

} // namespace Databases

QSqlDatabase gameDb();
QSqlDatabase collectionDb();

// Registers and opens both connections at Locations::current() and creates missing
// tables (an installed catalogue is opened read-only and never created).
// False when a file could not be opened or is not one of ours (the program runs on
// with empty views); `problem` then says which file, where and why. `notices` gets
// what the user should hear although everything opened (a damaged cache moved
// aside, a read-only cache), one text each.
bool openDatabases(QString *problem = nullptr, QStringList *notices = nullptr);

// Opens the catalogue connection afresh (after an import replaced or added a file);
// attach the cache again afterwards.
bool reopenCatalogue(QString *problem = nullptr);

// Closes and unregisters both connections (tests, and the end of the process).
void closeDatabases();

// How opening the collection cache went.
struct CacheOpening {
    enum class Outcome {
        Opened,  // usable; see readOnly and notices
        Refused, // not a cache of ours (or a special file): left exactly as it was
        Failed,  // ours, or nothing there, but it cannot be read, made or brought up to date
    };
    Outcome outcome = Outcome::Failed;
    bool readOnly = false;
    QString problem;     // Refused or Failed: the file and why
    QStringList notices; // Opened: a damaged cache moved aside, a read-only cache

    bool opened() const { return outcome == Outcome::Opened; }
};

// Opens the collection cache `fileName` as connection `connectionName`, creating it
// when it is not there and bringing an older one up to date. Only a cache of ours
// is opened: anything else is refused, never renamed or written. A damaged file is
// moved aside (and a fresh cache made) only when it carries our mark or is the
// program's own cache file. A cache that cannot be written is opened read-only.
CacheOpening openCache(const QString &connectionName, const QString &fileName);

// Opens a further connection to the collection cache for a thread of its own,
// with the same journal settings as the main one: read-only when the file or its
// folder cannot be written (see isReadOnlyConnection), and not at all (closed)
// when the file is not a cache of ours.
QSqlDatabase openCollectionConnection(const QString &connectionName,
                                      const QString &fileName = Databases::collectionFile);

// True when `db` was opened read-only: a scan then shows its results without
// keeping them.
bool isReadOnlyConnection(const QSqlDatabase &db);

// Creates the cache's tables where they are missing and brings an existing cache
// up to the current version in one transaction that fails as a whole (it adds
// columns and tables only, so older versions of the program still read it), and
// marks it as ours. On a read-only connection it only checks that the cache is of
// this version. False, with the reason in `problem`, when the cache could not be
// read or written.
bool setUpCache(const QSqlDatabase &db, QString *problem = nullptr);

// Reads the whole cache file through a connection of its own (any thread; it
// takes as long as reading the file). Empty when SQLite finds it sound, else what
// it found.
QString checkCacheIntegrity(const QString &fileName);

// After checkCacheIntegrity() found the program's cache damaged: closes the
// collection connection, moves the file aside and opens a fresh cache in its place.
// `notice` says what happened (or why not). GUI thread, no scan running.
bool recoverDamagedCache(QString *notice);

// Opens a catalogue for reading only. A file that is not there is not opened, nor
// one that is not a game catalogue (empty, damaged, foreign, without our tables):
// the connection stays closed and `problem` says which file and why.
QSqlDatabase openCatalogueReadOnly(const QString &connectionName, const QString &fileName,
                                   QString *problem = nullptr);

// The catalogue's MD5 and SHA-1 columns for a SELECT: "isospsp.md5,isospsp.sha1", or
// two empty texts for a catalogue made before they were kept.
QString catalogueHashColumns(const QSqlDatabase &catalogue);

// A connection of the calling thread's own to the catalogue with the cache attached
// as "collection" (any thread may use one). Closed when either cannot be opened;
// a catalogue file that is not there is never created. The catalogue is only read
// either way; `readOnly` false lets the cache be written.
QSqlDatabase openCatalogueWithCache(const QString &connectionName, const QString &catalogueFile,
                                    const QString &cacheFile, bool readOnly);

// Runs the attach step on gameDb (its failure when already attached is harmless).
void attachCollection();

// A cache file that SQLite cannot read is moved aside (with its -wal and -shm
// files) as "<file>.corrupt-<date-time>" so that a fresh one can be created; only
// a file that carries our mark or is the program's own cache file is moved.
// Returns the new name of the moved file, or an empty string when nothing moved.
QString setAsideUnreadableCache(const QString &fileName);
