#include "renderpool.h"

#include <algorithm>

namespace graphd {

RenderPool::RenderPool(int threads)
{
    const int count = std::max(1, threads);
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { work(); });
}

RenderPool::~RenderPool()
{
    stop();
}

bool RenderPool::submit(Task task, Dropped dropped)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_queue.push_back({std::move(task), std::move(dropped), Clock::now()});
    }
    m_wake.notify_one();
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
    {
        std::lock_guard lock(m_mutex);
        m_stopping = m_stopping || stopping;
        left.swap(m_queue);
    }
    if (stopping)
        m_wake.notify_all();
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

void RenderPool::work()
{
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_running;
        }
        next.task(Clock::now() - next.since);
        std::lock_guard lock(m_mutex);
        --m_running;
    }
}

} // namespace graphd
