#pragma once

// A small fixed pool that runs one task per block index on every core; the
// calling thread works too, so one thread means no extra thread at all.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BlockPool
{
public:
    // `threads` <= 0 means one per core.
    explicit BlockPool(int threads);
    ~BlockPool();
    BlockPool(const BlockPool &) = delete;
    BlockPool &operator=(const BlockPool &) = delete;

    int threadCount() const { return int(m_workers.size()) + 1; }

    // Calls task(worker, index) for every index in [0, count) and returns when all
    // are done; `worker` is in [0, threadCount()) and identifies per-thread state.
    using Task = std::function<void(int worker, int index)>;
    void run(int count, const Task &task);

    static int defaultThreadCount();

private:
    void workerLoop(int worker);
    void drain(int worker);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const Task *m_task = nullptr;
    int m_count = 0;
    int m_next = 0;
    int m_finished = 0;
    unsigned m_generation = 0;
    bool m_quit = false;
};
