#include "widelinerasteriser.h"

#include "vectorstate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace graphd {

namespace {

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// How much of a dash pattern covers the point `along` pixels into a period: 1 well
// inside a dash, 0 well inside a gap, a ramp one pixel wide at each dash end
// (the flat ends of a dashed pen).
double dashCover(double along, const WideLineStyle &style)
{
    const double period = style.dash + style.gap;
    const double phase = std::clamp(along, 0.0, period);
    const double inside =
        phase < style.dash ? std::min(phase, style.dash - phase) : -std::min(phase - style.dash, period - phase);
    return clamp01(inside + 0.5);
}

// The row kernels work on this many pixels at once, and may store as many
// bytes less one past the pixels they are given, unchanged.
constexpr int kKernelLanes = 4;

std::uint32_t mixed(std::uint32_t pixel, QRgb colour, unsigned cover)
{
    const unsigned keep = 255 - cover;
    const auto channel = [&](int shift) {
        const unsigned value = (((pixel >> shift) & 0xff) * keep + ((colour >> shift) & 0xff) * cover + 127) / 255;
        return value << shift;
    };
    return 0xff000000u | channel(16) | channel(8) | channel(0);
}

} // namespace

namespace {

using CoverBuffer = std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>>;

// The last cover buffer a rasteriser of this thread had, all zeros: a chart
// drawn after another of its size needs no fresh one. Larger buffers are
// given back, not kept.
thread_local CoverBuffer t_spareCover;
constexpr std::size_t kSpareCoverLimit = std::size_t{2} << 20;

} // namespace

WideLineRasteriser::WideLineRasteriser(QImage &image)
    : m_image(image), m_width(image.width()), m_height(image.height()),
      m_wordsPerRow((m_width + kChunkPixels * 64 - 1) / (kChunkPixels * 64)),
      m_dirty(static_cast<std::size_t>(m_wordsPerRow) * static_cast<std::size_t>(m_height), 0), m_dirtyTop(m_height)
{
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        throw std::invalid_argument("WideLineRasteriser needs a 32-bit opaque picture");
    const std::size_t bytes = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) + kKernelLanes;
    if (t_spareCover.size() == bytes)
        m_cover.swap(t_spareCover);
    else
        m_cover.assign(bytes, 0);
}

namespace {

// floor(value) where it is at least `low`, else `low`: a cast and a compare,
// where std::floor without newer instructions is a call.
int floorWithin(double value, int low)
{
    if (!(value > low))
        return low;
    const int truncated = static_cast<int>(std::min(value, static_cast<double>(std::numeric_limits<int>::max())));
    return truncated - (truncated > value ? 1 : 0);
}

// The pixels from 0 to count - 1 whose centres lie strictly between low and
// high, first to last: none where first > last. Nothing outside that has any cover.
struct PixelRange
{
    int first, last;
};

PixelRange centresBetween(double low, double high, int count)
{
    return {std::max(0, floorWithin(low + 0.5, -1)), std::min(count - 1, -floorWithin(1.5 - high, 1 - count))};
}

struct Span
{
    double from = 1, to = 0; // empty while from > to
    void meet(double a, double b)
    {
        from = std::max(from, std::min(a, b));
        to = std::min(to, std::max(a, b));
    }
};

// One segment as a band: the points less than some distance across it and
// between two limits along it, measured from its start.
struct Band
{
    QPointF from;
    double ux, uy, length;
    double perUx = ux != 0 ? 1 / ux : 0, perUy = uy != 0 ? 1 / uy : 0;

