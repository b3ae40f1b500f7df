// Conversion routines of the worker thread; they wrap the container core.
#include "core/jobs/workerthread.h"

#include "core/collection/umdscan.h"
#include "core/common/crc32.h"
#include "core/containers/bytestreams.h"
#include "core/containers/chdformat.h"
#include "core/containers/chdwriter.h"
#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/storage/trash.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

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

// A child CHD's parent is looked for beside it and in the collection's folders.
ChdParentResolver parentResolverFor(const QString &file, const Job &job)
{
    std::vector<std::string> folders{nativePath(QFileInfo(file).absolutePath())};
    for (const QString &folder : job.scanFolders)
        folders.push_back(nativePath(folder));
    return chdParentResolverIn(folders);
}

std::vector<std::uint32_t> chdCodecsOf(const Job &job)
{
    return std::vector<std::uint32_t>(job.chdCodecs.cbegin(), job.chdCodecs.cend());
}

// The SHA-1 that children name a CHD by, and the one it names as its parent (empty without).
bool readChdIdentity(const std::string &path, std::string *sha1, std::string *parentSha1)
{
    FileSource file;
    ChdHeader header;
    std::string error;
    if (!file.open(path, &error) || !readChdHeader(file, &header, &error))
        return false;
    *sha1 = header.sha1.hex();
    *parentSha1 = header.hasParent() ? header.parentSha1.hex() : std::string();
    return true;
}

// Puts back an item moveToTrash took, when the file that was to take its place could not.
bool takeBackFromTrash(const Trash::Outcome &trashed, const std::string &path)
{
    if (::access(path.c_str(), F_OK) == 0 || ::rename(trashed.trashedPath.c_str(), path.c_str()) != 0)
        return false;
    const std::size_t slash = trashed.trashedPath.rfind('/');
    const std::string info =
        trashed.trashFolder + "/info/" + trashed.trashedPath.substr(slash + 1) + ".trashinfo";
    std::remove(info.c_str());
    return true;
}
} // namespace

void WorkerThread::fillConversionOptions(ImageConverter::ConvertOptions *options, const QString &file,
                                         const Job &job)
{
    options->threads = m_conversionThreads;
    options->replaceExisting = job.replaceExisting;
    options->verify = job.verify;
    options->chdCodecs = chdCodecsOf(job);
    options->chdHunkBytes = job.chdHunkBytes;
    options->chdParent = parentResolverFor(file, job);
    options->progress = [this](int percent) {
        emit currentProgressChanged(percent, 100);
        reportFileBytes(m_fileBytes * percent / 100);
    };
    options->cancel = &m_stop;
}

void WorkerThread::scanConverted(const QString &output, const QString &source, bool sourceGone,
                                 const Job &job)
{
    // An image converted into the collection is known at once: the collection
    // finds it in the cache instead of reading it again.
    if (m_cacheFile.isEmpty() || !UmdScan::isListedIn(output, job.scanFolders, job.includeSubfolders))
        return;
    UmdScan::Request request;
    request.files = QStringList{output};
    if (sourceGone)
        request.files << QFileInfo(source).absoluteFilePath();
    runScan(request, false);
}

void WorkerThread::reportFailure(int type, const QString &file, const std::string &reason)
{
    const bool cancelled = stopRequested();
    if (cancelled) {
        emit log(QStringLiteral("%1 '%2' cancelled").arg(jobTypeName(type), file));
    } else {
        emit log(failureLine(type, file, reason));
    }
    fileFailedFor(file, cancelled);
}

void WorkerThread::fileFailedFor(const QString &file, bool cancelled)
{
    if (cancelled)
        m_wasCancelled = true;
    else
        ++m_failedFiles;
    emit fileFailed(file);
}

