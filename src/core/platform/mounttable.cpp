#include "core/platform/mounttable.h"

#include <QFile>
#include <QSet>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Platform
{

namespace
{
constexpr char kMountInfo[] = "/proc/self/mountinfo";

// Blanks, tabs, new lines and backslashes in a mount point are written as \ooo.
QString unescaped(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(field.at(i));
    }
    return QFile::decodeName(bytes);
}
} // namespace

QList<Mount> parseMountInfo(const QByteArray &text)
{
    QList<Mount> table;
    for (const QByteArray &line : text.split('\n')) {
        // "36 35 98:0 /root /mount/point options ... - type source options"
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        bool ok = false;
        const int id = fields.at(0).toInt(&ok);
        if (!ok)
            continue;
        Mount mount{id, unescaped(fields.at(4)), QString(), QString()};
        // Optional fields end at a lone "-"; the file system type and source follow it.
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (separator > 0 && separator + 2 < fields.size()) {
            mount.fileSystem = QString::fromUtf8(fields.at(separator + 1));
            mount.source = unescaped(fields.at(separator + 2));
        }
        table.append(mount);
    }
    return table;
}

QList<Mount> mounts()
{
    QFile file(QString::fromLatin1(kMountInfo));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(file.readAll());
}

QStringList changedMountPoints(const QList<Mount> &before, const QList<Mount> &after)
{
    QSet<QString> points;
    for (const Mount &mount : before) {
        if (!after.contains(mount))
            points.insert(mount.point);
    }
    for (const Mount &mount : after) {
        if (!before.contains(mount))
            points.insert(mount.point);
    }
    QStringList changed = points.values();
    changed.sort();
    return changed;
}

MountWatch::MountWatch(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_LINUX
    m_fd = ::open(kMountInfo, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // A change shows as a priority event (and an error) until the next poll.
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MountWatch::changed);
#endif
}

MountWatch::~MountWatch()
{
#ifdef Q_OS_LINUX
    // The notifier goes with this object, after the descriptor: it must not watch it meanwhile.
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

} // namespace Platform