    // Where the row at height `y` (pixel centres) is less than `across`
    // from the segment's line and `before` to `length + after` along it, as
    // an x range; empty when the row misses it.
    Span row(double y, double across, double before, double after) const
    {
        constexpr double kTiny = 1e-12;
        const double vy = y - from.y();
        Span span{-1e18, 1e18};
        if (std::abs(uy) > kTiny)
            span.meet((vy * ux - across) * perUy, (vy * ux + across) * perUy);
        else if (std::abs(vy) >= across)
            return {};
        if (std::abs(ux) > kTiny)
            span.meet((-before - vy * uy) * perUx, (length + after - vy * uy) * perUx);
        else if (vy * uy < -before || vy * uy > length + after)
            return {};
        return {span.from + from.x(), span.to + from.x()};
    }
};

constexpr int kTopLevel = WideLineRasteriser::kCoverLevels - 1;
static_assert(255 % kTopLevel == 0, "cover levels must split 255 evenly");

std::uint8_t coverByte(double value)
{
    return static_cast<std::uint8_t>(static_cast<int>(value * kTopLevel + 0.5) * (255 / kTopLevel));
}

#if !defined(__SSE2__)
float unit(float value)
{
    return std::min(1.0f, std::max(0.0f, value));
}

std::uint8_t coverByte(float value)
{
    return static_cast<std::uint8_t>(static_cast<int>(value * kTopLevel + 0.5f) * (255 / kTopLevel));
}
#endif

// The kernels below work on kKernelLanes pixels at once: single precision is
// plenty within a picture's pixels.

#if defined(__SSE2__)

__m128 unitLanes(__m128 value)
{
    return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), value));
}

// Raises four cover bytes at `cover` to the cover levels of `value` (0 to 1 a lane).
void raiseCover(std::uint8_t *cover, __m128 value)
{
    const __m128i levels = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(value, _mm_set1_ps(kTopLevel)), _mm_set1_ps(0.5f)));
    __m128i words = _mm_packs_epi32(levels, levels);
    words = _mm_mullo_epi16(words, _mm_set1_epi16(255 / kTopLevel));
    std::int32_t before;
    std::memcpy(&before, cover, sizeof before);
    const std::int32_t after =
        _mm_cvtsi128_si32(_mm_max_epu8(_mm_cvtsi32_si128(before), _mm_packus_epi16(words, words)));
    std::memcpy(cover, &after, sizeof after);
}

// The lanes' pixel indices, i to i + 3.
__m128 laneIndex(int i)
{
    return _mm_add_ps(_mm_set1_ps(static_cast<float>(i)), _mm_setr_ps(0, 1, 2, 3));
}

#endif

// A solid band's cover along `count` pixels of a row: `across` and `t` are
// the first pixel centre's distance off and along the segment, `stepAcross`
// and `stepT` what one pixel to the right adds to them; the band runs from
// -startRamp to endLimit along.
void coverSolidRow(std::uint8_t *cover, int count, float across, float stepAcross, float t, float stepT, float reach,
                   float startRamp, float endLimit)
{
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f), inside = _mm_set1_ps(static_cast<float>(count));
    for (int i = 0; i < count; i += kKernelLanes) {
        const __m128 index = laneIndex(i);
        const __m128 off = _mm_add_ps(_mm_set1_ps(across), _mm_mul_ps(index, _mm_set1_ps(stepAcross)));
        const __m128 at = _mm_add_ps(_mm_set1_ps(t), _mm_mul_ps(index, _mm_set1_ps(stepT)));
        __m128 value = unitLanes(_mm_sub_ps(_mm_set1_ps(reach), _mm_andnot_ps(sign, off)));
        value = _mm_mul_ps(value, unitLanes(_mm_add_ps(at, _mm_set1_ps(startRamp))));
        value = _mm_mul_ps(value, unitLanes(_mm_sub_ps(_mm_set1_ps(endLimit), at)));
        raiseCover(cover + i, _mm_and_ps(value, _mm_cmplt_ps(index, inside)));
    }
#else
    for (int i = 0; i < count; ++i) {
        const float off = across + static_cast<float>(i) * stepAcross;
        const float at = t + static_cast<float>(i) * stepT;
        const float value = unit(reach - std::abs(off)) * unit(at + startRamp) * unit(endLimit - at);
        cover[i] = std::max(cover[i], coverByte(value));
    }
#endif
}

