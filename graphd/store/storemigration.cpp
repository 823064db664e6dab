#include "storemigration.h"

#include "chunkkeys.h"
#include "day.h"
#include "dayranks.h"
#include "domainnames.h"
#include "monthfolder.h"
#include "monthgroup.h"
#include "rankchunks.h"
#include "rankpoint.h"
#include "sitenamemerge.h"
#include "storeconnection.h"
#include "storeerror.h"
#include "storetransaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace graphd {

StoreMigration::StoreMigration(StoreConnection &connection, DayRanks &dayRanks, MonthFolder &folder)
    : m_connection(connection), m_dayRanks(dayRanks), m_folder(folder)
{}

MigrationReport StoreMigration::run(const std::string &format, const std::function<void(int day)> &converted)
{
    MigrationReport report;
    report.formatConverted = format != kFormatMark;
    {
        StoreTransaction transaction(m_connection);
        m_connection.createTables(); // those of today the older formats lack
        if (format == kRowPerRankFormat) {
            convertRowPerRank(converted, report);
            convertRowidNames();
        } else {
            if (format == kRowidNamesFormat)
                convertRowidNames();
            if (format != kFormatMark)
                groupMonthRows();
            bringNamesUnderRule(converted, report);
            if (format != kFormatMark && format != kDomainMonthsFormat)
                reencodeDayChunks();
        }
        // Big stores get their names packed; small ones keep them waiting, as an import would.
        DomainNames(m_connection).packIfDue();
        if (report.formatConverted) {
            Statement mark(m_connection.handle(), "UPDATE meta SET value = ?1 WHERE key = 'format'",
                           &m_connection.path());
            mark.bind(1, std::string_view(kFormatMark)).run();
        }
        transaction.commit();
    }
    // Months whose days were written again are day-major now: folded here,
    // each in a transaction of its own, after the conversion's commit.
    m_folder.foldCompleteMonths(FoldPace::Whole, {});
    m_connection.execute("VACUUM");
    return report;
}

bool StoreMigration::namesUnderRule(StoreConnection &connection)
{
    StoreTransaction snapshot(connection, StoreTransaction::Kind::Read);
    return SiteNameMerge::allNamesUnderRule(connection);
}

void StoreMigration::convertRowPerRank(const std::function<void(int day)> &converted, MigrationReport &report)
{
    m_connection.createTables(); // the chunk tables; the names keep their old table for now

    const SiteNameMerge merge(m_connection);
    merge.countInto(report);

    std::vector<int> oldDays;
    {
        Statement s(m_connection.handle(), "SELECT DISTINCT day FROM ranks ORDER BY day", &m_connection.path());
        while (s.step())
            oldDays.push_back(static_cast<int>(s.columnInt(0)));
    }
    {
        // The rank as stored: a 64-bit number, never wrapped.
        Statement dayRows(m_connection.handle(), "SELECT domain_id, rank FROM ranks WHERE day = ?1",
                          &m_connection.path());
        SiteNameMerge::Ranks ranks;
        for (int day : oldDays) {
            ranks.clear();
            dayRows.bind(1, std::int64_t{day});
            while (dayRows.step()) {
                const auto newId = merge.newIdOf(dayRows.columnInt(0));
                const std::int64_t rank = dayRows.columnInt(1);
                if (!newId) {
                    ++report.ranksWithoutDomain;
                    continue;
                }
                if (rank < 1 || rank > kMaxRank) {
                    if (report.ranksOutOfRange++ == 0)
                        report.firstOutOfRange = rank;
                    continue;
                }
                if (*newId != SiteNameMerge::kDropped)
                    ranks.emplace_back(*newId, static_cast<int>(rank));
            }
            dayRows.reset();
            const std::uint64_t digest = merge.keepBestRanks(ranks);
            if (ranks.empty())
                continue;
            m_dayRanks.writeDay(day, ranks, digest);
            ++report.days;
            report.ranks += ranks.size();
            if (converted)
                converted(day);
        }
    }
    m_connection.execute("DROP TABLE ranks");
    merge.rewriteDomains(m_connection);
}

