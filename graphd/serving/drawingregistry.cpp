#include "drawingregistry.h"

#include <sys/socket.h>

#include <cerrno>

namespace graphd {

DrawingRegistry::Ticket DrawingRegistry::enter(int socket)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return 0;
    const Ticket ticket = m_next++;
    m_sockets.emplace(ticket, socket);
    ++m_owed;
    return ticket;
}

DrawingRegistry::Client DrawingRegistry::lookAt(Ticket ticket) const
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return Client::Stopping;
    const auto found = m_sockets.find(ticket);
    if (found == m_sockets.end())
        return Client::Gone;
    // The end of the stream is no sign of leaving: a client that sent its
    // request may shut its sending side (shutdown(SHUT_WR)) and still read
    // the answer. Only a reset, or another error on the socket, means gone.
    char byte = 0;
    const ssize_t got = ::recv(found->second, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool gone = got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return gone ? Client::Gone : Client::Waiting;
}

bool DrawingRegistry::leave(Ticket ticket)
{
    std::lock_guard lock(m_mutex);
    return m_sockets.erase(ticket) == 1 && !m_stopped;
}

void DrawingRegistry::answered()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_owed == 0 || --m_owed != 0)
            return;
    }
    m_allAnswered.notify_all();
}

void DrawingRegistry::beginStopping()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
}

bool DrawingRegistry::waitUntilAnswered(Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_allAnswered.wait_until(lock, deadline, [this] { return m_owed == 0; });
}

void DrawingRegistry::stopAll()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_stopped = true;
    m_sockets.clear();
}

std::size_t DrawingRegistry::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_sockets.size();
}

} // namespace graphd
