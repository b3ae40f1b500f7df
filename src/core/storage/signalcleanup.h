#pragma once

#include <QString>

// Files that must not outlive an interrupted process: while a guard lives, SIGINT,
// SIGTERM and SIGHUP remove its file before the process ends as the signal asks
// (a handler installed before, if any, still runs afterwards). A kill that cannot
// be caught (SIGKILL, a power cut) leaves the file: whoever makes such files
// cleans up stale ones at its next start.
class SignalCleanupGuard
{
public:
    explicit SignalCleanupGuard(const QString &fileName);
    ~SignalCleanupGuard();

    SignalCleanupGuard(const SignalCleanupGuard &) = delete;
    SignalCleanupGuard &operator=(const SignalCleanupGuard &) = delete;

private:
    int m_slot = -1;
};
