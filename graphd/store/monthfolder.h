#pragma once

#include "foldprogress.h"
#include "monthgroup.h"
#include "rankchunks.h"
#include "statement.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace graphd {

class DayIndex;
class StoreConnection;

// Folds complete months' day-major days into one month group per (month,
// kMonthGroupIds domain ids), whole or a slice of the domains at a time (see
// FoldInProgress).
class MonthFolder
{
public:
    MonthFolder(StoreConnection &connection, DayIndex &dayIndex);

    // First days of the months that end before the newest day's month and
    // still have day-major days.
    std::vector<int> monthsToFold();
    // Folds each of monthsToFold() in a write transaction of its own (call it
    // outside a transaction); Sliced folds the month just before the newest
    // one only a slice at a time, and only the first time it folds. Returns
    // the number of months folded whole.
    int foldCompleteMonths(FoldPace pace, const std::function<void(const FoldProgress &)> &progress);
    // One month, inside the caller's write transaction.
    FoldProgress foldMonth(int monthIndex, FoldPace pace);

private:
    enum class DayState { Absent, Folded, DayMajor };
    using MonthDays = std::array<DayState, kMaxMonthDays>; // by day of the month

    // The ranks of ids `first` to `last` (rows) by the days of one month
    // (columns), as a fold gathers them; 0 where a day has none.
    struct FoldBlock
    {
        std::int64_t first = 0;
        std::int64_t last = 0;
        int dayCount = 0;
        std::vector<std::uint32_t> ranks;
        std::uint32_t &cell(std::int64_t id, int day)
        {
            return ranks[static_cast<std::size_t>(id - first) * static_cast<std::size_t>(dayCount) +
                         static_cast<std::size_t>(day)];
        }
    };

    void foldBlocks(int monthIndex, const MonthDays &state, int dayCount, std::int64_t from, std::int64_t to);
    void readFoldedRanks(int monthIndex, const MonthDays &state, FoldBlock &block);
    void readDayMajorRanks(int monthIndex, const MonthDays &state, FoldBlock &block);
    void writeFoldedRanks(int monthIndex, FoldBlock &block);

    StoreConnection &m_connection;
    DayIndex &m_dayIndex;
    Statement m_monthBatch;
    MonthGroupRanks m_groupRanks{}; // one group as a fold reads it
};

} // namespace graphd
