/*
 * Builds a zlib stream of picture rows as one final block with dynamic Huffman codes. RowDeflater
 * passes each newly written prefix to the RowTokeniser and keeps a running Adler-32 of it.
 * `finish` tokenises the rest and builds 15-bit literal/length and distance codes from the token
 * counts. It then writes the block header and run-length coded code lengths (writeCodes) and the
 * tokens with end of block (writeTokens), between the two zlib header bytes and the big-endian
 * Adler-32. BitWriter's bytes live in one buffer per thread, so two BitWriters alive on one thread
 * would write over each other.
 */
#include "rowdeflater.h"

#include "huffmancode.h"
#include "rowtokeniser.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace graphd {

namespace {

// Writes bits from the lowest up, whole bytes at a time: up to 56 bits are
// added between one `flush` and the next. The bytes go to a buffer kept by
// the thread, so that its room for the next picture is neither allocated
// nor cleared again.
class BitWriter
{
public:
    explicit BitWriter(std::size_t most) : m_out(scratch())
    {
        // Eight spare bytes because `flush` always stores a whole 64-bit word at m_at; the buffer
        // only grows, and stale bytes are overwritten by those stores.
        if (m_out.size() < most + 8)
            m_out.resize(most + 8);
    }
    BitWriter(const BitWriter &) = delete;
    BitWriter &operator=(const BitWriter &) = delete;

    void add(std::uint32_t bits, int count)
    {
        // Needs m_count + count to stay within 64 and `bits` to have nothing set above `count`, or
        // later codes are corrupted.
        m_bits |= static_cast<std::uint64_t>(bits) << m_count;
        m_count += count;
    }
    void add(const HuffmanCode &code, int symbol)
    {
        add(code.bits[static_cast<std::size_t>(symbol)], code.lengths[static_cast<std::size_t>(symbol)]);
    }
    void flush()
    {
        // Stores all 64 pending bits little-endian but advances only by whole bytes: with 13 bits
        // pending, m_at moves 1 and 5 bits remain, to be stored again in the same byte next time.
        std::uint64_t bits = m_bits;
        if constexpr (std::endian::native == std::endian::big)
            bits = __builtin_bswap64(bits);
        std::memcpy(m_out.data() + m_at, &bits, 8);
        m_at += static_cast<std::size_t>(m_count / 8);
        m_bits >>= (m_count & ~7);
        m_count &= 7;
    }
    // Appends the bytes written, the last one begun included.
    void finishInto(std::string &out)
    {
        flush();
        out.reserve(out.size() + m_at + 8); // and the check value after
        // After `flush` at most 7 bits are pending, so at most one partly filled byte is added.
        out.append(reinterpret_cast<const char *>(m_out.data()), m_at + (m_count > 0));
    }

private:
    static std::vector<unsigned char> &scratch()
    {
        thread_local std::vector<unsigned char> bytes;
        return bytes;
    }

