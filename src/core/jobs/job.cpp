#include "core/jobs/job.h"

#include <QCoreApplication>

QString jobTypeName(int type)
{
    const char *name = nullptr;
    switch (type) {
    case ConvertIsoToCso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting to CSO");
        break;
    case ConvertCsoToIso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting CSO to ISO");
        break;
    case ConvertIsoTo7so:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting ISO to 7SO");
        break;
    case Convert7soToIso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting 7SO to ISO");
        break;
    case ScanUmds:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Scanning UMDs");
        break;
    case ImportCatalogue:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Updating the game catalogue");
        break;
    default:
        return QString();
    }
    return QCoreApplication::translate("WorkerThread", name);
}
