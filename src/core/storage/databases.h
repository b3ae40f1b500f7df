#pragma once

#include "core/storage/statements.h"

#include <QSqlDatabase>
#include <QString>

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
// False when a file could not be opened (the program runs on with empty views);
// `problem` then says which file and where it was looked for.
bool openDatabases(QString *problem = nullptr);

// Opens the catalogue connection afresh (after an import replaced or added a file);
// attach the cache again afterwards.
bool reopenCatalogue(QString *problem = nullptr);

// Closes and unregisters both connections (tests, and the end of the process).
void closeDatabases();

// Opens a further connection to the collection cache for a thread of its own,
// with the same journal settings as the main one.
QSqlDatabase openCollectionConnection(const QString &connectionName,
                                      const QString &fileName = Databases::collectionFile);

// Creates the cache's tables where they are missing and brings an existing
// cache up to the current version in one transaction (it adds columns and
// tables only, so older versions of the program still read it). False when the
// cache could not be read or written.
bool setUpCache(const QSqlDatabase &db);

// Opens a catalogue for reading only; a file that is not there is not opened
// (the connection stays closed and `problem` says so).
QSqlDatabase openCatalogueReadOnly(const QString &connectionName, const QString &fileName,
                                   QString *problem = nullptr);

// A connection of the calling thread's own to the catalogue with the cache attached
// as "collection" (any thread may use one). Closed when either cannot be opened;
// a catalogue file that is not there is never created. The catalogue is only read
// either way; `readOnly` false lets the cache be written.
QSqlDatabase openCatalogueWithCache(const QString &connectionName, const QString &catalogueFile,
                                    const QString &cacheFile, bool readOnly);

// Runs the attach step on gameDb (its failure when already attached is harmless).
void attachCollection();

// A cache file that SQLite cannot read is moved aside (with its -wal and -shm
// files) as "<file>.corrupt-<date-time>" so that a fresh one can be created.
// Returns the new name of the moved file, or an empty string when nothing moved.
QString setAsideUnreadableCache(const QString &fileName);
