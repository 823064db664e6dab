/*
 * Stores and reads each day's ranks. writeDay checks the pairs and clears the old day through
 * removeDayRows. It then packs the ranks into one blob per run of kDayChunkDomains consecutive
 * ids, adds the day's row and adds its term to the content version. Reads find a day in one of
 * three places: its day chunks, its month's chunks once folded, or split between the two at the
 * slice end while its month folds. DayIndex supplies the day list and fold state; MonthFolder
 * finishes a sliced fold before a day of that month is replaced.
 */
#include "dayranks.h"

#include "chunkkeys.h"
#include "contentdigest.h"
#include "day.h"
#include "dayindex.h"
#include "monthfolder.h"
#include "monthgroup.h"
#include "storeconnection.h"
#include "storeerror.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace graphd {

DayRanks::DayRanks(StoreConnection &connection, DayIndex &dayIndex, MonthFolder &folder, ContentDigest &digest)
    : m_connection(connection), m_dayIndex(dayIndex), m_folder(folder), m_digest(digest)
{}

void DayRanks::writeDay(int day, std::span<const std::pair<std::int64_t, int>> ranks, std::uint64_t digest)
{
    // Checked before anything is removed: a refused day stays as it was.
    std::int64_t previousId = 0;
    // Ids must strictly ascend: previousId starts at 0, and inputs such as 5, 5 or 7, 3 are
    // refused before any row changes.
    for (const auto &[id, rank] : ranks) {
        if (id < 1 || id > kMaxDomainId || rank < 1)
            throw StoreError(m_connection.path() + ": domain id " + std::to_string(id) + " or rank " +
                             std::to_string(rank) + " out of range");
        // One rank per domain and day: a second one would be lost in its slot.
        if (id <= previousId)
            throw StoreError(m_connection.path() + ": domain id " + std::to_string(id) +
                             " given twice or out of order for " + isoDay(day));
        previousId = id;
    }
    // Read before removal, so a day rewritten with the same digest ends with the same version and
    // no new change time.
    const std::uint64_t versionBefore = m_digest.version();
    removeDayRows(day);
    // An empty day only removes the old one; no day row is written, so the day reads as absent
    // afterwards.
    if (ranks.empty()) {
        m_digest.noteChangeSince(versionBefore);
        return;
    }
    // One slot per id of a chunk; 0 marks an id with no rank, which no stored rank can be, since
    // each is 1 or more.
    std::array<std::uint32_t, kDayChunkDomains> slots{};
    std::string blob;
    Statement &add = m_connection.statement(Query::AddDayChunk);
    std::size_t i = 0;
    while (i < ranks.size()) {
        // The chunk number is id / kDayChunkDomains; sorted input keeps one chunk's ids adjacent,
        // so the inner loop gathers them and each chunk is written once.
        const std::int64_t chunk = ranks[i].first / kDayChunkDomains;
        // Cleared for every chunk, or ranks from the previous chunk would reappear in this one's
        // empty slots.
        slots.fill(0);
        for (; i < ranks.size() && ranks[i].first / kDayChunkDomains == chunk; ++i)
            slots[static_cast<std::size_t>(ranks[i].first % kDayChunkDomains)] =
                static_cast<std::uint32_t>(ranks[i].second);
        encodeDayChunk(slots.data(), slots.size(), blob);
        // The key is built from the chunk's first id, chunk * kDayChunkDomains, which dayChunkKey
        // divides back to the same chunk number.
        add.bind(1, dayChunkKey(day, chunk * kDayChunkDomains)).bindBlob(2, blob);
        add.run();
    }
    m_connection.statement(Query::AddDay)
        .bind(1, std::int64_t{day})
        .bind(2, static_cast<std::int64_t>(ranks.size()))
        .bind(3, static_cast<std::int64_t>(digest))
        .run();
    // The old day's term was already subtracted in removeDayRows, so only the new term is added
    // here.
    m_digest.replaceDay(0, digestOfDay(day, digest));
    m_digest.noteChangeSince(versionBefore);
    m_connection.noteChange();
}

void DayRanks::removeDay(int day)
{
    const std::uint64_t versionBefore = m_digest.version();
    removeDayRows(day);
    m_digest.noteChangeSince(versionBefore);
}

