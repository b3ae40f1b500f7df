/*
 * Picks which of several images with one content to keep, rereads the others to prove they match,
 * and moves the proven ones to the trash. plan groups and ranks images, opening files only for
 * their signatures. confirm then reads the kept copy and the rest, and records for each a verdict
 * and the file state it was read in. clear acts on that record without reading content again, so
 * it must follow confirm, and it compares the recorded states with the files as they are at that
 * moment.
 */
#include "core/collector/duplicates.h"

#include "core/common/crc32.h"
#include "core/containers/imagefiles.h"
#include "core/storage/trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace Duplicates
{
namespace
{

// Free functions have no QObject::tr, so the translation context is named by hand; renaming it
// would lose the translations filed under it.
QString tr(const char *text)
{
    return QCoreApplication::translate("Duplicates", text);
}

// A lower rank is preferred. A format missing from the list ranks just behind the listed ones:
// with the five default formats "chd" is 0, "iso" is 4 and an unlisted one would be 5.
int formatRank(const Preference &preference, const QString &format)
{
    const int i = int(preference.formats.indexOf(format));
    return i < 0 ? int(preference.formats.size()) : i;
}

// Both paths are made absolute and cleaned before the text comparison. The first listed folder
// that contains the file wins, not the deepest: with /roms listed ahead of /roms/psp, a file in
// /roms/psp ranks 0.
int folderRank(const Preference &preference, const QString &path)
{
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (int i = 0; i < preference.folders.size(); ++i) {
        const QString folder = QDir::cleanPath(QFileInfo(preference.folders.at(i)).absoluteFilePath());
        // The added slash makes this match whole folder names, so /games does not claim
        // /games2/a.iso.
        if (file.startsWith(folder + QLatin1Char('/')))
            return i;
    }
    return int(preference.folders.size());
}

// The image a copy holds, as far as the file system can tell without reading it.
qint64 expectedBytes(const CollectionImages::Image &image)
{
    return image.imageSize > 0 ? image.imageSize : image.fileSize;
}

// Both must exist, because two missing files carry the same default device and inode and would
// otherwise count as one file.
bool sameFile(const FileState &a, const FileState &b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

} // namespace

QString formatOf(const QString &path)
{
    QFile file(path);
    QByteArray magic;
    // Eight bytes cover the longest signature tested below. A file that cannot be opened leaves
    // magic empty, matches none of them and is reported as "iso".
    if (file.open(QIODevice::ReadOnly))
        magic = file.read(8);
    if (magic.startsWith("CISO"))
        return QStringLiteral("cso");
    if (magic.startsWith("ZISO"))
        return QStringLiteral("zso");
    if (magic.startsWith("C7SO"))
        return QStringLiteral("7so");
    if (magic.startsWith("MComprHD"))
        return QStringLiteral("chd");
    return QStringLiteral("iso");
}

QList<Group> plan(const QList<CollectionImages::Image> &images, const Preference &preference)
{
    // Maps a content key to its index in byContent, so groups form in one pass and copies stay in
    // input order.
    QHash<QString, int> groupOf;
    QList<QList<CollectionImages::Image>> byContent;
    for (const CollectionImages::Image &image : images) {
        const QString key = CollectionImages::contentKey(image);
        if (key.isEmpty())
            continue;
        const auto found = groupOf.constFind(key);
        if (found == groupOf.constEnd()) {
            groupOf.insert(key, int(byContent.size()));
            byContent.append(QList<CollectionImages::Image>{image});
        } else {
            byContent[*found] << image;
        }
    }

    QList<Group> groups;
    for (QList<CollectionImages::Image> &copies : byContent) {
        if (copies.size() < 2)
            continue;
        // Compared field by field, lowest wins. foldersFirst only swaps what goes into first and
        // second. With default preferences a.iso gives (0, 4, 0) and b.cso gives (0, 1, 0), so
        // b.cso is kept; a CHD marked as playing badly gives (1, 0, 0) and loses to both.
        struct Ranked {
            int playsBadly, first, second;
            QString path;
        };
        QList<Ranked> ranks;
        for (const CollectionImages::Image &copy : std::as_const(copies)) {
            const int format = formatRank(preference, formatOf(copy.path));
            const int folder = folderRank(preference, copy.path);
            const int badly = copy.playsBadly.isEmpty() ? 0 : 1;
            ranks.append(preference.foldersFirst ? Ranked{badly, folder, format, copy.path}
                                                 : Ranked{badly, format, folder, copy.path});
        }
        int best = 0;
        for (int i = 1; i < ranks.size(); ++i) {
            const Ranked &a = ranks.at(i), &b = ranks.at(best);
            if (std::tie(a.playsBadly, a.first, a.second, a.path) < std::tie(b.playsBadly, b.first, b.second, b.path))
                best = i;
        }
        Group group;
        // The letter case is fixed here because confirm compares these strings directly with
        // upper-case CRC-32 and lower-case SHA-1 text.
        group.crc32 = copies.first().crc32.toUpper();
        group.sha1 = copies.first().sha1.toLower();
        // takeAt also removes the kept copy from the list, so what remains is exactly what may go.
        group.keep = copies.takeAt(best);
        std::sort(copies.begin(), copies.end(),
                  [](const CollectionImages::Image &a, const CollectionImages::Image &b) {
                      return a.path < b.path;
                  });
        group.remove = copies;
        groups << group;
    }
    std::sort(groups.begin(), groups.end(),
              [](const Group &a, const Group &b) { return a.keep.path < b.keep.path; });
    return groups;
}

FileState fileState(const QString &path)
{
    FileState state;
    struct stat st;
    // stat follows symbolic links, so a link reports the device and inode of its target. A failed
    // call, a folder or another special file returns the default state, whose exists is false.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return state;
    state.exists = true;
    state.device = quint64(st.st_dev);
    state.inode = quint64(st.st_ino);
    state.size = qint64(st.st_size);
    state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return state;
}

bool restoredDigest(const QString &path, Digest *digest, QString *error, const CancelFlag *cancel,
                    const std::function<void(qint64)> &progress)
{
    const std::string native = QFile::encodeName(path).toStdString();
    ImageDescription description;
    const bool described = describeImageFile(native, &description);
    // The restored size when the header gives it, else the file's: enough to turn percents into bytes.
    const qint64 size = described && description.imageBytes > 0 ? description.imageBytes
                                                                 : QFileInfo(path).size();
    ImageReadOptions options;
    options.cancel = cancel;
    // The reader reports percents while callers count bytes: 25 percent of a 1000-byte image
    // becomes 250. The division comes last so that small percents are not rounded to zero.
    options.progress = [&progress, size](int percent) {
        if (progress)
            progress(size * percent / 100);
    };
    options.chdParent =
        chdParentResolverIn({QFile::encodeName(QFileInfo(path).absolutePath()).toStdString()});
    const ImageCrc result = imageContentCrc(native, options);
    if (!result.ok) {
        *error = QString::fromStdString(result.reason);
        // Falls back to the name of the problem so that a failure does not reach the user without
        // a text.
        if (error->isEmpty())
            *error = QString::fromLatin1(imageProblemName(result.problem));
        return false;
    }
    digest->sha1 = QByteArray::fromHex(QByteArray::fromStdString(result.sha1));
    digest->bytes = result.imageBytes;
    digest->crc32 = result.crc;
    // Replaces the estimate made from percents with the exact size once the read has succeeded.
    if (progress)
        progress(digest->bytes);
    return true;
}

Confirmation confirm(const Group &group, const CancelFlag *cancel, const ProgressFn &progress)
{
    Confirmation result;
    result.keep = group.keep.path;
    // Each check starts as Cancelled, so the loop below can simply stop on a cancel and the copies
    // it did not reach stay.
    for (const CollectionImages::Image &copy : group.remove)
        result.checks.append({copy.path, Verdict::Cancelled, tr("not compared"), FileState()});

    // The total is an estimate from the scanned sizes, while the bytes reported as done come from
    // the actual reads, so the two need not meet exactly.
    qint64 total = expectedBytes(group.keep);
    for (const CollectionImages::Image &copy : group.remove)
        total += expectedBytes(copy);
    qint64 before = 0;
    const auto reporter = [&](qint64 bytes) {
        if (progress)
            progress(before + bytes, total);
    };
    // Read one file whole and say whether it stayed the same file meanwhile.
    const auto read = [&](const QString &path, Digest *digest, FileState *state, QString *problem) {
        *state = fileState(path);
        if (!state->exists) {
            *problem = tr("the file is gone");
            return Verdict::Unreadable;
        }
        // A cancelled read also returns false, so the flag decides whether this was the user's
        // stop or a real failure.
        if (!restoredDigest(path, digest, problem, cancel, reporter))
            return isCancelled(cancel) ? Verdict::Cancelled : Verdict::Unreadable;
        // Shifts the reports for the next file: after a kept image of 1000 bytes, 200 bytes into
        // the next copy is reported as 1200.
        before += digest->bytes;
        // The state was taken before the read and is taken again here; a difference means the
        // digest may mix old and new content.
        if (fileState(path) != *state) {
            *problem = tr("the file changed while it was read");
            return Verdict::Unreadable;
        }
        // Same means only that the file was read whole and stayed unchanged; the callers compare
        // the content.
        return Verdict::Same;
    };

    Digest kept;
    QString problem;
    Verdict verdict = read(group.keep.path, &kept, &result.keepState, &problem);
    // Without a scanned SHA-1 the CRC-32 alone decides. After a failed read this value comes from
    // an empty digest, but it is consulted only when the verdict is Same.
    const bool stillScanned = QString::fromLatin1(Crc32::toHex(kept.crc32)).toUpper() == group.crc32 &&
                              (group.sha1.isEmpty() || QString::fromLatin1(kept.sha1.toHex()) == group.sha1);
    if (verdict == Verdict::Same && !stillScanned) {
        problem = tr("the copy to keep no longer holds the scanned content; scan again");
        verdict = Verdict::Unreadable;
    }
    // Without a verified kept copy there is nothing to compare with, so all the checks take over
    // its failure and none of the copies can go.
    if (verdict != Verdict::Same) {
        for (Check &check : result.checks) {
            check.verdict = verdict == Verdict::Cancelled ? Verdict::Cancelled : Verdict::Unreadable;
            check.problem =
                verdict == Verdict::Cancelled ? tr("not compared") : tr("the copy to keep: %1").arg(problem);
        }
        return result;
    }

    for (Check &check : result.checks) {
        if (isCancelled(cancel))
            break;
        const FileState state = fileState(check.path);
        // Tested before reading, since a link or a second path to the kept file would match in
        // content without being another copy.
        if (sameFile(state, result.keepState)) {
            check.state = state;
            check.verdict = Verdict::SameFile;
            check.problem = tr("the same file as the copy kept");
            continue;
        }
        Digest digest;
        check.verdict = read(check.path, &digest, &check.state, &check.problem);
        if (check.verdict != Verdict::Same)
            continue;
        if (digest.bytes != kept.bytes || digest.sha1 != kept.sha1) {
            check.verdict = Verdict::Different;
            check.problem = tr("another content than the copy kept");
            continue;
        }
        // Removes the "not compared" text set at the start, which a successful read leaves in
        // place.
        check.problem.clear();
    }
    return result;
}

Outcome clear(const Confirmation &confirmation)
{
    Outcome outcome;
    // Each check ends in exactly one of the three lists: kept, trashed or errors.
    for (const Check &check : confirmation.checks) {
        const auto keep = [&](const QString &why) {
            outcome.kept << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(check.path), why);
        };
        if (check.verdict != Verdict::Same) {
            keep(check.problem);
            continue;
        }
        // The content goes only while its other copy is there as it was compared.
        if (fileState(confirmation.keep) != confirmation.keepState) {
            keep(tr("the copy to keep changed since it was compared"));
            continue;
        }
        if (fileState(check.path) != check.state) {
            keep(tr("the file changed since it was compared"));
            continue;
        }
        QString error;
        // The recorded state goes along with the path, so the expectation reaches the trash call
        // itself and does not end with the comparison above.
        if (moveToTrash(check.path, &error, &check.state))
            outcome.trashed << check.path;
        else
            outcome.errors << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(check.path), error);
    }
    return outcome;
}

bool moveToTrash(const QString &path, QString *error, const FileState *expected)
{
    ::FileState wanted;
    // Converts this namespace's FileState into the global struct of the same name that the trash
    // takes, splitting the time again: 5000000007 ns becomes 5 s and 7 ns. Without an expected
    // state a null pointer is passed on.
    if (expected) {
        wanted.device = dev_t(expected->device);
        wanted.inode = ino_t(expected->inode);
        wanted.size = off_t(expected->size);
        wanted.modified.tv_sec = time_t(expected->modifiedNs / 1000000000);
        wanted.modified.tv_nsec = long(expected->modifiedNs % 1000000000);
    }
    const Trash::Outcome outcome =
        Trash::moveToTrash(QFile::encodeName(path).toStdString(), expected ? &wanted : nullptr);
    if (outcome.moved)
        return true;
    *error = QString::fromStdString(outcome.problem);
    return false;
}

} // namespace Duplicates
