/*
 * Writes images to a device and removes them from it. sendItem() checks a planned item against the
 * device as it is now, then passes it to copyFile() when its bytes go unchanged or to
 * convertItem() when its format is to change. copyFile() works on a temporary file that takes the
 * target's name as the last step. Removal has two steps: planRemove() records the file's status
 * and the collection's other copies, and removeFile() acts only while that status still holds.
 * Failures come back as false with a text in `error`.
 */
#include "core/device/devicetransfer.h"

#include "core/containers/bytestreams.h"
#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/containers/sha1.h"
#include "core/device/fatnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace Device
{
namespace
{
// 4 MiB (4 << 20 = 4194304 bytes), the unit of reading, writing, hashing and looking for a cancel.
constexpr std::size_t kCopyChunk = std::size_t(4) << 20;

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// A best effort: a folder that cannot be opened is skipped, and no failure reaches the caller.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The ISO folder is made (and put on the disk) the first time something goes there.
bool ensureFolder(const QString &folder, QString *error)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    // The new folder's entry lies in its parent, so it is the parent that is synced.
    syncFolder(QFileInfo(folder).absolutePath());
    return true;
}

// The bytes a normal user may still write, or -1 when unknown; a file system that reports no
// blocks at all counts as unknown too.
qint64 freeBytesAt(const QString &folder)
{
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0 || vfs.f_blocks == 0)
        return -1;
    return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
}

// Reads a file that was just written from the disk itself: its pages are put
// on the disk first, then dropped from the cache, so that what is compared is
// what the device holds.
bool sha1FromDisk(const std::string &path, Sha1::Digest *digest, const CancelFlag *cancel, std::string *error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read back what was written";
        return false;
    }
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    // Opened anew once the cached pages are dropped; the handle above served only for that.
    FileSource source;
    if (!source.open(path, error))
        return false;
    std::vector<std::uint8_t> buffer(kCopyChunk);
    Sha1 sha1;
    const std::uint64_t size = std::uint64_t(source.size());
    for (std::uint64_t offset = 0; offset < size; offset += kCopyChunk) {
        if (isCancelled(cancel)) {
            *error = kCancelledText;
            return false;
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kCopyChunk, size - offset));
        if (!source.readAt(offset, buffer.data(), n, error))
            return false;
        sha1.update(buffer.data(), n);
    }
    *digest = sha1.finish();
    return true;
}

// Picks one of three ImageConverter calls by the format wanted and by whether detectFormat() finds
// the source in a container already.
bool convertItem(const SendItem &item, const SendOptions &options, const CancelFlag *cancel,
                 const ProgressFn &progress, std::string *error)
{
    ImageConverter::ConvertOptions convert;
    convert.threads = options.threads;
    convert.blockSize = kCsoBlockSize; // what the PSP's firmware reads
    convert.verify = options.verify;
    convert.cancel = cancel;
    if (options.verify && progress) {
        // With verification the conversion gets the first three quarters of the bar and the check
        // the last: half converted shows 50 * 3 / 4 = 37, half checked shows 75 + 50 / 4 = 87.
        convert.progress = [&progress](int percent) { progress(percent * 3 / 4); };
        convert.verifyProgress = [&progress](int percent) { progress(75 + percent / 4); };
    } else {
        convert.progress = progress;
    }
    const std::string source = native(item.source);
    const std::string target = native(item.target);
    ContainerFormat sourceContainer;
    const bool container = ImageConverter::detectFormat(source, &sourceContainer);
    if (item.as == SendFormat::Iso)
        return ImageConverter::decompressFile(source, target, sourceContainer, convert, error);
    const ContainerFormat format = item.as == SendFormat::Zso ? ContainerFormat::Zso : ContainerFormat::Cso;
    // A negative level stands for the default of the format wanted.
    const std::uint32_t level = std::uint32_t(options.level < 0 ? defaultLevel(item.as) : options.level);
    if (container)
        return ImageConverter::recompressFile(source, sourceContainer, target, format, level, convert, error);
    return ImageConverter::compressFile(source, target, format, level, convert, error);
}
} // namespace

