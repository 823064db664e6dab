/*
 * Undoes the PNG row filters one row at a time. next() reads the filter type byte and runs that
 * filter's byte-wise loop. With SSE2 and 3- or 4-byte pixels, a pixel-wise form first rebuilds
 * most of the row and returns where the byte-wise loop carries on. Two buffers take turns as the
 * row above, so rows must come top to bottom.
 */
#include "rowunfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace viewer {

namespace {

using Byte = unsigned char;

enum FilterType { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

int paethPredictor(int left, int above, int aboveLeft)
{
    // The estimate is left + above - aboveLeft, and each distance is the estimate's distance from
    // one neighbour. Ties go to left, then to above. Example: left 10, above 20 and aboveLeft 15
    // give distances 5, 5 and 0, so aboveLeft wins.
    const int toLeft = std::abs(above - aboveLeft);
    const int toAbove = std::abs(left - aboveLeft);
    const int toAboveLeft = std::abs(left + above - 2 * aboveLeft);
    if (toLeft <= toAbove && toLeft <= toAboveLeft)
        return left;
    return toAbove <= toAboveLeft ? above : aboveLeft;
}

// The byte-wise forms, for any pixel size, from byte `start` on (the bytes
// before it already rebuilt).
void subBytes(const Byte *in, Byte *out, std::size_t start, std::size_t size, int bpp)
{
    // A byte of the first pixel has no left neighbour and adds 0. The Byte cast wraps the sum
    // modulo 256.
    for (std::size_t i = start; i < size; ++i)
        out[i] = Byte(in[i] + (i >= std::size_t(bpp) ? out[i - bpp] : 0));
}

void averageBytes(const Byte *in, const Byte *above, Byte *out, std::size_t start, std::size_t size, int bpp)
{
    // Left plus above, up to 510, is summed in int before halving, so it does not wrap: 200 and
    // 101 give 150.
    for (std::size_t i = start; i < size; ++i)
        out[i] = Byte(in[i] + (((i >= std::size_t(bpp) ? out[i - bpp] : 0) + above[i]) >> 1));
}

void paethBytes(const Byte *in, const Byte *above, Byte *out, std::size_t start, std::size_t size, int bpp)
{
    for (std::size_t i = start; i < size; ++i) {
        // Left and above-left count as 0 in the first pixel, so the predictor there comes out as
        // the byte above.
        const bool first = i < std::size_t(bpp);
        out[i] = Byte(in[i] + paethPredictor(first ? 0 : out[i - bpp], above[i], first ? 0 : above[i - bpp]));
    }
}

void upBytes(const Byte *in, const Byte *above, Byte *out, std::size_t size)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Up has no dependency inside the row, so 16 bytes are added at once, each wrapping on its
    // own.
    for (; i + 16 <= size; i += 16) {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(above + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), sum);
    }
#endif
    for (; i < size; ++i)
        out[i] = Byte(in[i] + above[i]);
}

#if defined(__SSE2__)
// Pixels of 3 or 4 bytes, one pixel a step with its channels side by side:
// the bytes of a pixel depend on the pixel before, not on each other. Each
// step reads and writes 4 bytes, so it stops 4 bytes before the row's end and
// returns where the byte-wise form takes over.
__m128i load4(const Byte *p)
{
    int value;
    std::memcpy(&value, p, 4);
    return _mm_cvtsi32_si128(value);
}

void store4(Byte *p, __m128i pixel)
{
    const int value = _mm_cvtsi128_si32(pixel);
    std::memcpy(p, &value, 4);
}

std::size_t subPixels(const Byte *in, Byte *out, std::size_t size, int bpp)
{
    __m128i left = _mm_setzero_si128();
    std::size_t i = 0;
    // `left` holds the previous pixel's rebuilt bytes and starts at zero. With 3-byte pixels, the
    // fourth byte stored is the next pixel's first, and the next step or the byte-wise form writes
    // over it. Example: 4-byte pixels in a 10-byte row take steps at 0 and 4, then 8 is returned.
    for (; i + 4 <= size; i += std::size_t(bpp)) {
        left = _mm_add_epi8(left, load4(in + i));
        store4(out + i, left);
    }
    return i;
}

