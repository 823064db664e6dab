#pragma once

#include "chartdata.h"

#include <string>
#include <string_view>

namespace graphd {

// The data behind a chart, for `format=csv` and `format=json` answers. Both
// are always well-formed UTF-8: a byte of a name that is not UTF-8 (u= may
// carry any byte) becomes U+FFFD.

// "day,domain,rank" and one line per rank: the domains in request order, each
// in day order, days as YYYY-MM-DD. A domain is quoted when CSV needs it.
// Before the header, comment lines starting "# ": "# sample data: ..." for
// the sample store, then the range note when there is one.
std::string chartDataCsv(const ChartData &data);

// {"firstDay": "YYYY-MM-DD", "lastDay": ..., "sample": false, ["note": "no data before ...",]
//  "series": [{"domain": "...", "held": true, "ranks": [{"day": "...", "rank": 3}, ...]}, ...]}
// The note comes with a fixed range the store does not wholly hold.
std::string chartDataJson(const ChartData &data);

// Why there is no chart, in the format that was asked for:
// "problem" and the message on the next line; {"status": 400, "problem": "..."}.
std::string problemCsv(const std::string &message);
std::string problemJson(int status, const std::string &message);

// The text with each byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string validUtf8(std::string_view text);

} // namespace graphd