    std::vector<unsigned char> &m_out;
    std::size_t m_at = 0;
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
// Example: eight lengths of 5 give 5, 16 (extra 3, six repeats), 5; 150 zeros give 18 (extra 127,
// for 138) and 18 (extra 1, for 12).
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
    // Limited to 7 bits because each of these lengths is sent in a 3-bit field below.
    const HuffmanCode lengthCodes = HuffmanCode::forFrequencies(frequencies, 7);
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int orderCount = 19;
    // Trailing zero lengths in the RFC's order need not be sent, but the header counts at least 4.
    while (orderCount > 4 && lengthCodes.lengths[static_cast<std::size_t>(kOrder[orderCount - 1])] == 0)
        --orderCount;
    bits.add(1, 1); // the last block
    bits.add(2, 2); // dynamic Huffman codes
    bits.add(static_cast<std::uint32_t>(literalCount - 257), 5);
    bits.add(static_cast<std::uint32_t>(distanceCount - 1), 5);
    bits.add(static_cast<std::uint32_t>(orderCount - 4), 4);
    // The header's 17 bits plus up to 7 pending still fit before the 56-bit limit.
    bits.flush();
    for (int i = 0; i < orderCount; ++i) {
        bits.add(lengthCodes.lengths[static_cast<std::size_t>(kOrder[i])], 3);
        bits.flush();
    }
    static constexpr int kExtraBits[3] = {2, 3, 7};
    for (const LengthRun &run : runs) {
        bits.add(lengthCodes, run.symbol);
        if (run.symbol >= 16)
            bits.add(static_cast<std::uint32_t>(run.extra), kExtraBits[run.symbol - 16]);
        bits.flush();
    }
}

// How many of a code's symbols the block must list: up to its last used one.
int usedCount(const HuffmanCode &code, int least)
{
    // `least` keeps the format's minimum counts: 257 literal/length symbols and 1 distance symbol,
    // even when all of them are unused.
    int count = static_cast<int>(code.lengths.size());
    while (count > least && code.lengths[static_cast<std::size_t>(count - 1)] == 0)
        --count;
    return count;
}

// Each token as its symbols and extra bits: at most 48 bits.
void writeTokens(BitWriter &bits, const std::vector<DeflateToken> &tokens, const HuffmanCode &literals,
                 const HuffmanCode &distances)
{
    for (const DeflateToken &token : tokens) {
        // A literal token carries its byte in `length`.
        if (token.distance == 0) {
            bits.add(literals, token.length);
        } else {
            const DeflateCode length = deflateLengthCode(token.length);
            bits.add(literals, length.symbol);
            bits.add(length.extra, length.extraBits);
            const DeflateCode distance = deflateDistanceCode(token.distance);
            bits.add(distances, distance.symbol);
            bits.add(distance.extra, distance.extraBits);
        }
        bits.flush();
    }
    // Not flushed here: `finishInto` flushes the end-of-block code with the rest.
    bits.add(literals, kDeflateEndOfBlock);
}

std::size_t rowsInReach(std::size_t rowBytes)
{
    // Called in the member initialiser, so a bad row length throws before the tokeniser allocates
    // its tables.
    if (rowBytes == 0 || rowBytes > kLongestRow)
        throw std::invalid_argument("deflateRows: rows of " + std::to_string(rowBytes) + " bytes are out of reach");
    return rowBytes;
}

} // namespace

RowDeflater::RowDeflater(const unsigned char *data, std::size_t size, std::size_t rowBytes)
    : m_data(data), m_size(size), m_tokeniser(data, size, rowsInReach(rowBytes))
{}

void RowDeflater::written(std::size_t bytes)
{
    // Clamped to the data; the checksum only takes bytes past m_checked, so a repeated or smaller
    // count adds nothing.
    bytes = std::min(bytes, m_size);
    m_tokeniser.advance(bytes);
    if (bytes > m_checked) {
        m_adler = libdeflate_adler32(m_adler, m_data + m_checked, bytes - m_checked);
        m_checked = bytes;
    }
}

std::string RowDeflater::finish()
{
    // Checksums any bytes not yet passed to `written`; `tokens` then tokenises to the end.
    written(m_size);
    const DeflateTokens tokens = m_tokeniser.tokens();
    const HuffmanCode literals = HuffmanCode::forFrequencies(
        std::vector<std::uint32_t>(tokens.literalFrequencies.begin(), tokens.literalFrequencies.end()), 15);
    const HuffmanCode distances = HuffmanCode::forFrequencies(
        std::vector<std::uint32_t>(tokens.distanceFrequencies.begin(), tokens.distanceFrequencies.end()), 15);

    // The codes' lengths take at most 316 symbols of 7 + 7 bits.
    BitWriter bits(600 + 6 * tokens.tokens.size());
    writeCodes(bits, literals, usedCount(literals, 257), distances, usedCount(distances, 1));
    writeTokens(bits, tokens.tokens, literals, distances);
    std::string out;
    // 0x7801 is 30721 = 31 × 991, a multiple of 31 as the zlib header must be.
    out.push_back(static_cast<char>(0x78)); // deflate, 32 KiB window
    out.push_back(static_cast<char>(0x01)); // no dictionary, check bits
    bits.finishInto(out);
    // The Adler-32 goes most significant byte first, as zlib stores it.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(m_adler >> shift));
    return out;
}

std::string deflateRows(const unsigned char *data, std::size_t size, std::size_t rowBytes)
{
    return RowDeflater(data, size, rowBytes).finish();
}

} // namespace graphd
