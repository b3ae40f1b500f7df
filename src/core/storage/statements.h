#pragma once

#include <QString>

// Every table and every statement of the catalogue and the collection cache, in
// one place. The literal texts are the ones stored files and peers know.
namespace Databases
{
// The catalogue's tables (the shipped catalogue adds the details' two columns).
inline const QString createAdvpsp = QStringLiteral(
    "create table if not exists advpsp (id INTEGER PRIMARY KEY, imageNumber int,releaseNumber int,title "
    "varchar(100),type varchar(10),publisher varchar(30),region varchar(15),language varchar(256),im1CRC "
    "varchar(20),im2CRC varchar(20),duplicateID int)");
inline const QString createIsospsp = QStringLiteral(
    "create table if not exists isospsp (id INTEGER PRIMARY KEY, crc varchar(20),isotype "
    "varchar(5),grouprelease "
    "varchar(50),gameid int,firmware varchar(5),discid varchar(10),genre varchar(40),filesize "
    "int,bootbinstatus "
    "varchar(100), ebootbinstatus varchar(100), advrelease bool DEFAULT 0,sameID int DEFAULT 0,isonumber int "
    "DEFAULT 0)");
inline const QString createCache = QStringLiteral(
    "create table if not exists cache (id INTEGER PRIMARY KEY, path varchar(256),lastmodified int ,filesize "
    "int,crc32 varchar(40),available bool DEFAULT 0)");
// Every scan looks files up by path; without it each lookup reads the whole table.
inline const QString createCachePathIndex =
    QStringLiteral("create index if not exists cache_path on cache(path)");
// Bound to the cache file's path.
inline const QString attachCollection = QStringLiteral("ATTACH DATABASE ? AS collection");

// Cache version 1 (PRAGMA user_version): why an image could not be read, so that
// a damaged container is tried again only when the file changes. Older versions
// ignore the column.
inline const QString cacheVersion = QStringLiteral("PRAGMA user_version");
inline const QString addProblemColumn =
    QStringLiteral("ALTER TABLE cache ADD COLUMN problem TEXT DEFAULT ''");
inline const QString setCacheVersion1 = QStringLiteral("PRAGMA user_version = 1");

// What the catalogue builder adds to the tables above.
inline const QString addMultiplayerColumn =
    QStringLiteral("ALTER TABLE advpsp ADD COLUMN multiplayer varchar(100)");
inline const QString addDescriptionColumn = QStringLiteral("ALTER TABLE advpsp ADD COLUMN description text");
inline const QString createIsospspCrcIndex = QStringLiteral("CREATE INDEX isospsp_crc ON isospsp(crc)");
inline const QString createIsospspGameIndex =
    QStringLiteral("CREATE INDEX isospsp_gameid ON isospsp(gameid)");
inline const QString insertGame = QStringLiteral(
    "INSERT INTO advpsp "
    "(id,imageNumber,releaseNumber,title,type,publisher,region,language,multiplayer,description) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)");
inline const QString insertRelease =
    QStringLiteral("INSERT INTO isospsp "
                   "(id,crc,isotype,grouprelease,gameid,firmware,discid,genre,filesize,bootbinstatus,"
                   "ebootbinstatus,isonumber) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
} // namespace Databases

// The statements of the program's work, by who runs them.
namespace Statements
{
// The scan (on the cache).
inline const QString selectUnseen =
    QStringLiteral("SELECT id,path,lastmodified,filesize FROM cache WHERE available = 0");
inline const QString deleteRow = QStringLiteral("DELETE FROM cache WHERE id = ?");
inline const QString markAllUnseen = QStringLiteral("UPDATE cache SET available = 0");
inline const QString selectFile =
    QStringLiteral("SELECT * FROM cache where path =? AND lastmodified=? AND filesize=?");
inline const QString markAvailable =
    QStringLiteral("UPDATE cache SET available = 1 where path =? AND lastmodified=? AND filesize=?");
inline const QString insertFile =
    QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available) VALUES (?,?,?,?,?)");
inline const QString updateCrc = QStringLiteral("UPDATE cache SET crc32 = ?, available = 1 WHERE id = ?");
inline const QString setProblem = QStringLiteral("UPDATE cache SET problem = ? WHERE id = ?");

// The details panel.
inline const QString selectGame = QStringLiteral(
    "SELECT advpsp.id,title,type,discid,region,firmware,publisher,genre,language,imageNumber,releaseNumber,"
    "multiplayer,description FROM advpsp,isospsp WHERE advpsp.id = isospsp.gameid AND advpsp.id =?");
inline const QString selectImage = QStringLiteral(
    "SELECT crc,isotype,grouprelease,filesize,bootbinstatus,ebootbinstatus FROM isospsp WHERE id =?");
inline const QString selectPath = QStringLiteral("SELECT path FROM cache WHERE id =?");

// The UMD table: identified images (catalogue connection, cache attached).
inline const QString identifiedImages = QStringLiteral(
    "SELECT substr('0000'||advpsp.id, length('0000'||advpsp.id)-3, 4) || '.' || "
    "substr('00'||isospsp.isonumber, "
    "length('00'||isospsp.isonumber)-1, 2)  AS gameID , advpsp.title , "
    "isospsp.discid,advpsp.region,isospsp.firmware ,isospsp.isotype,isospsp.gameid,cache.id,isospsp.id FROM "
    "collection.cache , isospsp,advpsp WHERE cache.crc32 = isospsp.crc AND isospsp.gameid = advpsp.id AND "
    "cache.available =1");

// The rename tool (catalogue connection, cache attached).
inline const QString selectIdentified = QStringLiteral(
    "SELECT advpsp.id ,isospsp.isonumber , advpsp.title , isospsp.discid,advpsp.region,isospsp.firmware "
    ",isospsp.isotype, cache.id FROM collection.cache , isospsp,advpsp WHERE cache.crc32 = isospsp.crc AND "
    "isospsp.gameid = advpsp.id AND cache.available =1 AND cache.path=?");
inline const QString updatePath = QStringLiteral("UPDATE collection.cache SET path =? where id=?");

// The listing of every image (quindle-scan).
inline const QString selectCacheOfPath =
    QStringLiteral("SELECT filesize,crc32,problem FROM cache WHERE path = ? ORDER BY id DESC LIMIT 1");
inline const QString selectGameOfCrc =
    QStringLiteral("SELECT advpsp.id,isospsp.isonumber,advpsp.title,isospsp.discid,"
                   "advpsp.region,isospsp.firmware FROM isospsp,advpsp "
                   "WHERE isospsp.crc = ? AND isospsp.gameid = advpsp.id "
                   "ORDER BY isospsp.id LIMIT 1");
} // namespace Statements
