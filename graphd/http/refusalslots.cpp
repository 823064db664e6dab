#include "refusalslots.h"

namespace graphd {

RefusalSlots::Slot::~Slot()
{
    if (m_owner)
        m_owner->release();
}

std::optional<RefusalSlots::Slot> RefusalSlots::tryTake()
{
    // Never counted past the limit, not even for a moment.
    unsigned held = m_held.load();
    do {
        if (held >= m_limit)
            return std::nullopt;
    } while (!m_held.compare_exchange_weak(held, held + 1));
    return Slot(*this);
}

} // namespace graphd
