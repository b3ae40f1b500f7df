#pragma once

#include "core/launcher/launcher.h"
#include "core/library/userlibrary.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class QSocketNotifier;

// Starts emulators on games and counts how long each runs: the process is followed by
// a pidfd, its time counted on CLOCK_MONOTONIC (a sleeping machine adds nothing), and
// when it ends the time is added to the game's play time in the library. Every running
// session is in the library from its start, so that quitting the program (or its crash)
// loses nothing: after a restart resumeStoredSessions() follows the same processes again.
// Lives on the thread that made it (the GUI's); the library is that thread's too.
//
// Each session row has one owner, the tracker that follows it: a second program on the
// same library (or a tracker of its own) leaves a session alone while its owner runs, and
// of two that adopt a session at once only one wins the claim. Only the owner counts it.
class PlayTracker : public QObject
{
    Q_OBJECT

public:
    // An emulator gone this soon was a launcher that handed the game on: no play time.
    static constexpr qint64 kHandOffMs = 2000;

    explicit PlayTracker(UserLibrary *library, QObject *parent = nullptr);
    // Stops following (the emulators run on); what they played so far stays stored.
    ~PlayTracker() override;

    struct Started {
        bool started = false;
        qint64 pid = 0;
        bool followed = false; // play time is being counted
        QString error;         // why nothing started
    };
    // Starts `command`, its output into `logFile`; with a game's key (UserLibrary::normalKey),
    // follows it for play time.
    Started start(const Launcher::Command &command, const QString &logFile, const QString &crc,
                  const QString &emulatorId);

    // Follows the sessions stored by an earlier run again when their process still runs
    // (same id, start time and boot); the others get the time counted until they were
    // last seen. Returns how many are followed again.
    int resumeStoredSessions();
    // Writes how long each running session has played so far and stops following them.
    void storeRunningSessions();

    int runningCount() const { return int(m_sessions.size()); }
    bool isFollowing(const QString &crc) const;

    // This tracker as the owner of session rows: "<boot id>/<pid>/<start ticks>/<n>" of
    // this process, n telling the trackers of one process apart.
    QString owner() const { return m_owner; }
    // Whether the program that wrote `owner` still runs (its process, on this boot).
    static bool ownerRuns(const QString &owner);

signals:
    // The game's new total play time and last played time, after a session ended.
    void playTimeAdded(const QString &crc, qint64 totalSeconds, const QDateTime &lastPlayed);
    // A session that counted no play time: the program ended within kHandOffMs
    // (`exitStatus` -1 when it was not ours to ask). One that ended well (status 0) handed
    // the game on: it still counts as played, with playTimeAdded() before this.
    void noPlayTime(const QString &crc, const QString &emulatorId, int exitStatus);
    // Play time that could not be written to the library.
    void problem(const QString &text);

private:
    struct Session {
        qint64 pid = 0;
        qint64 startTicks = 0;
        QString crc;
        QString emulatorId;
        qint64 countedMs = 0;
        qint64 countedAtMs = 0;
        bool ownChild = false;
        bool stored = false; // its row is in the library, ours
        int pidfd = -1;
        QSocketNotifier *notifier = nullptr;
    };

    void follow(Session session);
    void ended(qint64 pid);
    void credit(const QString &crc, qint64 milliseconds);
    // Ends a session's row; with `milliseconds`, its time counts for the game.
    void finish(const Session &session, std::optional<qint64> milliseconds);
    void announce(const QString &crc, const GameRecord &record);
    void release(Session &session);
    RunningSession row(const Session &session) const;

    UserLibrary *m_library;
    QString m_owner;
    QHash<qint64, Session> m_sessions; // by pid
};