void WorkerThread::runConversion(int type, const QString &file, const Job &job, const char *extension,
                                 bool compress, int containerFormat)
{
    emit message(statusText(type, file));
    emit fileStarted(type, QFileInfo(file).absoluteFilePath());
    auto format = static_cast<ContainerFormat>(containerFormat);
    const std::string source = nativePath(file);
    const std::string target = nativePath(outputPath(file, job.outDir, extension));
    ImageConverter::ConvertOptions options;
    fillConversionOptions(&options, file, job);
    options.blockSize = compress && format == ContainerFormat::Cso ? job.blockSize : 0;
    bool verifying = false;
    options.verifyProgress = [&](int percent) {
        if (!verifying) {
            verifying = true;
            emit message(QStringLiteral("%1 '%2'...").arg(tr("Verifying"), QFileInfo(file).fileName()));
        }
        emit currentProgressChanged(percent, 100);
    };
    FileState sourceRead;
    options.sourceState = &sourceRead;
    // A FIFO or a device is never opened: reading one could block the job for ever.
    const std::string special = regularFileProblem(source);
    if (!special.empty()) {
        emit log(failureLine(type, file, special));
        fileFailedFor(file, false);
        return;
    }
    // A container given to a compressing job is recompressed block by block.
    ContainerFormat sourceFormat;
    const bool isContainer = ImageConverter::detectFormat(source, &sourceFormat);
    const bool recompress = compress && isContainer;
    // Any container restores to ISO; a file that is none fails as the job's format.
    if (!compress && isContainer)
        format = sourceFormat;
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
        bool trashed = false;
        if (job.verify && job.trashSource && !intoItself) {
            // Only the very file that was converted and verified goes.
            const Trash::Outcome outcome = Trash::moveToTrash(source, &sourceRead);
            trashed = outcome.moved;
            if (trashed)
                emit log(tr("Moved '%1' to the trash").arg(file));
            else
                emit log(tr("'%1' was converted but not moved to the trash: %2; it stays where it is")
                             .arg(file, QString::fromStdString(outcome.problem)));
        }
        scanConverted(outputPath(file, job.outDir, extension), file, intoItself || trashed, job);
        return;
    }
    reportFailure(type, file, error);
}

void WorkerThread::reencodeChd(int type, const QString &file, const Job &job)
{
    emit message(statusText(type, file));
    emit fileStarted(type, QFileInfo(file).absoluteFilePath());
    // Through a link, the file it names is replaced (and trashed), and the link stays.
    const QFileInfo named(file);
    const std::string source =
        nativePath(named.isSymLink() && named.exists() ? named.canonicalFilePath() : file);
    const std::string special = regularFileProblem(source);
    if (!special.empty()) {
        reportFailure(type, file, special);
        return;
    }
    ImageDescription description;
    if (!describeImageFile(source, &description)) {
        reportFailure(type, file, description.reason);
        return;
    }
    if (description.format != ImageFormat::Chd) {
        reportFailure(type, file, "it is not a CHD");
        return;
    }
    if (description.problem == ImageProblem::NotPspDisc || description.problem == ImageProblem::Unsupported ||
        description.problem == ImageProblem::Damaged) {
        reportFailure(type, file, description.reason);
        return;
    }
    if (description.playsWell) {
        emit log(tr("'%1' plays well in emulators already; it was left as it is").arg(file));
        emit currentProgressChanged(100, 100);
        return;
    }
    // A CHD that others are made against must stay as it is while they need it,
    // also those on a drive that is not connected now.
    std::string sha1, parentSha1;
    QStringList unknown;
    const QStringList children = readChdIdentity(source, &sha1, &parentSha1)
                                     ? chdChildrenOf(QByteArray::fromStdString(sha1), file, job, &unknown)
                                     : QStringList();
    if (!children.isEmpty()) {
        reportFailure(type, file,
                      "other CHDs are stored as changes to it and would no longer open (" +
                          children.join(QStringLiteral(", ")).toStdString() + "); re-encode those first");
        return;
    }
    if (!unknown.isEmpty()) {
        reportFailure(type, file,
                      "CHDs on a drive that is not connected may be stored as changes to it (" +
                          unknown.join(QStringLiteral(", ")).toStdString() +
                          "); connect it and scan the collection, then try again");
        return;
    }

    ImageConverter::ConvertOptions options;
    fillConversionOptions(&options, file, job);
    options.chdHunkBytes = kChdDefaultHunkBytes;
    options.replaceExisting = true;
    // Never replaced by anything that was not read back to the same content.
    options.verify = true;
    bool verifying = false;
    options.verifyProgress = [&](int percent) {
        if (!verifying) {
            verifying = true;
            emit message(QStringLiteral("%1 '%2'...").arg(tr("Verifying"), QFileInfo(file).fileName()));
        }
        emit currentProgressChanged(percent, 100);
    };
    FileState sourceRead;
    options.sourceState = &sourceRead;
    Trash::Outcome trashed;
    if (job.trashSource) {
        // The old file goes only once its replacement is checked, and must go for it to be replaced.
        options.beforeCommit = [&](std::string *error) {
            trashed = Trash::moveToTrash(source, &sourceRead);
            if (!trashed.moved)
                *error = "the old file could not be moved to the trash (" + trashed.problem +
                         "); it was left as it was";
            return trashed.moved;
        };
    }
    std::string error;
    if (!ImageConverter::recompressFile(source, ContainerFormat::Chd, source, ContainerFormat::Chd, 0,
                                        options, &error)) {
        if (trashed.moved) {
            if (takeBackFromTrash(trashed, source))
                error += "; the old file is back in its place";
            else
                error += "; the old file is in the trash: " + trashed.trashedPath;
        }
        reportFailure(type, file, error);
        return;
    }
    m_chdParents.remove(QFileInfo(file).absoluteFilePath());
    emit log(tr("Re-encoded '%1' for emulators (it had: %2)")
                 .arg(file, QString::fromStdString(description.playsBadlyBecause)));
    if (trashed.moved)
        emit log(tr("Moved the old '%1' to the trash").arg(file));
    scanConverted(file, file, false, job);
}

