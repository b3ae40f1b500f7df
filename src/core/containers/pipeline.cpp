/*
 * Passes filled buffers to a sink in order, with m_out counting those taken but not yet written.
 * take() raises the count, put() queues the buffer, and run() writes it, lowers the count and
 * keeps the buffer as a spare. One mutex guards this state and one condition variable carries
 * every wake-up, so each waiter tests its own condition. Call finish() before destruction when the
 * queued data matters, since the destructor does not wait for it.
 */
#include "core/containers/pipeline.h"

WriteBehind::WriteBehind(ByteSink &sink, int depth, bool threaded, Observer onWrite)
    : m_sink(sink)
    , m_onWrite(std::move(onWrite))
    , m_depth(std::size_t(depth < 1 ? 1 : depth))
    , m_threaded(threaded)
{
    if (m_threaded)
        m_thread = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<std::uint8_t> WriteBehind::take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A failure ends the wait as well, because buffers dropped from the queue never lower m_out;
    // the caller learns of it from its next put() or finish().
    m_changed.wait(lock, [this] { return m_out < m_depth || m_failed; });
    ++m_out;
    std::vector<std::uint8_t> buffer;
    if (!m_spare.empty()) {
        buffer = std::move(m_spare.back());
        m_spare.pop_back();
    }
    return buffer;
}

bool WriteBehind::writeNow(std::vector<std::uint8_t> &buffer)
{
    if (m_onWrite)
        m_onWrite(buffer.data(), buffer.size());
    std::string failure;
    if (buffer.empty() || m_sink.write(buffer.data(), buffer.size(), &failure))
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failed = true;
    m_failure = failure;
    return false;
}

bool WriteBehind::put(std::vector<std::uint8_t> &&buffer, std::string *error)
{
    if (!m_threaded) {
        writeNow(buffer);
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_out;
        m_spare.push_back(std::move(buffer));
        if (m_failed)
            *error = m_failure;
        return !m_failed;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed) {
            --m_out;
            *error = m_failure;
            return false;
        }
        m_queue.push_back(std::move(buffer));
    }
    m_changed.notify_all();
    return true;
}

bool WriteBehind::finish(std::string *error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return (m_queue.empty() && !m_writing) || m_failed; });
    if (m_failed)
        *error = m_failure;
    return !m_failed;
}

void WriteBehind::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // Stopped: what is still queued belongs to a conversion that gave up.
        if (m_stop)
            return;
        std::vector<std::uint8_t> buffer = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        lock.unlock();
        // Reading m_failed without the lock works because in threaded mode only this thread sets
        // it. The lock must be released here, as writeNow() takes the same mutex to record a
        // failure.
        const bool wrote = !m_failed && writeNow(buffer);
        lock.lock();
        m_writing = false;
        --m_out;
        m_spare.push_back(std::move(buffer));
        if (!wrote)
            m_queue.clear();
        m_changed.notify_all();
    }
}
