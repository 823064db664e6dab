#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphd {

// Domain name -> id, for the importer's million look-ups a file. Open
// addressing over one flat array, the names packed in one buffer: a look-up
// touches one slot and one name, where a node-based map chases pointers
// through a million small allocations.
class DomainIdCache
{
public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear();
    void reserve(std::size_t count);

    std::optional<std::int64_t> find(std::string_view name) const;
    // Adds a name that is not in the cache yet.
    void insert(std::string_view name, std::int64_t id);

private:
    struct Slot
    {
        std::uint64_t hash = 0; // 0: empty
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::int64_t id = 0;
    };

    static std::uint64_t hashOf(std::string_view name);
    void grow(std::size_t capacity);

    std::vector<Slot> m_slots; // a power of two in size
    std::string m_names;
    std::size_t m_size = 0;
};

} // namespace graphd