// Reads, writes and hashes the source in one pass. The digest of the bytes read is then compared
// with that of the temporary file, before the commit, so a mismatch, a failed read or write, or a
// cancel noticed on the way returns while the target has no name yet.
bool copyFile(const QString &sourcePath, const QString &targetPath, bool verify, const CancelFlag *cancel,
              const ProgressFn &progress, QString *error)
{
    std::string problem;
    FileSource source;
    if (!source.open(native(sourcePath), &problem)) {
        *error = QString::fromStdString(problem);
        return false;
    }
    const std::string target = native(targetPath);
    // Taken before the temporary file is made and held until the function returns, so the claim
    // spans the writing, the check and the commit.
    OutputClaim claim;
    if (!claim.take(target, &problem)) {
        *error = QString::fromStdString(problem);
        return false;
    }
    TempFileSink sink;
    if (!sink.create(target, &problem)) {
        *error = QString::fromStdString(problem);
        return false;
    }
    ::posix_fadvise(source.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::uint64_t size = std::uint64_t(source.size());
    // One more than the full chunks, so a shorter last chunk is counted and an empty file still
    // has a step. 10 MiB gives 10 / 4 + 1 = 3 steps for three chunks; 8 MiB gives 3 as well, of
    // which the loop uses two.
    const std::uint64_t steps = size / kCopyChunk + 1;
    ConversionProgress report(std::uint32_t(steps), [&](int value) {
        // With `verify` the copy fills the bar only to 100 * 2 / 3 = 66. Reading back reports
        // nothing on its way, so the bar stays there until the digests match.
        if (progress)
            progress(verify ? value * 2 / 3 : value);
    });
    report.start();
    std::vector<std::uint8_t> buffer(kCopyChunk);
    Sha1 sha1;
    for (std::uint64_t offset = 0; offset < size; offset += kCopyChunk) {
        if (isCancelled(cancel)) {
            *error = QString::fromLatin1(kCancelledText);
            return false;
        }
        report.beforeBlock(std::uint32_t(offset / kCopyChunk));
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kCopyChunk, size - offset));
        if (!source.readAt(offset, buffer.data(), n, &problem) || !sink.write(buffer.data(), n, &problem)) {
            *error = QString::fromStdString(problem);
            return false;
        }
        // Hashed from the buffer just read, so the source needs no second pass for the comparison.
        if (verify)
            sha1.update(buffer.data(), n);
    }
    report.finish();
    if (verify) {
        Sha1::Digest written;
        if (!sha1FromDisk(sink.tempPath(), &written, cancel, &problem)) {
            *error = QString::fromStdString(problem);
            return false;
        }
        if (written != sha1.finish()) {
            *error = QStringLiteral("verification failed: what the device holds differs from the source");
            return false;
        }
        if (progress)
            progress(100);
    }
    if (!sink.commit(false, &problem)) {
        *error = QString::fromStdString(problem);
        return false;
    }
    return true;
}

// The checks run from the plan to the disk: a refused item stops before anything is touched, and
// the folder is made before the space and the names are looked at, since both are read from it.
bool sendItem(const SendItem &item, const SendOptions &options, const CancelFlag *cancel,
              const ProgressFn &progress, QString *error)
{
    if (!item.goes()) {
        *error = item.refused;
        return false;
    }
    const QString folder = QFileInfo(item.target).absolutePath();
    if (!ensureFolder(folder, error))
        return false;
    const qint64 free = freeBytesAt(folder);
    // Unknown space (-1) does not stop the send, and a need equal to the free bytes still fits.
    if (free >= 0 && item.room > free) {
        *error = QStringLiteral("no longer fits: it needs %1 bytes, %2 are free").arg(item.room).arg(free);
        return false;
    }
    // Another file may have come under that name, in another letter case, since the plan.
    const QString clash = entryNamed(folder, item.name, false);
    // The first test finds a file in any letter case, the second anything at the exact path, such
    // as a folder, which entryNamed() was told to leave out. With game.iso on the device, sending
    // Game.ISO fails and the message names game.iso.
    if (!clash.isEmpty() || QFileInfo::exists(item.target)) {
        *error = QStringLiteral("%1 is on the device already")
                     .arg(QFileInfo(clash.isEmpty() ? item.target : clash).fileName());
        return false;
    }
    // What a send that was killed left behind (found ours by its lock and mark).
    removeStaleTemporaries(native(folder));
    if (item.asIs)
        return copyFile(item.source, item.target, options.verify, cancel, progress, error);
    std::string problem;
    if (!convertItem(item, options, cancel, progress, &problem)) {
        *error = QString::fromStdString(problem);
        return false;
    }
    return true;
}

// Touches nothing on the disk: it notes the file's status for removeFile() to compare, and a
// problem found here makes that call refuse. Copies are looked for even when there is a problem.
RemoveItem planRemove(const CollectionImages::Image &image, const QList<CollectionImages::Image> &collection,
                      const QString &deviceRoot)
{
    RemoveItem item;
    item.path = image.path;
    item.size = image.fileSize;
    item.crc32 = image.crc32;
    item.status = Platform::fileStatus(image.path);
    if (!item.status.exists)
        item.problem = QStringLiteral("it is gone");
    else if (!item.status.regular)
        item.problem = QStringLiteral("it is not a file");
    const QString below = deviceRoot + QLatin1Char('/');
    for (const CollectionImages::Image &other : collection) {
        // An image without a checksum matches nothing, so it has no other copies and lastCopy()
        // holds for it, as it does when its content is in no other place.
        if (other.path.startsWith(below) || other.path == image.path || image.crc32.isEmpty())
            continue;
        // A negative size is unknown and does not speak against a match; the checksum alone
        // decides then.
        const bool sameSize =
            other.imageSize < 0 || image.imageSize < 0 || other.imageSize == image.imageSize;
        if (other.crc32 == image.crc32 && sameSize && !item.otherCopies.contains(other.path))
            item.otherCopies << other.path;
    }
    return item;
}

bool removeFile(const RemoveItem &item, QString *error)
{
    if (!item.problem.isEmpty()) {
        *error = item.problem;
        return false;
    }
    const Platform::FileStatus now = Platform::fileStatus(item.path);
    // Inode and device reveal another file put under the same name; size and time reveal one
    // rewritten in place.
    if (!now.exists || now.inode != item.status.inode || now.device != item.status.device ||
        now.size != item.status.size || now.modified != item.status.modified) {
        *error = QStringLiteral("it changed since it was looked at; look again before removing it");
        return false;
    }
    if (!QFile::remove(item.path)) {
        *error = QStringLiteral("cannot remove it");
        return false;
    }
    // A removal changes the folder's entries, so the folder is synced, not the file.
    syncFolder(QFileInfo(item.path).absolutePath());
    return true;
}

} // namespace Device
