/*
 * Runs queued tasks on a fixed set of threads, each waiting on its own condition variable.
 * `submit` queues a task stamped with the time and wakes the worker that went idle last. `work`
 * takes tasks from the front. `takeWaiting` empties the queue under the lock, so `drop` runs the
 * Dropped callbacks outside it.
 */
#include "renderpool.h"

#include <algorithm>

namespace graphd {

RenderPool::RenderPool(int threads)
{
    // Zero or a negative count still gives one thread.
    const int count = std::max(1, threads);
    for (int i = 0; i < count; ++i)
        m_workers.push_back(std::make_unique<Worker>());
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this, worker = m_workers[static_cast<std::size_t>(i)].get()] { work(*worker); });
}

RenderPool::~RenderPool()
{
    stop();
}

bool RenderPool::submit(Task task, Dropped dropped)
{
    Worker *woken = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_queue.push_back({std::move(task), std::move(dropped), Clock::now()});
        if (!m_idle.empty()) {
            woken = m_idle.back();
            m_idle.pop_back();
            // The worker leaves m_idle and is marked here, under the lock, so a second submit
            // wakes a different thread. The wake-up is not lost either, because the worker's wait
            // checks `called`.
            woken->called = true;
        }
    }
    // Notifies after unlocking, so the woken thread does not block at once on the mutex.
    if (woken)
        woken->wake.notify_one();
    return true;
}

void RenderPool::dropWaiting()
{
    drop(takeWaiting(false));
}

void RenderPool::stop()
{
    drop(takeWaiting(true));
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
}

std::deque<RenderPool::Queued> RenderPool::takeWaiting(bool stopping)
{
    std::deque<Queued> left;
    std::lock_guard lock(m_mutex);
    // Stopping is never cleared: dropWaiting passes false and keeps an earlier stop.
    m_stopping = m_stopping || stopping;
    left.swap(m_queue);
    if (stopping)
        for (const std::unique_ptr<Worker> &worker : m_workers)
            worker->wake.notify_one();
    return left;
}

void RenderPool::drop(std::deque<Queued> tasks)
{
    for (Queued &queued : tasks)
        if (queued.dropped)
            queued.dropped();
}

std::size_t RenderPool::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

std::size_t RenderPool::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

std::size_t RenderPool::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

void RenderPool::work(Worker &self)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty() && !m_stopping) {
            self.called = false;
            m_idle.push_back(&self);
            self.wake.wait(lock, [&] { return self.called || m_stopping; });
            // Woken by stop rather than by submit, so this worker is still listed as idle and must
            // remove itself.
            if (!self.called)
                m_idle.erase(std::find(m_idle.begin(), m_idle.end(), &self));
            continue;
        }
        // Stopping with an empty queue ends the thread; submit queues nothing once stopping.
        if (m_queue.empty())
            return;
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        next.task(Clock::now() - next.since);
        // Destroys the task and its captures before the pool's mutex is taken again.
        next = {};
        lock.lock();
        --m_running;
    }
}

} // namespace graphd
