#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace graphd {

// The exchanges whose connection waits while their chart is drawn on the
// render pool, and the answers they are owed. The pool's threads ask here
// whether the client is still there and whether the answer may still be
// delivered. A stop comes in two steps: while the server is stopping, no
// new chart is drawn, but every owed answer is still delivered (a drawing
// under way, or 503 for one not begun); once it has stopped, none is, so
// no drawing touches a connection that is going away.
class DrawingRegistry
{
public:
    using Ticket = std::uint64_t;
    using Clock = std::chrono::steady_clock;
    enum class Client { Waiting, Gone, Stopping };

    // 0 once stopping. `socket` stays open until leave() or stopAll(). An
    // entered exchange owes an answer until answered().
    Ticket enter(int socket);
    // Whether the client is gone (a peek finds the connection reset, taking
    // nothing a pipelining client sent; the end of its stream alone is a
    // half-closed client still waiting), or the server is stopping and the
    // chart is not to be drawn.
    Client lookAt(Ticket ticket) const;
    // True when the answer is to be delivered: the ticket was waiting and
    // the server has not stopped. Each ticket leaves once.
    bool leave(Ticket ticket);
    // The connection has written its answer, or closed without one.
    void answered();

    // No new drawing from now on; owed answers are still delivered.
    void beginStopping();
    bool isStopping() const { return m_stopping.load(std::memory_order_relaxed); }
    // Waits until every owed answer is written, or `deadline`; true when all were.
    bool waitUntilAnswered(Clock::time_point deadline);
    // From now on no answer is delivered.
    void stopAll();

    std::size_t waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_allAnswered;
    std::atomic<bool> m_stopping{false};
    bool m_stopped = false;
    Ticket m_next = 1;
    std::size_t m_owed = 0;
    std::unordered_map<Ticket, int> m_sockets;
};

} // namespace graphd
