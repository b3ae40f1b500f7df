// The catalogue import of the worker thread; it wraps CatalogueUpdate.
#include "core/jobs/workerthread.h"

#include <QFileInfo>

void WorkerThread::importCatalogue(int type, const QString &file, const Job &job)
{
    emit message(QStringLiteral("%1 '%2'...").arg(jobTypeName(type), QFileInfo(file).fileName()));
    Catalogue::Sources sources = job.catalogueSources;
    sources.dumps = file;
    CatalogueUpdate::Changes changes;
    QString error;
    const bool imported = CatalogueUpdate::import(
        sources, job.catalogueTarget, job.cataloguePrevious, &changes, &error,
        [this](int percent) { emit currentProgressChanged(percent, 100); },
        [this] { return stopRequested(); });
    if (!imported) {
        // A stop is no failure to explain: the dialog says it was cancelled.
        const bool cancelled = stopRequested();
        if (!cancelled)
            emit log(QStringLiteral("%1 '%2' failed: %3").arg(jobTypeName(type), file, error));
        fileFailedFor(file, cancelled);
        return;
    }
    m_catalogueChanges = changes;
    m_catalogueImported = true;
    emit message(changes.text());
}
