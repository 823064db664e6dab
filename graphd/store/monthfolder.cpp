#include "monthfolder.h"

#include "chunkkeys.h"
#include "day.h"
#include "dayindex.h"
#include "storeconnection.h"
#include "storeerror.h"
#include "storetransaction.h"

#include <algorithm>
#include <string>

namespace graphd {

namespace {

// A fold works through this many domain ids at a time: one block's month of
// ranks (4,096 ids x 31 days x 4 bytes, 512 KiB) stays in the CPU's caches,
// where a grid of every domain's month (150 MiB for a million) did not.
constexpr std::int64_t kFoldBlockIds = 4 * kDayChunkDomains;
// Blocks and slices start on a month group, so that each group is written whole.
static_assert(kFoldBlockIds % kMonthGroupIds == 0);

// A slice is this share of the domains: a month's fold is spread over the
// first eight imports of the next month, each paying about 0.4 s of it for a
// million domains instead of 3 s on one day.
constexpr std::int64_t kFoldSlices = 8;

} // namespace

MonthFolder::MonthFolder(StoreConnection &connection, DayIndex &dayIndex)
    : m_connection(connection), m_dayIndex(dayIndex)
{}

std::vector<int> MonthFolder::monthsToFold()
{
    std::vector<int> months;
    const auto newest = m_connection.singleInt(Query::NewestDay);
    if (!newest)
        return months;
    const int newestMonth = monthIndexOf(static_cast<int>(*newest));
    for (const DayEntry &entry : m_dayIndex.entries()) {
        const int month = monthIndexOf(entry.day);
        if (!entry.folded && month < newestMonth && (months.empty() || months.back() != firstDayOfMonthIndex(month)))
            months.push_back(firstDayOfMonthIndex(month));
    }
    return months;
}

int MonthFolder::foldCompleteMonths(FoldPace pace, const std::function<void(const FoldProgress &)> &progress)
{
    const std::vector<int> months = monthsToFold();
    if (months.empty())
        return 0;
    const int newestMonth = monthIndexOf(static_cast<int>(m_connection.singleInt(Query::NewestDay).value_or(0)));
    int count = 0;
    for (int month : months) {
        const int monthIndex = monthIndexOf(month);
        // Only the month just before the newest one, folding for the first
        // time, goes in slices: its days are the ones charts still read most.
        const bool sliced =
            pace == FoldPace::Sliced && monthIndex == newestMonth - 1 && !m_dayIndex.hasFoldedDay(monthIndex);
        StoreTransaction transaction(m_connection);
        const FoldProgress report = foldMonth(monthIndex, sliced ? FoldPace::Sliced : FoldPace::Whole);
        transaction.commit();
        m_connection.checkpointWal();
        if (report.done())
            ++count;
        if (progress)
            progress(report);
    }
    return count;
}

FoldProgress MonthFolder::foldMonth(int monthIndex, FoldPace pace)
{
    const int firstDay = firstDayOfMonthIndex(monthIndex);
    const int dayCount = firstDayOfMonthIndex(monthIndex + 1) - firstDay;
    const int lastDay = firstDay + dayCount - 1;

    // Which days of the month are stored, and where.
    MonthDays state{};
    state.fill(DayState::Absent);
    for (const DayEntry &entry : m_dayIndex.entries())
        if (entry.day >= firstDay && entry.day <= lastDay)
            state[static_cast<std::size_t>(entry.day - firstDay)] =
                entry.folded ? DayState::Folded : DayState::DayMajor;

    // A month group beyond the largest id's has no domain: the store is
    // damaged (as is a slot beyond it in that group, found when it is read).
    const std::int64_t largestId = m_connection.singleInt(Query::LargestDomainId).value_or(0);
    {
        Statement &s = m_connection.statement(Query::MonthChunksOfMonth);
        StatementReset resetAfter(s);
        s.bind(1, monthChunkKey(monthIndex, largestId) + 1).bind(2, monthChunkKey(monthIndex, kMaxDomainId));
        if (s.step())
            throw StoreError(m_connection.path() + ": damaged ranks of the month of " + isoDay(firstDay));
    }

    // Slices go on where the last one ended; whole folds of a month in
    // progress too (its ids below are final).
    const FoldInProgress inProgress = m_dayIndex.foldInProgress();
    const std::int64_t from = inProgress.monthIndex == monthIndex ? inProgress.below : 0;
    std::int64_t to = largestId;
    if (pace == FoldPace::Sliced) {
        const std::int64_t share = (largestId + kFoldSlices) / kFoldSlices;
        const std::int64_t slice = (share + kFoldBlockIds - 1) / kFoldBlockIds * kFoldBlockIds;
        to = std::min(largestId, from + slice - 1);
    }
    foldBlocks(monthIndex, state, dayCount, from, to);

    if (to >= largestId) {
        m_connection.statement(Query::RemoveDayChunks)
            .bind(1, dayChunkKey(firstDay, 0))
            .bind(2, dayChunkKey(lastDay, kMaxDomainId))
            .run();
        m_connection.statement(Query::SetDayFolded)
            .bind(1, std::int64_t{firstDay})
            .bind(2, std::int64_t{lastDay})
            .run();
        if (inProgress.monthIndex == monthIndex)
            m_connection.statement(Query::ClearFoldState).run();
    } else {
        for (int day = 0; day < dayCount; ++day)
            if (state[static_cast<std::size_t>(day)] == DayState::DayMajor)
                m_connection.statement(Query::RemoveDayChunks)
                    .bind(1, dayChunkKey(firstDay + day, from))
                    .bind(2, dayChunkKey(firstDay + day, to))
                    .run();
        const std::string value = std::to_string(monthIndex) + " " + std::to_string(to + 1);
        m_connection.statement(Query::SetFoldState).bind(1, value).run();
    }
    m_connection.noteChange();
    return FoldProgress{firstDay, to, largestId};
}

// Writes the month groups of ids [from, to] from the month's folded days
// (in its month groups) and day-major days, a block of ids at a time:
// grid[(id - blockFirst) * dayCount + dayOfMonth].
void MonthFolder::foldBlocks(int monthIndex, const MonthDays &state, int dayCount, std::int64_t from, std::int64_t to)
{
    const bool anyStored =
        std::any_of(state.begin(), state.end(), [](DayState day) { return day != DayState::Absent; });
    FoldBlock block;
    block.dayCount = dayCount;
    block.ranks.resize(static_cast<std::size_t>(kFoldBlockIds) * static_cast<std::size_t>(dayCount));
    for (std::int64_t blockFirst = from; blockFirst <= to; blockFirst += kFoldBlockIds) {
        block.first = blockFirst;
        block.last = std::min(blockFirst + kFoldBlockIds - 1, to);
        std::fill(block.ranks.begin(), block.ranks.end(), 0u);
        readFoldedRanks(monthIndex, state, block);
        readDayMajorRanks(monthIndex, state, block);
        m_connection.statement(Query::RemoveMonthChunks)
            .bind(1, monthChunkKey(monthIndex, block.first))
            .bind(2, monthChunkKey(monthIndex, block.last))
            .run();
        if (anyStored)
            writeFoldedRanks(monthIndex, block);
    }
}

// The block's ranks of the days still folded: a day removed or imported again
// since the last fold is stale in the month's groups.
void MonthFolder::readFoldedRanks(int monthIndex, const MonthDays &state, FoldBlock &block)
{
    Statement &s = m_connection.statement(Query::MonthChunksOfMonth);
    StatementReset resetAfter(s);
    s.bind(1, monthChunkKey(monthIndex, block.first)).bind(2, monthChunkKey(monthIndex, block.last));
    MonthGroupRanks &group = m_groupRanks;
    while (s.step()) {
        const std::int64_t firstId = firstIdOfMonthChunk(monthIndex, s.columnInt(0));
        bool valid = decodeMonthGroup(s.columnBlob(1), group);
        for (std::size_t slot = 0; valid && slot < static_cast<std::size_t>(kMonthGroupIds); ++slot) {
            const std::uint32_t *month = group.data() + slot * kMaxMonthDays;
            if (std::all_of(month, month + kMaxMonthDays, [](std::uint32_t rank) { return rank == 0; }))
                continue;
            const std::int64_t id = firstId + static_cast<std::int64_t>(slot);
            valid = id >= 1 && id >= block.first && id <= block.last;
            for (int day = 0; valid && day < block.dayCount; ++day)
                if (state[static_cast<std::size_t>(day)] == DayState::Folded)
                    block.cell(id, day) = month[day];
        }
        if (!valid)
            throw StoreError(m_connection.path() + ": damaged ranks of the month of " +
                             isoDay(firstDayOfMonthIndex(monthIndex)));
    }
}

// The block's ranks of the days stored day-major, from their day chunks.
void MonthFolder::readDayMajorRanks(int monthIndex, const MonthDays &state, FoldBlock &block)
{
    const int firstDay = firstDayOfMonthIndex(monthIndex);
    for (int day = 0; day < block.dayCount; ++day) {
        if (state[static_cast<std::size_t>(day)] != DayState::DayMajor)
            continue;
        Statement &s = m_connection.statement(Query::DayChunksOfDay);
        StatementReset resetAfter(s);
        s.bind(1, dayChunkKey(firstDay + day, block.first)).bind(2, dayChunkKey(firstDay + day, block.last));
        while (s.step()) {
            const std::int64_t base = (s.columnInt(0) - dayChunkKey(firstDay + day, 0)) * kDayChunkDomains;
            const std::string_view chunk = s.columnBlob(1);
            if (!dayChunkIsValid(chunk))
                throw StoreError(m_connection.path() + ": damaged ranks of day " + isoDay(firstDay + day));
            forEachInDayChunk(chunk, [&](std::size_t slot, std::uint32_t rank) {
                const std::int64_t id = base + static_cast<std::int64_t>(slot);
                if (id >= block.first && id <= block.last)
                    block.cell(id, day) = rank;
            });
        }
    }
}

// Writes the block's groups that hold a rank, in key order, many rows a
// statement: an append when the month is the newest folded one.
void MonthFolder::writeFoldedRanks(int monthIndex, FoldBlock &block)
{
    if (!m_monthBatch.isPrepared())
        m_monthBatch =
            Statement(m_connection.handle(), batchInsertSql("month_chunks(key, ranks)", 2), &m_connection.path());
    std::vector<std::string> blobs(kRowsPerBatch);
    std::vector<std::int64_t> keys(kRowsPerBatch);
    int pending = 0;
    // The block's rows beyond its last id are zeros: a group at its end is written with those slots absent.
    for (std::int64_t first = block.first; first <= block.last; first += kMonthGroupIds) {
        const std::uint32_t *ranks = &block.cell(first, 0);
        const std::uint32_t *end =
            ranks + static_cast<std::size_t>(kMonthGroupIds) * static_cast<std::size_t>(block.dayCount);
        if (std::all_of(ranks, end, [](std::uint32_t rank) { return rank == 0; }))
            continue;
        encodeMonthGroup(ranks, static_cast<std::size_t>(block.dayCount), block.dayCount,
                         blobs[static_cast<std::size_t>(pending)]);
        keys[static_cast<std::size_t>(pending)] = monthChunkKey(monthIndex, first);
        if (++pending == kRowsPerBatch) {
            for (int row = 0; row < kRowsPerBatch; ++row)
                m_monthBatch.bind(2 * row + 1, keys[static_cast<std::size_t>(row)])
                    .bindBlob(2 * row + 2, blobs[static_cast<std::size_t>(row)]);
            m_monthBatch.run();
            pending = 0;
        }
    }
    Statement &single = m_connection.statement(Query::AddMonthChunk);
    for (int row = 0; row < pending; ++row) {
        single.bind(1, keys[static_cast<std::size_t>(row)]).bindBlob(2, blobs[static_cast<std::size_t>(row)]);
        single.run();
    }
}

} // namespace graphd
