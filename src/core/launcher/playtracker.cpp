#include "core/launcher/playtracker.h"

#include "core/launcher/followedprocess.h"
#include "core/library/userlibrary.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace
{
qint64 roundedSeconds(qint64 milliseconds)
{
    return (milliseconds + 500) / 1000;
}
} // namespace

PlayTracker::PlayTracker(UserLibrary *library, QObject *parent)
    : QObject(parent)
    , m_library(library)
{
}

PlayTracker::~PlayTracker()
{
    storeRunningSessions();
}

bool PlayTracker::isFollowing(const QString &crc) const
{
    const QString key = UserLibrary::normalCrc(crc);
    for (const Session &session : m_sessions) {
        if (session.crc == key)
            return true;
    }
    return false;
}

PlayTracker::Started PlayTracker::start(const Launcher::Command &command, const QString &logFile,
                                        const QString &crc, const QString &emulatorId)
{
    Started started;
    const QString key = UserLibrary::normalCrc(crc);
    // Nothing to count for (an EBOOT, or no library): started as any emulator is.
    if (key.isEmpty() || !m_library || !m_library->isOpen() || !Launcher::canFollowProcesses()) {
        started.started = Launcher::startDetached(command, &started.error, logFile, &started.pid);
        return started;
    }

    const qint64 before = Launcher::monotonicMs();
    const Launcher::SpawnedProcess spawned = Launcher::spawnFollowed(command, logFile);
    if (!spawned.started()) {
        started.error = spawned.error;
        return started;
    }
    started.started = true;
    started.pid = spawned.pid;

    Session session;
    session.pid = spawned.pid;
    session.startTicks = Launcher::processStartTicks(spawned.pid);
    session.crc = key;
    session.emulatorId = emulatorId;
    session.countedAtMs = before;
    session.ownChild = true;
    session.pidfd = spawned.pidfd;
    if (session.pidfd < 0) {
        // Not followable after all: it runs, but its time cannot be counted.
        return started;
    }
    started.followed = true;
    // Stored at once: a crash of the program then loses nothing either.
    m_library->storeSession({session.pid, session.startTicks, Launcher::bootId(), session.crc,
                             session.emulatorId, session.countedMs, session.countedAtMs});
    follow(session);
    return started;
}

void PlayTracker::follow(Session session)
{
    const qint64 pid = session.pid;
    session.notifier = new QSocketNotifier(qintptr(session.pidfd), QSocketNotifier::Read, this);
    connect(session.notifier, &QSocketNotifier::activated, this, [this, pid] { ended(pid); });
    m_sessions.insert(pid, session);
}

void PlayTracker::release(Session &session)
{
    if (session.notifier) {
        session.notifier->setEnabled(false);
        session.notifier->deleteLater();
        session.notifier = nullptr;
    }
#ifdef Q_OS_UNIX
    if (session.pidfd >= 0)
        ::close(session.pidfd);
#endif
    session.pidfd = -1;
}

void PlayTracker::ended(qint64 pid)
{
    auto it = m_sessions.find(pid);
    if (it == m_sessions.end())
        return;
    Session session = *it;
    m_sessions.erase(it);
    release(session);

    const qint64 played = session.countedMs + (Launcher::monotonicMs() - session.countedAtMs);
    // Also a session followed again after a restart may be a child of this process (tests).
    const std::optional<int> status = Launcher::reapChild(pid);
    if (m_library)
        m_library->removeSession(session.pid, session.startTicks);
    // A program of ours gone this soon handed the game on (or failed): nothing was played.
    if (session.ownChild && played < kHandOffMs) {
        emit noPlayTime(session.crc, session.emulatorId, status.value_or(-1));
        return;
    }
    credit(session.crc, played);
}

void PlayTracker::credit(const QString &crc, qint64 milliseconds)
{
    if (!m_library)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<GameRecord> record = m_library->addPlayTime(crc, roundedSeconds(milliseconds), now);
    if (!record) {
        emit problem(tr("The play time of %1 (%2 s) could not be written to %3.")
                         .arg(crc)
                         .arg(roundedSeconds(milliseconds))
                         .arg(m_library->fileName()));
        return;
    }
    emit playTimeAdded(crc, record->playSeconds, record->lastPlayed);
}

void PlayTracker::storeRunningSessions()
{
    const qint64 now = Launcher::monotonicMs();
    const QString boot = Launcher::bootId();
    for (Session &session : m_sessions) {
        session.countedMs += now - session.countedAtMs;
        session.countedAtMs = now;
        if (m_library)
            m_library->storeSession({session.pid, session.startTicks, boot, session.crc, session.emulatorId,
                                     session.countedMs, session.countedAtMs});
        release(session);
    }
    m_sessions.clear();
}

int PlayTracker::resumeStoredSessions()
{
    if (!m_library || !m_library->isOpen())
        return 0;
    const QString boot = Launcher::bootId();
    int resumed = 0;
    for (const RunningSession &stored : m_library->sessions()) {
        if (m_sessions.contains(stored.pid))
            continue;
        const bool same = !boot.isEmpty() && stored.bootId == boot &&
                          Launcher::processStartTicks(stored.pid) == stored.startTicks;
        const int pidfd = same ? Launcher::openPidfd(stored.pid) : -1;
        // Checked again with the pidfd open: the process it names is the one checked.
        if (pidfd >= 0 && Launcher::processStartTicks(stored.pid) == stored.startTicks) {
            Session session;
            session.pid = stored.pid;
            session.startTicks = stored.startTicks;
            session.crc = stored.crc;
            session.emulatorId = stored.emulatorId;
            session.countedMs = stored.countedMs;
            session.countedAtMs = stored.countedAtMs;
            session.ownChild = false;
            session.pidfd = pidfd;
            follow(session);
            ++resumed;
            continue;
        }
#ifdef Q_OS_UNIX
        if (pidfd >= 0)
            ::close(pidfd);
#endif
        // Gone while nobody watched: what was counted up to the last look is kept.
        m_library->removeSession(stored.pid, stored.startTicks);
        if (stored.countedMs > 0)
            credit(stored.crc, stored.countedMs);
    }
    return resumed;
}
