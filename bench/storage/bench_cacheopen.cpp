// Prints how long the program's start-up takes to open a large collection cache
// (opening both databases as the main window does), best of several runs.
// Usage: bench_cacheopen [cache size in MB = 300] [runs = 5]

#include "core/storage/databases.h"
#include "core/storage/locations.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

// Rows of images with their disc pictures, as a scan leaves them, until the file
// holds about `megabytes`.
bool fillCache(const QString &fileName, int megabytes)
{
    bool filled = false;
    {
        QSqlDatabase db = openCollectionConnection(QStringLiteral("filler"), fileName);
        if (!db.isOpen() || !setUpCache(db))
            return false;
        QSqlQuery row(db);
        row.prepare(
            QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available,discid,title,"
                           "firmware,imagesize,discread) VALUES (?,?,?,?,1,?,?,?,?,1)"));
        QSqlQuery pictures(db);
        pictures.prepare(QStringLiteral("INSERT INTO discpictures (cacheid, icon0, pic1) VALUES (?,?,?)"));
        QRandomGenerator random(3);
        QByteArray icon(12 * 1024, '\0');
        QByteArray pic(48 * 1024, '\0');
        const qint64 wanted = qint64(megabytes) << 20;
        db.transaction();
        for (int i = 0; QFile(fileName).size() + 0 < wanted || i % 1000 != 0; ++i) {
            row.addBindValue(QStringLiteral("/games/psp/collection/Generated Title %1 (Europe).iso").arg(i));
            row.addBindValue(1700000000 + i);
            row.addBindValue(qint64(1000000000) + i);
            row.addBindValue(QStringLiteral("%1").arg(random.generate(), 8, 16, QLatin1Char('0')).toUpper());
            row.addBindValue(QStringLiteral("ULES%1").arg(i % 100000, 5, 10, QLatin1Char('0')));
            row.addBindValue(QStringLiteral("Generated Title %1").arg(i));
            row.addBindValue(QStringLiteral("6.20"));
            row.addBindValue(qint64(1000000000) + i);
            if (!row.exec())
                return false;
            random.fillRange(reinterpret_cast<quint32 *>(icon.data()), icon.size() / 4);
            random.fillRange(reinterpret_cast<quint32 *>(pic.data()), pic.size() / 4);
            pictures.addBindValue(row.lastInsertId());
            pictures.addBindValue(icon);
            pictures.addBindValue(pic);
            if (!pictures.exec())
                return false;
            if (i % 1000 == 999) {
                db.commit();
                db.transaction();
            }
        }
        filled = db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("filler"));
    return filled;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath(QStringLiteral("data"));
    Locations::setCurrent(Locations::portable());

    QElapsedTimer timer;
    timer.start();
    if (!fillCache(QDir(dir.path()).filePath(Databases::collectionFile), megabytes))
        return std::fprintf(stderr, "cannot write the cache\n"), 1;
    std::printf("cache of %lld MB written in %.1f s\n", QFile(Databases::collectionFile).size() >> 20,
                timer.elapsed() / 1000.0);

    qint64 best = -1;
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        QString problem;
        const bool opened = openDatabases(&problem);
        const qint64 elapsed = timer.nsecsElapsed();
        closeDatabases();
        if (!opened)
            return std::fprintf(stderr, "%s\n", qPrintable(problem)), 1;
        std::printf("  open %d: %8.1f ms\n", i + 1, elapsed / 1e6);
        best = best < 0 ? elapsed : std::min(best, elapsed);
    }
    std::printf("opening the databases, best of %d: %.1f ms\n", runs, best / 1e6);
    return 0;
}
