#pragma once

#include "graphrequest.h"
#include "rankpoint.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace graphd {

class StoreReader;

// One line of the chart: a domain's label and its ranks in the shown span.
struct DomainSeries
{
    std::string label;             // the domain as the legend shows it
    bool held = false;             // false: the store has no rank for it at all
    bool domainName = true;        // false: the label cannot be a domain name (see domainlabel.h)
    std::vector<RankPoint> points; // in day order; a missing day is a gap
};

// Everything a chart is drawn from.
struct ChartData
{
    int firstDay = 0;
    int lastDay = 0;
    std::vector<DomainSeries> series;
    bool sample = false;
    std::optional<int> newestDay; // the store's newest day in the snapshot read
    // The days no line has: for a fixed range the part of it outside the
    // store's days, and any gap of kNotedGapDays or more inside the range.
    std::string rangeNote;
    ChartStyle style; // as the request asked
};

// A run of days without a rank in any line this long or longer is noted.
inline constexpr int kNotedGapDays = 7;

// A range that only turns out too long once the store's newest day is known
// (from= alone, far back). The message says so in the request's terms.
class ChartRangeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The words for the days of firstDay..lastDay outside the store's
// oldest..newest ("no data before 2019-07-01"), empty when it holds them all.
std::string missingDaysNote(int firstDay, int lastDay, std::optional<int> oldestDay, std::optional<int> newestDay);

// The runs of kNotedGapDays or more inside firstDay..lastDay where no series
// has a rank ("no data 2024-02-01 to 2024-02-29"), at most two named and the
// rest counted; empty when there are none.
std::string gapNote(const std::vector<DomainSeries> &series, int firstDay, int lastDay);

// Reads the request's domains from the snapshot the caller holds open (a
// read transaction on `store`). Without a fixed range the span ends on the
// newest day the store holds, or today when it holds none; from= alone runs
// to that day too. Throws ChartRangeError and StoreError.
ChartData readChartData(const StoreReader &store, const GraphRequest &request);

// The same in a read transaction of its own.
ChartData loadChartData(StoreReader &store, const GraphRequest &request);

} // namespace graphd
