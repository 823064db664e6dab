#include "rowdeflater.h"

#include "huffmancode.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace graphd {

namespace {

constexpr std::size_t kMinimumMatch = 3;
constexpr std::size_t kLongestMatch = 258;
constexpr int kLiteralCodes = 286;
constexpr int kDistanceCodes = 30;
constexpr int kEndOfBlock = 256;
constexpr int kHashBits = 15;

// A literal byte (distance 0) or a match of `length` bytes `distance` back.
struct Token
{
    std::uint16_t length;
    std::uint16_t distance;
};

std::size_t matchLength(const unsigned char *here, const unsigned char *back, std::size_t most)
{
    std::size_t length = 0;
    while (length + 8 <= most) {
        std::uint64_t a, b;
        std::memcpy(&a, here + length, 8);
        std::memcpy(&b, back + length, 8);
        if (a != b)
            return length + static_cast<std::size_t>(__builtin_ctzll(a ^ b) / 8);
        length += 8;
    }
    while (length < most && here[length] == back[length])
        ++length;
    return length;
}

std::uint32_t hashOf(const unsigned char *at)
{
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return (word * 2654435761u) >> (32 - kHashBits);
}

struct Match
{
    std::size_t length = 0, distance = 0;
};

// Finds the longest match at a place among the row above, the pixel to the
// left and the last two places its next four bytes were seen.
class MatchFinder
{
public:
    MatchFinder(const unsigned char *data, std::size_t size, std::size_t rowBytes)
        : m_data(data), m_size(size), m_rowBytes(rowBytes), m_seen(std::size_t{2} << kHashBits, UINT32_MAX)
    {}

    Match at(std::size_t at)
    {
        const std::size_t most = std::min(kLongestMatch, m_size - at);
        Match best;
        const auto consider = [&](std::size_t distance) {
            if (best.length >= most || distance == 0 || distance > at || distance > kLongestRow)
                return;
            const std::size_t length = matchLength(m_data + at, m_data + at - distance, most);
            if (length > best.length)
                best = {length, distance};
        };
        consider(m_rowBytes);
        consider(3);
        if (at + 4 <= m_size) {
            std::uint32_t *seen = m_seen.data() + 2 * hashOf(m_data + at);
            for (int i = 0; i < 2; ++i)
                if (seen[i] != UINT32_MAX)
                    consider(at - seen[i]);
            seen[1] = seen[0];
            seen[0] = static_cast<std::uint32_t>(at);
        }
        return best;
    }

