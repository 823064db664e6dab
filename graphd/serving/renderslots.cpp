#include "renderslots.h"

#include <algorithm>

namespace graphd {

RenderSlots::RenderSlots(int count)
    : m_free(std::max(1, count))
{
}

void RenderSlots::acquire()
{
    std::unique_lock lock(m_mutex);
    if (m_free > 0 && m_waiting.empty()) {
        --m_free;
        return;
    }
    // The waiter lives on this stack frame while the queue points at it. That
    // is safe: only release() takes it off the queue, under the same mutex,
    // and this frame cannot return before `granted` is set, which happens in
    // the same locked step; after it nothing touches the pointer again.
    Waiter waiter;
    m_waiting.push_back(&waiter);
    waiter.wake.wait(lock, [&] { return waiter.granted; });
}

std::size_t RenderSlots::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

void RenderSlots::release()
{
    std::lock_guard lock(m_mutex);
    if (m_waiting.empty()) {
        ++m_free;
        return;
    }
    // The slot passes to the head of the queue without ever being free, so
    // a newcomer cannot take it first.
    Waiter *next = m_waiting.front();
    m_waiting.pop_front();
    next->granted = true;
    next->wake.notify_one();
}

} // namespace graphd
