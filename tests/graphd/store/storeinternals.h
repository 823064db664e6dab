#pragma once

// What the tests look at below the store's reading and writing surfaces: a
// day's ranks by domain id, one day taken out the way the store does it
// inside a removal, and the months a writer would fold, seen from any
// connection.

#include "storeparts.h"
#include "storereader.h"
#include "storewriter.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace storetest {

// The day's (domain id, rank) pairs in id order; empty when the day is absent.
inline std::vector<std::pair<std::int64_t, int>> dayRanks(const graphd::StoreReader &store, int day)
{
    return graphd::partsOf(store).m_dayRanks.ranksOfDay(day);
}

// Removes every rank of one day, leaving a folded month's chunks as they are
// (StoreWriter::removeDays() folds them again).
inline void removeDay(graphd::StoreWriter &store, int day)
{
    graphd::partsOf(store).m_dayRanks.removeDay(day);
}

// First days of the months StoreWriter::foldCompleteMonths() would fold.
inline std::vector<int> monthsToFold(const graphd::StoreReader &store)
{
    return graphd::partsOf(store).m_folder.monthsToFold();
}

} // namespace storetest
