#pragma once

#include "core/collection/collectionimages.h"
#include "core/collector/havemissing.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

// Reads the catalogue's dumps and compares the collection with them, on the
// thread it lives on. The dumps are read once per catalogue file; a request
// superseded by a newer one before it starts is skipped.
class CatalogueLister : public QObject
{
    Q_OBJECT

public:
    struct Result {
        quint64 generation = 0;
        HaveMissing::Listing listing;
        QStringList regions;   // of every dump, sorted, for the filters
        QStringList languages; // likewise
        QString error;         // the catalogue could not be read
    };

    // Called from any thread: requests older than `generation` are not worked on.
    void supersede(quint64 generation) { m_latest = generation; }

    // Runs on the lister's thread (through QMetaObject::invokeMethod).
    // `reread`: the file may have changed since it was read (an import replaced it).
    void list(quint64 generation, const QString &catalogueFile, bool reread,
              const QList<CollectionImages::Image> &images, const HaveMissing::Options &options);

signals:
    void listed(const CatalogueLister::Result &result);

private:
    std::atomic<quint64> m_latest{0};
    QString m_file;
    bool m_read = false;
    QString m_readError;
    QList<HaveMissing::Dump> m_dumps;
    QStringList m_regions, m_languages;
};

Q_DECLARE_METATYPE(CatalogueLister::Result)
