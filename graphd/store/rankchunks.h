#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace graphd {

// The two encodings the store keeps ranks in. A rank of 0 means "absent".
//
// A day chunk holds one day's ranks of kDayChunkDomains consecutive domain ids,
// trailing absent slots left out, in the smaller of two forms:
//   dense:  a width byte (1 to 4), then one little-endian slot per id at that
//           width, absent ones 0, so one domain's rank is found by its offset;
//   sparse: 0x80 | a bit width (1 to 32), the length of a presence bitmap in
//           bytes (1 to 128), the bitmap (bit i of byte j is slot 8j + i), then
//           the ranks of the present slots only, packed at that bit width
//           (least significant bit first); a rank is found by counting the
//           bitmap's bits before its slot.
// Ids are handed out in name order, so a chunk's ranks spread over the whole
// list and lists that change many names leave many absent slots: the sparse
// form takes some 2.6 bytes a rank where the dense one takes 3 or more.

// A month chunk, the older formats' month row of one domain (read by
// `migrate`; today's month rows are groups of domains, see monthgroup.h),
// holds one domain's ranks over one calendar month: a varint bitmap of the
// days present (bit 0 = the 1st), the first rank as a varint, then a bit
// width and the zigzag differences from one present day to the next packed
// at that width. Neighbouring days' ranks are close, so most months of most
// domains take a few bytes a day.

inline constexpr int kDayChunkDomains = 1024;
inline constexpr int kMaxMonthDays = 31;

// ranks[0..count) are the slots of one day chunk, count <= kDayChunkDomains.
void encodeDayChunk(const std::uint32_t *ranks, std::size_t count, std::string &out);
// The rank in a slot; 0 when absent. nullopt-free: a damaged chunk reads as
// absent beyond its end, and a bad width byte is reported by dayChunkIsValid.
std::uint32_t rankInDayChunk(std::string_view chunk, std::size_t slot);
bool dayChunkIsValid(std::string_view chunk);
// Calls visit(slot, rank) for every present slot, in slot order.
template <typename Visit>
void forEachInDayChunk(std::string_view chunk, Visit visit);

// ranks[0..days) by day of the month (0 = the 1st), days <= kMaxMonthDays;
// at least one present.
void encodeMonthChunk(const std::uint32_t *ranks, int days, std::string &out);
// Fills ranks[0..kMaxMonthDays) (0 where absent); false when the chunk is damaged.
bool decodeMonthChunk(std::string_view chunk, std::uint32_t *ranks);

namespace dayChunk {

inline constexpr unsigned kSparseMark = 0x80;

inline std::uint32_t denseSlot(const unsigned char *bytes, std::size_t width)
{
    std::uint32_t rank = 0;
    for (std::size_t b = width; b-- > 0;)
        rank = (rank << 8) | bytes[b];
    return rank;
}

// `bits` bits from bit `at` of `bytes`, which holds `size` bytes.
inline std::uint32_t packedValue(const unsigned char *bytes, std::size_t size, std::size_t at, unsigned bits)
{
    std::uint64_t window = 0;
    const std::size_t first = at / 8;
    for (std::size_t b = 0; b < 5 && first + b < size; ++b)
        window |= std::uint64_t{bytes[first + b]} << (8 * b);
    return static_cast<std::uint32_t>((window >> (at % 8)) & ((std::uint64_t{1} << bits) - 1));
}

} // namespace dayChunk

template <typename Visit>
void forEachInDayChunk(std::string_view chunk, Visit visit)
{
    if (!dayChunkIsValid(chunk))
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.data());
    if (bytes[0] & dayChunk::kSparseMark) {
        const unsigned bits = bytes[0] & 0x3f;
        const std::size_t bitmapBytes = bytes[1];
        const unsigned char *packed = bytes + 2 + bitmapBytes;
        const std::size_t packedSize = chunk.size() - 2 - bitmapBytes;
        std::size_t at = 0;
        for (std::size_t j = 0; j < bitmapBytes; ++j)
            for (unsigned present = bytes[2 + j]; present; present &= present - 1, at += bits)
                visit(8 * j + static_cast<std::size_t>(std::countr_zero(present)),
                      dayChunk::packedValue(packed, packedSize, at, bits));
        return;
    }
    const auto width = static_cast<std::size_t>(bytes[0]);
    const std::size_t slotCount = (chunk.size() - 1) / width;
    for (std::size_t slot = 0; slot < slotCount; ++slot)
        if (const std::uint32_t rank = dayChunk::denseSlot(bytes + 1 + slot * width, width))
            visit(slot, rank);
}

} // namespace graphd
