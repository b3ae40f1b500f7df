#pragma once

// Mounts for the tests that need a drive to come and go (a tmpfs over a folder, a
// read-only one). They are made in a mount namespace of the test process's own, so
// that nothing stays mounted on the machine whatever becomes of the test. Header-only:
// the core-only tests use it too.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace PrivateMounts
{

inline QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty when this process can mount; else why not (for QSKIP). The namespace is made
// at the first call, before main() (see below): a thread that runs already would stay in
// the machine's namespace.
inline QString unavailable()
{
    static const QString reason = [] {
        if (::geteuid() != 0)
            return QStringLiteral("mounting a tmpfs needs root");
        if (QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() != 1)
            return QStringLiteral("the test runs threads already: a mount namespace would not hold them");
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace of our own: %1").arg(systemError(errno));
        // Mounts made here stay here (and the machine's do not come in).
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("the mounts cannot be made private: %1").arg(systemError(errno));
        return QString();
    }();
    return reason;
}

// A fresh tmpfs over `folder` (which must exist); empty on success, else why not.
inline QString mountTmpfs(const QString &folder, bool readOnly = false)
{
    const unsigned long flags = readOnly ? MS_RDONLY : 0;
    if (::mount("quindle-test", QFile::encodeName(folder).constData(), "tmpfs", flags, "size=64m") != 0)
        return systemError(errno);
    return QString();
}

// `folder` again, bound read-only over itself (a drive mounted read-only).
inline QString bindReadOnly(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return systemError(errno);
    if (::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return systemError(errno);
    return QString();
}

inline QString unmount(const QString &folder)
{
    if (::umount2(QFile::encodeName(folder).constData(), 0) != 0)
        return systemError(errno);
    return QString();
}

// The mount at `from` moved to `to`, contents and all, in one step (a drive mounted
// again with its files already there).
inline QString move(const QString &from, const QString &to)
{
    if (::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_MOVE,
                nullptr) != 0)
        return systemError(errno);
    return QString();
}

// Unmounts what is left at these folders when it goes (a test that failed half-way),
// so that its temporary folder can be removed.
class Leftovers
{
public:
    Leftovers() = default;
    Leftovers(const Leftovers &) = delete;
    Leftovers &operator=(const Leftovers &) = delete;
    ~Leftovers()
    {
        for (const QString &folder : m_folders) {
            while (::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0) {
            }
        }
    }
    void add(const QString &folder) { m_folders.prepend(folder); }

private:
    QStringList m_folders;
};

// Before main(), while the process has no thread but its own (QtTest starts one).
inline const bool kNamespaceMade = unavailable().isEmpty();

} // namespace PrivateMounts
