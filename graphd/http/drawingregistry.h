#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace graphd {

// The exchanges whose connection waits while their chart is drawn on the
// render pool. The pool's threads ask here whether the client is still
// there and whether the answer may still be delivered; once the server
// stops, none is, so no drawing touches a connection that is going away.
class DrawingRegistry
{
public:
    using Ticket = std::uint64_t;
    enum class Client { Waiting, Gone, Stopping };

    // 0 once stopping. `socket` stays open until leave() or stopAll().
    Ticket enter(int socket);
    // Whether the client closed its end (a peek sees the end of the stream,
    // taking nothing a pipelining client sent).
    Client lookAt(Ticket ticket) const;
    // True when the answer is to be delivered: the ticket was waiting and
    // the server is not stopping. Each ticket leaves once.
    bool leave(Ticket ticket);
    // From now on no answer is delivered; returns how many were waiting.
    std::size_t stopAll();

    std::size_t waiting() const;

private:
    mutable std::mutex m_mutex;
    bool m_stopping = false;
    Ticket m_next = 1;
    std::unordered_map<Ticket, int> m_sockets;
};

} // namespace graphd
