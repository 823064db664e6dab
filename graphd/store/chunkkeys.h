#pragma once

#include "rankchunks.h"

#include <cstdint>

namespace graphd {

// Keys: a day chunk is day * kDayKeyStride + (domain id / kDayChunkDomains),
// a month chunk monthIndex * kMonthKeyStride + domain id. Both grow with
// time, so the newest day or month is an append at the end of its table.
inline constexpr std::int64_t kMaxDomainId = (std::int64_t{1} << 26) - 1;
inline constexpr std::int64_t kDayKeyStride = std::int64_t{1} << 16;
inline constexpr std::int64_t kMonthKeyStride = std::int64_t{1} << 26;
static_assert((kMaxDomainId + 1) / kDayChunkDomains <= kDayKeyStride);
static_assert(kMaxDomainId < kMonthKeyStride);

// Months counted from 1970-01 (0), so that a month is one small number.
int monthIndexOf(int day);
int firstDayOfMonthIndex(int monthIndex);

inline std::int64_t dayChunkKey(int day, std::int64_t domainId)
{
    return day * kDayKeyStride + domainId / kDayChunkDomains;
}

inline std::int64_t monthChunkKey(int monthIndex, std::int64_t domainId)
{
    return monthIndex * kMonthKeyStride + domainId;
}

} // namespace graphd
