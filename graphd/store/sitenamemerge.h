#pragma once

#include "migrationreport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace graphd {

class StoreConnection;

// Every stored name brought under the naming rule: each old id gets the id
// of the site its name means now. Names meaning one site merge into the
// smallest of their ids, so a store whose names all keep to the rule keeps
// its ids; names failing the rule are dropped.
class SiteNameMerge
{
public:
    // A day's (domain id, rank) pairs.
    using Ranks = std::vector<std::pair<std::int64_t, int>>;

    // What newIdOf() answers for an id whose name fails the rule.
    static constexpr std::int64_t kDropped = 0;

    // Reads every (id, name) of the store: `domains`, in the rowid table of
    // the older formats or the b-tree of today, and today's name blocks.
    explicit SiteNameMerge(StoreConnection &connection);

    // One scan of the names, holding nothing: true when every name already
    // is as the rule writes it (then nothing would be renamed, merged or dropped).
    static bool allNamesUnderRule(StoreConnection &connection);

    // True when some name is renamed, merged or dropped.
    bool changesNames() const { return m_renamed + m_merged + m_dropped > 0; }
    // Adds the names renamed, merged and dropped to the report.
    void countInto(MigrationReport &report) const;

    // The new id of the name that had `oldId`; kDropped for a name failing
    // the rule, nullopt when no name had that id.
    std::optional<std::int64_t> newIdOf(std::int64_t oldId) const;
    // The largest id a name keeps; 0 when no name is left.
    std::int64_t largestId() const { return m_largestId; }

    // `ranks` holds new ids, perhaps one site several times: puts them in id
    // order, keeps the best (smallest) rank of each site, and returns the
    // day's digest over the names and ranks kept.
    std::uint64_t keepBestRanks(Ranks &ranks) const;

    // Replaces every stored name with the names kept, under their new ids, in
    // `domains` (`name_blocks` must exist; it is left empty).
    void rewriteDomains(StoreConnection &connection) const;

private:
    std::unordered_map<std::int64_t, std::int64_t> m_newIdOf; // old id -> new id or kDropped
    std::unordered_map<std::int64_t, std::string> m_nameOf;   // new id -> stored name
    std::uint64_t m_renamed = 0;
    std::uint64_t m_merged = 0;
    std::uint64_t m_dropped = 0;
    std::int64_t m_largestId = 0;
};

} // namespace graphd
