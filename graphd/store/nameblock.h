#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphd {

// A block of domain names in name order with their ids, front-coded: each
// entry is a varint of the bytes it shares with the name before it (0 for
// the first), a varint of the length of the rest, the rest, and the zigzag
// varint of its id minus the id before it (the first: minus 0). Sorted
// domain names share long beginnings and ids handed out to one sorted batch
// are consecutive, so an entry takes about half of what a b-tree row does.
inline constexpr std::size_t kNamesPerBlock = 128;

using NamedId = std::pair<std::string, std::int64_t>;

class NameBlockWriter
{
public:
    // Names must come in strictly ascending order (bytewise).
    void add(std::string_view name, std::int64_t id);
    std::size_t count() const { return m_count; }
    const std::string &firstName() const { return m_first; }
    const std::string &bytes() const { return m_bytes; }
    void clear();

private:
    std::string m_bytes;
    std::string m_first;
    std::string m_previous;
    std::int64_t m_previousId = 0;
    std::size_t m_count = 0;
};

// Reads a block entry by entry; the name is valid until the next call.
class NameBlockReader
{
public:
    NameBlockReader(std::string_view bytes, std::size_t count) : m_rest(bytes), m_left(count) {}

    // False at the end; throws std::runtime_error on a damaged block (an
    // entry cut short or sharing more than the name before it has, names out
    // of order, bytes after the last entry).
    bool next(std::string_view &name, std::int64_t &id);

private:
    std::string_view m_rest;
    std::size_t m_left;
    std::string m_name;
    std::int64_t m_id = 0;
    bool m_started = false;
};

} // namespace graphd
