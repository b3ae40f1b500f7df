/*
 * Flushes a volume to its disk, then asks UDisks2 over the system bus to unmount it and to power
 * its drive off. safelyRemove runs these steps in a fixed order and returns early with a message
 * for the user when one fails, so `unmounted` is set only after the Unmount call came back without
 * an error. When UDisks2 reports the volume busy, /proc is searched for the processes that hold
 * it. The bus calls block the calling thread.
 */
#include "core/device/safelyremove.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace Device
{
namespace
{
const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");

// The added slash keeps siblings out: for /media/psp, the path /media/psp/ISO is below it and
// /media/psp2 is not.
bool isBelow(const QString &path, const QString &mountPoint)
{
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

// Everything written to the volume goes to the disk before anyone is told it may go.
bool syncVolume(const QString &root)
{
    // syncfs takes a descriptor of anything on the volume and flushes that one file system, so
    // opening the top folder read-only is enough.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

QString processName(const QString &pid)
{
    // The kernel ends the name with a newline, hence the trim. The process may have ended since it
    // was listed; its name is then empty.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool usesVolume(const QString &pid, const QString &mountPoint)
{
    const QString process = QStringLiteral("/proc/") + pid;
    // A shell standing in a folder of the volume has no file open there, yet keeps it from being
    // unmounted, so these links count as much as the descriptors below.
    for (const char *link : {"/cwd", "/root"}) {
        if (isBelow(QFileInfo(process + QLatin1String(link)).symLinkTarget(), mountPoint))
            return true;
    }
    const QDir fds(process + QStringLiteral("/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (isBelow(QFileInfo(fds.filePath(fd)).symLinkTarget(), mountPoint))
            return true;
    }
    return false;
}

QString unmountCommand(const PspDevice &device)
{
    // udisksctl takes the block device, umount the mount point: "udisksctl unmount -b /dev/sdb1
    // (or as root: umount /media/psp)".
    if (device.source.startsWith(QLatin1String("/dev/")))
        return QStringLiteral("udisksctl unmount -b %1  (or as root: umount %2)")
            .arg(device.source, device.root);
    return QStringLiteral("umount %1  (as root)").arg(device.root);
}

// The UDisks2 object of a block device; empty where UDisks2 does not know it or does not run.
QString blockObject(QDBusConnection &bus, const QString &source, QString *problem)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath,
                                                       QStringLiteral("org.freedesktop.UDisks2.Manager"),
                                                       QStringLiteral("ResolveDevice"));
    call << QVariantMap{{QStringLiteral("path"), source}} << QVariantMap();
    const QDBusReply<QList<QDBusObjectPath>> reply = bus.call(call);
    if (!reply.isValid()) {
        *problem = reply.error().message();
        return QString();
    }
    // An empty list leaves `problem` untouched; that is how safelyRemove tells a device UDisks2
    // does not know from a call that failed.
    return reply.value().isEmpty() ? QString() : reply.value().first().path();
}
} // namespace

QStringList holdersOf(const QString &mountPoint)
{
    QStringList holders;
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toInt(&number);
        // Only the folders of /proc named by a number are processes. This process is skipped, so
        // the list names other programs only.
        if (!number || pid == self || !usesVolume(pid, mountPoint))
            continue;
        holders << QStringLiteral("%1 (pid %2)").arg(processName(pid), pid);
    }
    return holders;
}

Removal safelyRemove(const PspDevice &device)
{
    Removal removal;
    // Comes before the source and the bus are looked at, because the messages of both early
    // returns below say that everything is written.
    if (!syncVolume(device.root)) {
        removal.message =
            QStringLiteral("%1 cannot be reached: it may be unplugged already.").arg(device.root);
        return removal;
    }
    if (!device.source.startsWith(QLatin1String("/dev/"))) {
        removal.message =
            QStringLiteral("Everything is written to %1. It is a folder, not a drive of its own: "
                           "there is nothing to unmount.")
                .arg(device.root);
        return removal;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    QString problem;
    const QString object = bus.isConnected() ? blockObject(bus, device.source, &problem) : QString();
    if (object.isEmpty()) {
        removal.message =
            QStringLiteral("Everything is written to %1. It cannot be unmounted from here (%2); "
                           "to unmount it, run: %3")
                .arg(device.label,
                     bus.isConnected()
                         ? (problem.isEmpty() ? QStringLiteral("UDisks2 does not know it") : problem)
                         : QStringLiteral("no system bus"),
                     unmountCommand(device));
        return removal;
    }
    QDBusMessage unmount = QDBusMessage::createMethodCall(
        kService, object, QStringLiteral("org.freedesktop.UDisks2.Filesystem"), QStringLiteral("Unmount"));
    unmount << QVariantMap();
    // Waits up to 60 seconds, as unmounting a slow stick can outlast the usual D-Bus timeout.
    // Running out of time also comes back as an error message and is reported below.
    const QDBusMessage reply = bus.call(unmount, QDBus::Block, 60000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName().endsWith(QLatin1String("DeviceBusy"))) {
            // Searched only after the refusal, since it walks the descriptors of every process it
            // may read. The list can be empty although the volume is busy, for instance when the
            // holder belongs to another user.
            removal.holders = holdersOf(device.root);
            removal.message =
                removal.holders.isEmpty()
                    ? QStringLiteral("%1 is busy: a program still uses it. Close it and try again.")
                          .arg(device.label)
                    : QStringLiteral("%1 is busy: %2 still use it. Close them and try again.")
                          .arg(device.label, removal.holders.join(QStringLiteral(", ")));
        } else {
            removal.message =
                QStringLiteral("%1 could not be unmounted: %2").arg(device.label, reply.errorMessage());
        }
        return removal;
    }
    // The result is settled here: a failure to find the drive or to power it off changes neither
    // the flag nor the message.
    removal.unmounted = true;
    removal.message = QStringLiteral("%1 can be unplugged now.").arg(device.label);
    // Powering the drive off lets a card reader's light go out; a reader that cannot does not matter.
    QDBusMessage drive = QDBusMessage::createMethodCall(
        kService, object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    drive << QStringLiteral("org.freedesktop.UDisks2.Block") << QStringLiteral("Drive");
    const QDBusReply<QDBusVariant> drivePath = bus.call(drive);
    if (drivePath.isValid()) {
        const QString path = drivePath.value().variant().value<QDBusObjectPath>().path();
        // UDisks2 gives "/" for a block device without a drive, and a value of another type gives
        // an empty path; neither can be powered off.
        if (path.size() > 1) {
            QDBusMessage off = QDBusMessage::createMethodCall(
                kService, path, QStringLiteral("org.freedesktop.UDisks2.Drive"), QStringLiteral("PowerOff"));
            off << QVariantMap();
            bus.call(off);
        }
    }
    return removal;
}

} // namespace Device
