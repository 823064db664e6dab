#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace graphd {

// A fixed number of places to draw in, handed out first come, first served.
// Under load every connection waits its turn instead of a lucky few going
// again and again while others time out. A freed slot goes straight to the
// longest waiter, waking that one thread only.
class RenderSlots
{
public:
    explicit RenderSlots(int count);

    void acquire();
    void release();
    // How many callers wait for a slot now.
    std::size_t waiting() const;

    // Holds one slot for a scope.
    class Held
    {
    public:
        explicit Held(RenderSlots &pool) : m_slots(pool) { m_slots.acquire(); }
        ~Held() { m_slots.release(); }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        RenderSlots &m_slots;
    };

private:
    struct Waiter
    {
        std::condition_variable wake;
        bool granted = false;
    };

    mutable std::mutex m_mutex;
    int m_free;
    std::deque<Waiter *> m_waiting;
};

} // namespace graphd
