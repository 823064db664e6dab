#include "renderslots.h"

#include <algorithm>

namespace graphd {

RenderSlots::RenderSlots(int count)
    : m_count(static_cast<std::uint64_t>(std::max(1, count)))
{
}

void RenderSlots::acquire()
{
    std::unique_lock lock(m_mutex);
    // Ticket t may go once all but `count` of the tickets before it are done.
    const std::uint64_t ticket = m_nextTicket++;
    m_turn.wait(lock, [&] { return ticket < m_released + m_count; });
}

void RenderSlots::release()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_released;
    }
    m_turn.notify_all();
}

} // namespace graphd
