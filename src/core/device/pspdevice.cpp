/*
 * Finds PSP memory sticks and PS Vita cards among the mounted file systems and tells when they
 * come, change or go. describeDevice() decides by layout alone: a folder is a device when it holds
 * a PSP folder, directly or below pspemu. findDevices() asks it about the configured folder first
 * and then about the mounts worth a look. deviceNamed() and DeviceWatch build on that list, and
 * the watch compares each new list with the last one by root folder.
 */
#include "core/device/pspdevice.h"

#include "core/memstick/memsticksource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <sys/statvfs.h>

namespace Device
{
namespace
{
constexpr int kLookAgainMs = 1000; // where the mount table sends no change notice

// Nothing a user plugs in; some (network shares) could keep a look waiting.
bool isLookedInto(const QString &fileSystem)
{
    static const QSet<QString> skipped{
        QStringLiteral("proc"),        QStringLiteral("sysfs"),      QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"),      QStringLiteral("cgroup"),     QStringLiteral("cgroup2"),
        QStringLiteral("securityfs"),  QStringLiteral("debugfs"),    QStringLiteral("tracefs"),
        QStringLiteral("pstore"),      QStringLiteral("bpf"),        QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"),   QStringLiteral("configfs"),   QStringLiteral("fusectl"),
        QStringLiteral("binfmt_misc"), QStringLiteral("autofs"),     QStringLiteral("efivarfs"),
        QStringLiteral("nfs"),         QStringLiteral("nfs4"),       QStringLiteral("cifs"),
        QStringLiteral("smb3"),        QStringLiteral("fuse.sshfs"), QStringLiteral("9p"),
        QStringLiteral("nsfs"),        QStringLiteral("rpc_pipefs"), QStringLiteral("selinuxfs")};
    return !skipped.contains(fileSystem);
}

// udev writes a blank and other unusual bytes of a label as "\x20".
QString udevUnescaped(const QString &name)
{
    QByteArray bytes = QFile::encodeName(name);
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Needs the backslash, the x and two more bytes; anything else is copied as it stands. In
        // "MY\x20PSP" the escape becomes one blank, and i += 3 with the loop's own step passes its
        // four bytes. The work is on bytes because one UTF-8 character can take several escapes,
        // so decoding waits until the end.
        if (bytes.at(i) == '\\' && i + 3 < bytes.size() && bytes.at(i + 1) == 'x') {
            bool ok = false;
            const int value = bytes.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(bytes.at(i));
    }
    return QString::fromUtf8(out);
}

// The mount a path lies on: the longest mount point that holds it.
const Platform::Mount *mountOf(const QList<Platform::Mount> &mounts, const QString &path)
{
    const Platform::Mount *best = nullptr;
    for (const Platform::Mount &mount : mounts) {
        // The slash keeps /media/psp from holding /media/psp2/a. The top folder needs its own
        // test, as "/" with a slash added begins no ordinary path.
        const bool holds = path == mount.point || mount.point == QLatin1String("/") ||
                           path.startsWith(mount.point + QLatin1Char('/'));
        // With >= the later of two mounts on the same point wins, the one that covers the other;
        // findDevices() relies on this to pass over hidden mounts.
        if (holds && (!best || mount.point.size() >= best->point.size()))
            best = &mount;
    }
    return best;
}
} // namespace

// Free space counts too, so writing to a device makes it unequal to its earlier self and
// DeviceWatch::refresh() emits changed().
bool PspDevice::operator==(const PspDevice &other) const
{
    return root == other.root && pspFolder == other.pspFolder && isoFolder == other.isoFolder &&
           isoFolderExists == other.isoFolderExists && vita == other.vita && configured == other.configured &&
           label == other.label && fileSystem == other.fileSystem && source == other.source &&
           freeBytes == other.freeBytes && totalBytes == other.totalBytes;
}

// Gives the path as the disk spells it, or an empty string. When no spelling is exact and several
// differ only in letter case, the first in name order is taken, since the entries come sorted.
QString entryNamed(const QString &folder, const QString &name, bool directory)
{
    const QDir::Filters filters =
        (directory ? QDir::Dirs : QDir::Files) | QDir::NoDotAndDotDot | QDir::Hidden;
    const QString wanted = name.toCaseFolded();
    QString found;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(filters, QDir::Name)) {
        // The name as written wins over another letter case (a folder on a case-sensitive volume).
        if (entry.fileName() == name)
            return entry.filePath();
        if (found.isEmpty() && entry.fileName().toCaseFolded() == wanted)
            found = entry.filePath();
    }
    return found;
}