// A bevel's cover along `count` pixels of a row: (vx, vy) is the first pixel
// centre from the joint, `outward` the unit vector the chord cuts across.
void coverBevelRow(std::uint8_t *cover, int count, float vx, float vy, float reach, float chord, QPointF outward,
                   float dash)
{
    const float ox = static_cast<float>(outward.x()), oy = static_cast<float>(outward.y());
#if defined(__SSE2__)
    const __m128 inside = _mm_set1_ps(static_cast<float>(count)), dy = _mm_set1_ps(vy);
    for (int i = 0; i < count; i += kKernelLanes) {
        const __m128 index = laneIndex(i);
        const __m128 dx = _mm_add_ps(_mm_set1_ps(vx), index);
        const __m128 distance = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
        const __m128 outwards = _mm_add_ps(_mm_mul_ps(dx, _mm_set1_ps(ox)), _mm_set1_ps(vy * oy));
        __m128 value = unitLanes(_mm_sub_ps(_mm_set1_ps(reach), distance));
        value = _mm_mul_ps(value, unitLanes(_mm_sub_ps(_mm_set1_ps(chord), outwards)));
        value = _mm_mul_ps(value, _mm_set1_ps(dash));
        raiseCover(cover + i, _mm_and_ps(value, _mm_cmplt_ps(index, inside)));
    }
#else
    for (int i = 0; i < count; ++i) {
        const float x = vx + static_cast<float>(i);
        const float distance = std::sqrt(x * x + vy * vy);
        const float value = unit(reach - distance) * unit(chord - (x * ox + vy * oy)) * dash;
        cover[i] = std::max(cover[i], coverByte(value));
    }
#endif
}

std::uint32_t blended(std::uint32_t pixel, QRgb colour, std::uint8_t cover)
{
    return cover == 255 ? (0xff000000u | colour) : mixed(pixel, colour, cover);
}

#if defined(__SSE2__)
// Two pixels' channels (16 bits each) mixed with the colour's by their cover:
// (pixel * (255 - cover) + colour * cover + 127) / 255, as mixed() works it out.
__m128i mixedLanes(__m128i pixels, __m128i colour, __m128i cover)
{
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(pixels, _mm_sub_epi16(_mm_set1_epi16(255), cover)),
                                                    _mm_mullo_epi16(colour, cover)),
                                      _mm_set1_epi16(127));
    // x / 255 for x below 65535.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_set1_epi16(1)), _mm_srli_epi16(sum, 8)), 8);
}

// Blends four pixels by their cover bytes: a cover of 0 leaves a pixel as it
// is, 255 gives the colour.
void blendFour(std::uint32_t *pixels, const std::uint8_t *cover, QRgb colour)
{
    std::int32_t four;
    std::memcpy(&four, cover, sizeof four);
    const __m128i bytes = _mm_cvtsi32_si128(four), zero = _mm_setzero_si128();
    const __m128i perChannel = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, bytes), _mm_unpacklo_epi8(bytes, bytes));
    const __m128i colourLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour)), zero);
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels));
    const __m128i low = mixedLanes(_mm_unpacklo_epi8(old, zero), colourLanes, _mm_unpacklo_epi8(perChannel, zero));
    const __m128i high = mixedLanes(_mm_unpackhi_epi8(old, zero), colourLanes, _mm_unpackhi_epi8(perChannel, zero));
    const __m128i result = _mm_or_si128(_mm_packus_epi16(low, high), _mm_set1_epi32(static_cast<int>(0xff000000u)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels), result);
}
#endif

// Blends the cover of pixels from to to (past the last) into a row and
// clears it, skipping eight uncovered pixels at a time.
void blendChunk(std::uint32_t *row, std::uint8_t *cover, int from, int to, QRgb colour)
{
    int x = from;
    for (; x + 8 <= to; x += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, cover + x, sizeof eight);
        if (eight == 0)
            continue;
#if defined(__SSE2__)
        blendFour(row + x, cover + x, colour);
        blendFour(row + x + 4, cover + x + 4, colour);
#else
        for (int i = x; i < x + 8; ++i)
            if (cover[i] != 0)
                row[i] = blended(row[i], colour, cover[i]);
#endif
        std::memset(cover + x, 0, 8);
    }
    for (; x < to; ++x)
        if (cover[x] != 0) {
            row[x] = blended(row[x], colour, cover[x]);
            cover[x] = 0;
        }
}

