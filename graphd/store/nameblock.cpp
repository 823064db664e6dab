/*
 * Writes and reads name blocks in their front-coded layout. The writer keeps the previous name and
 * id so that each entry stores only the bytes that differ and the id difference. The reader
 * rebuilds each name on top of the one before it.
 */
#include "nameblock.h"

#include "varint.h"

#include <stdexcept>

namespace graphd {

namespace {

std::uint64_t nextVarint(std::string_view &in)
{
    std::uint64_t value = 0;
    // A varint that runs past the end becomes the same exception as any entry cut short.
    if (!takeVarint(in, value))
        throw std::runtime_error("a name block entry is cut short");
    return value;
}

} // namespace

void NameBlockWriter::add(std::string_view name, std::int64_t id)
{
    std::size_t shared = 0;
    while (shared < name.size() && shared < m_previous.size() && name[shared] == m_previous[shared])
        ++shared;
    putVarint(shared, m_bytes);
    putVarint(name.size() - shared, m_bytes);
    m_bytes.append(name.substr(shared));
    const std::int64_t delta = id - m_previousId;
    // The id difference is zigzagged, so an id below the one before it still takes few bytes.
    putVarint((static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63), m_bytes);
    if (m_count++ == 0)
        m_first = name;
    m_previous.assign(name);
    m_previousId = id;
}

void NameBlockWriter::clear()
{
    m_bytes.clear();
    m_first.clear();
    m_previous.clear();
    m_previousId = 0;
    m_count = 0;
}

bool NameBlockReader::next(std::string_view &name, std::int64_t &id)
{
    if (m_left == 0) {
        if (!m_rest.empty())
            throw std::runtime_error("a name block has bytes after its last entry");
        return false;
    }
    const std::uint64_t shared = nextVarint(m_rest);
    const std::uint64_t length = nextVarint(m_rest);
    // Sharing more bytes than the previous name has, or a rest longer than what is left, means the
    // block is damaged.
    if (shared > m_name.size() || length > m_rest.size())
        throw std::runtime_error("a name block entry is cut short");
    const std::string_view rest = m_rest.substr(0, length);
    m_rest.remove_prefix(length);
    // The shared bytes are equal, so the new name is greater only when its rest sorts after the
    // old name's tail. With the previous name "abc", shared 2 and rest "b", "c" is not below "b",
    // so the block throws.
    if (m_started && std::string_view(m_name).substr(shared).compare(rest) >= 0)
        throw std::runtime_error("a name block's names are out of order");
    m_name.resize(shared);
    m_name.append(rest);
    const std::uint64_t zigzag = nextVarint(m_rest);
    m_id += static_cast<std::int64_t>(zigzag >> 1) ^ -static_cast<std::int64_t>(zigzag & 1);
    --m_left;
    m_started = true;
    // The view points into m_name, which the next call overwrites.
    name = m_name;
    id = m_id;
    return true;
}

} // namespace graphd
