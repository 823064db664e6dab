/*
 * Encodes day chunks, one day's ranks for consecutive domain ids, in whichever of two forms is
 * smaller. The dense form is a width byte followed by fixed-width little-endian ranks. The sparse
 * form is a mark-and-bit-count byte, a bitmap length byte, a bitmap of present slots and the
 * present ranks bit-packed. dayChunkIsValid checks a chunk's size against its header, and
 * rankInDayChunk reads one slot from it. A second layout, the month chunk, stores one id's ranks
 * over a month as a present-day mask, the first rank, and zigzag differences at a single width.
 */
#include "rankchunks.h"

#include "varint.h"

#include <algorithm>
#include <bit>

namespace graphd {

namespace {

std::uint64_t zigzag(std::int64_t value)
{
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value)
{
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

int bitsFor(std::uint64_t value)
{
    // Returns 0 for 0.
    int bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

} // namespace

namespace {

// Upper bound on a sparse bitmap: one bit for every slot a chunk can hold.
constexpr std::size_t kBitmapBytes = kDayChunkDomains / 8;

void encodeDense(const std::uint32_t *ranks, std::size_t count, std::size_t width, std::string &out)
{
    // A count of 0 gives a chunk that is just the width byte.
    out.resize(1 + width * count);
    out[0] = static_cast<char>(width);
    char *slot = out.data() + 1;
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t b = 0; b < width; ++b)
            *slot++ = static_cast<char>((ranks[i] >> (8 * b)) & 0xff);
}

void encodeSparse(const std::uint32_t *ranks, std::size_t count, int bits, std::size_t present, std::string &out)
{
    const std::size_t bitmapBytes = (count + 7) / 8;
    // The zero fill leaves the bitmap clear and the unused bits of the last packed byte zero.
    out.assign(2 + bitmapBytes + (present * static_cast<std::size_t>(bits) + 7) / 8, '\0');
    out[0] = static_cast<char>(dayChunk::kSparseMark | static_cast<unsigned>(bits));
    out[1] = static_cast<char>(bitmapBytes);
    auto *bitmap = reinterpret_cast<unsigned char *>(out.data()) + 2;
    unsigned char *packed = bitmap + bitmapBytes;
    std::uint64_t buffer = 0;
    int buffered = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!ranks[i])
            continue;
        bitmap[i / 8] = static_cast<unsigned char>(bitmap[i / 8] | (1u << (i % 8)));
        // Fewer than 8 bits are carried between ranks and bits is at most 32, so the buffer never
        // passes 39 bits.
        buffer |= std::uint64_t{ranks[i]} << buffered;
        buffered += bits;
        for (; buffered >= 8; buffered -= 8, buffer >>= 8)
            *packed++ = static_cast<unsigned char>(buffer & 0xff);
    }
    if (buffered > 0)
        *packed = static_cast<unsigned char>(buffer & 0xff);
}

} // namespace

void encodeDayChunk(const std::uint32_t *ranks, std::size_t count, std::string &out)
{
    // Trailing absent slots are dropped, and readers return 0 past the stored part. An all-zero
    // chunk ends up dense with count 0, which is one byte.
    while (count > 0 && ranks[count - 1] == 0)
        --count;
    std::uint32_t largest = 0;
    std::size_t present = 0;
    for (std::size_t i = 0; i < count; ++i) {
        largest = std::max(largest, ranks[i]);
        present += ranks[i] != 0;
    }
    const std::size_t width = largest < (1u << 8) ? 1 : largest < (1u << 16) ? 2 : largest < (1u << 24) ? 3 : 4;
    const int bits = std::max(1, bitsFor(largest));
    const std::size_t sparseSize = 2 + (count + 7) / 8 + (present * static_cast<std::size_t>(bits) + 7) / 8;
    // For 100 slots with 10 present and a largest rank of 300, dense costs 1 + 2 × 100 = 201
    // bytes. Sparse at 9 bits costs 2 + 13 + 12 = 27 bytes, so sparse is chosen.
    if (present > 0 && sparseSize < 1 + width * count)
        encodeSparse(ranks, count, bits, present, out);
    else
        encodeDense(ranks, count, width, out);
}

bool dayChunkIsValid(std::string_view chunk)
{
    if (chunk.empty())
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.data());
    if (bytes[0] & dayChunk::kSparseMark) {
        const unsigned bits = bytes[0] & ~dayChunk::kSparseMark;
        // The bitmap needs at least one byte, no more than kBitmapBytes, and must fit in the
        // chunk.
        if (bits < 1 || bits > 32 || chunk.size() < 2 || bytes[1] < 1 || bytes[1] > kBitmapBytes ||
            chunk.size() < 2u + bytes[1])
            return false;
        std::size_t present = 0;
        for (std::size_t j = 0; j < bytes[1]; ++j)
            present += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(bytes[2 + j])));
        // The size must match exactly, including the padding of the last packed byte.
        return chunk.size() == 2 + bytes[1] + (present * bits + 7) / 8;
    }
    const auto width = bytes[0];
    // The dense body must be a whole number of ranks, possibly none, and no more of them than a
    // chunk holds.
    return width >= 1 && width <= 4 && (chunk.size() - 1) % width == 0 &&
           (chunk.size() - 1) / width <= static_cast<std::size_t>(kDayChunkDomains);
}