void DayRanks::removeDayRows(int day)
{
    // A day of a month folding by slices is partly in month chunks:
    // the fold is finished first, so that the day can be replaced whole.
    if (m_dayIndex.foldInProgress().monthIndex == monthIndexOf(day))
        m_folder.foldMonth(monthIndexOf(day), FoldPace::Whole);
    // A day without a row has nothing to remove and no term in the content version.
    const auto info = dayInfo(day);
    if (!info)
        return;
    // A folded day's ranks stay in its month chunks until the month is
    // folded again; without a row in `days` nobody reads them.
    m_connection.statement(Query::RemoveDayChunks)
        .bind(1, dayChunkKey(day, 0))
        .bind(2, dayChunkKey(day, kMaxDomainId))
        .run();
    m_connection.statement(Query::RemoveDay).bind(1, std::int64_t{day}).run();
    // Subtracts the term from the digest stored in the day's row, the same value writeDay added.
    m_digest.replaceDay(digestOfDay(day, info->digest), 0);
    m_connection.noteChange();
}

void DayRanks::removeAll()
{
    // The content version is not touched here.
    m_connection.statement(Query::RemoveAllDays).run();
    m_connection.statement(Query::RemoveAllDayChunks).run();
    m_connection.statement(Query::RemoveAllMonthChunks).run();
    m_connection.statement(Query::ClearFoldState).run();
    m_connection.noteChange();
}

std::optional<DayInfo> DayRanks::dayInfo(int day)
{
    Statement &s = m_connection.statement(Query::DayInfo);
    StatementReset resetAfter(s);
    s.bind(1, std::int64_t{day});
    if (!s.step())
        return std::nullopt;
    // Columns are the rank count, the digest stored as a signed 64-bit integer and cast back, and
    // the folded flag.
    return DayInfo{s.columnInt(0), static_cast<std::uint64_t>(s.columnInt(1)), s.columnInt(2) != 0};
}

std::vector<std::pair<std::int64_t, int>> DayRanks::ranksOfDay(int day)
{
    std::vector<std::pair<std::int64_t, int>> ranks;
    const auto info = dayInfo(day);
    if (!info)
        return ranks;
    // Folded days are in their month's chunks; a day of a month folding by
    // slices has its ids below the slices' end there, the rest in day chunks.
    const FoldInProgress &inProgress = m_dayIndex.foldInProgress();
    // foldedBelow is the first id not read from month chunks. A folded day takes all of them
    // (kMaxDomainId + 1), a day of the folding month takes the slice end, and any other day takes
    // 0.
    const std::int64_t foldedBelow = info->folded                                 ? kMaxDomainId + 1
                                     : inProgress.monthIndex == monthIndexOf(day) ? inProgress.below
                                                                                  : 0;
    if (foldedBelow > 0) {
        const int monthIndex = monthIndexOf(day);
        // The day's position in its month, which selects a column in each domain's run of
        // kMaxMonthDays; the 3rd of a month gives 2.
        const auto dayOfMonth = static_cast<std::size_t>(day - firstDayOfMonthIndex(monthIndex));
        Statement &s = m_connection.statement(Query::MonthChunksOfMonth);
        StatementReset resetAfter(s);
        s.bind(1, monthChunkKey(monthIndex, 0)).bind(2, monthChunkKey(monthIndex, foldedBelow - 1));
        // One group buffer is reused for every row; the indexing below reaches slot *
        // kMaxMonthDays + dayOfMonth.
        auto group = std::make_unique<MonthGroupRanks>();
        while (s.step()) {
            if (!decodeMonthGroup(s.columnBlob(1), *group))
                throw StoreError(m_connection.path() + ": damaged ranks of the month of " + isoDay(day));
            const std::int64_t firstId = firstIdOfMonthChunk(monthIndex, s.columnInt(0));
            // A group keeps each domain's days together, so slot * kMaxMonthDays + dayOfMonth is
            // that domain's rank on this day; 0 means no rank.
            for (std::size_t slot = 0; slot < static_cast<std::size_t>(kMonthGroupIds); ++slot)
                if (const std::uint32_t rank = (*group)[slot * kMaxMonthDays + dayOfMonth])
                    ranks.emplace_back(firstId + static_cast<std::int64_t>(slot), static_cast<int>(rank));
        }
        // A fully folded day is complete here. A day of the folding month goes on to its day
        // chunks, starting at the chunk of foldedBelow.
        if (info->folded)
            return ranks;
    }
    Statement &s = m_connection.statement(Query::DayChunksOfDay);
    StatementReset resetAfter(s);
    s.bind(1, dayChunkKey(day, foldedBelow)).bind(2, dayChunkKey(day, kMaxDomainId));
    while (s.step()) {
        // The key minus the day's first key is the chunk number, and base is its first id: chunk 3
        // starts at id 3 * kDayChunkDomains.
        const std::int64_t base = (s.columnInt(0) - dayChunkKey(day, 0)) * kDayChunkDomains;
        const std::string_view chunk = s.columnBlob(1);
        if (!dayChunkIsValid(chunk))
            throw StoreError(m_connection.path() + ": damaged ranks of day " + isoDay(day));
        forEachInDayChunk(chunk, [&](std::size_t slot, std::uint32_t rank) {
            ranks.emplace_back(base + static_cast<std::int64_t>(slot), static_cast<int>(rank));
        });
    }
    return ranks;
}

