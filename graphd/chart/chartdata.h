#pragma once

#include "graphrequest.h"
#include "rankpoint.h"

#include <string>
#include <vector>

namespace graphd {

class Store;

// One line of the chart: a domain's label and its ranks in the shown span.
struct DomainSeries
{
    std::string label;              // the domain as the legend shows it
    bool held = false;              // false: the store has no rank for it at all
    bool domainName = true;         // false: the label cannot be a domain name (see domainlabel.h)
    std::vector<RankPoint> points;  // in day order; a missing day is a gap
};

// Everything a chart is drawn from.
struct ChartData
{
    int firstDay = 0;
    int lastDay = 0;
    std::vector<DomainSeries> series;
    bool sample = false;
};

// The first day of the span that ends on lastDay and covers `count` months
// or years: the day after the same date that many periods earlier.
int periodFirstDay(int lastDay, int count, PeriodUnit unit);

// Reads the request's domains from one snapshot of the store. The span ends
// on the newest day the store holds, or today when it holds none.
ChartData loadChartData(Store &store, const GraphRequest &request);

} // namespace graphd
