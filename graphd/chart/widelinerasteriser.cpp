#include "widelinerasteriser.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

WideLineRasteriser::WideLineRasteriser(QImage &image)
    : m_image(image), m_width(image.width()), m_height(image.height()),
      m_cover(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0)
{
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        throw std::invalid_argument("WideLineRasteriser needs a 32-bit opaque picture");
}

namespace {

// Below this reach a line's fully covered middle is too narrow to be worth
// finding: every pixel is worked out.
constexpr double kInsideFromReach = 2.5;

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

std::uint8_t coverByte(double value)
{
    constexpr int kTop = WideLineRasteriser::kCoverLevels - 1;
    return static_cast<std::uint8_t>(static_cast<int>(value * kTop + 0.5) * 255 / kTop);
}

} // namespace

void WideLineRasteriser::add(const QPointF *points, int count, const WideLineStyle &style, double along)
{
    QPointF before;
    for (int i = 0; i + 1 < count; ++i) {
        addSegment(points[i], points[i + 1], style, along, i == 0, i + 2 == count);
        const QPointF step = points[i + 1] - points[i];
        const double length = std::sqrt(QPointF::dotProduct(step, step));
        const QPointF direction = length > 0 ? step / length : QPointF();
        if (i > 0)
            addBevel(points[i], before, direction, style, along);
        before = direction;
        along += length;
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
    const int left = std::max(0, static_cast<int>(std::floor(joint.x() - reach)));
    const int right = std::min(m_width - 1, static_cast<int>(std::ceil(joint.x() + reach)));
    const int top = std::max(0, static_cast<int>(std::floor(joint.y() - reach)));
    const int bottom = std::min(m_height - 1, static_cast<int>(std::ceil(joint.y() + reach)));
    if (left > right || top > bottom)
        return;
    m_touched.emplace_back(QPoint(left, top), QPoint(right, bottom));
    const bool dashed = style.dash > 0 && style.gap > 0;
    const double dash =
        dashed ? dashCover(along - (style.dash + style.gap) * std::floor(along / (style.dash + style.gap)), style)
               : 1.0;
    for (int y = top; y <= bottom; ++y) {
        std::uint8_t *cover = m_cover.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width);
        const double vy = y + 0.5 - joint.y();
        for (int x = left; x <= right; ++x) {
            const double vx = x + 0.5 - joint.x();
            const double distance = std::sqrt(vx * vx + vy * vy);
            const double value =
                clamp01(reach - distance) * clamp01(chord - (vx * unitOutward.x() + vy * unitOutward.y())) * dash;
            if (value > 0)
                cover[x] = std::max(cover[x], coverByte(value));
        }
    }
}

void WideLineRasteriser::addSegment(QPointF from, QPointF to, const WideLineStyle &style, double along, bool flatStart,
                                    bool flatEnd)
{
    const double dx = to.x() - from.x(), dy = to.y() - from.y();
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length <= 0)
        return;
    const double reach = style.width / 2 + 0.5;
    // A flat end fades over the pixel around its point; where two segments
    // meet each runs half a pixel past the joint, so that their soft ends
    // leave no seam, and the bevel fills the outer corner.
    const double startRamp = flatStart ? 0.5 : 1.0, endRamp = flatEnd ? 0.5 : 1.0;
    // The band's box: `reach` across the segment, up to a pixel past its ends.
    const double ux = dx / length, uy = dy / length;
    const double marginX = reach * std::abs(uy) + std::abs(ux), marginY = reach * std::abs(ux) + std::abs(uy);
    const int left = std::max(0, static_cast<int>(std::floor(std::min(from.x(), to.x()) - marginX)));
    const int right = std::min(m_width - 1, static_cast<int>(std::ceil(std::max(from.x(), to.x()) + marginX)));
    const int top = std::max(0, static_cast<int>(std::floor(std::min(from.y(), to.y()) - marginY)));
    const int bottom = std::min(m_height - 1, static_cast<int>(std::ceil(std::max(from.y(), to.y()) + marginY)));
    if (left > right || top > bottom)
        return;
    m_touched.emplace_back(QPoint(left, top), QPoint(right, bottom));

    const Band band{from, ux, uy, length};
    const bool dashed = style.dash > 0 && style.gap > 0;
    const double period = style.dash + style.gap, perPeriod = dashed ? 1 / period : 0;
    for (int y = top; y <= bottom; ++y) {
        const Span outer = band.row(y + 0.5, reach, startRamp, endRamp);
        const int first = std::max(left, static_cast<int>(std::floor(outer.from - 0.5)));
        const int last = std::min(right, static_cast<int>(std::ceil(outer.to - 0.5)));
        if (first > last)
            continue;
        std::uint8_t *cover = m_cover.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width);
        // Where every factor is 1, a solid line needs no arithmetic.
        int insideFirst = last + 1, insideLast = last;
        if (!dashed && reach >= kInsideFromReach) {
            const Span inner = band.row(y + 0.5, reach - 1, startRamp - 1, endRamp - 1);
            insideFirst = std::max(first, static_cast<int>(std::ceil(inner.from - 0.5)));
            insideLast = std::min(last, static_cast<int>(std::floor(inner.to - 0.5)));
        }
        // Along the row, how far along the segment (t) and how far off it
        // (across) each pixel's centre is, stepped rather than worked out anew.
        const double vy = y + 0.5 - from.y();
        double vx = first + 0.5 - from.x();
        double t = vx * band.ux + vy * band.uy;
        double across = vx * band.uy - vy * band.ux;
        for (int x = first; x <= last; ++x, vx += 1, t += band.ux, across += band.uy) {
            if (x == insideFirst && insideFirst <= insideLast) {
                std::fill(cover + x, cover + insideLast + 1, std::uint8_t(255));
                const int skipped = insideLast - x;
                x = insideLast;
                vx += skipped;
                t += skipped * band.ux;
                across += skipped * band.uy;
                continue;
            }
            double value = clamp01(reach - std::abs(across)) * clamp01(t + startRamp) * clamp01(length - t + endRamp);
            if (dashed && value > 0) {
                const double at = along + std::clamp(t, 0.0, length);
                value *= dashCover(at - period * std::floor(at * perPeriod), style);
            }
            if (value > 0)
                cover[x] = std::max(cover[x], coverByte(value));
        }
    }
}

void WideLineRasteriser::blend(const WideLineStyle &style)
{
    uchar *bits = m_image.bits();
    const qsizetype stride = m_image.bytesPerLine();
    for (const QRect &box : m_touched)
        for (int y = box.top(); y <= box.bottom(); ++y) {
            std::uint8_t *cover = m_cover.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width);
            auto *row = reinterpret_cast<std::uint32_t *>(bits + y * stride);
            for (int x = box.left(); x <= box.right(); ++x) {
                if (cover[x] == 0)
                    continue;
                row[x] = cover[x] == 255 ? (0xff000000u | style.colour) : mixed(row[x], style.colour, cover[x]);
                cover[x] = 0;
            }
        }
    m_touched.clear();
}

} // namespace graphd
