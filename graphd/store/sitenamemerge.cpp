/*
 * Maps each old domain id to a new one by reducing its stored name with storedSiteNameInto. A name
 * that fails maps to kDropped. Names that reduce to one stored form share the smallest of their
 * ids. The constructor does all the work, and the other methods only read its maps. newIdOf remaps
 * ids, keepBestRanks collapses a day's ranks onto the new ids, and rewriteDomains writes the kept
 * names back.
 */
#include "sitenamemerge.h"

#include "contentdigest.h"
#include "domainnames.h"
#include "sitename.h"
#include "statement.h"
#include "storeconnection.h"

#include <algorithm>
#include <map>

namespace graphd {

SiteNameMerge::SiteNameMerge(StoreConnection &connection)
{
    std::map<std::string, std::vector<std::int64_t>> oldIdsOf; // by stored name
    std::string stored;
    DomainNames::forEachStored(connection, [&](std::int64_t id, std::string_view name) {
        if (storedSiteNameInto(name, stored) != SiteNameFault::None) {
            ++m_dropped;
            m_newIdOf[id] = kDropped;
            return;
        }
        // A name is counted as renamed whenever its stored form differs. A name can therefore
        // count both here and as merged.
        if (stored != name)
            ++m_renamed;
        oldIdsOf[stored].push_back(id);
    });
    for (auto &[name, oldIds] : oldIdsOf) {
        // For example, ids 7 and 3 with one stored form both map to 3, and m_merged grows by 1.
        const std::int64_t kept = *std::min_element(oldIds.begin(), oldIds.end());
        m_merged += oldIds.size() - 1;
        for (std::int64_t oldId : oldIds)
            m_newIdOf[oldId] = kept;
        m_largestId = std::max(m_largestId, kept);
        m_nameOf.emplace(kept, name);
    }
}

bool SiteNameMerge::allNamesUnderRule(StoreConnection &connection)
{
    // Names are unique in `domains`: when each one is its own stored form,
    // no two of them can mean one site.
    std::string stored;
    bool underRule = true;
    DomainNames::forEachStored(connection, [&](std::int64_t, std::string_view name) {
        underRule = underRule && storedSiteNameInto(name, stored) == SiteNameFault::None && stored == name;
    });
    return underRule;
}

void SiteNameMerge::countInto(MigrationReport &report) const
{
    report.namesRenamed += m_renamed;
    report.namesMerged += m_merged;
    report.namesDropped += m_dropped;
}

std::optional<std::int64_t> SiteNameMerge::newIdOf(std::int64_t oldId) const
{
    const auto found = m_newIdOf.find(oldId);
    if (found == m_newIdOf.end())
        return std::nullopt;
    return found->second;
}

std::uint64_t SiteNameMerge::keepBestRanks(Ranks &ranks) const
{
    // Sorted by id, then rank: the first of each id is its best rank.
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(
        std::unique(ranks.begin(), ranks.end(), [](const auto &a, const auto &b) { return a.first == b.first; }),
        ranks.end());
    std::uint64_t digest = 0;
    for (const auto &[id, rank] : ranks)
        digest += digestOfRank(m_nameOf.at(id), rank);
    return digest;
}

void SiteNameMerge::rewriteDomains(StoreConnection &connection) const
{
    // Clearing `domains` and `name_blocks`, and removing the 'packing' meta row, leaves only the
    // rows inserted below. They go in in the unordered_map's order.
    connection.execute("DELETE FROM domains");
    connection.execute("DELETE FROM name_blocks");
    connection.execute("DELETE FROM meta WHERE key = 'packing'");
    Statement add(connection.handle(), "INSERT INTO domains(id, name) VALUES (?1, ?2)", &connection.path());
    for (const auto &[id, name] : m_nameOf)
        add.bind(1, id).bind(2, std::string_view(name)).run();
}

} // namespace graphd
