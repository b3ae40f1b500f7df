#pragma once

#include "core/launcher/launcher.h"

#include <QString>

#include <optional>

// Starting an emulator so that it can be followed until it ends, and finding it again
// after a restart. Linux only: a pidfd names the process itself, where a process id may
// be reused once the process is gone; elsewhere following is not offered.
namespace Launcher
{

struct SpawnedProcess {
    qint64 pid = 0;
    int pidfd = -1; // readable once the process has ended; the caller closes it
    QString error;  // why nothing started
    bool started() const { return pid > 0; }
};

// Starts the command as a child of its own session (so that the program's end, or a
// Ctrl-C in its terminal, does not end it), its output and errors into `logFile` (when
// given), its input from /dev/null. The child is reaped with reapChild().
SpawnedProcess spawnFollowed(const Command &command, const QString &logFile);

// A pidfd for a running process; -1 when it is gone or the system has none.
int openPidfd(qint64 pid);
// Whether this system can follow processes by pidfd.
bool canFollowProcesses();
// Reaps a child of this process once it has ended: its exit status (0 for a normal
// exit with status 0), or nothing when it is not a child of this process (one followed
// again after a restart) or ended by a signal.
std::optional<int> reapChild(qint64 pid);

// The process's start time in clock ticks after boot (field 22 of /proc/PID/stat);
// -1 when there is no such process.
qint64 processStartTicks(qint64 pid);
// The same from the text of a stat file (the command name in it may hold blanks and ")").
qint64 startTicksFromStat(const QByteArray &stat);
// This boot's id (/proc/sys/kernel/random/boot_id); empty when unknown.
QString bootId();
// CLOCK_MONOTONIC in milliseconds: it does not advance while the machine sleeps, and it
// is the same for every process of one boot.
qint64 monotonicMs();

} // namespace Launcher
