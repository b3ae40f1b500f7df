#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// The mounts of this process (what a drive plugged in or out changes).
namespace Platform
{

struct Mount {
    int id = 0;    // the kernel's mount id: a drive mounted again gets a new one
    QString point; // where it is mounted, unescaped
    QString fileSystem; // "vfat", "ext4", ...
    QString source;     // what is mounted ("/dev/sdb1"), unescaped
    bool operator==(const Mount &other) const { return id == other.id && point == other.point; }
};

// The lines of /proc/self/mountinfo; empty where there is no such file.
QList<Mount> parseMountInfo(const QByteArray &text);
QList<Mount> mounts();
// The mount points mounted, unmounted or mounted anew between two tables.
QStringList changedMountPoints(const QList<Mount> &before, const QList<Mount> &after);

// Says when the mount table changes. The kernel marks /proc/self/mountinfo for poll()
// on every mount and unmount, so nothing is looked at on a timer. Lives on the thread
// that made it.
class MountWatch : public QObject
{
    Q_OBJECT

public:
    explicit MountWatch(QObject *parent = nullptr);
    ~MountWatch() override;
    // False where the system offers no such notice.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void changed();

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Platform
