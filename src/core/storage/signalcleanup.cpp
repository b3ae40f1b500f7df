#include "core/storage/signalcleanup.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace
{
// A handler may only unlink what was written before: fixed slots, published by
// their state (free, being written, ready).
constexpr int kSlots = 32;
enum SlotState { Free = 0, Writing = 1, Ready = 2 };

struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX] = {};
};

Slot g_slots[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];

void onSignal(int signal)
{
    for (Slot &slot : g_slots) {
        if (slot.state.load() == Ready)
            ::unlink(slot.path);
    }
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        if (kSignals[i] != signal)
            continue;
        const struct sigaction &previous = g_previous[i];
        const bool hasInfo = (previous.sa_flags & SA_SIGINFO) != 0;
        if (!hasInfo && previous.sa_handler == SIG_IGN)
            return;
        if (!hasInfo && previous.sa_handler != SIG_DFL) {
            previous.sa_handler(signal);
            return;
        }
        if (hasInfo && previous.sa_sigaction) {
            previous.sa_sigaction(signal, nullptr, nullptr);
            return;
        }
    }
    // Ends the process by the signal, so that whoever waits for it sees why.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
            ::sigaction(kSignals[i], &action, &g_previous[i]);
    });
}
} // namespace

SignalCleanupGuard::SignalCleanupGuard(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    if (path.size() >= PATH_MAX)
        return;
    installOnce();
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (!g_slots[i].state.compare_exchange_strong(expected, Writing))
            continue;
        std::memcpy(g_slots[i].path, path.constData(), std::size_t(path.size()) + 1);
        g_slots[i].state.store(Ready);
        m_slot = i;
        return;
    }
}

SignalCleanupGuard::~SignalCleanupGuard()
{
    if (m_slot >= 0)
        g_slots[m_slot].state.store(Free);
}
