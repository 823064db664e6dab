#pragma once

#include "monthgroup.h"
#include "rankchunks.h"

#include <cstdint>

namespace graphd {

// Keys: a day chunk is day * kDayKeyStride + (domain id / kDayChunkDomains),
// a month group monthIndex * kMonthKeyStride + (domain id / kMonthGroupIds).
// Both grow with time, so the newest day or month is an append at the end of
// its table.
inline constexpr std::int64_t kMaxDomainId = (std::int64_t{1} << 26) - 1;
inline constexpr std::int64_t kDayKeyStride = std::int64_t{1} << 16;
inline constexpr std::int64_t kMonthKeyStride = (kMaxDomainId + 1) / kMonthGroupIds;
static_assert((kMaxDomainId + 1) / kDayChunkDomains <= kDayKeyStride);
static_assert((kMaxDomainId + 1) % kMonthGroupIds == 0);

// Months counted from 1970-01 (0), so that a month is one small number.
int monthIndexOf(int day);
int firstDayOfMonthIndex(int monthIndex);

inline std::int64_t dayChunkKey(int day, std::int64_t domainId)
{
    return day * kDayKeyStride + domainId / kDayChunkDomains;
}

// The key of the month group that holds the domain's month.
inline std::int64_t monthChunkKey(int monthIndex, std::int64_t domainId)
{
    return monthIndex * kMonthKeyStride + domainId / kMonthGroupIds;
}

// The first domain id of the month's group with that key.
inline std::int64_t firstIdOfMonthChunk(int monthIndex, std::int64_t key)
{
    return (key - monthIndex * kMonthKeyStride) * kMonthGroupIds;
}

} // namespace graphd
