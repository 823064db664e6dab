/*
 * Packs a month group's ranks into the layout set out in the header and reads them back.
 * encodeMonthGroup marks the present slots, picks the day set most slots share and the first-rank
 * width, then bit-packs each slot through writeSlot and BitWriter. Both decoders go through
 * walkGroup, which reads the group header and then each present slot's header in turn. It either
 * unpacks that slot's ranks or skips them by a length known from its header, so reading one slot
 * still checks the whole group.
 */
#include "monthgroup.h"

#include "varint.h"

#include <algorithm>
#include <bit>

namespace graphd {

namespace {

// One bit per slot: 16 ids give a 2-byte mask.
constexpr std::size_t kSlotMaskBytes = kMonthGroupIds / 8;
constexpr unsigned kWidthBits = 6;
// Two ranks in 1 to 2^32 - 1 differ by less than 2^32 either way, and zigzag doubles that range,
// so 33 bits always hold a difference. The 6-bit width field could say up to 63, so the reader
// rejects anything above this.
constexpr unsigned kMaxDifferenceBits = 33; // between two ranks of 1 to 2^32 - 1, zigzagged

std::uint64_t zigzag(std::int64_t value)
{
    // Maps 0, -1, 1, -2, 2 to 0, 1, 2, 3, 4, so a small difference of either sign needs few bits:
    // -3 becomes 5.
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value)
{
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

unsigned bitsFor(std::uint64_t value)
{
    // bit_width(0) is 0, so a slot whose ranks never change gets width 0 and stores no difference
    // bits.
    return static_cast<unsigned>(std::bit_width(value));
}

// Appends values of up to 33 bits, least significant bit first.
struct BitWriter
{
    std::string &out;
    std::uint64_t buffer = 0;
    unsigned buffered = 0;

    // Each value must already fit in `bits` (nothing is masked), and at most 7 bits are left over
    // between calls. The buffer therefore never holds more than 7 + 33 = 40 bits.
    void put(std::uint64_t value, unsigned bits)
    {
        buffer |= value << buffered;
        buffered += bits;
        for (; buffered >= 8; buffered -= 8, buffer >>= 8)
            out += static_cast<char>(buffer & 0xff);
    }
    void finish()
    {
        // The last partial byte goes out with its unused high bits zero, which the reader's "under
        // 8 bits left" check allows.
        if (buffered > 0)
            out += static_cast<char>(buffer & 0xff);
        buffer = 0;
        buffered = 0;
    }
};

// Takes values of up to 33 bits; false instead of reading past the end.
struct BitReader
{
    const unsigned char *bytes = nullptr;
    std::size_t size = 0;
    std::size_t at = 0; // in bits

    std::size_t bitsLeft() const { return size * 8 - at; }
    bool take(unsigned bits, std::uint64_t &value)
    {
        if (bits > bitsLeft())
            return false;
        std::uint64_t window = 0;
        const std::size_t first = at / 8;
        // A value starts at most 7 bits into a byte and spans at most 33 bits, so 5 bytes always
        // cover it. The earlier bitsLeft check means the bytes it needs exist.
        for (std::size_t b = 0; b < 5 && first + b < size; ++b)
            window |= std::uint64_t{bytes[first + b]} << (8 * b);
        value = (window >> (at % 8)) & ((std::uint64_t{1} << bits) - 1);
        at += bits;
        return true;
    }
    // Moves past a slot's differences without reading them; the count is 64-bit because it is a
    // product of days and width.
    bool skip(std::uint64_t bits)
    {
        if (bits > bitsLeft())
            return false;
        at += bits;
        return true;
    }
};

struct GroupHeader
{
    // Points into the group's own bytes, so a header is usable only while that blob is.
    const unsigned char *slots = nullptr; // kSlotMaskBytes
    std::uint32_t sharedDays = 0;
    unsigned firstBits = 0;

    bool present(std::size_t slot) const { return slots[slot / 8] >> (slot % 8) & 1; }
};

struct SlotHeader
{
    std::uint32_t days = 0;
    std::uint32_t first = 0;
    unsigned width = 0;
};

// The day set the most slots have, when at least two have it; 0 otherwise.
std::uint32_t mostSharedDaySet(std::array<std::uint32_t, kMonthGroupIds> daySets)
{
    std::sort(daySets.begin(), daySets.end());
    std::uint32_t best = 0;
    std::size_t bestRun = 1;
    for (std::size_t i = 0, run = 1; i < daySets.size(); ++i) {
        run = i > 0 && daySets[i] == daySets[i - 1] ? run + 1 : 1;
        if (daySets[i] && run > bestRun) {
            best = daySets[i];
            bestRun = run;
        }
    }
    return best;
}

void writeSlot(BitWriter &bits, const std::uint32_t *ranks, std::uint32_t days, std::uint32_t sharedDays,
               unsigned firstBits)
{
    bits.put(days == sharedDays ? 1 : 0, 1);
    if (days != sharedDays)
        bits.put(days, kMaxMonthDays);
    // days is never 0 here: the encoder only writes present slots, so the lowest set bit is the
    // first day with a rank.
    const int first = std::countr_zero(days);
    bits.put(ranks[first], firstBits);
    if (std::popcount(days) < 2)
        return;
    // Two passes over the same days: the first finds the widest zigzag difference, the second
    // writes every difference at that width. For ranks 10, 12, 9 the differences +2 and -3 become
    // 4 and 5, so the width is 3.
    std::uint64_t widest = 0;
    std::int64_t previous = ranks[first];
    // Starting from days with its lowest bit cleared, and clearing one more bit each step, visits
    // the remaining days in ascending order.
    for (std::uint32_t rest = days & (days - 1); rest; rest &= rest - 1) {
        const std::uint32_t rank = ranks[std::countr_zero(rest)];
        widest = std::max(widest, zigzag(std::int64_t{rank} - previous));
        previous = rank;
    }
    const unsigned width = bitsFor(widest);
    bits.put(width, kWidthBits);
    previous = ranks[first];
    for (std::uint32_t rest = days & (days - 1); rest; rest &= rest - 1) {
        const std::uint32_t rank = ranks[std::countr_zero(rest)];
        bits.put(zigzag(std::int64_t{rank} - previous), width);
        previous = rank;
    }
}

// On success, group is left just past the header, where the bit-packed slots begin.
bool readGroupHeader(std::string_view &group, GroupHeader &header)
{
    if (group.size() < kSlotMaskBytes)
        return false;
    header.slots = reinterpret_cast<const unsigned char *>(group.data());
    // An empty mask is damage: the encoder is only given groups with at least one rank.
    if (std::all_of(header.slots, header.slots + kSlotMaskBytes, [](unsigned char byte) { return byte == 0; }))
        return false;
    group.remove_prefix(kSlotMaskBytes);
    std::uint64_t shared = 0;
    // A shared set with bits at or beyond kMaxMonthDays is damage, and so is a group that ends
    // before the width byte.
    if (!takeVarint(group, shared) || shared >> kMaxMonthDays || group.empty())
        return false;
    header.sharedDays = static_cast<std::uint32_t>(shared);
    header.firstBits = static_cast<unsigned char>(group.front());
    group.remove_prefix(1);
    return header.firstBits >= 1 && header.firstBits <= 32;
}

bool readSlotHeader(BitReader &in, const GroupHeader &group, SlotHeader &slot)
{
    std::uint64_t value = 0;
    if (!in.take(1, value))
        return false;
    // A slot flagged as sharing the group's days is damage when the group has no shared set. An
    // own day set of 0 is damage too.
    if (value) {
        if (!group.sharedDays)
            return false;
        slot.days = group.sharedDays;
    } else {
        if (!in.take(kMaxMonthDays, value) || value == 0)
            return false;
        slot.days = static_cast<std::uint32_t>(value);
    }
    // A first rank of 0 is rejected because 0 means absent.
    if (!in.take(group.firstBits, value) || value == 0)
        return false;
    slot.first = static_cast<std::uint32_t>(value);
    slot.width = 0;
    // A single-day slot carries no width field and stays at width 0, so skipping it costs no bits.
    if (std::popcount(slot.days) >= 2) {
        if (!in.take(kWidthBits, value) || value > kMaxDifferenceBits)
            return false;
        slot.width = static_cast<unsigned>(value);
    }
    return true;
}

bool readSlotRanks(BitReader &in, const SlotHeader &slot, std::uint32_t *ranks)
{
    // Each later rank is the previous one plus the unzigzagged difference. With width 0, take
    // returns 0 and the rank repeats.
    ranks[std::countr_zero(slot.days)] = slot.first;
    std::int64_t previous = slot.first;
    for (std::uint32_t rest = slot.days & (slot.days - 1); rest; rest &= rest - 1) {
        std::uint64_t value = 0;
        if (!in.take(slot.width, value))
            return false;
        previous += unzigzag(value);
        // A running rank outside 1 to 2^32 - 1 cannot come from the encoder, so it marks the group
        // as damaged.
        if (previous <= 0 || previous > 0xffffffffll)
            return false;
        ranks[std::countr_zero(rest)] = static_cast<std::uint32_t>(previous);
    }
    return true;
}

// Walks every present slot's header; target(slot) gives where its ranks go,
// or nullptr to skip them. False when the group is damaged anywhere.
template <typename Target>
bool walkGroup(std::string_view group, Target target)
{
    GroupHeader header;
    if (!readGroupHeader(group, header))
        return false;
    BitReader in{reinterpret_cast<const unsigned char *>(group.data()), group.size()};
    // Every slot is walked even after the wanted one has been read, so damage anywhere in the
    // group still yields false.
    for (std::size_t slot = 0; slot < static_cast<std::size_t>(kMonthGroupIds); ++slot) {
        if (!header.present(slot))
            continue;
        SlotHeader slotHeader;
        if (!readSlotHeader(in, header, slotHeader))
            return false;
        std::uint32_t *ranks = target(slot);
        const bool read = ranks ? readSlotRanks(in, slotHeader, ranks)
                                : in.skip(std::uint64_t(std::popcount(slotHeader.days) - 1) * slotHeader.width);
        if (!read)
            return false;
    }
    // Only the padding of the last byte may remain; a whole spare byte means damage.
    return in.bitsLeft() < 8;
}

} // namespace

void encodeMonthGroup(const std::uint32_t *ranks, std::size_t stride, int days, std::string &out)
{
    // The mask starts all clear, and each slot's bit is set once a rank is found for it.
    out.assign(kSlotMaskBytes, '\0');
    std::array<std::uint32_t, kMonthGroupIds> daySets{};
    std::uint32_t largestFirst = 0;
    for (std::size_t slot = 0; slot < daySets.size(); ++slot) {
        const std::uint32_t *slotRanks = ranks + slot * stride;
        for (int day = 0; day < days; ++day)
            if (slotRanks[day])
                daySets[slot] |= std::uint32_t{1} << day;
        if (!daySets[slot])
            continue;
        out[slot / 8] = static_cast<char>(static_cast<unsigned char>(out[slot / 8]) | (1u << (slot % 8)));
        largestFirst = std::max(largestFirst, slotRanks[std::countr_zero(daySets[slot])]);
    }
    const std::uint32_t sharedDays = mostSharedDaySet(daySets);
    putVarint(sharedDays, out);
    // The max keeps the width byte inside the 1 to 32 the reader accepts.
    const unsigned firstBits = std::max(1u, bitsFor(largestFirst));
    out += static_cast<char>(firstBits);
    BitWriter bits{out};
    for (std::size_t slot = 0; slot < daySets.size(); ++slot)
        if (daySets[slot])
            writeSlot(bits, ranks + slot * stride, daySets[slot], sharedDays, firstBits);
    bits.finish();
}

bool decodeMonthGroup(std::string_view group, MonthGroupRanks &ranks)
{
    // Absent slots read 0 because of this fill. On false, ranks may be partly filled.
    ranks.fill(0);
    return walkGroup(group, [&](std::size_t slot) { return ranks.data() + slot * kMaxMonthDays; });
}

bool decodeMonthGroupSlot(std::string_view group, std::size_t slot, std::uint32_t *ranks)
{
    std::fill(ranks, ranks + kMaxMonthDays, 0u);
    // Every other slot's ranks are skipped, not decoded.
    return walkGroup(group, [&](std::size_t at) { return at == slot ? ranks : nullptr; });
}

} // namespace graphd
