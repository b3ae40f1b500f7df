#include "core/storage/databases.h"

#include "core/storage/locations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

namespace
{

constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

void exec(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    query.exec(statement);
}

// The cache is rebuilt by a scan, so a fast journal is the right trade:
// WAL keeps every committed row across a crash while the many one-row
// commits of a scan stay cheap.
void applyCacheJournal(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
    exec(db, QStringLiteral("PRAGMA busy_timeout=5000"));
}

bool isReadableSqlite(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return true; // not ours to judge: opening will fail on its own
    if (file.size() == 0)
        return true; // SQLite treats an empty file as an empty database
    const QByteArray header = file.read(16);
    file.close();
    if (header != QByteArray("SQLite format 3\0", 16))
        return false;

    // Only what SQLite itself calls damage counts: a busy or locked file (another
    // instance at work) is not a reason to throw the cache away.
    const QString probe = QStringLiteral("quindle-cache-probe");
    bool readable = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), probe);
        db.setDatabaseName(fileName);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        const auto damaged = [](const QSqlError &error) {
            const int code = error.nativeErrorCode().toInt();
            return code == kSqliteCorrupt || code == kSqliteNotADatabase;
        };
        if (!db.open()) {
            readable = !damaged(db.lastError());
        } else {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA quick_check")))
                readable = query.next() && query.value(0).toString() == QLatin1String("ok");
            else
                readable = !damaged(query.lastError());
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(probe);
    return readable;
}

} // namespace

QSqlDatabase gameDb()
{
    return QSqlDatabase::database(Databases::gameConnection, false);
}

QSqlDatabase collectionDb()
{
    return QSqlDatabase::database(Databases::collectionConnection, false);
}

QString setAsideUnreadableCache(const QString &fileName)
{
    if (!QFileInfo::exists(fileName) || isReadableSqlite(fileName))
        return QString();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString target = fileName + QStringLiteral(".corrupt-") + stamp;
    if (!QFile::rename(fileName, target))
        return QString();
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString side = fileName + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    return target;
}

QSqlDatabase openCollectionConnection(const QString &connectionName, const QString &fileName)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    // Absolute, so that the attach step and worker connections find this very file.
    db.setDatabaseName(QFileInfo(fileName).absoluteFilePath());
    if (db.open())
        applyCacheJournal(db);
    return db;
}

bool setUpCache(const QSqlDatabase &db)
{
    exec(db, Databases::createCache);
    exec(db, Databases::createCachePathIndex);
    QSqlQuery version(db);
    if (!version.exec(Databases::cacheVersion) || !version.next())
        return false;
    const int from = version.value(0).toInt();
    version.finish();
    if (from >= Databases::kCacheVersion)
        return true;
    // All or nothing: a half-upgraded cache would claim data it does not have.
    QSqlDatabase writable = db;
    if (!writable.transaction())
        return false;
    if (from < 1) {
        exec(db, Databases::addProblemColumn); // fails harmlessly where the column is there
        exec(db, Databases::forgetContainerCrcs);
    }
    if (from < 2) {
        for (const QString &statement : Databases::addDiscColumns)
            exec(db, statement);
        exec(db, Databases::createDiscPictures);
        exec(db, Databases::createDiscPicturesTrigger);
    }
    if (from < 3) {
        for (const QString &statement : Databases::addFileIdentityColumns)
            exec(db, statement);
        exec(db, Databases::createCacheInodeIndex);
        exec(db, Databases::createUmdFolders);
    }
    exec(db, Databases::setCacheVersion.arg(Databases::kCacheVersion));
    return writable.commit();
}

QSqlDatabase openCatalogueReadOnly(const QString &connectionName, const QString &fileName, QString *problem)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    // SQLite would create a missing file, an empty catalogue that hides the real one.
    if (!QFileInfo(fileName).isFile()) {
        if (problem)
            *problem = QCoreApplication::translate("Databases", "%1: no such catalogue")
                           .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()));
        return db;
    }
    db.setDatabaseName(QFileInfo(fileName).absoluteFilePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open() && problem)
        *problem = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), db.lastError().text());
    return db;
}