    // Notes the places inside a short match as seen, so that later repeats
    // of them are found too; long ones are runs, which the row above and
    // the pixel to the left find anyway.
    void skip(std::size_t at, std::size_t length)
    {
        if (length > kShortMatch)
            return;
        for (std::size_t i = at + 1; i < at + length && i + 4 <= m_size; ++i) {
            std::uint32_t *seen = m_seen.data() + 2 * hashOf(m_data + i);
            seen[1] = seen[0];
            seen[0] = static_cast<std::uint32_t>(i);
        }
    }

private:
    static constexpr std::size_t kShortMatch = 16;

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_rowBytes;
    std::vector<std::uint32_t> m_seen; // two places per hash of four bytes
};

// Greedy with one step of lookahead: a match is put off by a literal when
// the next place starts a longer one.
std::vector<Token> tokensOf(const unsigned char *data, std::size_t size, std::size_t rowBytes)
{
    constexpr std::size_t kGoodEnough = 32; // no lookahead past a match this long
    std::vector<Token> tokens;
    tokens.reserve(size / 32 + 1024);
    MatchFinder finder(data, size, rowBytes);
    std::size_t at = 0;
    Match match = size > 0 ? finder.at(0) : Match{};
    while (at < size) {
        if (match.length >= kMinimumMatch && match.length < kGoodEnough && at + 1 < size) {
            const Match next = finder.at(at + 1);
            if (next.length > match.length) {
                tokens.push_back({data[at], 0});
                ++at;
                match = next;
                continue;
            }
        }
        if (match.length >= kMinimumMatch) {
            tokens.push_back({static_cast<std::uint16_t>(match.length), static_cast<std::uint16_t>(match.distance)});
            finder.skip(at, match.length);
            at += match.length;
        } else {
            tokens.push_back({data[at], 0});
            ++at;
        }
        if (at < size)
            match = finder.at(at);
    }
    return tokens;
}

struct CodeOf
{
    std::uint16_t code;
    std::uint8_t extraBits;
    std::uint16_t extra;
};

// RFC 1951, 3.2.5: lengths 3 to 258 as codes 257 to 285 and extra bits.
CodeOf lengthCode(std::size_t length)
{
    static const std::array<CodeOf, kLongestMatch + 1> table = [] {
        constexpr int kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        std::array<CodeOf, kLongestMatch + 1> codes{};
        for (int code = 0; code < 29; ++code)
            for (int length = kBase[code]; length < kBase[code] + (1 << kExtra[code]) && length <= 258; ++length)
                codes[static_cast<std::size_t>(length)] = {static_cast<std::uint16_t>(257 + code),
                                                           static_cast<std::uint8_t>(kExtra[code]),
                                                           static_cast<std::uint16_t>(length - kBase[code])};
        return codes;
    }();
    return table[length];
}

// Distances 1 to 32768 as codes 0 to 29 and extra bits.
CodeOf distanceCode(std::size_t distance)
{
    if (distance <= 4)
        return {static_cast<std::uint16_t>(distance - 1), 0, 0};
    const std::size_t d = distance - 1;
    const int top = 63 - __builtin_clzll(d);
    const int code = 2 * top + static_cast<int>((d >> (top - 1)) & 1);
    const int extraBits = code / 2 - 1;
    const std::size_t base = ((std::size_t{2} + (code & 1)) << extraBits) + 1;
    return {static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(extraBits),
            static_cast<std::uint16_t>(distance - base)};
}

class BitWriter
{
public:
    explicit BitWriter(std::string &out) : m_out(out) {}
    void put(std::uint32_t bits, int count)
    {
        m_bits |= static_cast<std::uint64_t>(bits) << m_count;
        m_count += count;
        if (m_count >= 32) {
            const char bytes[] = {static_cast<char>(m_bits), static_cast<char>(m_bits >> 8),
                                  static_cast<char>(m_bits >> 16), static_cast<char>(m_bits >> 24)};
            m_out.append(bytes, 4);
            m_bits >>= 32;
            m_count -= 32;
        }
    }
    void put(const HuffmanCode &code, int symbol)
    {
        put(code.bits[static_cast<std::size_t>(symbol)], code.lengths[static_cast<std::size_t>(symbol)]);
    }
    void flush()
    {
        for (; m_count > 0; m_count -= 8, m_bits >>= 8)
            m_out.push_back(static_cast<char>(m_bits));
        m_count = 0;
    }

private:
    std::string &m_out;
    std::uint64_t m_bits = 0;
    int m_count = 0;
};

// The code lengths of both codes, run-length coded (RFC 1951, 3.2.7):
// symbols 0-15 a length, 16 the one before again 3-6 times, 17 and 18
// runs of zeros of 3-10 and 11-138.
struct LengthRun
{
    int symbol;
    int extra;
};
std::vector<LengthRun> lengthRuns(const std::vector<std::uint8_t> &lengths)
{
    std::vector<LengthRun> runs;
    for (std::size_t i = 0; i < lengths.size();) {
        const std::uint8_t value = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == value)
            ++run;
        i += run;
        if (value == 0) {
            for (; run >= 11; run -= std::min<std::size_t>(run, 138))
                runs.push_back({18, static_cast<int>(std::min<std::size_t>(run, 138) - 11)});
            if (run >= 3) {
                runs.push_back({17, static_cast<int>(run - 3)});
                run = 0;
            }
        } else {
            runs.push_back({value, 0});
            --run;
            for (; run >= 3; run -= std::min<std::size_t>(run, 6))
                runs.push_back({16, static_cast<int>(std::min<std::size_t>(run, 6) - 3)});
        }
        for (; run > 0; --run)
            runs.push_back({value, 0});
    }
    return runs;
}

