#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace graphd {

// Cuts connections whose request head has not all arrived in time. The HTTP
// library's own time-out counts silence only, so a client sending one header
// line a second would hold its connection for as long as it liked. A cut is
// shutdown(2) on the socket: the library sees the end of the stream and
// closes the connection itself, on its own thread.
class HeadDeadlines
{
public:
    using Clock = std::chrono::steady_clock;

    // One watched connection; owned by the caller between opened() and closed().
    struct Watch
    {
        int socket = -1;
        std::atomic<std::int64_t> deadline{0}; // Clock ticks; 0: no head awaited
        bool cut = false;
    };

    explicit HeadDeadlines(std::chrono::milliseconds limit);
    ~HeadDeadlines();
    HeadDeadlines(const HeadDeadlines &) = delete;
    HeadDeadlines &operator=(const HeadDeadlines &) = delete;

    // A new connection: its first head is awaited from now.
    void opened(Watch &watch, int socket);
    // The head is in: no deadline while the answer is made and sent.
    static void headArrived(Watch &watch) { watch.deadline.store(0, std::memory_order_relaxed); }
    // An answer is done: the next head on this connection is awaited from now.
    void awaitNextHead(Watch &watch);
    // Must come before the socket is closed.
    void closed(Watch &watch);

    std::uint64_t cuts() const { return m_cuts.load(); }

private:
    void run();

    const Clock::duration m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_set<Watch *> m_watched;
    std::atomic<std::uint64_t> m_cuts{0};
    std::thread m_thread;
};

} // namespace graphd
