/*
 * Starts a program as a child that can be watched until it ends, and reads the facts that tell one
 * process from a later one with the same id. spawnFollowed prepares everything in the parent,
 * forks, and learns through a pipe whether the exec worked; on success it returns the pid with a
 * pidfd from openPidfd. Once that pidfd turns readable, reapChild collects the exit status. A
 * process id together with processStartTicks and bootId identifies a process without a descriptor.
 * On systems other than Linux the following functions are stubs that report failure or nothing.
 */
#include "core/launcher/followedprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace Launcher
{

// The first field after the parenthesis is number 3, so field 22 sits at index 22 - 3 = 19 and at
// least 20 fields are needed. A text that is too short or not numeric gives -1.
qint64 startTicksFromStat(const QByteArray &stat)
{
    // "pid (comm) state ppid ...": the name may hold anything, so the fields are
    // counted from its last closing parenthesis.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    constexpr int kStartTimeField = 22; // counted from 1, pid and comm being 1 and 2
    constexpr int kFirstField = 3;
    if (fields.size() <= kStartTimeField - kFirstField)
        return -1;
    bool ok = false;
    const qint64 ticks = fields.at(kStartTimeField - kFirstField).toLongLong(&ok);
    return ok ? ticks : -1;
}

qint64 processStartTicks(qint64 pid)
{
    if (pid <= 0)
        return -1;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return startTicksFromStat(file.readAll());
}

QString bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

#ifdef Q_OS_LINUX

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("Launcher", text);
}

// Writes all of `size` bytes, as the child must do with nothing but system calls.
void writeAll(int fd, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated; on other errors it gives up, as the child has nobody left
        // to tell.
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

// What the child reports through its pipe when it could not run the program.
struct ChildFailure {
    // Sent as raw bytes between two copies of the same program, so both ends agree on the layout.
    // Two ints are far below PIPE_BUF, so the record arrives whole.
    int step; // 0: working folder, 1: exec
    int error;
};

} // namespace

qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 12 s and 345678901 ns give 12000 + 345 = 12345.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int openPidfd(qint64 pid)
{
#ifdef SYS_pidfd_open
    if (pid <= 0)
        return -1;
    const long fd = ::syscall(SYS_pidfd_open, pid_t(pid), 0);
    if (fd < 0)
        return -1;
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return int(fd);
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

bool canFollowProcesses()
{
    // This process certainly exists, so a failure here speaks about the system and not about the
    // pid.
    const int fd = openPidfd(::getpid());
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<int> reapChild(qint64 pid)
{
    int status = 0;
    pid_t result;
    do {
        // With WNOHANG a child that still runs gives 0, which ends as "nothing" below, so wait for
        // the end before reading a meaning into that. The status can be collected once only; a
        // second call also returns nothing.
        result = ::waitpid(pid_t(pid), &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != pid_t(pid) || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

SpawnedProcess spawnFollowed(const Command &command, const QString &logFile)
{
    SpawnedProcess spawned;
    if (!command.isValid()) {
        spawned.error = tr("no program");
        return spawned;
    }
    // Everything the child needs is made before the fork: after it, only system calls.
    const QByteArray program = QFile::encodeName(command.program);
    std::vector<QByteArray> argumentBytes{program};
    for (const QString &argument : command.arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    // argv points into the buffers of argumentBytes, which must therefore not change or go away
    // before the exec. The non-const data() may also copy a shared buffer, an allocation that has
    // to happen before the fork.
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray workingDirectory = QFile::encodeName(command.workingDirectory);

    // Close-on-exec keeps the originals out of the program; dup2 onto another number makes a copy
    // without that flag, which survives the exec.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = -1;
    if (!logFile.isEmpty()) {
        // Opened in the parent, so a relative log path is resolved against the parent's folder,
        // and a log that cannot be written stops the start before there is a child.
        output =
            ::open(QFile::encodeName(logFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (output < 0) {
            spawned.error =
                tr("cannot write its log %1: %2").arg(logFile, QString::fromLocal8Bit(std::strerror(errno)));
            if (input >= 0)
                ::close(input);
            return spawned;
        }
    }
    int report[2];
    // Close-on-exec is what makes the pipe a signal: a successful exec closes the child's write
    // end without a byte being sent.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        spawned.error = QString::fromLocal8Bit(std::strerror(errno));
        for (int fd : {input, output})
            if (fd >= 0)
                ::close(fd);
        return spawned;
    }

    // Only the calling thread lives on in the child. A lock that another thread held at this
    // moment, such as the allocator's, would stay locked there forever.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();
        // The signal mask passes through fork and exec, so without this the program would start
        // with whatever the calling thread had blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals stay ignored across an exec, so these are put back to their default
        // action for the program.
        struct sigaction defaults {
        };
        defaults.sa_handler = SIG_DFL;
        for (int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &defaults, nullptr);
        if (input >= 0)
            ::dup2(input, STDIN_FILENO);
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        if (!workingDirectory.isEmpty() && ::chdir(workingDirectory.constData()) != 0) {
            // errno is saved first, because the write that follows may change it.
            const ChildFailure failure{0, errno};
            writeAll(report[1], &failure, sizeof failure);
            ::_exit(127);
        }
        ::execv(program.constData(), argv.data());
        const ChildFailure failure{1, errno};
        writeAll(report[1], &failure, sizeof failure);
        ::_exit(127);
    }

    ::close(report[1]);
    for (int fd : {input, output})
        if (fd >= 0)
            ::close(fd);
    if (pid < 0) {
        spawned.error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(report[0]);
        return spawned;
    }

    // The pipe closes on a successful exec; otherwise the child says why it failed.
    ChildFailure failure{};
    // This blocks until the child has run the program or given up. End of file (0 bytes) means the
    // exec worked, which can only be seen because the parent has closed its own write end above.
    ssize_t got;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == ssize_t(sizeof failure)) {
        // The failed child is about to exit, so a blocking wait is short; without it a zombie
        // would remain.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        const QString reason = QString::fromLocal8Bit(std::strerror(failure.error));
        spawned.error = failure.step == 0
                            ? tr("cannot enter the folder %1: %2")
                                  .arg(QDir::toNativeSeparators(command.workingDirectory), reason)
                            : reason;
        return spawned;
    }
    // started() looks at the pid alone: where no pidfd can be had, the program runs all the same
    // and pidfd is -1.
    spawned.pid = pid;
    // A child cannot be reused before it is reaped, so this pidfd is its own.
    spawned.pidfd = openPidfd(pid);
    return spawned;
}

#else

qint64 monotonicMs()
{
    return 0;
}

int openPidfd(qint64)
{
    return -1;
}

bool canFollowProcesses()
{
    return false;
}

std::optional<int> reapChild(qint64)
{
    return std::nullopt;
}

SpawnedProcess spawnFollowed(const Command &, const QString &)
{
    // The pid stays 0, so started() is false and the caller finds the reason in error.
    SpawnedProcess spawned;
    spawned.error = QCoreApplication::translate("Launcher", "following a program is not supported here");
    return spawned;
}

#endif

} // namespace Launcher
