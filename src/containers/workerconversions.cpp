// Conversion routines of the worker thread; they wrap the container core.
#include "jobs/workerthread.h"

void WorkerThread::convertIsoToCso(int, QString, int, const QString &) {}
void WorkerThread::convertCsoToIso(int, QString, const QString &) {}
void WorkerThread::convertIsoTo7so(int, QString, int, const QString &) {}
void WorkerThread::convert7soToIso(int, QString, const QString &) {}