std::size_t averagePixels(const Byte *in, const Byte *above, Byte *out, std::size_t size, int bpp)
{
    // _mm_avg_epu8 rounds up; the PNG average rounds down.
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 4 <= size; i += std::size_t(bpp)) {
        const __m128i up = load4(above + i);
        // _mm_avg_epu8 gives (a + b + 1) >> 1. Subtracting the low bit of a xor b removes the
        // extra one when the sum is odd: 3 and 4 give 4 - 1 = 3.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
        left = _mm_add_epi8(mean, load4(in + i));
        store4(out + i, left);
    }
    return i;
}

__m128i absolute16(__m128i value)
{
    return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value));
}

// Selects where `mask` is set: a, else b.
__m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

std::size_t paethPixels(const Byte *in, const Byte *above, Byte *out, std::size_t size, int bpp)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i left = zero; // 16-bit lanes
    __m128i aboveLeft = zero;
    std::size_t i = 0;
    for (; i + 4 <= size; i += std::size_t(bpp)) {
        // The bytes are widened to 16-bit lanes so the differences keep their sign. The three
        // distances and the tie order then match paethPredictor.
        const __m128i up = _mm_unpacklo_epi8(load4(above + i), zero);
        const __m128i toLeftSigned = _mm_sub_epi16(up, aboveLeft);
        const __m128i toAboveSigned = _mm_sub_epi16(left, aboveLeft);
        const __m128i toLeft = absolute16(toLeftSigned);
        const __m128i toAbove = absolute16(toAboveSigned);
        const __m128i toAboveLeft = absolute16(_mm_add_epi16(toLeftSigned, toAboveSigned));
        const __m128i smallest = _mm_min_epi16(toAboveLeft, _mm_min_epi16(toLeft, toAbove));
        const __m128i predictor =
            select(_mm_cmpeq_epi16(smallest, toLeft), left, select(_mm_cmpeq_epi16(smallest, toAbove), up, aboveLeft));
        const __m128i pixel = _mm_add_epi8(_mm_packus_epi16(predictor, predictor), load4(in + i));
        store4(out + i, pixel);
        // The rebuilt pixel becomes the next step's left, and this step's above becomes its
        // aboveLeft.
        left = _mm_unpacklo_epi8(pixel, zero);
        aboveLeft = up;
    }
    return i;
}
#endif

} // namespace

RowUnfilter::RowUnfilter(std::size_t rowBytes, int bytesPerPixel)
    : m_rowBytes(rowBytes), m_bytesPerPixel(bytesPerPixel), m_previous(rowBytes, 0), m_current(rowBytes, 0)
{}

const unsigned char *RowUnfilter::next(const unsigned char *filtered)
{
    const Byte *in = filtered + 1;
    const Byte *above = m_previous.data();
    Byte *out = m_current.data();
    const std::size_t size = m_rowBytes;
    const int bpp = m_bytesPerPixel;
    std::size_t done = 0; // bytes the pixel-wise forms rebuilt
#if defined(__SSE2__)
    const bool pixelWise = bpp == 3 || bpp == 4;
#endif
    switch (filtered[0]) {
    case kNone:
        std::memcpy(out, in, size);
        break;
    case kSub:
#if defined(__SSE2__)
        if (pixelWise)
            done = subPixels(in, out, size, bpp);
#endif
        subBytes(in, out, done, size, bpp);
        break;
    case kUp:
        upBytes(in, above, out, size);
        break;
    case kAverage:
#if defined(__SSE2__)
        if (pixelWise)
            done = averagePixels(in, above, out, size, bpp);
#endif
        averageBytes(in, above, out, done, size, bpp);
        break;
    case kPaeth:
#if defined(__SSE2__)
        if (pixelWise)
            done = paethPixels(in, above, out, size, bpp);
#endif
        paethBytes(in, above, out, done, size, bpp);
        break;
    // An unknown filter type returns before the swap, so the row above stays as it was.
    default:
        return nullptr;
    }
    // The rebuilt row becomes the next call's row above, and the old one's buffer is written next.
    m_previous.swap(m_current);
    return m_previous.data();
}

} // namespace viewer
