/*
 * Builds a small SQLite catalogue and turns short descriptions of files into the identified images
 * that the collector's code works on. writeCatalogue creates the tables with the program's own SQL
 * statements and fills them from a list of Dump; identify then opens the same file read-only and
 * matches a list of File against it. The catalogue therefore has to be written first, and the CRCs
 * and disc IDs given in both lists are what ties a file to its release. An SQL or opening error
 * ends the test program through qFatal.
 */
#pragma once

// A small catalogue file and identified images for the collector's tests.

#include "core/collection/collectionimages.h"
#include "core/storage/databases.h"

#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtTest>

namespace CollectorFixture
{

struct Dump {
    Dump(int game, const QString &title, const QString &region, const QString &languages, const QString &crc,
         const QString &discId, qint64 size, const QString &name, const QString &md5 = QString(),
         const QString &sha1 = QString())
        : game(game)
        , title(title)
        , region(region)
        , languages(languages)
        , crc(crc)
        , discId(discId)
        , size(size)
        , name(name)
        , md5(md5)
        , sha1(sha1)
    {
    }
    int game = 1;
    QString title;
    QString region;
    QString languages; // as the catalogue keeps them: "English, French"
    QString crc;
    QString discId;
    qint64 size = 1000;
    QString name; // the dump's full name
    QString md5;
    QString sha1 = QString();
};

// The values are bound by position, so they must come in the order of the question marks in the
// statement.
inline void run(QSqlQuery &query, const QString &statement, const QVariantList &values = {})
{
    if (!query.prepare(statement))
        qFatal("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        qFatal("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
}

// Releases are numbered 1, 2, ... in the order given; games by `game`.
inline void writeCatalogue(const QString &file, const QList<Dump> &dumps, bool withHashes = true)
{
    {
        // The connection and its query live in this inner block because Qt wants both gone before
        // removeDatabase is called on the name below; otherwise it warns that the connection is
        // still in use.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("collector-fixture"));
        db.setDatabaseName(file);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(file));
        QSqlQuery query(db);
        run(query, Databases::createAdvpsp);
        run(query, Databases::addDescriptionColumn);
        run(query, Databases::createIsospsp);
        if (withHashes) {
            run(query, QStringLiteral("ALTER TABLE isospsp ADD COLUMN md5 TEXT"));
            run(query, QStringLiteral("ALTER TABLE isospsp ADD COLUMN sha1 TEXT"));
        }
        int release = 0;
        for (const Dump &d : dumps) {
            run(query,
                QStringLiteral("INSERT OR REPLACE INTO advpsp (id,title,region,language,description) "
                               "VALUES (?,?,?,?,?)"),
                {d.game, d.title, d.region, d.languages,
                 QStringLiteral("<p><b>About:</b> %1</p>").arg(d.title)});
            // Both markers are filled on either branch below, with nothing when there are no hash
            // columns, or the SQL would keep a literal %1.
            QString statement = QStringLiteral(
                "INSERT INTO isospsp (id,crc,isotype,grouprelease,gameid,discid,filesize,isonumber%1) "
                "VALUES (?,?,'ISO',?,?,?,?,?%2)");
            // Braces evaluate from left to right, so the last element sees the number already
            // raised: the first dump gets id 1 and isonumber 1.
            QVariantList values{++release, d.crc, d.name, d.game, d.discId, d.size, release};
            if (withHashes) {
                statement = statement.arg(QStringLiteral(",md5,sha1"), QStringLiteral(",?,?"));
                values << d.md5 << d.sha1;
            } else {
                statement = statement.arg(QString(), QString());
            }
            run(query, statement, values);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("collector-fixture"));
}

// An image of the collection as the scan leaves it, identified by the catalogue
// as the program identifies it (by CRC, else by disc ID).
struct File {
    QString path;
    QString crc;
    QString discId;
    qint64 size = 1000;
    // Empty: the SHA-1 the catalogue gives the CRC's dump (the file is that dump), else
    // one that stands for the CRC's content.
    QString sha1 = QString();
};

inline QList<CollectionImages::Image> identify(const QString &catalogueFile, const QList<File> &files)
{
    QList<CollectionImages::Image> images;
    {
        QSqlDatabase db = openCatalogueReadOnly(QStringLiteral("collector-identify"), catalogueFile);
        CollectionImages::Catalogue catalogue;
        if (!catalogue.load(db))
            qFatal("cannot read %s", qPrintable(catalogueFile));
        qint64 id = 0;
        for (const File &file : files) {
            CollectionImages::Image image;
            image.cacheId = ++id;
            image.path = file.path;
            image.crc32 = file.crc;
            image.sha1 = file.sha1;
            if (image.sha1.isEmpty() && !file.crc.isEmpty())
                image.sha1 = catalogue.sha1OfCrc(file.crc);
            // Still empty when the catalogue gives no SHA-1 for this CRC. Upper-casing first makes
            // "deadbeef" and "DEADBEEF" the same content, so two files with one CRC also agree on
            // their SHA-1. A file without a CRC keeps an empty one.
            if (image.sha1.isEmpty() && !file.crc.isEmpty())
                image.sha1 = QString::fromLatin1(
                    QCryptographicHash::hash("content " + file.crc.toUpper().toLatin1(), QCryptographicHash::Sha1)
                        .toHex());
            image.discDiscId = file.discId;
            image.fileSize = file.size;
            image.imageSize = file.size;
            catalogue.identify(&image);
            images << image;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("collector-identify"));
    // Being a duplicate depends on the other images, so this waits until the whole list is
    // identified.
    CollectionImages::markDuplicates(&images);
    return images;
}

} // namespace CollectorFixture
