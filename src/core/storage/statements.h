#pragma once

#include <QString>
#include <QStringList>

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

// Cache versions (PRAGMA user_version); older programs ignore what each adds.
// 1: why an image could not be read, so that a damaged container is tried again
// only when the file changes; a container's CRC is that of the image it holds,
// so the CRCs version 0 took over container bytes are dropped.
inline const QString cacheVersion = QStringLiteral("PRAGMA user_version");
inline const QString addProblemColumn =
    QStringLiteral("ALTER TABLE cache ADD COLUMN problem TEXT DEFAULT ''");
inline const QString forgetContainerCrcs =
    QStringLiteral("UPDATE cache SET crc32 = '' WHERE lower(path) LIKE '%.cso' OR lower(path) LIKE '%.7so'");
// 2: what the disc says about itself, read once per file (discread), and its
// pictures in a table of their own so that the scan's lookups stay small.
inline const QStringList addDiscColumns = {
    QStringLiteral("ALTER TABLE cache ADD COLUMN discid TEXT DEFAULT ''"),
    QStringLiteral("ALTER TABLE cache ADD COLUMN title TEXT DEFAULT ''"),
    QStringLiteral("ALTER TABLE cache ADD COLUMN firmware TEXT DEFAULT ''"),
    QStringLiteral("ALTER TABLE cache ADD COLUMN imagesize INTEGER DEFAULT -1"),
    QStringLiteral("ALTER TABLE cache ADD COLUMN discread INTEGER DEFAULT 0"),
};
inline const QString createDiscPictures = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS discpictures (cacheid INTEGER PRIMARY KEY, icon0 BLOB, pic1 BLOB)");
// Rows are deleted by path in many places, older programs among them.
inline const QString createDiscPicturesTrigger =
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS cache_forget_pictures AFTER DELETE ON cache "
                   "BEGIN DELETE FROM discpictures WHERE cacheid = old.id; END");
// 3: each scan decides presence file by file (`available` is no longer read or
// reset), files are known by device and inode as well so that a move keeps its
// CRC, and each UMD folder remembers the device it was last found on (an empty
// mount point is not an empty collection).
inline const QStringList addFileIdentityColumns = {
    QStringLiteral("ALTER TABLE cache ADD COLUMN device INTEGER DEFAULT 0"),
    QStringLiteral("ALTER TABLE cache ADD COLUMN inode INTEGER DEFAULT 0"),
};
inline const QString createCacheInodeIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS cache_inode ON cache(inode)");
inline const QString createUmdFolders =
    QStringLiteral("CREATE TABLE IF NOT EXISTS umdfolders (path TEXT PRIMARY KEY, canonical TEXT, "
                   "device INTEGER DEFAULT 0, lastscan INTEGER DEFAULT 0)");
// 4: the parent each CHD is made against, by the SHA-1 its header names (empty:
// none; NULL: not read yet), so that a parent whose child is on a drive that is
// not connected is still known to be one.
inline const QString addChdParentColumn = QStringLiteral("ALTER TABLE cache ADD COLUMN chdparent TEXT");
// 5: the SHA-1 of each image's content (and its MD5 where a dump list needs it), which
// "verified" rests on; rows of before have none (NULL) and are hashed once more.
inline const QStringList addContentHashColumns = {
    QStringLiteral("ALTER TABLE cache ADD COLUMN sha1 TEXT"),
    QStringLiteral("ALTER TABLE cache ADD COLUMN md5 TEXT"),
};
constexpr int kCacheVersion = 5;
inline const QString setCacheVersion = QStringLiteral("PRAGMA user_version = %1");

// What the catalogue builder adds to the tables above.
inline const QString addMultiplayerColumn =
    QStringLiteral("ALTER TABLE advpsp ADD COLUMN multiplayer varchar(100)");
inline const QString addDescriptionColumn = QStringLiteral("ALTER TABLE advpsp ADD COLUMN description text");
// Each dump's MD5 and SHA-1 as the list gives them (upper-case hex, empty when it
// has none): a CHD's header carries its data's SHA-1, and fixdats list all three.
inline const QString addMd5Column = QStringLiteral("ALTER TABLE isospsp ADD COLUMN md5 TEXT DEFAULT ''");
inline const QString addSha1Column = QStringLiteral("ALTER TABLE isospsp ADD COLUMN sha1 TEXT DEFAULT ''");
// The facts of the lists of genre, publisher, developer and release year, by disc
// ID, so that a later import of the dump list alone keeps them.
inline const QString createFacts =
    QStringLiteral("CREATE TABLE facts (field TEXT NOT NULL, discid TEXT NOT NULL, value TEXT NOT NULL, "
                   "PRIMARY KEY (field, discid)) WITHOUT ROWID");
inline const QString createIsospspCrcIndex = QStringLiteral("CREATE INDEX isospsp_crc ON isospsp(crc)");
inline const QString createIsospspSha1Index = QStringLiteral("CREATE INDEX isospsp_sha1 ON isospsp(sha1)");
inline const QString createIsospspGameIndex =
    QStringLiteral("CREATE INDEX isospsp_gameid ON isospsp(gameid)");
