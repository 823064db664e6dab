/*
 * Builds a deflate-style canonical prefix code whose lengths never exceed `longest` from
 * per-symbol frequencies. Used symbols are sorted by frequency, and an unlimited Huffman tree
 * gives each its depth. Depths past the limit are clamped, and other codes are lengthened until
 * the code is complete again. Lengths go rarest-longest, and codes are numbered canonically and
 * bit-reversed. Unused symbols keep length 0 and bits 0.
 */
#include "huffmancode.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace graphd {

namespace {

// Each used symbol's depth in a Huffman tree of the frequencies (two
// queues: the sorted leaves and the inner nodes, made in order of weight).
std::vector<int> treeDepths(const std::vector<std::uint32_t> &frequencies, const std::vector<int> &byWeight)
{
    // Slots below `leaves` are the leaves in byWeight order; later slots are inner nodes in the
    // order made, so the root is the last slot, 2 * leaves - 2.
    const std::size_t leaves = byWeight.size();
    std::vector<std::uint64_t> weight(2 * leaves - 1);
    std::vector<std::size_t> parent(2 * leaves - 1, 0);
    for (std::size_t i = 0; i < leaves; ++i)
        weight[i] = frequencies[static_cast<std::size_t>(byWeight[i])];
    std::size_t nextLeaf = 0, nextInner = leaves;
    // Takes the next leaf when no unmerged inner node exists yet (nextInner >= made) or when the
    // leaf is no heavier. Ties go to leaves, and inner nodes come out in non-decreasing weight, so
    // both queues stay sorted.
    const auto lightest = [&](std::size_t made) {
        if (nextLeaf < leaves && (nextInner >= made || weight[nextLeaf] <= weight[nextInner]))
            return nextLeaf++;
        return nextInner++;
    };
    for (std::size_t made = leaves; made < 2 * leaves - 1; ++made) {
        const std::size_t a = lightest(made), b = lightest(made);
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
    }
    std::vector<int> depth(2 * leaves - 1, 0);
    // A parent always has a higher index than its children, so walking down sets each parent's
    // depth before its children read it; the root stays 0.
    for (std::size_t node = 2 * leaves - 1; node-- > 0;)
        if (node != 2 * leaves - 2)
            depth[node] = depth[parent[node]] + 1;
    depth.resize(leaves);
    return depth;
}

// Reverses the low `length` bits: code 110 with length 3 gives 011.
std::uint16_t reversed(std::uint32_t code, int length)
{
    std::uint32_t out = 0;
    for (int i = 0; i < length; ++i, code >>= 1)
        out = (out << 1) | (code & 1);
    return static_cast<std::uint16_t>(out);
}

} // namespace

HuffmanCode HuffmanCode::forFrequencies(std::vector<std::uint32_t> frequencies, int longest)
{
    const std::size_t count = frequencies.size();
    if (count < 2 || longest < 1 || longest > 15 || (std::size_t{1} << longest) < count)
        throw std::invalid_argument("a prefix code of " + std::to_string(count) + " symbols in " +
                                    std::to_string(longest) + " bits cannot be made");
    // Raises frequencies from symbol 0 upward until two are nonzero: with only symbol 5 used,
    // symbol 0 becomes 1; with none used, symbols 0 and 1 do.
    for (std::size_t symbol = 0;
         std::count_if(frequencies.begin(), frequencies.end(), [](auto f) { return f > 0; }) < 2; ++symbol)
        frequencies[symbol] = std::max<std::uint32_t>(frequencies[symbol], 1);
    std::vector<int> byWeight;
    for (std::size_t symbol = 0; symbol < count; ++symbol)
        if (frequencies[symbol] > 0)
            byWeight.push_back(static_cast<int>(symbol));
    // Stable, so equal frequencies keep symbol order and the same input always gives the same
    // code.
    std::stable_sort(byWeight.begin(), byWeight.end(), [&](int a, int b) {
        return frequencies[static_cast<std::size_t>(a)] < frequencies[static_cast<std::size_t>(b)];
    });

    // How many symbols have each length; the ones past the limit moved
    // under it, shortening the code elsewhere until it is complete again.
    std::vector<int> perLength(64, 0);
    for (int depth : treeDepths(frequencies, byWeight))
        ++perLength[static_cast<std::size_t>(std::min(depth, 63))];
    for (int length = longest + 1; length < 64; ++length) {
        perLength[static_cast<std::size_t>(longest)] += perLength[static_cast<std::size_t>(length)];
        perLength[static_cast<std::size_t>(length)] = 0;
    }
    // The sum of 2^(longest - length) over all codes equals 2^longest for a complete code;
    // clamping long codes to the limit can only raise it.
    std::uint64_t kraft = 0;
    for (int length = 1; length <= longest; ++length)
        kraft += static_cast<std::uint64_t>(perLength[static_cast<std::size_t>(length)]) << (longest - length);
    // Each pass drops one code at the limit and splits one at the longest shorter length into two
    // codes one bit longer. That lowers kraft by exactly 1 (-1 - 2^k + 2 * 2^(k-1)) and keeps the
    // symbol count.
    for (; kraft > (std::uint64_t{1} << longest); --kraft) {
        --perLength[static_cast<std::size_t>(longest)];
        for (int length = longest - 1; length > 0; --length)
            if (perLength[static_cast<std::size_t>(length)] > 0) {
                --perLength[static_cast<std::size_t>(length)];
                perLength[static_cast<std::size_t>(length) + 1] += 2;
                break;
            }
    }

    // The rarest symbols get the longest codes.
    HuffmanCode code{std::vector<std::uint8_t>(count, 0), std::vector<std::uint16_t>(count, 0)};
    std::size_t next = 0;
    // byWeight runs rarest first, so the longest lengths are handed out first.
    for (int length = longest; length >= 1; --length)
        for (int i = 0; i < perLength[static_cast<std::size_t>(length)]; ++i)
            code.lengths[static_cast<std::size_t>(byWeight[next++])] = static_cast<std::uint8_t>(length);

    // Canonical codes: by length, then by symbol (RFC 1951, 3.2.2).
    std::vector<std::uint32_t> nextCode(static_cast<std::size_t>(longest) + 2, 0);
    std::uint32_t value = 0;
    // Each length's first code is the previous length's first code plus that length's count,
    // shifted left; the (length > 1) factor starts length 1 at 0.
    for (int length = 1; length <= longest; ++length) {
        value = (value + static_cast<std::uint32_t>(perLength[static_cast<std::size_t>(length) - 1] * (length > 1)))
                << 1;
        nextCode[static_cast<std::size_t>(length)] = value;
    }
    for (std::size_t symbol = 0; symbol < count; ++symbol)
        if (const int length = code.lengths[symbol])
            code.bits[symbol] = reversed(nextCode[static_cast<std::size_t>(length)]++, length);
    return code;
}

} // namespace graphd
