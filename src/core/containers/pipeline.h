#pragma once

// The stages around a conversion's compressing or decoding threads: reading
// ahead of them and writing behind them, each on a thread of its own, so that a
// slow source or target costs the time of the slowest stage rather than the
// sum. A stage made with `threaded` false runs on the caller's thread instead:
// a conversion told to use one thread uses no other.
//
// Both stop at their first failure and keep its reason; the one that owns
// them (and their threads) is the conversion, and their destructors stop and
// join the threads, dropping work not done yet, so an early return anywhere
// leaves no thread behind.

#include "core/containers/bytestreams.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Items made in order by `produce` on a thread of its own, up to `depth` ahead
// of the consumer, which takes them in the same order and hands each back
// (recycle) once done with it, so that their buffers are used again.
template <typename Item> class Prefetch
{
public:
    enum class Made { More, Last, Failed };
    // Fills an item (its earlier contents are those of a recycled item) and
    // says whether more follow; on Failed sets the reason.
    using Producer = std::function<Made(Item &item, std::string *error)>;

    Prefetch(int depth, bool threaded, Producer produce)
        : m_items(std::size_t(depth < 1 ? 1 : depth))
        , m_produce(std::move(produce))
        , m_threaded(threaded)
    {
        for (Item &item : m_items)
            m_free.push_back(&item);
        if (m_threaded)
            m_thread = std::thread([this] { run(); });
    }
    ~Prefetch()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    Prefetch(const Prefetch &) = delete;
    Prefetch &operator=(const Prefetch &) = delete;

    // The next item, or nullptr once all were taken (`error` left empty) or
    // when making one failed (with the reason).
    Item *next(std::string *error)
    {
        if (!m_threaded)
            return nextHere(error);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_ended; });
        if (!m_ready.empty()) {
            Item *item = m_ready.front();
            m_ready.pop_front();
            lock.unlock();
            m_changed.notify_all();
            return item;
        }
        *error = m_failure;
        return nullptr;
    }
    void recycle(Item *item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_free.push_back(item);
        }
        m_changed.notify_all();
    }

private:
    Item *nextHere(std::string *error)
    {
        if (m_ended || m_free.empty()) {
            *error = m_failure;
            return nullptr;
        }
        Item *item = m_free.front();
        m_free.pop_front();
        const Made made = m_produce(*item, &m_failure);
        m_ended = made != Made::More;
        if (made == Made::Failed) {
            m_free.push_back(item);
            *error = m_failure;
            return nullptr;
        }
        return item;
    }
    void run()
    {
        for (;;) {
            Item *item = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || !m_free.empty(); });
                if (m_stop)
                    return;
                item = m_free.front();
                m_free.pop_front();
            }
            std::string failure;
            const Made made = m_produce(*item, &failure);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (made == Made::Failed) {
                    m_failure = failure;
                    m_free.push_back(item);
                } else {
                    m_ready.push_back(item);
                }
                m_ended = made != Made::More;
            }
            m_changed.notify_all();
            if (made != Made::More)
                return;
        }
    }

    std::vector<Item> m_items;
    Producer m_produce;
    const bool m_threaded;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item *> m_free;
    std::deque<Item *> m_ready;
    std::string m_failure;
    bool m_ended = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Writes buffers to a sink in the order given, on a thread of its own, with
// `onWrite` (a hash of the bytes, say) run there before each write. Buffers
// come from take() and go back to it once written; at most `depth` are out at a
// time, so a slow sink holds the conversion back rather than its memory growing.
class WriteBehind
{
public:
    using Observer = std::function<void(const std::uint8_t *data, std::size_t length)>;

    WriteBehind(ByteSink &sink, int depth, bool threaded, Observer onWrite = Observer());
    ~WriteBehind();
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // A buffer to fill, as a write left it (clear or resize it); waits while
    // `depth` buffers are out.
    std::vector<std::uint8_t> take();
    // Queues `buffer` for writing; false with the reason once a write failed.
    bool put(std::vector<std::uint8_t> &&buffer, std::string *error);
    // Waits until every queued buffer is written; false with the reason of the
    // first write that failed.
    bool finish(std::string *error);

private:
    void run();
    bool writeNow(std::vector<std::uint8_t> &buffer);

    ByteSink &m_sink;
    Observer m_onWrite;
    const std::size_t m_depth;
    const bool m_threaded;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<std::uint8_t>> m_queue;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::size_t m_out = 0; // buffers taken and not yet written
    bool m_writing = false;
    bool m_failed = false;
    bool m_stop = false;
    std::string m_failure;
    std::thread m_thread;
};
