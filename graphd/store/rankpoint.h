#pragma once

namespace graphd {

// One domain's rank on one day (day as in day.h).
struct RankPoint
{
    int day;
    int rank;
    friend bool operator==(const RankPoint &, const RankPoint &) = default;
};

} // namespace graphd
