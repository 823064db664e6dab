#pragma once

namespace graphd {

// Ranks run from 1 to this (the store keeps them as 32-bit numbers).
inline constexpr int kMaxRank = 2'147'483'647;

// One domain's rank on one day (day as in day.h).
struct RankPoint
{
    int day;
    int rank;
    friend bool operator==(const RankPoint &, const RankPoint &) = default;
};

} // namespace graphd
