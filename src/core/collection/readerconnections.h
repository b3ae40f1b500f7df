#pragma once

#include <QSqlDatabase>
#include <QString>

// A worker thread's own read connections to the catalogue and the collection
// cache, opened on first use and closed with it (or when the catalogue changes).
class ReaderConnections
{
public:
    // `prefix` names the connections ("details", "covers"); each instance gets its own.
    ReaderConnections(const QString &prefix, const QString &catalogueFile, const QString &cacheFile);
    ~ReaderConnections();
    ReaderConnections(const ReaderConnections &) = delete;
    ReaderConnections &operator=(const ReaderConnections &) = delete;

    // Not open when the file cannot be read; the callers then go without it.
    QSqlDatabase catalogue();
    QSqlDatabase cache();
    // The catalogue was replaced (an import): the next use opens the new one.
    void setCatalogueFile(const QString &catalogueFile);

private:
    void open();
    void close();

    QString m_catalogueFile;
    QString m_cacheFile;
    QString m_catalogueConnection;
    QString m_cacheConnection;
    bool m_open = false;
};