void writeCodes(BitWriter &bits, const HuffmanCode &literals, int literalCount, const HuffmanCode &distances,
                int distanceCount)
{
    std::vector<std::uint8_t> lengths(literals.lengths.begin(), literals.lengths.begin() + literalCount);
    lengths.insert(lengths.end(), distances.lengths.begin(), distances.lengths.begin() + distanceCount);
    const std::vector<LengthRun> runs = lengthRuns(lengths);
    std::vector<std::uint32_t> frequencies(19, 0);
    for (const LengthRun &run : runs)
        ++frequencies[static_cast<std::size_t>(run.symbol)];
    const HuffmanCode lengthCodes = HuffmanCode::forFrequencies(frequencies, 7);
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int orderCount = 19;
    while (orderCount > 4 && lengthCodes.lengths[static_cast<std::size_t>(kOrder[orderCount - 1])] == 0)
        --orderCount;
    bits.put(1, 1); // the last block
    bits.put(2, 2); // dynamic Huffman codes
    bits.put(static_cast<std::uint32_t>(literalCount - 257), 5);
    bits.put(static_cast<std::uint32_t>(distanceCount - 1), 5);
    bits.put(static_cast<std::uint32_t>(orderCount - 4), 4);
    for (int i = 0; i < orderCount; ++i)
        bits.put(lengthCodes.lengths[static_cast<std::size_t>(kOrder[i])], 3);
    static constexpr int kExtraBits[3] = {2, 3, 7};
    for (const LengthRun &run : runs) {
        bits.put(lengthCodes, run.symbol);
        if (run.symbol >= 16)
            bits.put(static_cast<std::uint32_t>(run.extra), kExtraBits[run.symbol - 16]);
    }
}

// How many of a code's symbols the block must list: up to its last used one.
int usedCount(const HuffmanCode &code, int least)
{
    int count = static_cast<int>(code.lengths.size());
    while (count > least && code.lengths[static_cast<std::size_t>(count - 1)] == 0)
        --count;
    return count;
}

} // namespace

std::string deflateRows(const unsigned char *data, std::size_t size, std::size_t rowBytes)
{
    if (rowBytes == 0 || rowBytes > kLongestRow)
        throw std::invalid_argument("deflateRows: rows of " + std::to_string(rowBytes) + " bytes are out of reach");
    const std::vector<Token> tokens = tokensOf(data, size, rowBytes);
    std::vector<std::uint32_t> literalFrequencies(kLiteralCodes, 0), distanceFrequencies(kDistanceCodes, 0);
    for (const Token &token : tokens) {
        if (token.distance == 0) {
            ++literalFrequencies[token.length];
            continue;
        }
        ++literalFrequencies[lengthCode(token.length).code];
        ++distanceFrequencies[distanceCode(token.distance).code];
    }
    literalFrequencies[kEndOfBlock] = 1;
    const HuffmanCode literals = HuffmanCode::forFrequencies(literalFrequencies, 15);
    const HuffmanCode distances = HuffmanCode::forFrequencies(distanceFrequencies, 15);

    std::string out;
    out.reserve(tokens.size() + 1024);
    out.push_back(static_cast<char>(0x78)); // deflate, 32 KiB window
    out.push_back(static_cast<char>(0x01)); // no dictionary, check bits
    BitWriter bits(out);
    writeCodes(bits, literals, usedCount(literals, 257), distances, usedCount(distances, 1));
    for (const Token &token : tokens) {
        if (token.distance == 0) {
            bits.put(literals, token.length);
            continue;
        }
        const CodeOf length = lengthCode(token.length);
        bits.put(literals, length.code);
        bits.put(length.extra, length.extraBits);
        const CodeOf distance = distanceCode(token.distance);
        bits.put(distances, distance.code);
        bits.put(distance.extra, distance.extraBits);
    }
    bits.put(literals, kEndOfBlock);
    bits.flush();
    const std::uint32_t adler = libdeflate_adler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(adler >> shift));
    return out;
}

} // namespace graphd
