#include "rowtokeniser.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace graphd {

namespace {

constexpr std::size_t kPixelBytes = 3;

// The helpers of the loop over places, which the compiler would otherwise
// call rather than inline, at a cost of a third of the loop's time.
#define SITEGAUGE_INLINE [[gnu::always_inline]] inline

// How many bytes from `here` on, at most `most`, repeat those from `back`.
SITEGAUGE_INLINE std::size_t matchLength(const unsigned char *here, const unsigned char *back, std::size_t most)
{
    std::size_t length = 0;
#ifdef __SSE2__
    for (; length + 16 <= most; length += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(here + length));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(back + length));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        if (same != 0xffff)
            return length + static_cast<std::size_t>(__builtin_ctz(~same));
    }
#endif
    for (; length + 8 <= most; length += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, here + length, 8);
        std::memcpy(&b, back + length, 8);
        if (a != b)
            return length + static_cast<std::size_t>(__builtin_ctzll(a ^ b) / 8);
    }
    while (length < most && here[length] == back[length])
        ++length;
    return length;
}

} // namespace

RowTokeniser::RowTokeniser(const unsigned char *data, std::size_t size, std::size_t rowBytes)
    : m_data(data), m_size(size), m_rowBytes(rowBytes), m_seen(std::size_t{2} << kHashBits, 0)
{
    m_out.tokens.reserve(m_size / 32 + 1024);
}

SITEGAUGE_INLINE std::uint16_t *RowTokeniser::slotOf(std::size_t at)
{
    std::uint32_t word;
    std::memcpy(&word, m_data + at, 4);
    return m_seen.data() + 2 * ((word * 2654435761u) >> (32 - kHashBits));
}

SITEGAUGE_INLINE void RowTokeniser::consider(std::size_t at, std::size_t distance, std::size_t most, Match &best) const
{
    if (best.length >= most || distance == 0 || distance > at || distance > kDeflateWindow)
        return;
    const unsigned char *here = m_data + at;
    const unsigned char *back = here - distance;
    // Only a repeat that goes past the best one so far can win.
    if (here[best.length] != back[best.length])
        return;
    const std::size_t length = matchLength(here, back, most);
    if (length > best.length)
        best = {length, distance};
}

// The longest repeat at `at`; notes `at` as seen.
SITEGAUGE_INLINE RowTokeniser::Match RowTokeniser::matchAt(std::size_t at)
{
    const std::size_t most = std::min(kDeflateLongestMatch, m_size - at);
    Match best;
    if (at >= m_rowBytes)
        best = {matchLength(m_data + at, m_data + at - m_rowBytes, most), m_rowBytes};
    consider(at, kPixelBytes, most, best);
    if (at + 4 <= m_size) {
        std::uint16_t *seen = slotOf(at);
        for (int i = 0; i < 2; ++i)
            consider(at, static_cast<std::uint16_t>(at - seen[i]), most, best);
        seen[1] = seen[0];
        seen[0] = static_cast<std::uint16_t>(at);
    }
    return best;
}

// Notes the places inside a short match as seen, so that later repeats of
// them are found too; long ones are runs, which the row above and the pixel
// to the left find anyway.
SITEGAUGE_INLINE void RowTokeniser::noteInside(std::size_t at, std::size_t length)
{
    if (length > kShortMatch)
        return;
    for (std::size_t i = at + 1; i < at + length && i + 4 <= m_size; ++i) {
        std::uint16_t *seen = slotOf(i);
        seen[1] = seen[0];
        seen[0] = static_cast<std::uint16_t>(i);
    }
}

SITEGAUGE_INLINE void RowTokeniser::addLiteral(std::size_t at)
{
    m_out.tokens.push_back({m_data[at], 0});
    ++m_out.literalFrequencies[m_data[at]];
}

SITEGAUGE_INLINE void RowTokeniser::addMatch(const Match &match)
{
    m_out.tokens.push_back({static_cast<std::uint16_t>(match.length), static_cast<std::uint16_t>(match.distance)});
    ++m_out.literalFrequencies[deflateLengthCode(match.length).symbol];
    ++m_out.distanceFrequencies[deflateDistanceCode(match.distance).symbol];
}

// A short match is put off by a literal when the next place starts a longer
// one.
void RowTokeniser::advance(std::size_t written)
{
    const std::size_t end = written >= m_size ? m_size : written > kReach ? written - kReach : 0;
    // Kept in locals: the compiler cannot tell that the tokens' writes leave
    // the members alone.
    std::size_t at = m_at;
    Match next = m_next;
    bool haveNext = m_haveNext;
    while (at < end) {
        const Match match = haveNext ? next : matchAt(at);
        haveNext = false;
        if (match.length >= kDeflateShortestMatch && match.length < kGoodEnough && at + 1 < m_size) {
            next = matchAt(at + 1);
            if (next.length > match.length) {
                addLiteral(at++);
                haveNext = true;
                continue;
            }
        }
        if (match.length >= kDeflateShortestMatch) {
            addMatch(match);
            noteInside(at, match.length);
            at += match.length;
        } else {
            addLiteral(at++);
        }
    }
    m_at = at;
    m_next = next;
    m_haveNext = haveNext;
}

DeflateTokens RowTokeniser::tokens()
{
    advance(m_size);
    ++m_out.literalFrequencies[kDeflateEndOfBlock];
    return std::move(m_out);
}

#undef SITEGAUGE_INLINE

} // namespace graphd
