/*
 * Caches the list of stored days and the fold state. Both are reloaded from the store when the
 * connection reports a new data version or a different local change count. Every public reader
 * calls refreshIfStale() first. References it returns point at members that the next refresh
 * clears and refills.
 */
#include "dayindex.h"

#include "storeconnection.h"
#include "storeerror.h"

#include <charconv>
#include <string>
#include <system_error>

namespace graphd {

DayIndex::DayIndex(StoreConnection &connection) : m_connection(connection) {}

const std::vector<DayEntry> &DayIndex::entries()
{
    refreshIfStale();
    return m_entries;
}

const FoldInProgress &DayIndex::foldInProgress()
{
    refreshIfStale();
    return m_foldInProgress;
}

bool DayIndex::hasFoldedDay(int monthIndex)
{
    // Goes through entries(), so it checks a freshly reloaded list.
    for (const DayEntry &entry : entries())
        if (entry.folded && monthIndexOf(entry.day) == monthIndex)
            return true;
    return false;
}

void DayIndex::refreshIfStale()
{
    const std::int64_t version = m_connection.dataVersion();
    // m_valid forces the first read, even while both counters still equal their zero defaults.
    if (m_valid && version == m_dataVersion && m_connection.localChanges() == m_localChanges)
        return;
    m_entries.clear();
    Statement &s = m_connection.statement(Query::AllDays);
    StatementReset resetAfter(s);
    // Column 0 is the day and column 1 its folded flag; any nonzero value counts as folded.
    while (s.step())
        m_entries.push_back(DayEntry{static_cast<int>(s.columnInt(0)), s.columnInt(1) != 0});
    m_foldInProgress = readFoldInProgress();
    m_dataVersion = version;
    m_localChanges = m_connection.localChanges();
    m_valid = true;
}

FoldInProgress DayIndex::readFoldInProgress()
{
    Statement &s = m_connection.statement(Query::FoldState);
    StatementReset resetAfter(s);
    FoldInProgress state;
    // No row means no fold under way; the default below of 0 makes folded() false for every
    // non-negative id.
    if (!s.step())
        return state;
    const std::string value = s.columnText(0);
    const char *end = value.data() + value.size();
    auto [afterMonth, monthError] = std::from_chars(value.data(), end, state.monthIndex);
    // The text must read "MONTH BELOW": "5 300" gives monthIndex 5 and below 300. A missing space,
    // trailing text or a negative below is damage.
    if (monthError != std::errc() || afterMonth == end || *afterMonth != ' ')
        throw StoreError(m_connection.path() + ": damaged fold state '" + value + "'");
    auto [afterBelow, belowError] = std::from_chars(afterMonth + 1, end, state.below);
    if (belowError != std::errc() || afterBelow != end || state.below < 0)
        throw StoreError(m_connection.path() + ": damaged fold state '" + value + "'");
    return state;
}

} // namespace graphd
