#include "gui/app/singleinstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace
{
// "QdlS" and the layout of a hand-over: arguments, activation token, startup id.
constexpr quint32 kMagic = 0x51646c53;
constexpr quint32 kLayout = 1;
constexpr char kReceived = 'k';
// How long a later start waits for a first one that is still starting, or busy.
constexpr int kHandOverMs = 10000;
constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 5000;

QString baseName(const QString &dataFolder)
{
    const QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    const QString folder =
        canonical.isEmpty() ? QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath()) : canonical;
    // Per user as well: a portable folder two users share holds a program of each.
    const QByteArray key = QByteArray::number(qulonglong(::getuid())) + '\0' + QFile::encodeName(folder);
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(20);
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return runtime + QStringLiteral("/quindle-") + QString::fromLatin1(hash);
}
} // namespace

QString SingleInstance::lockFile(const QString &dataFolder)
{
    return baseName(dataFolder) + QStringLiteral(".lock");
}

QString SingleInstance::socketFile(const QString &dataFolder)
{
    return baseName(dataFolder) + QStringLiteral(".socket");
}

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(dataFolder)
    , m_lock(lockFile(dataFolder))
{
    // Held as long as the program runs, however long: only a lock of a process that is
    // gone is stale.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments)
{
    const QDeadlineTimer deadline(kHandOverMs);
    for (;;) {
        if (m_lock.tryLock(0)) {
            listen();
            return Role::First;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            // No lock can be made here: this program runs all the same, alone or not.
            m_problem = tr("%1 cannot be made, so a second quindle on this data folder is not noticed")
                            .arg(QDir::toNativeSeparators(m_lock.fileName()));
            return Role::First;
        }
        if (handOver(arguments))
            return Role::Handed;
        if (deadline.hasExpired())
            break;
        // The first one is still starting (or just ending: then its lock is ours next round).
        QThread::msleep(100);
    }
    qint64 pid = 0;
    QString host, application;
    m_lock.getLockInfo(&pid, &host, &application);
    m_problem = tr("quindle is already running on %1 (process %2) but does not answer; close it, or end that "
                   "process, and start quindle again.")
                    .arg(QDir::toNativeSeparators(m_dataFolder))
                    .arg(pid);
    return Role::Failed;
}

bool SingleInstance::listen()
{
    const QString path = socketFile(m_dataFolder);
    // What a program that crashed left: the lock says no one listens there now.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_problem = tr("%1 cannot be listened on (%2): a second quindle on this data folder cannot hand over")
                        .arg(QDir::toNativeSeparators(path), m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { receive(socket); });
            receive(socket);
        }
    });
    return true;
}

void SingleInstance::receive(QLocalSocket *socket)
{
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_0);
    in.startTransaction();
    quint32 magic = 0, layout = 0;
    QStringList arguments;
    QByteArray activationToken, startupId;
    in >> magic >> layout >> arguments >> activationToken >> startupId;
    if (!in.commitTransaction())
        return; // the rest is on its way
    if (magic != kMagic || layout != kLayout) {
        socket->disconnectFromServer();
        return;
    }
    // The window comes forward with the token the desktop gave the later start.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    if (!startupId.isEmpty())
        qputenv("DESKTOP_STARTUP_ID", startupId);
    socket->write(&kReceived, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit argumentsReceived(arguments);
}

bool SingleInstance::handOver(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(socketFile(m_dataFolder));
    if (!socket.waitForConnected(kConnectMs))
        return false;
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << kMagic << kLayout << arguments << qgetenv("XDG_ACTIVATION_TOKEN")
            << qgetenv("DESKTOP_STARTUP_ID");
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(kAnswerMs))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(kAnswerMs))
            return false;
    }
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == kReceived;
}
