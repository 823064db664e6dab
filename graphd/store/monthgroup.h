#pragma once

#include "rankchunks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace graphd {

// A month group holds the ranks over one calendar month of kMonthGroupIds
// consecutive domain ids (a group's slots), those without a rank that month
// left out:
//   the slots present, kMonthGroupIds / 8 bytes (bit i of byte j is slot 8j + i);
//   the group's day set as a varint (bit 0 = the 1st): the days most of its
//     slots share, 0 when no two slots share theirs;
//   the bit width of the slots' first ranks, one byte (1 to 32);
// then, bit-packed least significant bit first, for each present slot in
// slot order: one bit set when its days are the group's (else its own day set
// in kMaxMonthDays bits), its first rank at the group's first-rank width and,
// when it has two days or more, a bit width (6 bits, 0 to 33) and the zigzag
// differences from one present day to the next at that width. A slot's
// length follows from its header, so one slot is found by walking the
// headers before it without decoding their ranks. One row per group spares
// the b-tree a cell and the slot a byte-aligned header of its own.
inline constexpr int kMonthGroupIds = 16;
static_assert(kMonthGroupIds % 8 == 0);

// Every slot's ranks by day of the month: [slot * kMaxMonthDays + day], 0 = absent.
using MonthGroupRanks = std::array<std::uint32_t, kMonthGroupIds * kMaxMonthDays>;

// ranks[slot * stride + day] for slot < kMonthGroupIds and day < days
// (days <= kMaxMonthDays <= stride); at least one rank present.
void encodeMonthGroup(const std::uint32_t *ranks, std::size_t stride, int days, std::string &out);
// Fills every slot (zeros where absent); false when the group is damaged.
bool decodeMonthGroup(std::string_view group, MonthGroupRanks &ranks);
// Fills ranks[0..kMaxMonthDays) with one slot's ranks, zeros when the slot is
// absent; false when the group is damaged.
bool decodeMonthGroupSlot(std::string_view group, std::size_t slot, std::uint32_t *ranks);

} // namespace graphd
