/*
 * Builds a throwaway stick for one test, as a plain folder, a size-limited tmpfs or a FAT32
 * volume, below a temporary folder that goes away with the object. make() creates the mount point,
 * mounts over it if the kind needs that, and only then creates the layout, because folders made
 * earlier would be hidden under the mount. m_mounted links make(), unmount() and the destructor:
 * it is set once a mount has succeeded and tells whether there is one to take down. The free
 * functions supply repeatable image bytes and write them to files.
 */
#pragma once

// Memory sticks for the device tests: a folder laid out as one, or a real FAT32
// volume (an image formatted here, mounted through a loop device in the test's
// own mount namespace, so nothing stays mounted whatever becomes of the test).

#include "privatemounts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

class StickFixture
{
public:
    enum class Kind { Folder, Fat32, SmallTmpfs };

    StickFixture() = default;
    StickFixture(const StickFixture &) = delete;
    StickFixture &operator=(const StickFixture &) = delete;
    ~StickFixture()
    {
        // This body runs before m_dir is destroyed, so the volume is detached before the folder is
        // deleted; otherwise the deletion would descend into the volume and stop at a busy mount
        // point. MNT_DETACH works even while a file there is still open.
        if (m_mounted)
            ::umount2(QFile::encodeName(root()).constData(), MNT_DETACH);
    }

    // Empty when made, else why not (for QSKIP). `layout` names folders below the top.
    QString make(Kind kind, const QStringList &layout, int megabytes = 64)
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        QDir().mkpath(root());
        if (kind == Kind::SmallTmpfs) {
            const QString why = PrivateMounts::unavailable();
            if (!why.isEmpty())
                return why;
            // 40 gives "size=40m", the cap on what the tmpfs holds. A Folder stick ignores
            // `megabytes`.
            const QByteArray size = "size=" + QByteArray::number(megabytes) + "m";
            if (::mount("quindle-test", QFile::encodeName(root()).constData(), "tmpfs", 0,
                        size.constData()) != 0)
                return PrivateMounts::systemError(errno);
            m_mounted = true;
        }
        if (kind == Kind::Fat32) {
            const QString why = mountFat32(megabytes);
            if (!why.isEmpty())
                return why;
        }
        for (const QString &folder : layout) {
            if (!QDir().mkpath(root() + QLatin1Char('/') + folder))
                return QStringLiteral("cannot make %1").arg(folder);
        }
        return QString();
    }
    QString root() const { return m_dir.filePath(QStringLiteral("stick")); }
    QString outside(const QString &name) const { return m_dir.filePath(name); }
    bool unmount()
    {
        // A failed unmount, such as on a busy volume, keeps m_mounted true so that the destructor
        // still detaches it. With nothing mounted the call is skipped and the result is true.
        m_mounted = m_mounted && ::umount2(QFile::encodeName(root()).constData(), 0) != 0;
        return !m_mounted;
    }

    // Why a FAT32 volume cannot be mounted here; empty when it can.
    static QString fat32Unavailable()
    {
        const QString why = PrivateMounts::unavailable();
        if (!why.isEmpty())
            return why;
        if (QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty())
            return QStringLiteral("mkfs.vfat is not installed (dosfstools)");
        if (!QFile::exists(QStringLiteral("/dev/loop-control")))
            return QStringLiteral("no loop devices here");
        return QString();
    }

private:
    QString mountFat32(int megabytes)
    {
        const QString why = fat32Unavailable();
        if (!why.isEmpty())
            return why;
        const QString image = m_dir.filePath(QStringLiteral("stick.img"));
        QFile file(image);
        // 64 becomes 64 << 20 = 67108864 bytes. Only the length is set here; mkfs.vfat fills in
        // the structures.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20))
            return QStringLiteral("cannot make the volume's image");
        file.close();
        QProcess format;
        format.start(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"),
                                                   QStringLiteral("-n"), QStringLiteral("PSPSTICK"), image});
        // waitForFinished() is also false when the program cannot start or takes over a minute, so
        // those cases are reported as failures too.
        if (!format.waitForFinished(60000) || format.exitCode() != 0)
            return QStringLiteral("mkfs.vfat failed: %1")
                .arg(QString::fromLocal8Bit(format.readAllStandardError()));
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("vfat"), QStringLiteral("-o"),
                     QStringLiteral("loop,utf8"), image, root()});
        if (!mount.waitForFinished(60000) || mount.exitCode() != 0)
            return QStringLiteral("a loop device cannot be mounted here: %1")
                .arg(QString::fromLocal8Bit(mount.readAllStandardError()).trimmed());
        m_mounted = true;
        return QString();
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// Bytes that look like a disc image to the converters: some compress, some do not.
inline QByteArray imageBytes(int sectors, quint32 seed)
{
    QByteArray bytes(sectors * 2048, '\0');
    quint32 state = seed;
    for (int i = 0; i < bytes.size(); ++i) {
        // Sectors 0, 3, 6 and so on stay zero. The rest depends only on `seed`, so a test can call
        // this again with the same arguments to get the expected bytes.
        if ((i / 2048) % 3 == 0)
            continue; // runs of zeros, as discs have
        // The quint32 wraps at 2^32 by design. The top byte is used because the low bits of such a
        // generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Replaces a file that is there already; a short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
