#pragma once

#include "core/collection/collectionimages.h"
#include "core/containers/imagecontainer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Clearing duplicates: of the images that share a content (by SHA-1, in any
// format), one is kept by the user's preference and the others go to the trash,
// but only those whose restored image is read again and confirmed to be the
// kept one's (a file changed since its scan keeps both).
namespace Duplicates
{

// The order the user prefers copies in. Formats by the file's signature
// ("chd", "cso", "zso", "7so", "iso"); folders by where the file lies.
struct Preference {
    QStringList formats = {QStringLiteral("chd"), QStringLiteral("cso"), QStringLiteral("zso"),
                           QStringLiteral("7so"), QStringLiteral("iso")};
    QStringList folders;       // an image in (or below) an earlier folder is kept first
    bool foldersFirst = false; // the folder decides before the format
};

// A file's container by its signature: "cso", "zso", "7so", "chd", else "iso".
QString formatOf(const QString &path);

struct Group {
    QString crc32;
    QString sha1;
    CollectionImages::Image keep;
    QList<CollectionImages::Image> remove; // what would go, in path order
};

// The groups of two or more images with one content (CollectionImages::contentKey;
// images without one are left out). The one to keep: a copy that plays well before one
// marked "plays badly" (so such a CHD is never kept while a good copy goes), then by
// `preference`, then by path.
QList<Group> plan(const QList<CollectionImages::Image> &images, const Preference &preference);

// What a file was when it was read, so that it is trashed only if it still is.
struct FileState {
    bool exists = false;
    quint64 device = 0, inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool operator==(const FileState &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileState &o) const { return !(*this == o); }
};
FileState fileState(const QString &path);

enum class Verdict {
    Same,       // the restored images are byte for byte alike (SHA-1 and size): may go
    Different,  // another content under the same CRC-32: both stay
    SameFile,   // the kept file itself under another path: stays
    Unreadable, // could not be read (or changed while read): stays
    Cancelled,  // not checked: stays
};

struct Check {
    QString path;
    Verdict verdict = Verdict::Cancelled;
    QString problem; // why a copy stays, for the user
    FileState state; // as it was read
};

struct Confirmation {
    QString keep;
    FileState keepState;
    QList<Check> checks; // one per copy to go, in the group's order
};

// Reports bytes of restored image read so far, of the group's total (-1 when unknown).
using ProgressFn = std::function<void(qint64 done, qint64 total)>;

// Reads the kept copy and each copy to go as restored images (containers through
// their readers), streaming, and compares their SHA-1 and size. A set `cancel`
// stops it between chunks; the copies not checked then stay.
Confirmation confirm(const Group &group, const CancelFlag *cancel = nullptr, const ProgressFn &progress = {});

struct Outcome {
    QStringList trashed;
    QStringList kept;   // copies that stay, with the reason: "path: reason"
    QStringList errors; // copies that should have gone and could not: "path: reason"
};

// Moves to the trash each copy confirmed the same, if it and the kept copy are
// still what was read.
Outcome clear(const Confirmation &confirmation);

// The one place the trash is called; with `expected`, only while the file is still that one.
bool moveToTrash(const QString &path, QString *error, const FileState *expected = nullptr);

// The SHA-1 and size of the image a file holds (restored, for a container of any
// format; a child CHD's parent is looked for beside it).
struct Digest {
    QByteArray sha1;
    qint64 bytes = 0;
    quint32 crc32 = 0;
};
bool restoredDigest(const QString &path, Digest *digest, QString *error, const CancelFlag *cancel = nullptr,
                    const std::function<void(qint64 bytes)> &progress = {});

} // namespace Duplicates
