#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace graphd {

// The threads that draw, so that the network threads never do: a fixed
// number, at most the cores, taking tasks first come, first served. A task
// is told how long it waited, so it can answer "busy" instead of drawing
// for a client who has waited too long already. A new task wakes the thread
// that went idle last, whose caches still hold the last chart's fonts, store
// pages and buffers; taking turns among all the threads would leave them
// cold for every chart drawn one at a time.
class RenderPool
{
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void(Clock::duration waited)>;
    // Called instead of the task when the pool drops it before it ran.
    using Dropped = std::function<void()>;

    explicit RenderPool(int threads);
    ~RenderPool();
    RenderPool(const RenderPool &) = delete;
    RenderPool &operator=(const RenderPool &) = delete;

    // False, and nothing queued, once the pool is stopping.
    bool submit(Task task, Dropped dropped);
    // Drops the waiting tasks; the pool goes on taking new ones.
    void dropWaiting();
    // Lets the running tasks finish, drops the waiting ones; idempotent.
    void stop();

    int threads() const { return static_cast<int>(m_threads.size()); }
    std::size_t waiting() const;
    std::size_t running() const;
    std::size_t idle() const; // threads waiting for a task

private:
    struct Queued
    {
        Task task;
        Dropped dropped;
        Clock::time_point since;
    };
    // A thread's own wake-up, so that the pool chooses which one wakes.
    struct Worker
    {
        std::condition_variable wake;
        bool called = false;
    };
    void work(Worker &self);
    // Empties the queue; with `stopping`, takes no task from now on.
    std::deque<Queued> takeWaiting(bool stopping);
    static void drop(std::deque<Queued> tasks);

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<Worker *> m_idle; // the last to go idle last
    std::deque<Queued> m_queue;
    bool m_stopping = false;
    std::size_t m_running = 0;
    std::vector<std::thread> m_threads;
};

} // namespace graphd
