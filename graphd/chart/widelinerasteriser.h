#pragma once

#include <QImage>
#include <QPointF>
#include <QRgb>

#include "hugepageallocator.h"

#include <cstdint>
#include <vector>

namespace graphd {

// How one stroke is drawn: an opaque colour, a width in pixels and, for a
// dashed line, its dash and gap lengths in pixels.
struct WideLineStyle
{
    QRgb colour = 0xff000000;
    double width = 1;
    double dash = 0; // 0: solid
    double gap = 0;
};

// Strokes antialiased polylines straight into an opaque 32-bit picture's
// pixels: each straight run of points a band whose pixels are covered by how
// far their centres lie inside its edges, ends flat, joins bevelled; only the
// pixels whose centres lie inside a band are worked out, four at a time. The
// polylines given between two blends make one shape, blended once: where its
// pieces overlap no pixel is darkened twice. Far cheaper than a general path
// stroker, whose wide outlines of thousands of short segments are what
// drawing a chart spends most of its time on.
class WideLineRasteriser
{
public:
    // The image must be Format_RGB32 or Format_ARGB32 and opaque, and must
    // outlive the rasteriser.
    explicit WideLineRasteriser(QImage &image);
    ~WideLineRasteriser();
    WideLineRasteriser(const WideLineRasteriser &) = delete;
    WideLineRasteriser &operator=(const WideLineRasteriser &) = delete;

    // Adds a polyline of `count` points to the current shape; `along` is how
    // far into the dash pattern its first point lies.
    void add(const QPointF *points, int count, const WideLineStyle &style, double along = 0);
    // Blends the current shape in the style's colour and starts a new one.
    void blend(const WideLineStyle &style);

    // Cover levels a pixel can take: fewer than 256, so that a chart's
    // picture keeps fewer colours and its PNG is smaller, with edges that
    // still look smooth.
    static constexpr int kCoverLevels = 16;

private:
    void addSegment(QPointF from, QPointF to, const WideLineStyle &style, double along, bool flatStart, bool flatEnd);
    void addBevel(QPointF joint, QPointF in, QPointF out, const WideLineStyle &style, double along);
    // Notes that row y's cover may be set from x = first to last.
    void markRow(int y, int first, int last);
    // Calls at(y, from, to) for each marked chunk of each marked row, then
    // unmarks them all.
    template <typename At>
    void takeMarked(At &&at);
    std::uint8_t *coverRow(int y) { return m_cover.data() + static_cast<std::size_t>(y) * m_width; }

    QImage &m_image;
    int m_width;
    int m_height;
    // The current shape's cover, 0 where it has none; in huge pages when
    // large, as a fresh picture-sized buffer costs more in page faults than
    // in drawing. A small one is kept for the thread's next rasteriser.
    std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> m_cover;
    // Which chunks of kChunkPixels of each row m_cover may be set in, a bit
    // each, m_wordsPerRow words a row; rows m_dirtyTop to m_dirtyBottom.
    static constexpr int kChunkPixels = 32;
    int m_wordsPerRow;
    std::vector<std::uint64_t> m_dirty;
    int m_dirtyTop;
    int m_dirtyBottom = -1;
};

} // namespace graphd
