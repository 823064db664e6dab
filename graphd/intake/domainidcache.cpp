/*
 * Maps domain names to ids in an open-addressing table with linear probing over a power-of-two
 * slot array. Each slot holds a name's hash, its offset and length in one packed name buffer, and
 * its id. insert grows the table before 70% load and appends the name to the buffer, while grow
 * rehashes only the slots, so offsets stay valid. There is no removal, only clear.
 */
#include "domainidcache.h"

#include <functional>

namespace graphd {

namespace {

// Grow before the table is 70% full: probe runs stay short.
bool tooFull(std::size_t size, std::size_t capacity)
{
    // At 16 slots, 12 * 10 = 120 >= 16 * 7 = 112, so insert doubles the table to 32 slots before
    // it adds a 12th entry.
    return size * 10 >= capacity * 7;
}

} // namespace

std::uint64_t DomainIdCache::hashOf(std::string_view name)
{
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    // Hash 0 marks an empty slot, so a name whose hash is 0 is stored under 1.
    return hash ? hash : 1;
}

void DomainIdCache::clear()
{
    m_slots.clear();
    m_names.clear();
    m_size = 0;
}

void DomainIdCache::reserve(std::size_t count)
{
    std::size_t capacity = 16;
    while (tooFull(count, capacity))
        capacity *= 2;
    if (capacity > m_slots.size())
        grow(capacity);
    m_names.reserve(count * 24);
}

std::optional<std::int64_t> DomainIdCache::find(std::string_view name) const
{
    if (m_slots.empty())
        return std::nullopt;
    const std::uint64_t hash = hashOf(name);
    const std::size_t mask = m_slots.size() - 1;
    // The loop ends because the load stays under 70%, which leaves an empty slot to stop at.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &slot = m_slots[i];
        if (slot.hash == 0)
            return std::nullopt;
        if (slot.hash == hash && slot.length == name.size() &&
            std::string_view(m_names).substr(slot.offset, slot.length) == name)
            return slot.id;
    }
}

void DomainIdCache::insert(std::string_view name, std::int64_t id)
{
    if (m_slots.empty() || tooFull(m_size + 1, m_slots.size()))
        grow(m_slots.empty() ? 16 : m_slots.size() * 2);
    const std::uint64_t hash = hashOf(name);
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = hash & mask;
    while (m_slots[i].hash != 0)
        i = (i + 1) & mask;
    m_slots[i] = Slot{hash, m_names.size(), name.size(), id};
    m_names += name;
    ++m_size;
}

void DomainIdCache::grow(std::size_t capacity)
{
    std::vector<Slot> old(capacity);
    old.swap(m_slots);
    const std::size_t mask = capacity - 1;
    for (const Slot &slot : old) {
        if (slot.hash == 0)
            continue;
        std::size_t i = slot.hash & mask;
        while (m_slots[i].hash != 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

} // namespace graphd
