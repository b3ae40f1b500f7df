#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the collection needs to know of a file system entry, in one call: the
// scan tells files apart, follows moves and notices unplugged drives with it.
// On systems without device and inode numbers those stay 0.
namespace Platform
{

struct FileStatus {
    bool exists = false;
    bool regular = false; // a regular file, links followed (not a device, FIFO or socket)
    bool directory = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    quint32 modified = 0; // seconds since the epoch, as the cache keeps it
};

// Follows links; an entry that cannot be looked at does not exist.
FileStatus fileStatus(const QString &path);

struct DirectoryEntry {
    QByteArray rawName;     // the bytes the system gave
    QString name;           // decoded; empty when the bytes are not valid UTF-8
    bool directory = false; // a folder itself, not a link to one
};
// The entries of a folder but "." and "..", in no particular order; false with
// the reason when the folder cannot be read.
bool readDirectory(const QString &path, QList<DirectoryEntry> *entries, QString *error = nullptr);

// True for folders on file systems that send no change events (NFS, SMB/CIFS,
// FUSE mounts such as sshfs): they are looked at again from time to time.
bool isNetworkFileSystem(const QString &path);

// A file name as the system gave it, readable whatever its bytes: invalid UTF-8
// bytes and control characters appear as \xNN ("caf\xe9.iso").
QString escapedFileName(const QByteArray &name);

} // namespace Platform
