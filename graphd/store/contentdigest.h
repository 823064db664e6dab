#pragma once

#include <cstdint>
#include <string_view>

namespace graphd {

class StoreConnection;

// One rank's share of a day's digest; a day's digest is the sum (modulo
// 2^64) over its ranks, so the order of the lines does not matter.
std::uint64_t digestOfRank(std::string_view normalizedDomain, int rank);
// A day's share of the content version: the day is mixed in, so that the
// same ranks on another day count differently.
std::uint64_t digestOfDay(int day, std::uint64_t dayDigest);

// The content version kept in meta('content'): the sum of every stored
// day's digestOfDay(), so that two stores with the same days and ranks
// agree, in whatever order the days came.
class ContentDigest
{
public:
    explicit ContentDigest(StoreConnection &connection);

    std::uint64_t version();
    // Inside the caller's write transaction.
    void replaceDay(std::uint64_t removedDayTerm, std::uint64_t addedDayTerm);
    void clear();

private:
    void set(std::uint64_t version);

    StoreConnection &m_connection;
};

} // namespace graphd
