/*
 * Turns one decoded row into opaque RGB32 pixels. The constructor fills a 256-entry table (palette
 * colours, or grey levels scaled to 0-255) and notes whether the processor has SSSE3. convert()
 * then picks by colour type and depth: table lookups for grey and palette samples, and each
 * channel's high byte for colour. SIMD forms do most of an 8-bit RGB or RGBA row, and a plain loop
 * does the rest.
 */
#include "scanlineconverter.h"

#include <algorithm>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#define SITEGAUGE_SSSE3_RGB 1
#endif

namespace viewer {

namespace {

#if defined(SITEGAUGE_SSSE3_RGB)
// 8-bit RGB, four pixels a step with one byte shuffle; compiled for SSSE3
// and called only where the processor has it. Each step reads 16 bytes, so
// the last pixels are left to the plain loop.
__attribute__((target("ssse3"))) uint32_t convertRgbShuffled(const unsigned char *in, QRgb *out, uint32_t width)
{
    // Bytes 2, 1, 0 of each pixel give blue, green, red in memory, as little-endian 0xAARRGGBB
    // needs, and -1 zeroes the alpha byte. The 16-byte load at pixel x ends inside pixel x + 5, so
    // six pixels must remain. A 10-pixel row steps at 0 and 4 and leaves 8 and 9.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    uint32_t x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_or_si128(_mm_shuffle_epi8(pixels, order), opaque));
    }
    return x;
}
#endif

#if defined(__SSE2__)
// 8-bit RGBA, four pixels a step: red and blue swapped, alpha set.
uint32_t convertRgbaSwapped(const unsigned char *in, QRgb *out, uint32_t width)
{
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i green = _mm_set1_epi32(0xFF00);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * x));
        // Read as a 32-bit lane, a pixel is 0xAABBGGRR: red moves up to bits 16-23, blue moves
        // down to 0-7, and alpha becomes 0xFF.
        const __m128i red = _mm_slli_epi32(_mm_and_si128(pixels, low), 16);
        const __m128i blue = _mm_and_si128(_mm_srli_epi32(pixels, 16), low);
        const __m128i result =
            _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(_mm_and_si128(pixels, green), opaque));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), result);
    }
    return x;
}
#endif

} // namespace

ScanlineConverter::ScanlineConverter(const spng_ihdr &header, const spng_plte &palette)
    : m_width(header.width), m_depth(header.bit_depth), m_colourType(header.color_type), m_shuffles(false)
{
#if defined(SITEGAUGE_SSSE3_RGB)
    // A run-time check, since convertRgbShuffled is built for SSSE3 whatever the compile target.
    m_shuffles = __builtin_cpu_supports("ssse3");
#endif
    // Palette indices past the palette's entries come out black.
    std::fill(std::begin(m_table), std::end(m_table), qRgb(0, 0, 0));
    if (m_colourType == SPNG_COLOR_TYPE_INDEXED) {
        for (uint32_t i = 0; i < palette.n_entries && i < 256; ++i)
            m_table[i] = qRgb(palette.entries[i].red, palette.entries[i].green, palette.entries[i].blue);
    } else if (m_depth < 8) {
        // Low grey depths are stretched to 0-255: depth 2 gives 0, 85, 170 and 255.
        const int top = (1 << m_depth) - 1;
        for (int level = 0; level <= top; ++level)
            m_table[level] = qRgb(level * 255 / top, level * 255 / top, level * 255 / top);
    } else {
        for (int level = 0; level < 256; ++level)
            m_table[level] = qRgb(level, level, level);
    }
}

void ScanlineConverter::convert(const unsigned char *in, QRgb *out) const
{
    // Used only for 16-bit samples, each cut to its high byte: 0x1234 gives 0x12.
    const auto *wide = reinterpret_cast<const quint16 *>(in); // 16-bit rows
    switch (m_colourType) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
        if (m_depth < 8)
            convertPacked(in, out);
        else if (m_depth == 8)
            for (uint32_t x = 0; x < m_width; ++x)
                out[x] = m_table[in[x]];
        else
            for (uint32_t x = 0; x < m_width; ++x)
                out[x] = m_table[wide[x] >> 8];
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        // Only the grey sample of each pair is read; the alpha sample is skipped.
        if (m_depth == 8)
            for (uint32_t x = 0; x < m_width; ++x)
                out[x] = m_table[in[2 * x]];
        else
            for (uint32_t x = 0; x < m_width; ++x)
                out[x] = m_table[wide[2 * x] >> 8];
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        convertColour(in, wide, 3, out);
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        convertColour(in, wide, 4, out);
        break;
    }
}

void ScanlineConverter::convertPacked(const unsigned char *in, QRgb *out) const
{
    const int perByte = 8 / m_depth;
    const uint32_t mask = (1u << m_depth) - 1;
    for (uint32_t x = 0; x < m_width; ++x) {
        // Samples fill each byte from its high bits. Example: depth 2 and x = 5 give perByte 4, so
        // byte 1 with shift 8 - 2 * 2 = 4, and mask 3 keeps bits 5 and 4.
        const int shift = 8 - m_depth * int(x % uint32_t(perByte) + 1);
        out[x] = m_table[(in[x / uint32_t(perByte)] >> shift) & mask];
    }
}

void ScanlineConverter::convertColour(const unsigned char *in, const quint16 *wide, int channels, QRgb *out) const
{
    if (m_depth != 8) {
        for (uint32_t x = 0; x < m_width; ++x, wide += channels)
            out[x] = qRgb(wide[0] >> 8, wide[1] >> 8, wide[2] >> 8);
        return;
    }
    uint32_t x = 0;
#if defined(SITEGAUGE_SSSE3_RGB)
    if (channels == 3 && m_shuffles)
        x = convertRgbShuffled(in, out, m_width);
#endif
#if defined(__SSE2__)
    if (channels == 4)
        x = convertRgbaSwapped(in, out, m_width);
#endif
    // The plain loop goes on from the first pixel the SIMD forms left, or from 0 when none ran.
    for (in += std::size_t(x) * std::size_t(channels); x < m_width; ++x, in += channels)
        out[x] = qRgb(in[0], in[1], in[2]);
}

} // namespace viewer
