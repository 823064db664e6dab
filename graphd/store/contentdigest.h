#pragma once

#include <cstdint>
#include <optional>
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
// agree, in whatever order the days came. Beside it, in the same
// transaction, meta('content_changed_at'): when the version last changed,
// in Unix seconds (what the service answers as Last-Modified).
class ContentDigest
{
public:
    explicit ContentDigest(StoreConnection &connection);

    std::uint64_t version();
    // nullopt in a store whose content has not changed since it had the key.
    std::optional<std::int64_t> changedAt();
    // Inside the caller's write transaction.
    void replaceDay(std::uint64_t removedDayTerm, std::uint64_t addedDayTerm);
    // Keeps the time of change when the version differs from `versionBefore`
    // (read at the start of the change, so a day replaced by the same ranks
    // is no change).
    void noteChangeSince(std::uint64_t versionBefore);
    void clear();

private:
    void set(std::uint64_t version);

    StoreConnection &m_connection;
};

} // namespace graphd
