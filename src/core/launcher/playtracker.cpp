#include "core/launcher/playtracker.h"

#include "core/launcher/followedprocess.h"
#include "core/library/userlibrary.h"

#include <QAtomicInt>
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

QString newOwner()
{
    static QAtomicInt trackers;
#ifdef Q_OS_UNIX
    const qint64 pid = ::getpid();
#else
    const qint64 pid = QCoreApplication::applicationPid();
#endif
    return QStringLiteral("%1/%2/%3/%4")
        .arg(Launcher::bootId())
        .arg(pid)
        .arg(Launcher::processStartTicks(pid))
        .arg(trackers.fetchAndAddRelaxed(1));
}
} // namespace

PlayTracker::PlayTracker(UserLibrary *library, QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_owner(newOwner())
{
}

bool PlayTracker::ownerRuns(const QString &owner)
{
    const QStringList parts = owner.split(QLatin1Char('/'));
    if (parts.size() != 4)
        return false;
    bool pidOk = false, ticksOk = false;
    const qint64 pid = parts.at(1).toLongLong(&pidOk);
    const qint64 ticks = parts.at(2).toLongLong(&ticksOk);
    return pidOk && ticksOk && pid > 0 && !parts.at(0).isEmpty() && parts.at(0) == Launcher::bootId() &&
           Launcher::processStartTicks(pid) == ticks;
}

RunningSession PlayTracker::row(const Session &session) const
{
    return {session.pid,        session.startTicks, Launcher::bootId(),  session.crc,
            session.emulatorId, session.countedMs,  session.countedAtMs, m_owner};
}

PlayTracker::~PlayTracker()
{
    storeRunningSessions();
}

bool PlayTracker::isFollowing(const QString &crc) const
{
    const QString key = UserLibrary::normalKey(crc);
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
    const QString key = UserLibrary::normalKey(crc);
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
    // Stored at once, as ours: a crash of the program then loses nothing either.
    session.stored = m_library->storeSession(row(session));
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
    // A program of ours gone this soon handed the game on (or failed): no time was counted.
    // Handed on, the game was played all the same, now.
    if (session.ownChild && played < kHandOffMs) {
        finish(session, status == 0 ? std::optional<qint64>(0) : std::nullopt);
        emit noPlayTime(session.crc, session.emulatorId, status.value_or(-1));
        return;
    }
    finish(session, played);
}

void PlayTracker::finish(const Session &session, std::optional<qint64> milliseconds)
{
    if (!m_library)
        return;
    if (!session.stored) {
        // Its row could not be written at its start, so no one else can have counted it.
        if (milliseconds)
            credit(session.crc, *milliseconds);
        return;
    }
    const std::optional<qint64> seconds =
        milliseconds ? std::optional<qint64>(roundedSeconds(*milliseconds)) : std::nullopt;
    GameRecord record;
    switch (m_library->endSession(row(session), seconds, QDateTime::currentDateTimeUtc(), &record)) {
    case UserLibrary::SessionEnd::Counted:
        if (seconds)
            announce(session.crc, record);
        break;
    case UserLibrary::SessionEnd::NotOurs:
        break; // another program counted it
    case UserLibrary::SessionEnd::Failed:
        if (seconds)
            emit problem(tr("The play time of %1 (%2 s) could not be written: %3")
                             .arg(session.crc)
                             .arg(*seconds)
                             .arg(m_library->lastWriteError()));
        break;
    }
}

void PlayTracker::announce(const QString &crc, const GameRecord &record)
{
    emit playTimeAdded(crc, record.playSeconds, record.lastPlayed);
}

void PlayTracker::credit(const QString &crc, qint64 milliseconds)
{
    if (!m_library)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<GameRecord> record = m_library->addPlayTime(crc, roundedSeconds(milliseconds), now);
    if (!record) {
        emit problem(tr("The play time of %1 (%2 s) could not be written: %3")
                         .arg(crc)
                         .arg(roundedSeconds(milliseconds))
                         .arg(m_library->lastWriteError()));
        return;
    }
    announce(crc, *record);
}

void PlayTracker::storeRunningSessions()
{
    const qint64 now = Launcher::monotonicMs();
    for (Session &session : m_sessions) {
        session.countedMs += now - session.countedAtMs;
        session.countedAtMs = now;
        // Let go, for the next program to follow.
        if (m_library)
            m_library->releaseSession(row(session));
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
        // Followed by a program that runs (another window on this library): its to count.
        if (!stored.owner.isEmpty() && stored.owner != m_owner && ownerRuns(stored.owner))
            continue;
        // Left by a program that quit or crashed: the first to claim it follows it.
        if (stored.owner != m_owner &&
            !m_library->claimSession(stored.pid, stored.startTicks, stored.owner, m_owner))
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
            session.stored = true;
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
        Session gone;
        gone.pid = stored.pid;
        gone.startTicks = stored.startTicks;
        gone.crc = stored.crc;
        gone.emulatorId = stored.emulatorId;
        gone.stored = true;
        finish(gone, stored.countedMs > 0 ? std::optional<qint64>(stored.countedMs) : std::nullopt);
    }
    return resumed;
}
