#include "storemigration.h"

#include "contentdigest.h"
#include "dayranks.h"
#include "monthfolder.h"
#include "rankline.h"
#include "sitename.h"
#include "storeconnection.h"
#include "storetransaction.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace graphd {

StoreMigration::StoreMigration(StoreConnection &connection, DayRanks &dayRanks, MonthFolder &folder)
    : m_connection(connection), m_dayRanks(dayRanks), m_folder(folder)
{}

MigrationReport StoreMigration::run(const std::string &format, const std::function<void(int day)> &converted)
{
    MigrationReport report;
    {
        StoreTransaction transaction(m_connection);
        if (format == kRowPerRankFormat)
            convertRowPerRank(converted, report);
        convertRowidNames();
        Statement mark(m_connection.handle(), "UPDATE meta SET value = ?1 WHERE key = 'format'", &m_connection.path());
        mark.bind(1, std::string_view(kFormatMark)).run();
        transaction.commit();
    }
    m_folder.foldCompleteMonths(FoldPace::Whole, {});
    m_connection.execute("VACUUM");
    return report;
}

void StoreMigration::convertRowPerRank(const std::function<void(int day)> &converted, MigrationReport &report)
{
    m_connection.createTables(); // the chunk tables; the names keep their old table for now

    // Every old name under the rule: old id -> new id. A site keeps the
    // smallest id of the names it merges, so a clean store keeps its ids.
    std::unordered_map<std::int64_t, std::int64_t> newIdOf;
    std::unordered_map<std::int64_t, std::string> nameOf; // by new id
    {
        std::map<std::string, std::vector<std::int64_t>> oldIdsOf;
        Statement s(m_connection.handle(), "SELECT id, name FROM domains ORDER BY id", &m_connection.path());
        std::string stored;
        while (s.step()) {
            const std::string_view name = s.columnView(1);
            if (storedSiteNameInto(name, stored) != SiteNameFault::None) {
                ++report.namesDropped;
                continue;
            }
            if (stored != name)
                ++report.namesRenamed;
            oldIdsOf[stored].push_back(s.columnInt(0));
        }
        for (auto &[name, oldIds] : oldIdsOf) {
            report.namesMerged += oldIds.size() - 1;
            for (std::int64_t oldId : oldIds)
                newIdOf[oldId] = oldIds.front();
            nameOf[oldIds.front()] = name;
        }
    }

    std::vector<int> oldDays;
    {
        Statement s(m_connection.handle(), "SELECT DISTINCT day FROM ranks ORDER BY day", &m_connection.path());
        while (s.step())
            oldDays.push_back(static_cast<int>(s.columnInt(0)));
    }
    {
        // The rank as stored (a 64-bit number, never wrapped), and whether a name has its id.
        Statement dayRows(m_connection.handle(),
                          "SELECT r.domain_id, r.rank, d.id IS NOT NULL FROM ranks r "
                          "LEFT JOIN domains d ON d.id = r.domain_id WHERE r.day = ?1",
                          &m_connection.path());
        std::vector<std::pair<std::int64_t, int>> ranks;
        for (int day : oldDays) {
            ranks.clear();
            dayRows.bind(1, std::int64_t{day});
            while (dayRows.step()) {
                const std::int64_t rank = dayRows.columnInt(1);
                if (dayRows.columnInt(2) == 0) {
                    ++report.ranksWithoutDomain;
                    continue;
                }
                if (rank < 1 || rank > kMaxRank) {
                    if (report.ranksOutOfRange++ == 0)
                        report.firstOutOfRange = rank;
                    continue;
                }
                const auto newId = newIdOf.find(dayRows.columnInt(0));
                if (newId != newIdOf.end())
                    ranks.emplace_back(newId->second, static_cast<int>(rank));
            }
            dayRows.reset();
            // Names merged into one site keep the best rank of the day.
            std::sort(ranks.begin(), ranks.end());
            ranks.erase(std::unique(ranks.begin(), ranks.end(),
                                    [](const auto &a, const auto &b) { return a.first == b.first; }),
                        ranks.end());
            if (ranks.empty())
                continue;
            std::uint64_t digest = 0;
            for (const auto &[id, rank] : ranks)
                digest += digestOfRank(nameOf.at(id), rank);
            m_dayRanks.writeDay(day, ranks, digest);
            ++report.days;
            report.ranks += ranks.size();
            if (converted)
                converted(day);
        }
    }
    m_connection.execute("DROP TABLE ranks");
    m_connection.execute("DELETE FROM domains");
    Statement add(m_connection.handle(), "INSERT INTO domains(id, name) VALUES (?1, ?2)", &m_connection.path());
    for (const auto &[id, name] : nameOf)
        add.bind(1, id).bind(2, std::string_view(name)).run();
}

void StoreMigration::convertRowidNames()
{
    m_connection.execute("ALTER TABLE domains RENAME TO rowid_domains");
    m_connection.createTables();
    m_connection.execute("INSERT INTO domains(name, id) SELECT name, id FROM rowid_domains ORDER BY name");
    m_connection.execute("INSERT INTO meta(key, value) SELECT 'largest_id', max(id) FROM rowid_domains "
                         "WHERE id IS NOT NULL ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    m_connection.execute("DROP TABLE rowid_domains");
}

} // namespace graphd
