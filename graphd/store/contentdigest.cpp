/*
 * Derives order-free digests with SplitMix64 and keeps the content version and its change time
 * through the connection's prepared queries. Every change goes through set(). Callers read
 * version() before a change and pass it to noteChangeSince() afterwards, so the time is stamped
 * only when the sum really moved.
 */
#include "contentdigest.h"

#include "splitmix64.h"
#include "storeconnection.h"

#include <chrono>

namespace graphd {

std::uint64_t digestOfRank(std::string_view normalizedDomain, int rank)
{
    // The rank is shifted into the upper 32 bits before the XOR, so one name at rank 1 and at rank
    // 2 starts from different seeds.
    SplitMix64 mix(SplitMix64::seedFromName(normalizedDomain) ^ (static_cast<std::uint64_t>(rank) << 32));
    return mix.next();
}

std::uint64_t digestOfDay(int day, std::uint64_t dayDigest)
{
    SplitMix64 mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(day)) * 0x9e3779b97f4a7c15ull ^ dayDigest);
    return mix.next();
}

ContentDigest::ContentDigest(StoreConnection &connection) : m_connection(connection) {}

std::uint64_t ContentDigest::version()
{
    return static_cast<std::uint64_t>(m_connection.singleInt(Query::Content).value_or(0));
}

std::optional<std::int64_t> ContentDigest::changedAt()
{
    return m_connection.singleInt(Query::ContentChangedAt);
}

void ContentDigest::set(std::uint64_t version)
{
    Statement &s = m_connection.statement(Query::SetContent);
    s.bind(1, static_cast<std::int64_t>(version));
    s.run();
}

// Unsigned arithmetic wraps modulo 2^64, so subtracting a term takes away exactly what an earlier
// add put in, in any order.
void ContentDigest::replaceDay(std::uint64_t removedDayTerm, std::uint64_t addedDayTerm)
{
    set(version() - removedDayTerm + addedDayTerm);
}

void ContentDigest::clear()
{
    // A version that was already 0 leaves the change time as it was.
    const std::uint64_t before = version();
    set(0);
    noteChangeSince(before);
}

// A day imported again with the same ranks changes nothing a client sees:
// neither the version nor the time.
void ContentDigest::noteChangeSince(std::uint64_t versionBefore)
{
    if (version() == versionBefore)
        return;
    // Kept as whole seconds since the Unix epoch.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    Statement &at = m_connection.statement(Query::SetContentChangedAt);
    at.bind(1, static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    at.run();
}

} // namespace graphd
