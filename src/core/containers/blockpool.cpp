/*
 * Spreads the indices 0 to count - 1 of a task over fixed threads, including the caller. run()
 * publishes the task under the mutex with a new generation, wakes the workers and joins them in
 * drain(), then waits for every index to finish.
 */
#include "core/containers/blockpool.h"

int BlockPool::defaultThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

BlockPool::BlockPool(int threads)
{
    const int total = threads > 0 ? threads : defaultThreadCount();
    // The caller is worker 0, so a total of 4 starts workers 1 to 3.
    for (int w = 1; w < total; ++w)
        m_workers.emplace_back([this, w] { workerLoop(w); });
}

BlockPool::~BlockPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_workers)
        t.join();
}

void BlockPool::run(int count, const Task &task)
{
    if (count <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_task = &task;
        m_count = count;
        m_next = 0;
        m_finished = 0;
        ++m_generation;
    }
    m_wake.notify_all();
    drain(0);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Other threads may still be running their last index, and they use the caller's task by
    // pointer.
    m_done.wait(lock, [this] { return m_finished == m_count; });
    m_task = nullptr;
}

void BlockPool::workerLoop(int worker)
{
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The generation reveals new work even to a worker that missed the notification.
            m_wake.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_quit)
                return;
            seen = m_generation;
        }
        drain(worker);
    }
}

void BlockPool::drain(int worker)
{
    for (;;) {
        int index;
        const Task *task;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A worker waking after run() has ended finds no task.
            if (!m_task || m_next >= m_count)
                return;
            index = m_next++;
            task = m_task;
        }
        (*task)(worker, index);
        bool last;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            last = ++m_finished == m_count;
        }
        if (last)
            m_done.notify_all();
    }
}
