#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace graphd {

// A kind of fault in the words of a count: {"rank too large", "ranks too large"}.
// Kinds are static constants; a tally tells them apart by address.
struct FaultWords
{
    const char *one;
    const char *many;
};

// How many of each kind of fault, in the order they first came, so that a
// file's closing line can say "12 ranks too large, 3 names not valid".
class FaultTally
{
public:
    void add(const FaultWords &kind);
    std::uint64_t total() const { return m_total; }
    bool empty() const { return m_total == 0; }
    // "12 ranks too large, 1 blank line"; "" when empty.
    std::string summary() const;

private:
    std::vector<std::pair<const FaultWords *, std::uint64_t>> m_counts;
    std::uint64_t m_total = 0;
};

} // namespace graphd