// A dashed band's cover along `count` pixels of a row, `across` and `t` as for
// coverSolidRow, the pattern `along` pixels in at the segment's start.
void coverDashedRow(std::uint8_t *cover, int count, double across, double t, const Band &band,
                    const WideLineStyle &style, double along, double startRamp, double endRamp)
{
    const double reach = style.width / 2 + 0.5;
    const double period = style.dash + style.gap, perPeriod = 1 / period;
    for (int i = 0; i < count; ++i, t += band.ux, across += band.uy) {
        double value = clamp01(reach - std::abs(across)) * clamp01(t + startRamp) * clamp01(band.length - t + endRamp);
        if (value <= 0)
            continue;
        const double at = along + std::clamp(t, 0.0, band.length);
        value *= dashCover(at - period * std::floor(at * perPeriod), style);
        cover[i] = std::max(cover[i], coverByte(value));
    }
}

// The last point of the straight run from points[from]: the points after it
// that go on in the same direction, or repeat a point, join its segment. One
// band for a run draws what its pieces would, with fewer pixels worked out
// twice; no joint inside it needs a bevel.
int straightRunEnd(const QPointF *points, int count, int from)
{
    // Far below what a picture's pixels show, far above rounding's noise.
    constexpr double kStraight = 1e-9;
    int end = from + 1;
    for (; end + 1 < count; ++end) {
        const QPointF run = points[end] - points[from], next = points[end + 1] - points[end];
        const double cross = run.x() * next.y() - run.y() * next.x();
        const double dot = QPointF::dotProduct(run, next);
        const bool repeat = run.isNull() || next.isNull();
        // Written so that a point not a number ends the run.
        const bool straight = dot > 0 && std::abs(cross) <= kStraight * std::sqrt(QPointF::dotProduct(run, run) *
                                                                                  QPointF::dotProduct(next, next));
        if (!repeat && !straight)
            break;
    }
    return end;
}

} // namespace

void WideLineRasteriser::add(const QPointF *points, int count, const WideLineStyle &style, double along)
{
    // The painter's work before this leaves the wide registers in use.
    releaseWideVectorRegisters();
    QPointF before;
    for (int i = 0; i + 1 < count;) {
        const int end = straightRunEnd(points, count, i);
        addSegment(points[i], points[end], style, along, i == 0, end + 1 == count);
        const QPointF step = points[end] - points[i];
        const double length = std::sqrt(QPointF::dotProduct(step, step));
        // A segment to or from a point beyond any number is left out, and
        // with it the bevels at its ends.
        const bool drawn = length > 0 && std::isfinite(length);
        const QPointF direction = drawn ? step / length : QPointF();
        if (i > 0 && !before.isNull() && !direction.isNull())
            addBevel(points[i], before, direction, style, along);
        before = direction;
        along += drawn ? length : 0;
        i = end;
    }
}

void WideLineRasteriser::addBevel(QPointF joint, QPointF in, QPointF out, const WideLineStyle &style, double along)
{
    // The outer corner between two segments: the disc of the pen around the
    // joint, cut off where the two segments' outer corners meet.
    const QPointF outward = in - out;
    const double spread = std::sqrt(QPointF::dotProduct(outward, outward)); // 2 sin(turn / 2)
    const double halfWidth = style.width / 2, reach = halfWidth + 0.5;
    const double cosine = std::sqrt(std::max(0.0, 1 - spread * spread / 4)); // of half the turn
    // A slight turn leaves an outer gap the segments' half pixel past the
    // joint already covers.
    if (halfWidth * spread / 2 <= 0.5 * cosine)
        return;
    const QPointF unitOutward = outward / spread;
    const double chord = halfWidth * cosine + 0.5;
    const auto [left, right] = centresBetween(joint.x() - reach, joint.x() + reach, m_width);
    const auto [top, bottom] = centresBetween(joint.y() - reach, joint.y() + reach, m_height);
    if (left > right || top > bottom)
        return;
    const bool dashed = style.dash > 0 && style.gap > 0;
    const double dash =
        dashed ? dashCover(along - (style.dash + style.gap) * std::floor(along / (style.dash + style.gap)), style)
               : 1.0;
    for (int y = top; y <= bottom; ++y) {
        markRow(y, left, right);
        coverBevelRow(coverRow(y) + left, right - left + 1, static_cast<float>(left + 0.5 - joint.x()),
                      static_cast<float>(y + 0.5 - joint.y()), static_cast<float>(reach), static_cast<float>(chord),
                      unitOutward, static_cast<float>(dash));
    }
}

