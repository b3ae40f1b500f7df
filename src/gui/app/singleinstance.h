#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One program per data folder (the folder of library.db and userdata.db), as desktop
// programs are: the first start holds a lock file and listens on a local socket, both
// named after the user and the folder, in the user's runtime folder; a later start hands
// its arguments (and the desktop's activation token) to the first, which comes to the
// front, and ends. `quindle --startup-check` and the command-line tools do not take part.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Role {
        First,  // this program runs (also when no lock could be made: problem() says why)
        Handed, // another one runs on the folder and has the arguments: end
        Failed, // another one holds the folder but does not answer (problem() says so)
    };
    // Blocks for a moment at most (a first program that is still starting is waited for).
    Role start(const QStringList &arguments);
    QString problem() const { return m_problem; }

    // Where the lock and the socket are, for this user and folder.
    static QString lockFile(const QString &dataFolder);
    static QString socketFile(const QString &dataFolder);

signals:
    // A later start's arguments (its desktop activation token is in XDG_ACTIVATION_TOKEN
    // by now, for the window to come forward with).
    void argumentsReceived(const QStringList &arguments);

private:
    bool listen();
    bool handOver(const QStringList &arguments);
    void receive(QLocalSocket *socket);

    QString m_dataFolder;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
    QString m_problem;
};