void StoreMigration::bringNamesUnderRule(const std::function<void(int day)> &converted, MigrationReport &report)
{
    const SiteNameMerge merge(m_connection);
    merge.countInto(report);
    if (!merge.changesNames())
        return;

    std::vector<int> days;
    {
        Statement s(m_connection.handle(), "SELECT day FROM days ORDER BY day", &m_connection.path());
        while (s.step())
            days.push_back(static_cast<int>(s.columnInt(0)));
    }
    // Day by day, so that one day's ranks are held at a time. A day written
    // again leaves its month chunks (if it was folded) stale but unread: the
    // fold after the commit writes them anew.
    SiteNameMerge::Ranks ranks;
    for (int day : days) {
        const SiteNameMerge::Ranks stored = m_dayRanks.ranksOfDay(day);
        const std::uint64_t storedDigest = m_dayRanks.dayInfo(day).value_or(DayInfo{}).digest;
        ranks.clear();
        for (const auto &[oldId, rank] : stored) {
            const auto newId = merge.newIdOf(oldId);
            if (!newId)
                ++report.ranksWithoutDomain;
            else if (*newId != SiteNameMerge::kDropped)
                ranks.emplace_back(*newId, rank);
        }
        const std::uint64_t digest = merge.keepBestRanks(ranks);
        // A renamed name keeps its id and rank but changes the digest.
        if (ranks != stored || digest != storedDigest)
            m_dayRanks.writeDay(day, ranks, digest);
        if (!ranks.empty()) {
            ++report.days;
            report.ranks += ranks.size();
        }
        if (converted)
            converted(day);
    }

    // Month chunks of ids no name keeps any more would be taken for damage
    // by the next fold; those above the largest id left go here, those
    // below it go when their month folds again. A month left without a day
    // loses all of its chunks, since nothing would fold it again.
    std::set<int> monthsLeft;
    {
        Statement s(m_connection.handle(), "SELECT day FROM days", &m_connection.path());
        while (s.step())
            monthsLeft.insert(monthIndexOf(static_cast<int>(s.columnInt(0))));
    }
    std::set<int> monthsBefore;
    for (int day : days)
        monthsBefore.insert(monthIndexOf(day));
    for (int month : monthsBefore)
        removeMonthRanksFrom(month, monthsLeft.count(month) ? merge.largestId() + 1 : 0);

    merge.rewriteDomains(m_connection);
    if (merge.largestId() > 0)
        m_connection.statement(Query::SetLargestDomainId).bind(1, merge.largestId()).run();
    else
        m_connection.statement(Query::ForgetLargestDomainId).run();
    m_connection.noteChange();
}

void StoreMigration::removeMonthRanksFrom(int monthIndex, std::int64_t from)
{
    const std::int64_t groupKey = monthChunkKey(monthIndex, from);
    const auto keptSlots = static_cast<std::size_t>(from % kMonthGroupIds);
    if (keptSlots > 0) {
        // The group holding `from` keeps the ranks of the ids before it.
        auto group = std::make_unique<MonthGroupRanks>();
        bool found = false;
        {
            Statement &s = m_connection.statement(Query::MonthChunk);
            StatementReset resetAfter(s);
            s.bind(1, groupKey);
            found = s.step();
            if (found && !decodeMonthGroup(s.columnBlob(0), *group))
                throw StoreError(m_connection.path() + ": damaged ranks of the month of " +
                                 isoDay(firstDayOfMonthIndex(monthIndex)));
        }
        m_connection.statement(Query::RemoveMonthChunks).bind(1, groupKey).bind(2, groupKey).run();
        std::fill(group->begin() + static_cast<std::ptrdiff_t>(keptSlots * kMaxMonthDays), group->end(), 0u);
        if (found && std::any_of(group->begin(), group->end(), [](std::uint32_t rank) { return rank != 0; })) {
            std::string blob;
            encodeMonthGroup(group->data(), kMaxMonthDays, kMaxMonthDays, blob);
            m_connection.statement(Query::AddMonthChunk).bind(1, groupKey).bindBlob(2, blob).run();
        }
    }
    m_connection.statement(Query::RemoveMonthChunks)
        .bind(1, keptSlots > 0 ? groupKey + 1 : groupKey)
        .bind(2, monthChunkKey(monthIndex, kMaxDomainId))
        .run();
}