void WideLineRasteriser::addSegment(QPointF from, QPointF to, const WideLineStyle &style, double along, bool flatStart,
                                    bool flatEnd)
{
    const double dx = to.x() - from.x(), dy = to.y() - from.y();
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0) || !std::isfinite(length))
        return;
    const double reach = style.width / 2 + 0.5;
    // A flat end fades over the pixel around its point; where two segments
    // meet each runs half a pixel past the joint, so that their soft ends
    // leave no seam, and the bevel fills the outer corner.
    const double startRamp = flatStart ? 0.5 : 1.0, endRamp = flatEnd ? 0.5 : 1.0;
    // The band's box: `reach` across the segment, up to a pixel past its ends.
    const double ux = dx / length, uy = dy / length;
    const double marginX = reach * std::abs(uy) + std::abs(ux), marginY = reach * std::abs(ux) + std::abs(uy);
    const auto [left, right] =
        centresBetween(std::min(from.x(), to.x()) - marginX, std::max(from.x(), to.x()) + marginX, m_width);
    const auto [top, bottom] =
        centresBetween(std::min(from.y(), to.y()) - marginY, std::max(from.y(), to.y()) + marginY, m_height);
    if (left > right || top > bottom)
        return;

    const Band band{from, ux, uy, length};
    const bool dashed = style.dash > 0 && style.gap > 0;
    for (int y = top; y <= bottom; ++y) {
        const Span outer = band.row(y + 0.5, reach, startRamp, endRamp);
        const auto [spanFirst, spanLast] = centresBetween(outer.from, outer.to, m_width);
        const int first = std::max(left, spanFirst), last = std::min(right, spanLast);
        if (first > last)
            continue;
        markRow(y, first, last);
        // How far along the segment (t) and how far off it (across) the
        // first pixel's centre is.
        const double vx = first + 0.5 - from.x(), vy = y + 0.5 - from.y();
        const double t = vx * ux + vy * uy, across = vx * uy - vy * ux;
        if (dashed)
            coverDashedRow(coverRow(y) + first, last - first + 1, across, t, band, style, along, startRamp, endRamp);
        else
            coverSolidRow(coverRow(y) + first, last - first + 1, static_cast<float>(across), static_cast<float>(uy),
                          static_cast<float>(t), static_cast<float>(ux), static_cast<float>(reach),
                          static_cast<float>(startRamp), static_cast<float>(length + endRamp));
    }
}

void WideLineRasteriser::markRow(int y, int first, int last)
{
    m_dirtyTop = std::min(m_dirtyTop, y);
    m_dirtyBottom = std::max(m_dirtyBottom, y);
    std::uint64_t *words = m_dirty.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_wordsPerRow);
    for (int chunk = first / kChunkPixels; chunk <= last / kChunkPixels; ++chunk)
        words[chunk / 64] |= std::uint64_t(1) << (chunk % 64);
}

template <typename At>
void WideLineRasteriser::takeMarked(At &&at)
{
    for (int y = m_dirtyTop; y <= m_dirtyBottom; ++y) {
        std::uint64_t *words = m_dirty.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_wordsPerRow);
        for (int word = 0; word < m_wordsPerRow; ++word) {
            for (std::uint64_t chunks = words[word]; chunks != 0; chunks &= chunks - 1) {
                const int from = (word * 64 + std::countr_zero(chunks)) * kChunkPixels;
                at(y, from, std::min(m_width, from + kChunkPixels));
            }
            words[word] = 0;
        }
    }
    m_dirtyTop = m_height;
    m_dirtyBottom = -1;
}

void WideLineRasteriser::blend(const WideLineStyle &style)
{
    releaseWideVectorRegisters();
    uchar *bits = m_image.bits();
    const qsizetype stride = m_image.bytesPerLine();
    takeMarked([&](int y, int from, int to) {
        blendChunk(reinterpret_cast<std::uint32_t *>(bits + y * stride), coverRow(y), from, to, style.colour);
    });
}

WideLineRasteriser::~WideLineRasteriser()
{
    // A shape never blended leaves cover behind.
    takeMarked([this](int y, int from, int to) { std::fill(coverRow(y) + from, coverRow(y) + to, 0); });
    if (m_cover.size() <= kSpareCoverLimit)
        t_spareCover.swap(m_cover);
}

} // namespace graphd
