// Conversion routines of the worker thread; they wrap the container core.
#include "core/jobs/workerthread.h"

#include "core/containers/commandline.h"
#include "core/containers/imageconverter.h"
#include "core/containers/trash.h"
#include "core/jobs/crc32.h"
#include "core/jobs/umdscan.h"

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

// Beside the source unless the job names an output folder, as quindle-convert does.
QString outputPath(const QString &file, const QString &outDir, const char *extension)
{
    return conversionOutputPath(file, outDir, QString::fromLatin1(extension));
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

void WorkerThread::runConversion(int type, const QString &file, const Job &job, const char *extension,
                                 bool compress, int containerFormat)
{
    emit message(statusText(type, file));
    emit fileStarted(type, QFileInfo(file).absoluteFilePath());
    const auto format = static_cast<ContainerFormat>(containerFormat);
    const std::string source = nativePath(file);
    const std::string target = nativePath(outputPath(file, job.outDir, extension));
    ImageConverter::ConvertOptions options;
    options.threads = m_conversionThreads;
    options.replaceExisting = job.replaceExisting;
    options.blockSize = compress && format == ContainerFormat::Cso ? job.blockSize : 0;
    options.verify = job.verify;
    options.progress = [this](int percent) {
        emit currentProgressChanged(percent, 100);
        reportFileBytes(m_fileBytes * percent / 100);
    };
    bool verifying = false;
    options.verifyProgress = [&](int percent) {
        if (!verifying) {
            verifying = true;
            emit message(QStringLiteral("%1 '%2'...").arg(tr("Verifying"), QFileInfo(file).fileName()));
        }
        emit currentProgressChanged(percent, 100);
    };
    options.cancel = &m_stop;
    // A container given to a compressing job is recompressed block by block.
    ContainerFormat sourceFormat;
    const bool recompress = compress && ImageConverter::detectFormat(source, &sourceFormat);
    const bool intoItself = ImageConverter::isSameFile(source, target);
    std::string error;
    bool converted;
    if (recompress)
        converted = ImageConverter::recompressFile(source, sourceFormat, target, format,
                                                   std::uint32_t(job.level), options, &error);
    else if (compress)
        converted =
            ImageConverter::compressFile(source, target, format, std::uint32_t(job.level), options, &error);
    else
        converted = ImageConverter::decompressFile(source, target, format, options, &error);
    if (converted) {
        // A source replaced by its own output is gone already.
        if (job.verify && job.trashSource && !intoItself) {
            if (moveSourceToTrash(source, &error))
                emit log(tr("Moved '%1' to the trash").arg(file));
            else
                emit log(tr("'%1' was converted but not moved to the trash: %2")
                             .arg(file, QString::fromStdString(error)));
        }
        // An image converted into the collection is known at once: the collection
        // finds it in the cache instead of reading it again.
        const QString output = outputPath(file, job.outDir, extension);
        if (!m_cacheFile.isEmpty() && UmdScan::isListedIn(output, job.scanFolders, job.includeSubfolders)) {
            UmdScan::Request request;
            request.files = QStringList{output};
            if (intoItself || (job.verify && job.trashSource))
                request.files << QFileInfo(file).absoluteFilePath();
            runScan(request, false);
        }
        return;
    }
    if (stopRequested()) {
        m_wasCancelled = true;
        emit log(QStringLiteral("%1 '%2' cancelled").arg(jobTypeName(type), file));
    } else {
        emit log(failureLine(type, file, error));
    }
    emit fileFailed(file);
}

void WorkerThread::convertIsoToCso(int type, QString file, const Job &job)
{
    runConversion(type, file, job, ".cso", true, int(ContainerFormat::Cso));
}

void WorkerThread::convertCsoToIso(int type, QString file, const Job &job)
{
    runConversion(type, file, job, ".iso", false, int(ContainerFormat::Cso));
}

void WorkerThread::convertIsoTo7so(int type, QString file, const Job &job)
{
    runConversion(type, file, job, ".7so", true, int(ContainerFormat::SevenSo));
}

void WorkerThread::convert7soToIso(int type, QString file, const Job &job)
{
    runConversion(type, file, job, ".iso", false, int(ContainerFormat::SevenSo));
}
