// Conversion routines of the worker thread; they wrap the container core.
#include "core/jobs/workerthread.h"

#include "core/containers/imageconverter.h"

#include <QDir>
#include <QFileInfo>

namespace
{
// "Converting to CSO 'Game.iso'...": the name keeps only the part before the
// first dot and the last suffix, as the status line always showed it.
QString statusText(int type, const QString &file)
{
    const QFileInfo info(file);
    return QStringLiteral("%1 '%2'...")
        .arg(jobTypeName(type), info.baseName() + QLatin1Char('.') + info.suffix());
}

QString outputPath(const QString &file, const QString &outDir, const char *extension)
{
    return outDir + QLatin1Char('/') + QFileInfo(file).completeBaseName() + QLatin1String(extension);
}

QString failureLine(int type, const QString &file, const std::string &reason)
{
    return QStringLiteral("%1 '%2' failed: %3").arg(jobTypeName(type), file, QString::fromStdString(reason));
}

std::string nativePath(const QString &path)
{
    return QFile::encodeName(QDir::cleanPath(path)).toStdString();
}
} // namespace

void WorkerThread::runConversion(int type, const QString &file, const QString &outDir, const char *extension,
                                 bool compress, int containerFormat, int level, bool replaceExisting)
{
    emit message(statusText(type, file));
    const auto format = static_cast<ContainerFormat>(containerFormat);
    const std::string source = nativePath(file);
    const std::string target = nativePath(outputPath(file, outDir, extension));
    ImageConverter::ConvertOptions options;
    options.threads = m_conversionThreads;
    options.replaceExisting = replaceExisting;
    options.progress = [this](int percent) { emit currentProgressChanged(percent, 100); };
    options.cancel = &m_stop;
    std::string error;
    const bool converted =
        compress ? ImageConverter::compressFile(source, target, format, std::uint32_t(level), options, &error)
                 : ImageConverter::decompressFile(source, target, format, options, &error);
    if (converted)
        return;
    if (stopRequested()) {
        m_wasCancelled = true;
        emit log(QStringLiteral("%1 '%2' cancelled").arg(jobTypeName(type), file));
    } else {
        emit log(failureLine(type, file, error));
    }
    emit fileFailed(file);
}

void WorkerThread::convertIsoToCso(int type, QString file, int level, const QString &outDir)
{
    runConversion(type, file, outDir, ".cso", true, int(ContainerFormat::Cso), level, m_job.replaceExisting);
}

void WorkerThread::convertCsoToIso(int type, QString file, const QString &outDir)
{
    runConversion(type, file, outDir, ".iso", false, int(ContainerFormat::Cso), 0, m_job.replaceExisting);
}

void WorkerThread::convertIsoTo7so(int type, QString file, int level, const QString &outDir)
{
    runConversion(type, file, outDir, ".7so", true, int(ContainerFormat::SevenSo), level,
                  m_job.replaceExisting);
}

void WorkerThread::convert7soToIso(int type, QString file, const QString &outDir)
{
    runConversion(type, file, outDir, ".iso", false, int(ContainerFormat::SevenSo), 0, m_job.replaceExisting);
}
