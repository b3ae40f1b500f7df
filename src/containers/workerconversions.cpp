// Conversion routines of the worker thread; they wrap the container core.
#include "jobs/workerthread.h"

#include "containers/imageconverter.h"

#include <QDir>
#include <QFileInfo>

namespace
{
// "Converting to CSO 'Game.iso'...": the name keeps only the part before the
// first dot and the last suffix, as the status line always showed it.
QString statusText(int type, const QString &file)
{
    // "Game.v1.iso" is shown as "Game.iso".
    const QFileInfo info(file);
    // Both values go in with one arg() call, so a "%1" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("%1 '%2'...")
        .arg(jobTypeName(type), info.baseName() + QLatin1Char('.') + info.suffix());
}

// Replaces only the last suffix: "Game.v1.iso" with ".cso" gives "Game.v1.cso" in outDir. Unlike
// the status text, the middle part stays, so files that differ there get different outputs.
QString outputPath(const QString &file, const QString &outDir, const char *extension)
{
    return outDir + QLatin1Char('/') + QFileInfo(file).completeBaseName() + QLatin1String(extension);
}

QString failureLine(int type, const QString &file, const std::string &reason)
{
    // The full path is given here, since the short name of the status line may fit several files.
    return QStringLiteral("%1 '%2' failed: %3").arg(jobTypeName(type), file, QString::fromStdString(reason));
}

std::string nativePath(const QString &path)
{
    // encodeName() gives the bytes the file system expects, which the core's std::string paths
    // need.
    return QFile::encodeName(QDir::cleanPath(path)).toStdString();
}
} // namespace

// Runs to its end on the calling thread. A failure becomes a log line and no return value, so the
// caller learns of it only through the signal. The type serves the texts alone; format and suffix
// are fixed here.
void WorkerThread::convertIsoToCso(int type, QString file, int level, const QString &outDir)
{
    emit message(statusText(type, file));
    std::string error;
    if (!ImageConverter::compressFile(
            nativePath(file), nativePath(outputPath(file, outDir, ".cso")), ContainerFormat::Cso,
            std::uint32_t(level), m_conversionThreads,
            [this](int percent) { emit currentProgressChanged(percent, 100); }, &error))
        emit log(failureLine(type, file, error));
}

// Takes no level, as decoding has no such choice. The expected format is passed along with the
// file instead of being told from its suffix.
void WorkerThread::convertCsoToIso(int type, QString file, const QString &outDir)
{
    emit message(statusText(type, file));
    std::string error;
    if (!ImageConverter::decompressFile(
            nativePath(file), nativePath(outputPath(file, outDir, ".iso")), ContainerFormat::Cso,
            m_conversionThreads, [this](int percent) { emit currentProgressChanged(percent, 100); }, &error))
        emit log(failureLine(type, file, error));
}

// Works like convertIsoToCso() with another format and suffix; a change to error or progress
// handling belongs in both.
void WorkerThread::convertIsoTo7so(int type, QString file, int level, const QString &outDir)
{
    emit message(statusText(type, file));
    std::string error;
    if (!ImageConverter::compressFile(
            nativePath(file), nativePath(outputPath(file, outDir, ".7so")), ContainerFormat::SevenSo,
            std::uint32_t(level), m_conversionThreads,
            [this](int percent) { emit currentProgressChanged(percent, 100); }, &error))
        emit log(failureLine(type, file, error));
}

// The counterpart of convertCsoToIso(), with the same signals for status, percentage and failure.
void WorkerThread::convert7soToIso(int type, QString file, const QString &outDir)
{
    emit message(statusText(type, file));
    std::string error;
    if (!ImageConverter::decompressFile(
            nativePath(file), nativePath(outputPath(file, outDir, ".iso")), ContainerFormat::SevenSo,
            m_conversionThreads, [this](int percent) { emit currentProgressChanged(percent, 100); }, &error))
        emit log(failureLine(type, file, error));
}
