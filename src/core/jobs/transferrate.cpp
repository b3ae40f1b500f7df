/*
 * Estimates a job's speed and time left from a sliding window of (time, bytes) samples. Reports
 * are added and old ones trimmed in one place; the speed comes from the window's two ends alone,
 * and the time left builds on that speed.
 */
#include "core/jobs/transferrate.h"

#include <cmath>

namespace
{
// Less than this tells nothing reliable about the speed.
constexpr qint64 kShortestSpanMs = 500;
} // namespace

TransferRate::TransferRate(qint64 windowMs)
    : m_windowMs(windowMs)
{
}

void TransferRate::reset()
{
    m_samples.clear();
}

void TransferRate::add(qint64 elapsedMs, qint64 bytesDone)
{
    // Two reports in the same millisecond keep one sample, with the later count.
    if (!m_samples.isEmpty() && m_samples.last().ms == elapsedMs) {
        m_samples.last().bytes = bytesDone;
        return;
    }
    m_samples.append({elapsedMs, bytesDone});
    // Keep one sample at or before the window's start, so the window stays full.
    while (m_samples.size() > 2 && m_samples.at(1).ms <= elapsedMs - m_windowMs)
        m_samples.removeFirst();
}

double TransferRate::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return -1;
    const Sample &first = m_samples.first();
    const Sample &last = m_samples.last();
    const qint64 span = last.ms - first.ms;
    if (span < kShortestSpanMs)
        return -1;
    return double(last.bytes - first.bytes) * 1000.0 / double(span);
}

qint64 TransferRate::msLeft(qint64 totalBytes) const
{
    const double rate = bytesPerSecond();
    if (rate <= 0 || m_samples.isEmpty())
        return -1;
    const qint64 remaining = qMax<qint64>(0, totalBytes - m_samples.last().bytes);
    // Rounded up: 1000 bytes left at 3000 per second give 334 ms.
    return qint64(std::ceil(double(remaining) * 1000.0 / rate));
}
