#pragma once

#include <QList>
#include <QtGlobal>

// The speed of a job from the byte counts it reports over time, and the time it
// still needs. Only the last few seconds count, so that a burst of files that
// needed no reading (a rescan's cached ones) soon stops inflating the speed.
class TransferRate
{
public:
    explicit TransferRate(qint64 windowMs = 5000);

    void reset();
    // `bytesDone` so far at `elapsedMs` since the start; times must not go back.
    void add(qint64 elapsedMs, qint64 bytesDone);

    // Bytes per second over the window; negative while it spans too little time to tell.
    double bytesPerSecond() const;
    // Milliseconds until `totalBytes` are done at that speed; negative when unknown.
    qint64 msLeft(qint64 totalBytes) const;

private:
    struct Sample {
        qint64 ms = 0;
        qint64 bytes = 0;
    };
    QList<Sample> m_samples;
    qint64 m_windowMs;
};
