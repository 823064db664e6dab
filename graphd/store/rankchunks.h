#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace graphd {

// The two encodings the store keeps ranks in. A rank of 0 means "absent".
//
// A day chunk holds one day's ranks of kDayChunkDomains consecutive domain ids
// at a fixed width, so one domain's rank is found by its offset: a width byte
// (1 to 4), then one little-endian slot per id, trailing absent slots left out.
//
// A month chunk holds one domain's ranks over one calendar month: a varint
// bitmap of the days present (bit 0 = the 1st), the first rank as a varint,
// then a bit width and the zigzag differences from one present day to the
// next packed at that width. Neighbouring days' ranks are close, so most
// months of most domains take a few bytes a day.

inline constexpr int kDayChunkDomains = 1024;
inline constexpr int kMaxMonthDays = 31;

// ranks[0..count) are the slots of one day chunk, count <= kDayChunkDomains.
void encodeDayChunk(const std::uint32_t *ranks, std::size_t count, std::string &out);
// The rank in a slot; 0 when absent. nullopt-free: a damaged chunk reads as
// absent beyond its end, and a bad width byte is reported by dayChunkIsValid.
std::uint32_t rankInDayChunk(std::string_view chunk, std::size_t slot);
bool dayChunkIsValid(std::string_view chunk);
// Calls visit(slot, rank) for every present slot.
template <typename Visit>
void forEachInDayChunk(std::string_view chunk, Visit visit)
{
    if (!dayChunkIsValid(chunk))
        return;
    const auto width = static_cast<std::size_t>(static_cast<unsigned char>(chunk[0]));
    const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.data()) + 1;
    const std::size_t slotCount = (chunk.size() - 1) / width;
    for (std::size_t slot = 0; slot < slotCount; ++slot, bytes += width) {
        std::uint32_t rank = 0;
        for (std::size_t b = width; b-- > 0;)
            rank = (rank << 8) | bytes[b];
        if (rank)
            visit(slot, rank);
    }
}

// ranks[0..days) by day of the month (0 = the 1st), days <= kMaxMonthDays;
// at least one present.
void encodeMonthChunk(const std::uint32_t *ranks, int days, std::string &out);
// Fills ranks[0..kMaxMonthDays) (0 where absent); false when the chunk is damaged.
bool decodeMonthChunk(std::string_view chunk, std::uint32_t *ranks);

} // namespace graphd
