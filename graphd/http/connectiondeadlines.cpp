#include "connectiondeadlines.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace graphd {

namespace {

bool hasWaitingBytes(int socket)
{
    int waiting = 0;
    return ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

} // namespace

ConnectionDeadlines::ConnectionDeadlines(std::chrono::milliseconds step) : m_step(step)
{
    m_thread = std::thread([this] { run(); });
}

ConnectionDeadlines::~ConnectionDeadlines()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ConnectionDeadlines::opened(Watch &watch, int socket)
{
    watch.socket = socket;
    std::lock_guard lock(m_mutex);
    m_watched.insert(&watch);
}

void ConnectionDeadlines::closed(Watch &watch)
{
    std::lock_guard lock(m_mutex);
    m_watched.erase(&watch);
}

void ConnectionDeadlines::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, m_step);
        const std::int64_t now = Clock::now().time_since_epoch().count();
        // The lock keeps every watched socket open: closed() comes first.
        for (Watch *watch : m_watched) {
            const std::int64_t deadline = watch->deadline.load(std::memory_order_relaxed);
            if (deadline == 0 || deadline >= now || watch->cut)
                continue;
            const Phase phase = watch->phase.load(std::memory_order_relaxed);
            if (phase == Phase::Idle) {
                if (hasWaitingBytes(watch->socket))
                    continue; // a request came, not yet read (the process was stopped, say)
                if (watch->idleSeenPassed != deadline) {
                    // Its bytes may have been read a moment ago by a thread
                    // that has not yet marked the request's start.
                    watch->idleSeenPassed = deadline;
                    continue;
                }
            }
            ::shutdown(watch->socket, SHUT_RDWR);
            watch->cut = true;
            if (phase == Phase::Head)
                ++m_headsCut;
            else if (phase == Phase::Idle)
                ++m_idleClosed;
        }
    }
}

} // namespace graphd
