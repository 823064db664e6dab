#pragma once

#include "chunkkeys.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace graphd {

class StoreConnection;

struct DayEntry
{
    int day;
    bool folded; // its ranks are in its month's chunks, not in day chunks
};

// A month being folded a slice at a time: its domains with ids below `below`
// are in month chunks already, the others still in its days' chunks. At
// most one month is, kept in meta as "MONTH BELOW".
struct FoldInProgress
{
    int monthIndex = std::numeric_limits<int>::min();
    std::int64_t below = 0;

    bool folded(int day, std::int64_t id) const { return id < below && monthIndexOf(day) == monthIndex; }
};

// Where every stored day is, read again only when the file changed: another
// connection's commit moves data_version, this connection's own writes and
// rollbacks move its local change count.
class DayIndex
{
public:
    explicit DayIndex(StoreConnection &connection);

    // In day order.
    const std::vector<DayEntry> &entries();
    const FoldInProgress &foldInProgress();
    bool hasFoldedDay(int monthIndex);

private:
    void refreshIfStale();
    FoldInProgress readFoldInProgress();

    StoreConnection &m_connection;
    std::vector<DayEntry> m_entries;
    FoldInProgress m_foldInProgress;
    std::int64_t m_dataVersion = 0;
    std::uint64_t m_localChanges = 0;
    bool m_valid = false;
};

} // namespace graphd
