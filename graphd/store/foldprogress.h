#pragma once

#include <cstdint>

namespace graphd {

// How much of a month one fold takes in: all of its domains, or the next
// slice of them (an eighth), so that a daily import pays for a big month a
// slice a day.
enum class FoldPace { Whole, Sliced };

// How far a month's fold has come: its domains with ids up to foldedUpTo,
// of those up to largestId.
struct FoldProgress
{
    int firstDayOfMonth = 0;
    std::int64_t foldedUpTo = 0;
    std::int64_t largestId = 0;

    bool done() const { return foldedUpTo >= largestId; }
};

} // namespace graphd
