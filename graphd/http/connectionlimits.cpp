/*
 * Counts open connections overall and per client address under one mutex. admit() and release()
 * must pair with the same address, and the per-address map keeps only addresses with open
 * connections, erasing each one as its count reaches zero.
 */
#include "connectionlimits.h"

namespace graphd {

ConnectionLimits::ConnectionLimits(std::size_t total, std::size_t perAddress) : m_total(total), m_perAddress(perAddress)
{}

ConnectionLimits::Admission ConnectionLimits::admit(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    // The total is checked first, so an OverTotal refusal leaves the per-address count untouched.
    if (m_open >= m_total)
        return Admission::OverTotal;
    if (m_perAddress != 0) {
        std::size_t &fromThere = m_byAddress[address];
        if (fromThere >= m_perAddress)
            return Admission::OverAddress;
        ++fromThere;
    }
    ++m_open;
    return Admission::Admitted;
}

void ConnectionLimits::release(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    if (m_open > 0)
        --m_open;
    if (m_perAddress == 0)
        return;
    const auto found = m_byAddress.find(address);
    if (found != m_byAddress.end() && --found->second == 0)
        m_byAddress.erase(found);
}

std::size_t ConnectionLimits::open() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

} // namespace graphd
