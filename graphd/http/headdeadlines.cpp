/*
 * Cuts connections whose request head takes too long. A background thread, started by the
 * constructor and joined by the destructor, wakes at a fixed step and shuts down every watched
 * socket whose deadline has passed. Callers register a Watch with opened(), move its deadline with
 * awaitNextHead() and headArrived(), and deregister it with closed(). Both the thread and closed()
 * hold the same mutex, so once closed() returns, the thread never touches that socket again.
 */
#include "headdeadlines.h"

#include <sys/socket.h>

#include <algorithm>

namespace graphd {

HeadDeadlines::HeadDeadlines(std::chrono::milliseconds limit)
    : m_limit(limit)
{
    // The thread starts here, in the body, after every member is initialized, so run() never sees
    // a half-built object.
    m_thread = std::thread([this] { run(); });
}

HeadDeadlines::~HeadDeadlines()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock, so run() cannot check it and then wait past the
        // notify_all below.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void HeadDeadlines::opened(Watch &watch, int socket)
{
    watch.socket = socket;
    // The deadline is stored before the watch joins the set, so the thread never sees a registered
    // watch without one.
    awaitNextHead(watch);
    std::lock_guard lock(m_mutex);
    m_watched.insert(&watch);
}

void HeadDeadlines::awaitNextHead(Watch &watch)
{
    watch.deadline.store((Clock::now() + m_limit).time_since_epoch().count(), std::memory_order_relaxed);
}

void HeadDeadlines::closed(Watch &watch)
{
    std::lock_guard lock(m_mutex);
    m_watched.erase(&watch);
}

void HeadDeadlines::run()
{
    // A quarter of the limit between looks: a head is cut at most that late.
    const auto step = std::clamp<Clock::duration>(m_limit / 4, std::chrono::milliseconds(10),
                                                  std::chrono::milliseconds(500));
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, step);
        const std::int64_t now = Clock::now().time_since_epoch().count();
        // The lock keeps every watched socket open: closed() comes first.
        for (Watch *watch : m_watched) {
            const std::int64_t deadline = watch->deadline.load(std::memory_order_relaxed);
            // A deadline of 0 means no head is awaited. `cut` makes each watch shut down at most
            // once, however many more passes see it late.
            if (deadline != 0 && deadline < now && !watch->cut) {
                ::shutdown(watch->socket, SHUT_RDWR);
                watch->cut = true;
                ++m_cuts;
            }
        }
    }
}

} // namespace graphd