std::uint32_t rankInDayChunk(std::string_view chunk, std::size_t slot)
{
    // A damaged chunk reads as 0, the same as an absent rank.
    if (!dayChunkIsValid(chunk))
        return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.data());
    if (bytes[0] & dayChunk::kSparseMark) {
        const std::size_t bitmapBytes = bytes[1];
        if (slot / 8 >= bitmapBytes || !(bytes[2 + slot / 8] >> (slot % 8) & 1))
            return 0;
        // The rank's index among the packed values is the number of set bitmap bits below the
        // slot. For slot 10 with byte 0 = 0b101 and byte 1 = 0b101, that is 2 + 1 = 3, so the rank
        // starts 3 × bits into the packed data.
        std::size_t before = 0;
        for (std::size_t j = 0; j < slot / 8; ++j)
            before += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(bytes[2 + j])));
        before += static_cast<std::size_t>(std::popcount(bytes[2 + slot / 8] & ((1u << (slot % 8)) - 1)));
        const unsigned bits = bytes[0] & ~dayChunk::kSparseMark;
        return dayChunk::packedValue(bytes + 2 + bitmapBytes, chunk.size() - 2 - bitmapBytes, before * bits, bits);
    }
    const auto width = static_cast<std::size_t>(bytes[0]);
    // Slots past the trimmed end read 0.
    if (1 + (slot + 1) * width > chunk.size())
        return 0;
    return dayChunk::denseSlot(bytes + 1 + slot * width, width);
}

void encodeMonthChunk(const std::uint32_t *ranks, int days, std::string &out)
{
    out.clear();
    std::uint64_t present = 0;
    std::uint64_t widest = 0;
    // -1 marks that no earlier rank exists yet, since real ranks are at least 1.
    std::int64_t previous = -1;
    for (int day = 0; day < days; ++day) {
        if (!ranks[day])
            continue;
        present |= std::uint64_t{1} << day;
        if (previous >= 0)
            widest = std::max(widest, zigzag(std::int64_t{ranks[day]} - previous));
        previous = ranks[day];
    }
    // With no day present, the chunk is just two zero varints.
    putVarint(present, out);
    const int first = present ? std::countr_zero(present) : 0;
    putVarint(present ? ranks[first] : 0, out);
    if (std::popcount(present) < 2)
        return;
    // Width 0 is possible when all ranks are equal: then only the width byte follows.
    const int width = bitsFor(widest);
    out += static_cast<char>(width);
    std::uint64_t buffer = 0;
    int buffered = 0;
    previous = ranks[first];
    for (int day = first + 1; day < days; ++day) {
        if (!ranks[day])
            continue;
        const std::uint64_t value = zigzag(std::int64_t{ranks[day]} - previous);
        previous = ranks[day];
        buffer |= value << buffered;
        buffered += width;
        while (buffered >= 8) {
            out += static_cast<char>(buffer & 0xff);
            buffer >>= 8;
            buffered -= 8;
        }
    }
    if (buffered > 0)
        out += static_cast<char>(buffer & 0xff);
}

bool decodeMonthChunk(std::string_view chunk, std::uint32_t *ranks)
{
    std::fill(ranks, ranks + kMaxMonthDays, 0u);
    std::uint64_t present = 0, first = 0;
    if (!takeVarint(chunk, present) || !takeVarint(chunk, first) || present >> kMaxMonthDays)
        return false;
    // An empty month must be exactly the two zero varints.
    if (!present)
        return first == 0 && chunk.empty();
    if (first == 0 || first > 0xffffffffu)
        return false;
    const int firstDay = std::countr_zero(present);
    ranks[firstDay] = static_cast<std::uint32_t>(first);
    if (std::popcount(present) < 2)
        return chunk.empty();
    if (chunk.empty())
        return false;
    const int width = static_cast<unsigned char>(chunk.front());
    chunk.remove_prefix(1);
    // As with month groups, no difference needs more than 33 bits.
    if (width > 33)
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.data());
    const std::size_t totalBits = chunk.size() * 8;
    std::size_t bit = 0;
    std::int64_t previous = static_cast<std::int64_t>(first);
    for (int day = firstDay + 1; day < kMaxMonthDays; ++day) {
        if (!(present >> day & 1))
            continue;
        if (bit + static_cast<std::size_t>(width) > totalBits)
            return false;
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i, ++bit)
            value |= std::uint64_t((bytes[bit / 8] >> (bit % 8)) & 1) << i;
        previous += unzigzag(value);
        if (previous <= 0 || previous > 0xffffffffll)
            return false;
        ranks[day] = static_cast<std::uint32_t>(previous);
    }
    // Only padding bits of the last byte may be left over.
    return (totalBits - bit) < 8;
}

} // namespace graphd