inline const QString insertGame = QStringLiteral(
    "INSERT INTO advpsp "
    "(id,imageNumber,releaseNumber,title,type,publisher,region,language,multiplayer,description) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)");
} // namespace Databases

// The statements of the program's work, by who runs them.
namespace Statements
{
// The scan (on the cache). Rows of a folder are found by a range on the path
// index: "<folder>/" up to "<folder>0" ('0' follows '/').
inline const QString selectRowsUnder = QStringLiteral(
    "SELECT id,path,lastmodified,filesize,crc32,problem,discread,discid,title,firmware,imagesize,"
    "device,inode,chdparent,sha1,md5 FROM cache WHERE path >= ? AND path < ? ORDER BY path, id DESC");
inline const QString selectRowOfPath = QStringLiteral(
    "SELECT id,path,lastmodified,filesize,crc32,problem,discread,discid,title,firmware,imagesize,"
    "device,inode,chdparent,sha1,md5 FROM cache WHERE path = ? ORDER BY id DESC LIMIT 1");
inline const QString selectRowsOfInode = QStringLiteral(
    "SELECT id,path,lastmodified,filesize,crc32,problem,discread,discid,title,firmware,imagesize,"
    "device,inode,chdparent,sha1,md5 FROM cache WHERE inode = ? AND device = ? AND filesize = ? AND lastmodified = ?");
inline const QString deleteRow = QStringLiteral("DELETE FROM cache WHERE id = ?");
// `available` is still written for older versions of the program, which read it.
inline const QString insertFile =
    QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available,problem,device,inode,sha1,md5) "
                   "VALUES (?,?,?,?,1,?,?,?,?,?)");
inline const QString updateCrc = QStringLiteral(
    "UPDATE cache SET crc32 = ?, problem = ?, sha1 = ?, md5 = ?, available = 1 WHERE id = ?");
inline const QString deletePath = QStringLiteral("DELETE FROM cache WHERE path = ?");
inline const QString movePath = QStringLiteral("UPDATE cache SET path = ? WHERE id = ?");
inline const QString setFileIdentity = QStringLiteral("UPDATE cache SET device = ?, inode = ? WHERE id = ?");
inline const QString setChdParent = QStringLiteral("UPDATE cache SET chdparent = ? WHERE id = ?");
// Every CHD the cache knows (of drives that are not connected too) and the parent it names.
inline const QString selectChdParents =
    QStringLiteral("SELECT path,chdparent FROM cache WHERE lower(path) LIKE '%.chd'");
inline const QString setDisc = QStringLiteral("UPDATE cache SET discid = ?, title = ?, firmware = ?, "
                                              "imagesize = ?, discread = 1, available = 1 WHERE id = ?");
inline const QString setDiscPictures =
    QStringLiteral("INSERT OR REPLACE INTO discpictures (cacheid, icon0, pic1) VALUES (?, ?, ?)");
inline const QString forgetDiscPictures = QStringLiteral("DELETE FROM discpictures WHERE cacheid = ?");
inline const QString selectUmdFolders =
    QStringLiteral("SELECT path,canonical,device,lastscan FROM umdfolders");
inline const QString rememberUmdFolder = QStringLiteral(
    "INSERT INTO umdfolders (path,canonical,device) VALUES (?,?,?) "
    "ON CONFLICT(path) DO UPDATE SET canonical = excluded.canonical, device = excluded.device");
inline const QString stampUmdFolder = QStringLiteral("UPDATE umdfolders SET lastscan = ? WHERE path = ?");

// The details panel.
inline const QString selectGame = QStringLiteral(
    "SELECT advpsp.id,title,type,discid,region,firmware,publisher,genre,language,imageNumber,releaseNumber,"
    "multiplayer,description FROM advpsp,isospsp WHERE advpsp.id = isospsp.gameid AND advpsp.id =?");
inline const QString selectImage = QStringLiteral(
    "SELECT crc,isotype,grouprelease,filesize,bootbinstatus,ebootbinstatus FROM isospsp WHERE id =?");
inline const QString selectPath = QStringLiteral("SELECT path FROM cache WHERE id =?");

// The collection's images (the cache, alone or attached to the catalogue) and
// the catalogue's releases they are identified by.
inline const QString selectDiscPictures =
    QStringLiteral("SELECT icon0,pic1 FROM discpictures WHERE cacheid = ?");
inline const QString selectReleases = QStringLiteral(
    "SELECT isospsp.id,isospsp.gameid,isospsp.isonumber,isospsp.crc,isospsp.discid,isospsp.filesize,"
    "isospsp.firmware,isospsp.isotype,isospsp.grouprelease,advpsp.title,advpsp.region FROM isospsp,advpsp "
    "WHERE isospsp.gameid = advpsp.id ORDER BY isospsp.id");

// The rename tool (catalogue connection, cache attached).
inline const QString updatePath = QStringLiteral("UPDATE collection.cache SET path =? where id=?");

} // namespace Statements
