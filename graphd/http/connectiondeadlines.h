#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace graphd {

// Cuts connections that miss their deadline: a request head (and its body)
// not all in by the head deadline, a keep-alive connection silent too long,
// an answer the client does not take. One thread looks at all of them a few
// times a second, so that moving a deadline costs an atomic store, not a
// timer. A cut is shutdown(2) on the socket: the connection's own thread
// sees its read or write fail and closes it there. An idle connection whose
// request has arrived but not been read yet (the process was stopped or
// starved past the deadline) is not cut: its thread takes the request next.
class ConnectionDeadlines
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Phase : std::uint8_t {
        None,    // no deadline: the answer is being drawn
        Idle,    // between requests, nothing received yet
        Head,    // a request (head or body) partly received
        Sending, // an answer on its way out, or the last bytes before a close
    };

    // One watched connection; owned by the caller between opened() and closed().
    struct Watch
    {
        int socket = -1;
        std::atomic<std::int64_t> deadline{0}; // Clock ticks; 0: none
        std::atomic<Phase> phase{Phase::None};
        bool cut = false; // under the watcher's lock
        // The idle deadline found passed with nothing to read on the last
        // look (under the watcher's lock): an idle connection is closed only
        // when the next look finds it so again, since a request read just
        // now is not yet seen in its phase.
        std::int64_t idleSeenPassed = 0;
    };

    // `step`: how often to look; a deadline is kept at most that late (an idle
    // one at most two steps late).
    explicit ConnectionDeadlines(std::chrono::milliseconds step);
    ~ConnectionDeadlines();
    ConnectionDeadlines(const ConnectionDeadlines &) = delete;
    ConnectionDeadlines &operator=(const ConnectionDeadlines &) = delete;

    void opened(Watch &watch, int socket);
    static void set(Watch &watch, Phase phase, Clock::time_point deadline)
    {
        watch.phase.store(phase, std::memory_order_relaxed);
        watch.deadline.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
    }
    static void clear(Watch &watch) { watch.deadline.store(0, std::memory_order_relaxed); }
    // Must come before the socket is closed.
    void closed(Watch &watch);

    // Connections cut in the middle of a request.
    std::uint64_t headsCut() const { return m_headsCut.load(); }
    std::uint64_t idleClosed() const { return m_idleClosed.load(); }

private:
    void run();

    const Clock::duration m_step;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_set<Watch *> m_watched;
    std::atomic<std::uint64_t> m_headsCut{0};
    std::atomic<std::uint64_t> m_idleClosed{0};
    std::thread m_thread;
};

} // namespace graphd
