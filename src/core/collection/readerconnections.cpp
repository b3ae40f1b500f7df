/*
 * Hands out two named database connections that are set up together on the first call of
 * catalogue() or cache() and torn down together. A Qt connection belongs to the thread that
 * created it, so setting up late lets an object built on one thread read on another.
 */
#include "core/collection/readerconnections.h"

#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QFileInfo>

ReaderConnections::ReaderConnections(const QString &prefix, const QString &catalogueFile,
                                     const QString &cacheFile)
    : m_catalogueFile(catalogueFile)
    , m_cacheFile(cacheFile)
{
    static QAtomicInt counter;
    const int n = counter.fetchAndAddRelaxed(1);
    m_catalogueConnection = QStringLiteral("%1-catalogue-%2").arg(prefix).arg(n);
    m_cacheConnection = QStringLiteral("%1-cache-%2").arg(prefix).arg(n);
}

ReaderConnections::~ReaderConnections()
{
    close();
}

QSqlDatabase ReaderConnections::catalogue()
{
    open();
    return QSqlDatabase::database(m_catalogueConnection, false);
}

QSqlDatabase ReaderConnections::cache()
{
    open();
    return QSqlDatabase::database(m_cacheConnection, false);
}

void ReaderConnections::setCatalogueFile(const QString &catalogueFile)
{
    close();
    m_catalogueFile = catalogueFile;
}

void ReaderConnections::open()
{
    if (m_open)
        return;
    // Means that both names are registered, not that both databases opened: a failed open is not
    // tried again until close() resets this.
    m_open = true;
    openCatalogueReadOnly(m_catalogueConnection, m_catalogueFile);
    QSqlDatabase cache = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_cacheConnection);
    // SQLite would create a missing file on opening it, so without a file the connection stays
    // closed.
    if (QFileInfo(m_cacheFile).isFile()) {
        cache.setDatabaseName(QFileInfo(m_cacheFile).absoluteFilePath());
        // Only read, but not opened read-only: a cache in WAL mode needs its shared-memory file.
        cache.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        cache.open();
    }
}

void ReaderConnections::close()
{
    if (!m_open)
        return;
    m_open = false;
    for (const QString &name : {m_catalogueConnection, m_cacheConnection}) {
        {
            // This copy must go out of scope before removeDatabase(), which expects the connection
            // to be out of use.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}
