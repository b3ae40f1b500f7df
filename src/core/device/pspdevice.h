#pragma once

#include "core/platform/mounttable.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class QTimer;

// PSP memory sticks among the mounted volumes: a volume with a PSP folder at its
// top (any letter case), or a PS Vita card whose PSP folder is below "pspemu".
// Custom firmware reads images from the ISO folder beside that PSP folder.
namespace Device
{

struct PspDevice {
    QString root;      // the volume's top folder (its mount point, or the configured path)
    QString pspFolder; // as spelled on the volume
    // Where the images are: the ISO folder as spelled, or where one is made when there is none.
    QString isoFolder;
    bool isoFolderExists = false;
    bool vita = false;       // the PSP's folders are below "pspemu"
    bool configured = false; // the "PSP device path" of the settings
    QString label;           // the volume's label, else the mount point's name
    QString fileSystem;      // "vfat", "exfat", ...; empty for a folder that is no mount of its own
    QString source;          // the block device ("/dev/sdb1"); empty for a folder
    qint64 freeBytes = -1;   // -1: cannot tell
    qint64 totalBytes = -1;

    bool operator==(const PspDevice &other) const;
    bool operator!=(const PspDevice &other) const { return !(*this == other); }
};

// The entry of `folder` named `name` in any letter case, as spelled there; empty when there is none.
QString entryNamed(const QString &folder, const QString &name, bool directory = true);

// The device whose top folder is `root`; false when no PSP folder is there.
// `mount` (when given) names the volume: its label and file system.
bool describeDevice(const QString &root, PspDevice *device, const Platform::Mount *mount = nullptr);
// Free and total space of the device's volume, looked at now.
void refreshSpace(PspDevice *device);

// The volume's label: what /dev/disk/by-label names for `source`, else the mount point's name.
QString volumeLabel(const QString &source, const QString &mountPoint);

// Every device among `mounts`, mount order; the configured path first when it
// holds a PSP folder (a mount of it is not listed twice). Virtual and network
// file systems are not looked into.
QList<PspDevice> findDevices(const QList<Platform::Mount> &mounts, const QString &configuredPath);
QList<PspDevice> findDevices(const QString &configuredPath);

// The device `path` names: a device's top folder, its PSP or ISO folder, or a
// label of one found; false when none is.
bool deviceNamed(const QString &path, const QString &configuredPath, PspDevice *device);

// Tells when devices come and go. The mount table is watched where the system
// says when it changes, else looked at once a second; a configured path that is
// no mount of its own is looked at with it. Lives on the thread that made it.
class DeviceWatch : public QObject
{
    Q_OBJECT

public:
    explicit DeviceWatch(const QString &configuredPath = QString(), QObject *parent = nullptr);
    void setConfiguredPath(const QString &path);
    QList<PspDevice> devices() const { return m_devices; }
    // Looks again now (after a send or a removal changed the free space).
    void refresh();

signals:
    void appeared(Device::PspDevice device);
    void gone(Device::PspDevice device);
    // Still there, with new free space or label.
    void changed(Device::PspDevice device);

private:
    QString m_configuredPath;
    QList<PspDevice> m_devices;
    Platform::MountWatch *m_mounts = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace Device

Q_DECLARE_METATYPE(Device::PspDevice)
