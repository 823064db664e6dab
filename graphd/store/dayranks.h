#pragma once

#include "rankpoint.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace graphd {

class ContentDigest;
class DayIndex;
class MonthFolder;
class StoreConnection;

struct DayInfo
{
    std::int64_t ranks = 0;
    std::uint64_t digest = 0;
    bool folded = false;
};

// The ranks of days: written and removed a whole day at a time, read a day
// at a time or as one domain's history, wherever the day is kept (its day
// chunks, its month's chunks, or both while the month folds by slices).
class DayRanks
{
public:
    DayRanks(StoreConnection &connection, DayIndex &dayIndex, MonthFolder &folder, ContentDigest &digest);

    // Replaces the whole day with `ranks`: (domain id, rank) pairs in
    // ascending id order, each id once, every rank 1 or more.
    void writeDay(int day, std::span<const std::pair<std::int64_t, int>> ranks, std::uint64_t digest);
    void removeDay(int day);
    // Every day, every chunk and any fold in progress.
    void removeAll();

    std::optional<DayInfo> dayInfo(int day);
    // The day's (domain id, rank) pairs in id order; empty when the day is absent.
    std::vector<std::pair<std::int64_t, int>> ranksOfDay(int day);
    // The domain's ranks on firstDay..lastDay in day order.
    std::vector<RankPoint> ranksBetween(std::int64_t id, int firstDay, int lastDay);
    std::int64_t rankCount();

private:
    // removeDay() without noting the time of the change.
    void removeDayRows(int day);
    std::uint32_t rankOnUnfoldedDay(int day, std::int64_t id);
    // False when the domain's group has no row for that month (ranks are
    // then untouched); zeros when the group has no rank of the domain.
    bool readMonthChunk(int monthIndex, std::int64_t id, std::uint32_t *ranks);

    StoreConnection &m_connection;
    DayIndex &m_dayIndex;
    MonthFolder &m_folder;
    ContentDigest &m_digest;
};

} // namespace graphd