QStringList WorkerThread::chdChildrenOf(const QByteArray &sha1, const QString &file, const Job &job,
                                        QStringList *unknown)
{
    if (!m_chdParentsListed) {
        m_chdParentsListed = true;
        QStringList folders = job.scanFolders;
        for (const QString &each : job.files)
            folders << QFileInfo(each).absolutePath();
        folders.removeDuplicates();
        for (const QString &folder : std::as_const(folders)) {
            const QFileInfoList chds = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
            for (const QFileInfo &info : chds) {
                if (info.suffix().compare(QLatin1String("chd"), Qt::CaseInsensitive) != 0)
                    continue;
                std::string own, parent;
                if (readChdIdentity(nativePath(info.absoluteFilePath()), &own, &parent) && !parent.empty())
                    m_chdParents.insert(info.absoluteFilePath(), QByteArray::fromStdString(parent));
            }
        }
        // The collection cache knows the CHDs of drives that are not connected.
        if (!m_cacheFile.isEmpty()) {
            UmdScan::Session cache(m_cacheFile);
            m_cachedChdParents = cache.chdParents();
        }
    }
    const QString self = QFileInfo(file).absoluteFilePath();
    QStringList children;
    for (auto it = m_chdParents.cbegin(); it != m_chdParents.cend(); ++it) {
        if (it.value() == sha1 && it.key() != self && QFileInfo::exists(it.key()))
            children << it.key();
    }
    for (auto it = m_cachedChdParents.cbegin(); it != m_cachedChdParents.cend(); ++it) {
        // A file that is there has been read above, as it is now.
        if (it.key() == self || QFileInfo::exists(it.key()))
            continue;
        if (!it.value())
            *unknown << it.key();
        else if (it.value()->toLatin1() == sha1)
            children << tr("%1 (not connected)").arg(it.key());
    }
    children.sort();
    unknown->sort();
    return children;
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

void WorkerThread::convertIsoToZso(int type, QString file, const Job &job)
{
    runConversion(type, file, job, ".zso", true, int(ContainerFormat::Zso));
}

void WorkerThread::convertZsoToIso(int type, QString file, const Job &job)
{
    runConversion(type, file, job, ".iso", false, int(ContainerFormat::Zso));
}

void WorkerThread::convertIsoToChd(int type, QString file, const Job &job)
{
    runConversion(type, file, job, ".chd", true, int(ContainerFormat::Chd));
}

void WorkerThread::convertChdToIso(int type, QString file, const Job &job)
{
    runConversion(type, file, job, ".iso", false, int(ContainerFormat::Chd));
}
