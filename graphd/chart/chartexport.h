#pragma once

#include "chartdata.h"

#include <string>

namespace graphd {

// The data behind a chart, for `format=csv` and `format=json` answers.

// "day,domain,rank" and one line per rank: the domains in request order, each
// in day order, days as YYYY-MM-DD. A domain is quoted when CSV needs it.
std::string chartDataCsv(const ChartData &data);

// {"firstDay": "YYYY-MM-DD", "lastDay": ..., "sample": false,
//  "series": [{"domain": "...", "held": true, "ranks": [{"day": "...", "rank": 3}, ...]}, ...]}
std::string chartDataJson(const ChartData &data);

} // namespace graphd
