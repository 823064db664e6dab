#include "storemigration.h"

#include "contentdigest.h"
#include "dayranks.h"
#include "monthfolder.h"
#include "storeconnection.h"
#include "storetransaction.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace graphd {

StoreMigration::StoreMigration(StoreConnection &connection, DayRanks &dayRanks, MonthFolder &folder)
    : m_connection(connection), m_dayRanks(dayRanks), m_folder(folder)
{
}

void StoreMigration::run(const std::string &format, const std::function<void(int day)> &converted)
{
    {
        StoreTransaction transaction(m_connection);
        if (format == kRowPerRankFormat)
            convertRowPerRank(converted);
        convertRowidNames();
        Statement mark(m_connection.handle(), "UPDATE meta SET value = ?1 WHERE key = 'format'", &m_connection.path());
        mark.bind(1, std::string_view(kFormatMark)).run();
        transaction.commit();
    }
    m_folder.foldCompleteMonths(FoldPace::Whole, {});
    m_connection.execute("VACUUM");
}

void StoreMigration::convertRowPerRank(const std::function<void(int day)> &converted)
{
    m_connection.createTables(); // the chunk tables; the names keep their old table for now
    // The old rows, one day at a time in domain order (its day index finds
    // them), with their names for the digest.
    std::vector<int> oldDays;
    {
        Statement s(m_connection.handle(), "SELECT DISTINCT day FROM ranks ORDER BY day", &m_connection.path());
        while (s.step())
            oldDays.push_back(static_cast<int>(s.columnInt(0)));
    }
    {
        Statement dayRows(m_connection.handle(),
                          "SELECT r.domain_id, r.rank, d.name FROM ranks r JOIN domains d ON d.id = r.domain_id "
                          "WHERE r.day = ?1 ORDER BY r.domain_id",
                          &m_connection.path());
        std::vector<std::pair<std::int64_t, int>> ranks;
        for (int day : oldDays) {
            ranks.clear();
            std::uint64_t digest = 0;
            dayRows.bind(1, std::int64_t{day});
            while (dayRows.step()) {
                const int rank = static_cast<int>(dayRows.columnInt(1));
                ranks.emplace_back(dayRows.columnInt(0), rank);
                digest += digestOfRank(dayRows.columnView(2), rank);
            }
            dayRows.reset();
            m_dayRanks.writeDay(day, ranks, digest);
            if (converted)
                converted(day);
        }
    }
    m_connection.execute("DROP TABLE ranks");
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
