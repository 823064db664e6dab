#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace graphd {

// A fixed number of places to draw in, handed out first come, first served.
// Under load every connection waits its turn instead of a lucky few going
// again and again while others time out.
class RenderSlots
{
public:
    explicit RenderSlots(int count);

    void acquire();
    void release();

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
    std::mutex m_mutex;
    std::condition_variable m_turn;
    const std::uint64_t m_count;
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_released = 0;
};

} // namespace graphd