void StoreMigration::groupMonthRows()
{
    // The older formats' keys: month index * 2^26 + domain id.
    constexpr int kDomainMonthKeyBits = 26;
    m_connection.execute("ALTER TABLE month_chunks RENAME TO domain_month_chunks");
    m_connection.createTables();
    Statement rows(m_connection.handle(), "SELECT key, ranks FROM domain_month_chunks ORDER BY key",
                   &m_connection.path());
    Statement &add = m_connection.statement(Query::AddMonthChunk);
    auto group = std::make_unique<MonthGroupRanks>();
    std::int64_t groupKey = 0;
    bool holding = false; // a rank of the group at groupKey
    std::string blob;
    const auto flush = [&] {
        if (holding) {
            encodeMonthGroup(group->data(), kMaxMonthDays, kMaxMonthDays, blob);
            add.bind(1, groupKey).bindBlob(2, blob).run();
        }
        group->fill(0);
        holding = false;
    };
    while (rows.step()) {
        const std::int64_t key = rows.columnInt(0);
        const auto monthIndex = static_cast<int>(key >> kDomainMonthKeyBits);
        const std::int64_t id = key & ((std::int64_t{1} << kDomainMonthKeyBits) - 1);
        if (monthChunkKey(monthIndex, id) != groupKey)
            flush();
        groupKey = monthChunkKey(monthIndex, id);
        std::uint32_t *slot = group->data() + static_cast<std::size_t>(id % kMonthGroupIds) * kMaxMonthDays;
        if (!decodeMonthChunk(rows.columnBlob(1), slot))
            throw StoreError(m_connection.path() + ": damaged ranks of the month of " +
                             isoDay(firstDayOfMonthIndex(monthIndex)));
        holding = holding || std::any_of(slot, slot + kMaxMonthDays, [](std::uint32_t rank) { return rank != 0; });
    }
    flush();
    m_connection.execute("DROP TABLE domain_month_chunks");
}

void StoreMigration::reencodeDayChunks()
{
    Statement next(m_connection.handle(), "SELECT key, ranks FROM day_chunks WHERE key > ?1 ORDER BY key LIMIT 4096",
                   &m_connection.path());
    Statement update(m_connection.handle(), "UPDATE day_chunks SET ranks = ?2 WHERE key = ?1", &m_connection.path());
    std::vector<std::pair<std::int64_t, std::string>> batch;
    std::array<std::uint32_t, kDayChunkDomains> slots{};
    std::string blob;
    std::int64_t after = -1;
    do {
        // A batch read whole, then written: the scan never runs over rows it changes.
        batch.clear();
        next.bind(1, after);
        while (next.step())
            batch.emplace_back(next.columnInt(0), std::string(next.columnBlob(1)));
        next.reset();
        for (const auto &[key, chunk] : batch) {
            if (!dayChunkIsValid(chunk))
                throw StoreError(m_connection.path() + ": damaged ranks of day " +
                                 isoDay(static_cast<int>(key / kDayKeyStride)));
            slots.fill(0);
            forEachInDayChunk(chunk, [&](std::size_t slot, std::uint32_t rank) { slots[slot] = rank; });
            encodeDayChunk(slots.data(), slots.size(), blob);
            if (blob != chunk)
                update.bind(1, key).bindBlob(2, blob).run();
            after = key;
        }
    } while (!batch.empty());
}

void StoreMigration::convertRowidNames()
{
    m_connection.execute("ALTER TABLE domains RENAME TO rowid_domains");
    m_connection.createTables();
    m_connection.execute("INSERT INTO domains(name, id) SELECT name, id FROM rowid_domains ORDER BY name");
    // No names, no largest id (max() of none is NULL, which meta does not take).
    m_connection.execute("INSERT INTO meta(key, value) SELECT 'largest_id', largest FROM "
                         "(SELECT max(id) AS largest FROM rowid_domains) WHERE largest IS NOT NULL "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    m_connection.execute("DROP TABLE rowid_domains");
}

} // namespace graphd
