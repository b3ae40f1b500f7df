#pragma once

// The longest time the GUI thread's event loop went without a tick while a load
// ran: a 1 ms timer notes each tick, so a gap is how long the thread was busy
// elsewhere (a frozen window to the user). On a shared machine a gap is mostly
// waiting for a core: the thread's own processor time in its longest busy stretch
// (longestCpuMs()) says what the same work costs on an idle one.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    template <typename F> double longestGapMs(F &&load)
    {
        m_worst = 0;
        m_worstCpu = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_timer.start();
        load();
        tick(); // the time from the last tick to the end of the load counts too
        m_timer.stop();
        return m_worst / 1e6;
    }
    // Of the last measurement: the most processor time the thread spent between two ticks.
    double longestCpuMs() const { return m_worstCpu / 1e6; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
        const qint64 cpu = threadCpuNs();
        m_worstCpu = std::max(m_worstCpu, cpu - m_lastCpu);
        m_lastCpu = cpu;
    }

    static qint64 threadCpuNs()
    {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_lastCpu = 0;
    qint64 m_worstCpu = 0;
};