QString volumeLabel(const QString &source, const QString &mountPoint)
{
    if (source.startsWith(QLatin1String("/dev/"))) {
        const QString device = QFileInfo(source).canonicalFilePath();
        const QDir byLabel(QStringLiteral("/dev/disk/by-label"));
        // The links here bear the labels and lead to device nodes, which Qt lists only with
        // QDir::System. Both sides are resolved to the real node, so a source that is itself a
        // link matches as well.
        for (const QFileInfo &link :
             byLabel.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            // An empty `device` means the source's node is gone; without this test it would equal
            // the empty path of a broken link.
            if (!device.isEmpty() && link.canonicalFilePath() == device)
                return udevUnescaped(link.fileName());
        }
    }
    const QString name = QFileInfo(mountPoint).fileName();
    // The top folder "/" has no name of its own, so the mount point itself serves as the label.
    return name.isEmpty() ? mountPoint : name;
}

// `device` is reset first and stays partly filled when the answer is false, so its fields count
// only after true. `mount` may be null.
bool describeDevice(const QString &root, PspDevice *device, const Platform::Mount *mount)
{
    *device = PspDevice();
    device->root = cleanAbsolutePath(root);
    QString base = device->root;
    device->pspFolder = entryNamed(base, QStringLiteral("PSP"));
    if (device->pspFolder.isEmpty()) {
        // A PS Vita card: the PSP's own layout is below pspemu.
        const QString emulator = entryNamed(base, QStringLiteral("pspemu"));
        if (emulator.isEmpty())
            return false;
        base = emulator;
        device->pspFolder = entryNamed(base, QStringLiteral("PSP"));
        if (device->pspFolder.isEmpty())
            return false;
        device->vita = true;
    }
    device->isoFolder = entryNamed(base, QStringLiteral("ISO"));
    device->isoFolderExists = !device->isoFolder.isEmpty();
    // The path is filled in even without the folder, so that a send knows where to make it;
    // isoFolderExists tells the two cases apart.
    if (!device->isoFolderExists)
        device->isoFolder = base + QStringLiteral("/ISO");
    // A folder inside a volume is no drive of its own: nothing of that volume is its.
    if (mount && mount->point == device->root) {
        device->fileSystem = mount->fileSystem;
        device->source = mount->source;
    }
    // Comes after the source is set, because the label is looked up by it; with an empty source
    // the folder's name is used.
    device->label = volumeLabel(device->source, device->root);
    refreshSpace(device);
    return true;
}

// Sets both figures to -1 when the space is unknown, so an old value never remains after a failed
// look.
void refreshSpace(PspDevice *device)
{
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(device->root).constData(), &vfs) != 0 || vfs.f_blocks == 0) {
        device->freeBytes = device->totalBytes = -1;
        return;
    }
    device->freeBytes = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    device->totalBytes = qint64(vfs.f_blocks) * qint64(vfs.f_frsize);
}

QList<PspDevice> findDevices(const QList<Platform::Mount> &mounts, const QString &configuredPath)
{
    QList<PspDevice> devices;
    QSet<QString> roots;
    const QString configured = cleanAbsolutePath(configuredPath);
    PspDevice device;
    // The configured folder is not held to isLookedInto(), so one on a network share is still
    // looked at. It goes first, and its root in `roots` keeps the mount loop from listing it
    // again.
    if (!configured.isEmpty() && describeDevice(configured, &device, mountOf(mounts, configured))) {
        device.configured = true;
        devices << device;
        roots.insert(device.root);
    }
    for (const Platform::Mount &mount : mounts) {
        if (roots.contains(mount.point) || !isLookedInto(mount.fileSystem))
            continue;
        // A mount hidden by a later one over the same point is not what a look finds there.
        if (mountOf(mounts, mount.point) != &mount)
            continue;
        // `device` is used again for each mount; describeDevice() resets it, so `configured` does
        // not carry over from the folder above.
        if (describeDevice(mount.point, &device, &mount)) {
            devices << device;
            roots.insert(device.root);
        }
    }
    return devices;
}