QSqlDatabase openCatalogueWithCache(const QString &connectionName, const QString &catalogueFile,
                                    const QString &cacheFile, bool readOnly)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    if (readOnly) {
        db.setDatabaseName(catalogueFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        // Only the attached cache is written: the catalogue opens read-only all the same
        // (an attached file takes the connection's flags, not the catalogue's "mode").
        db.setDatabaseName(
            QUrl::fromLocalFile(QFileInfo(catalogueFile).absoluteFilePath()).toString(QUrl::FullyEncoded) +
            QStringLiteral("?mode=ro"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!QFileInfo(catalogueFile).isFile() || !db.open())
        return db;
    QSqlQuery attach(db);
    attach.prepare(Databases::attachCollection);
    attach.addBindValue(QFileInfo(cacheFile).absoluteFilePath());
    if (!attach.exec())
        db.close();
    return db;
}

namespace
{
bool failed(QString *problem, const QString &what, const QString &fileName, const QString &reason)
{
    if (problem) {
        *problem = QCoreApplication::translate("Databases", "Could not open the %1 %2 (looked for in %3): %4")
                       .arg(what, QFileInfo(fileName).fileName(),
                            QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()), reason);
    }
    return false;
}
} // namespace

namespace
{
bool missingCatalogue(QString *problem, const Locations &locations)
{
    if (problem) {
        QStringList places{QDir::toNativeSeparators(QFileInfo(locations.userCatalogue()).absoluteFilePath())};
        if (locations.sharedCatalogue() != locations.userCatalogue())
            places << QDir::toNativeSeparators(QFileInfo(locations.sharedCatalogue()).absoluteFilePath());
        *problem = QCoreApplication::translate("Databases", "No game catalogue found (looked for %1)")
                       .arg(places.join(QCoreApplication::translate("Databases", " and ")));
    }
    return false;
}

// A portable catalogue opens as it always did (tables made when missing); an
// installed one opens read-only and only when the file is there.
bool openGameConnection(const Locations &locations, QString *problem)
{
    const QString file = locations.catalogueFile();
    if (locations.catalogueReadOnly()) {
        QSqlDatabase game = openCatalogueReadOnly(Databases::gameConnection, file);
        if (!QFileInfo(file).isFile())
            return missingCatalogue(problem, locations);
        if (!game.isOpen())
            return failed(problem, QCoreApplication::translate("Databases", "game catalogue"), file,
                          game.lastError().text());
        return true;
    }
    QSqlDatabase game = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Databases::gameConnection);
    game.setDatabaseName(file);
    if (!game.open())
        return failed(problem, QCoreApplication::translate("Databases", "game catalogue"), file,
                      game.lastError().text());
    exec(game, Databases::createAdvpsp);
    exec(game, Databases::createIsospsp);
    return true;
}

bool openCollectionCache(const Locations &locations, QString *problem)
{
    const QString file = locations.cacheFile;
    // Before anything (a connection or an ATTACH) opens the cache file.
    setAsideUnreadableCache(file);

    QSqlDatabase collection = openCollectionConnection(Databases::collectionConnection, file);
    if (!collection.isOpen())
        return failed(problem, QCoreApplication::translate("Databases", "collection cache"), file,
                      collection.lastError().text());
    setUpCache(collection);
    return true;
}
} // namespace

bool openDatabases(QString *problem)
{
    const Locations &locations = Locations::current();
    if (!locations.catalogueReadOnly()) {
        // As the portable layout always had it: no catalogue, no cache either.
        return openGameConnection(locations, problem) && openCollectionCache(locations, problem);
    }
    // Installed: the collection is the user's own and is kept without a catalogue.
    QString catalogueProblem;
    const bool catalogue = openGameConnection(locations, &catalogueProblem);
    if (!openCollectionCache(locations, problem))
        return false;
    if (!catalogue && problem)
        *problem = catalogueProblem;
    return catalogue;
}

bool reopenCatalogue(QString *problem)
{
    {
        QSqlDatabase game = gameDb();
        if (game.isValid())
            game.close();
    }
    if (QSqlDatabase::contains(Databases::gameConnection))
        QSqlDatabase::removeDatabase(Databases::gameConnection);
    return openGameConnection(Locations::current(), problem);
}

void closeDatabases()
{
    for (const QString &name : {Databases::collectionConnection, Databases::gameConnection}) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        if (QSqlDatabase::contains(name))
            QSqlDatabase::removeDatabase(name);
    }
}

void attachCollection()
{
    // The file the collection connection has open, wherever that is; bound, as a
    // path is no part of the statement.
    const QSqlDatabase collection = collectionDb();
    const QString fileName = collection.isValid() ? collection.databaseName() : Databases::collectionFile;
    QSqlQuery query(gameDb());
    if (query.prepare(Databases::attachCollection)) {
        query.addBindValue(QFileInfo(fileName).absoluteFilePath());
        query.exec();
    }
}