std::vector<RankPoint> DayRanks::ranksBetween(std::int64_t id, int firstDay, int lastDay)
{
    std::vector<RankPoint> points;
    const std::vector<DayEntry> &index = m_dayIndex.entries();
    // The index is in day order, so a binary search finds the first stored day at or after
    // firstDay.
    auto it = std::lower_bound(index.begin(), index.end(), firstDay,
                               [](const DayEntry &entry, int day) { return entry.day < day; });
    std::array<std::uint32_t, kMaxMonthDays> month{};
    // Month chunks are read once per month: consecutive folded days of one month share a single
    // readMonthChunk call.
    int monthRead = -1;
    bool monthFound = false;
    const FoldInProgress &inProgress = m_dayIndex.foldInProgress();
    for (; it != index.end() && it->day <= lastDay; ++it) {
        std::uint32_t rank = 0;
        // A day is read from month chunks when its whole month is folded, or when its month is
        // folding and id lies below the slice end.
        if (it->folded || inProgress.folded(it->day, id)) {
            const int monthIndex = monthIndexOf(it->day);
            if (monthIndex != monthRead) {
                // When no row is found, monthFound stays false and rank stays 0, so values left
                // over from an earlier month are never used.
                monthFound = readMonthChunk(monthIndex, id, month.data());
                monthRead = monthIndex;
            }
            if (monthFound)
                rank = month[static_cast<std::size_t>(it->day - firstDayOfMonthIndex(monthIndex))];
        } else {
            rank = rankOnUnfoldedDay(it->day, id);
        }
        // Days where the domain has no rank give no point.
        if (rank)
            points.push_back(RankPoint{it->day, static_cast<int>(rank)});
    }
    return points;
}

std::int64_t DayRanks::rankCount()
{
    return m_connection.singleInt(Query::RankCount).value_or(0);
}

std::uint32_t DayRanks::rankOnUnfoldedDay(int day, std::int64_t id)
{
    Statement &s = m_connection.statement(Query::DayChunk);
    StatementReset resetAfter(s);
    // dayChunkKey divides id by kDayChunkDomains, so this finds the one chunk that would hold id;
    // id % kDayChunkDomains is its slot.
    s.bind(1, dayChunkKey(day, id));
    if (!s.step())
        return 0;
    const std::string_view chunk = s.columnBlob(0);
    if (!dayChunkIsValid(chunk))
        throw StoreError(m_connection.path() + ": damaged ranks of day " + isoDay(day));
    return rankInDayChunk(chunk, static_cast<std::size_t>(id % kDayChunkDomains));
}

bool DayRanks::readMonthChunk(int monthIndex, std::int64_t id, std::uint32_t *ranks)
{
    Statement &s = m_connection.statement(Query::MonthChunk);
    StatementReset resetAfter(s);
    s.bind(1, monthChunkKey(monthIndex, id));
    if (!s.step())
        return false;
    // id % kMonthGroupIds is the domain's slot within its group; its kMaxMonthDays ranks are
    // written into ranks.
    if (!decodeMonthGroupSlot(s.columnBlob(0), static_cast<std::size_t>(id % kMonthGroupIds), ranks))
        throw StoreError(m_connection.path() + ": damaged ranks of the month of " +
                         isoDay(firstDayOfMonthIndex(monthIndex)));
    return true;
}

} // namespace graphd