QList<PspDevice> findDevices(const QString &configuredPath)
{
    return findDevices(Platform::mounts(), configuredPath);
}

// Tries the folders of the known devices, then their labels, then the folder itself as a device
// that no mount or setting names. A path therefore wins over a label, and of two devices with the
// same label the first in the list is taken.
bool deviceNamed(const QString &path, const QString &configuredPath, PspDevice *device)
{
    const QList<PspDevice> devices = findDevices(configuredPath);
    const QString clean = cleanAbsolutePath(path);
    for (const PspDevice &found : devices) {
        if (found.root == clean || found.pspFolder == clean || found.isoFolder == clean) {
            *device = found;
            return true;
        }
    }
    for (const PspDevice &found : devices) {
        // Compared with the text as given, not the cleaned path, since a label is no path.
        if (found.label == path) {
            *device = found;
            return true;
        }
    }
    // A folder laid out as a memory stick, named directly.
    // A folder laid out as a memory stick, named by its top, PSP or ISO folder (on a Vita card one further
    // down).
    const QList<Platform::Mount> mounts = Platform::mounts();
    QString root = clean;
    // Looks at the folder and up to two above it. For /x/ISO the first look finds no PSP folder,
    // the second describes /x, whose ISO folder is the path given, so it is accepted. /x/PSP/GAME
    // also leads up to /x but is none of its three folders, so it is refused.
    for (int up = 0; up < 3 && QFileInfo(clean).isDir() && !root.isEmpty(); ++up) {
        if (describeDevice(root, device, mountOf(mounts, root)) &&
            (device->root == clean || device->pspFolder == clean || device->isoFolder == clean))
            return true;
        // The top folder is its own parent; the empty string ends the climb there.
        root = root == QLatin1String("/") ? QString() : QFileInfo(root).absolutePath();
    }
    return false;
}

DeviceWatch::DeviceWatch(const QString &configuredPath, QObject *parent)
    : QObject(parent)
    , m_configuredPath(configuredPath)
{
    m_mounts = new Platform::MountWatch(this);
    connect(m_mounts, &Platform::MountWatch::changed, this, &DeviceWatch::refresh);
    m_timer = new QTimer(this);
    m_timer->setInterval(kLookAgainMs);
    connect(m_timer, &QTimer::timeout, this, &DeviceWatch::refresh);
    // A configured folder that is no mount of its own changes without a notice.
    if (!m_mounts->isWatching() || !m_configuredPath.isEmpty())
        m_timer->start();
    // Stored without a signal: devices present at the start are not announced by appeared(), and
    // the first refresh() compares with this list.
    m_devices = findDevices(m_configuredPath);
}

void DeviceWatch::setConfiguredPath(const QString &path)
{
    m_configuredPath = path;
    // The same rule as in the constructor, applied again because the timer may be needed for the
    // new path alone. A start() on a running timer begins its interval anew.
    if (!m_mounts->isWatching() || !m_configuredPath.isEmpty())
        m_timer->start();
    else
        m_timer->stop();
    refresh();
}

// Emits gone() and changed() in the first loop and appeared() in the second, so a stick that moves
// to another mount point goes before it comes. Devices are matched by root, and a match that
// differs in another field counts as changed.
void DeviceWatch::refresh()
{
    const QList<PspDevice> now = findDevices(m_configuredPath);
    const QList<PspDevice> before = m_devices;
    // Replaced before the signals, so a slot already meets the new list. The loops run over the
    // local `now` and `before`, which stay whole even if a slot calls refresh() again.
    m_devices = now;
    for (const PspDevice &old : before) {
        const auto same =
            std::find_if(now.begin(), now.end(), [&](const PspDevice &d) { return d.root == old.root; });
        if (same == now.end())
            emit gone(old);
        else if (*same != old)
            emit changed(*same);
    }
    for (const PspDevice &device : now) {
        const auto same = std::find_if(before.begin(), before.end(),
                                       [&](const PspDevice &d) { return d.root == device.root; });
        if (same == before.end())
            emit appeared(device);
    }
}

} // namespace Device
