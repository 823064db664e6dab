#include "chartpainter.h"

#include "hugepageallocator.h"
#include "vectorstate.h"
#include "widelinerasteriser.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace graphd {

namespace {

// A wide line on a picture is stroked in pieces of this many points: the
// raster engine fills short pieces far faster than one long outline.
constexpr int kPiecePoints = 4;

// Crisp one-pixel lines sit on pixel centres.
double pixelCentre(double coordinate)
{
    return std::floor(coordinate) + 0.5;
}

void drawHorizontal(QPainter &painter, const ChartGeometry &g, double rank)
{
    const double y = pixelCentre(g.yForRank(rank));
    painter.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
}

void drawRankGrid(QPainter &painter, const ChartGeometry &g)
{
    const ThemeColours &colours = themeColours(g.theme);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colours.minorGrid, 1));
    for (std::int64_t rank : g.minorRanks)
        drawHorizontal(painter, g, static_cast<double>(rank));
    painter.setPen(QPen(colours.majorGrid, 1));
    for (std::int64_t rank : g.labelRanks)
        drawHorizontal(painter, g, static_cast<double>(rank));
    painter.setPen(colours.text);
    painter.save();
    painter.translate(g.rankTitle.center());
    painter.rotate(-90);
    painter.drawText(
        QRectF(-g.rankTitle.height() / 2, -g.rankTitle.width() / 2, g.rankTitle.height(), g.rankTitle.width()),
        Qt::AlignCenter, QString::fromLatin1(kRankAxisTitle));
    painter.restore();
    const QFontMetricsF metrics(painter.font());
    const double labelRight = g.plot.left() - g.fontPixelSize * 0.4;
    for (std::int64_t rank : g.labelRanks) {
        const QString label = QString::fromStdString(rankLabel(rank));
        const double y = g.yForRank(static_cast<double>(rank));
        painter.drawText(
            QPointF(labelRight - metrics.horizontalAdvance(label), y - metrics.height() / 2 + metrics.ascent()), label);
    }
}

void drawDateAxis(QPainter &painter, const ChartGeometry &g, const ChartData &data)
{
    const ThemeColours &colours = themeColours(g.theme);
    const QRectF &plot = g.plot;
    const QFontMetricsF metrics(painter.font());
    const double tickLength = std::max(3.0, g.fontPixelSize * 0.4);
    for (const DateTick &tick : g.ticks) {
        const double x = pixelCentre(g.xForDay(tick.day, data.firstDay, data.lastDay));
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(colours.dateGrid, 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(QPen(colours.frame, 1));
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + tickLength));
        painter.setPen(colours.text);
        painter.drawText(QPointF(tick.labelLeft, g.dateLabelTop + metrics.ascent()),
                         QString::fromStdString(tick.label));
    }
}

QPen seriesPen(const ChartGeometry &g, std::size_t index)
{
    const SeriesStyle style = seriesStyle(index, g.theme);
    // Flat ends: a line stops at the first and last day, not past the frame.
    QPen pen(style.colour, g.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
    if (style.dashed)
        pen.setDashPattern(seriesDashPattern());
    return pen;
}

double lengthOf(const QPointF *points, int count)
{
    double length = 0;
    for (int i = 1; i < count; ++i)
        length += std::hypot(points[i].x() - points[i - 1].x(), points[i].y() - points[i - 1].y());
    return length;
}

// Which lines have ink in each square of the picture, so that a line's
// casing is drawn only where an earlier line runs: most of a chart's lines
// keep apart, and the casing would double their cost.
class InkedCells
{
public:
    InkedCells(int width, int height, double cellSize)
        : m_size(std::max(4.0, cellSize)), m_columns(static_cast<int>(width / m_size) + 1),
          m_rows(static_cast<int>(height / m_size) + 1), m_lines(static_cast<std::size_t>(m_columns * m_rows), 0)
    {}

    bool anyBefore(const QRectF &box, std::size_t line) const
    {
        const std::uint32_t earlier = (std::uint32_t(1) << std::min<std::size_t>(line, 31)) - 1;
        bool found = false;
        visit(box, [&](std::uint32_t &cell) { found = found || (cell & earlier) != 0; });
        return found;
    }
    void mark(const QRectF &box, std::size_t line)
    {
        const std::uint32_t bit = std::uint32_t(1) << std::min<std::size_t>(line, 31);
        visit(box, [bit](std::uint32_t &cell) { cell |= bit; });
    }

private:
    template <typename Visit>
    void visit(const QRectF &box, Visit &&at) const
    {
        const int left = std::clamp(static_cast<int>(box.left() / m_size), 0, m_columns - 1);
        const int right = std::clamp(static_cast<int>(box.right() / m_size), 0, m_columns - 1);
        const int top = std::clamp(static_cast<int>(box.top() / m_size), 0, m_rows - 1);
        const int bottom = std::clamp(static_cast<int>(box.bottom() / m_size), 0, m_rows - 1);
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                at(const_cast<std::uint32_t &>(m_lines[static_cast<std::size_t>(y * m_columns + x)]));
    }

    double m_size;
    int m_columns;
    int m_rows;
    std::vector<std::uint32_t> m_lines;
};

QRectF boxOf(const QPointF *points, int count, double pad)
{
    double left = points[0].x(), right = left, top = points[0].y(), bottom = top;
    for (int i = 1; i < count; ++i) {
        left = std::min(left, points[i].x());
        right = std::max(right, points[i].x());
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
    }
    return QRectF(QPointF(left - pad, top - pad), QPointF(right + pad, bottom + pad));
}

// The pieces one run is stroked in: short ones on a picture, where the raster
// engine fills them far faster than one long outline; the whole run on a
// vector device. `piece` gets each piece's first point, its count and how
// far along the run it starts.
template <typename Piece>
void forEachPiece(const std::vector<QPointF> &run, bool inPieces, Piece &&piece)
{
    const int count = static_cast<int>(run.size());
    if (!inPieces || count <= kPiecePoints) {
        piece(run.data(), count, 0.0);
        return;
    }
    // Each piece runs one segment into the next, so that their anti-aliased
    // ends leave no seam where they meet.
    double along = 0;
    for (int start = 0; start + 1 < count; start += kPiecePoints - 1) {
        piece(run.data() + start, std::min(kPiecePoints + 1, count - start), along);
        along += lengthOf(run.data() + start, std::min(kPiecePoints, count - start));
    }
}

void strokePiece(QPainter &painter, QPen pen, const QPointF *points, int count, double along)
{
    // Dashes carried on from one piece to the next.
    if (pen.style() != Qt::SolidLine)
        pen.setDashOffset(along / pen.widthF());
    painter.setPen(pen);
    painter.drawPolyline(points, count);
}

// The picture a painter draws straight into, when the wide-line rasteriser
// can draw there too: an opaque 32-bit image without transform or clip.
QImage *rasterTarget(QPainter &painter)
{
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image || !painter.worldTransform().isIdentity() ||
        painter.hasClipping())
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    return image->format() == QImage::Format_RGB32 ? image : nullptr;
}

WideLineStyle rasterStyle(const QPen &pen)
{
    WideLineStyle style{pen.color().rgb(), pen.widthF()};
    if (pen.style() != Qt::SolidLine) {
        const QVector<qreal> dashes = pen.dashPattern();
        style.dash = dashes.value(0) * pen.widthF();
        style.gap = dashes.value(1) * pen.widthF();
    }
    return style;
}

// Where a line's casing and the line itself go: into the rasteriser on a
// picture, through the painter on a vector device (one run of strokes in one
// pen each, as those documents keep them).
class SeriesStrokes
{
public:
    explicit SeriesStrokes(QPainter &painter, double lineWidth) : m_painter(painter)
    {
        if (QImage *image = rasterTarget(painter))
            m_raster.emplace(*image);
        m_inPieces = m_raster || (painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster &&
                                  lineWidth > 1.0);
    }
    bool inPieces() const { return m_inPieces; }
    // Whether a whole run may be given at once: the rasteriser joins a run's
    // pieces into one polyline anyway.
    bool wholeRuns() const { return m_raster.has_value(); }
    // The rasteriser gets pieces that overlap or touch as one polyline:
    // fewer ends, and no segment stroked twice.
    void stroke(const QPen &pen, const QPointF *points, int count, double along)
    {
        if (!m_raster) {
            strokePiece(m_painter, pen, points, count, along);
            return;
        }
        if (m_pending && points >= m_pending && points <= m_pendingEnd) {
            m_pendingEnd = std::max(m_pendingEnd, points + count);
            return;
        }
        endRun(pen);
        m_pending = points;
        m_pendingEnd = points + count;
        m_pendingAlong = along;
    }
    // No piece after this one joins the pieces before it.
    void endRun(const QPen &pen)
    {
        if (m_raster && m_pending)
            m_raster->add(m_pending, static_cast<int>(m_pendingEnd - m_pending), rasterStyle(pen), m_pendingAlong);
        m_pending = nullptr;
    }
    // Ends the strokes of one pen: the rasteriser blends their union.
    void finish(const QPen &pen)
    {
        endRun(pen);
        if (m_raster)
            m_raster->blend(rasterStyle(pen));
    }

private:
    QPainter &m_painter;
    std::optional<WideLineRasteriser> m_raster;
    bool m_inPieces = false;
    const QPointF *m_pending = nullptr; // the polyline gathered so far, m_pending to m_pendingEnd
    const QPointF *m_pendingEnd = nullptr;
    double m_pendingAlong = 0;
};

// Each line over a casing of the background where it crosses or covers an
// earlier line, so that it still shows there; a day without a neighbour is a
// marker, large enough to be seen.
void drawSeries(QPainter &painter, const ChartGeometry &g)
{
    const ThemeColours &colours = themeColours(g.theme);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    SeriesStrokes strokes(painter, g.lineWidth);
    const double casing = std::max(1.0, g.lineWidth * 0.5);
    const double markerRadius = g.lineWidth * 1.5;
    const double reach = g.lineWidth / 2 + casing;
    InkedCells inked(g.width, g.height, g.lineWidth * 4);
    for (std::size_t i = 0; i < g.points.size(); ++i) {
        const QPen pen = seriesPen(g, i);
        const QPen casingPen(colours.background, g.lineWidth + 2 * casing, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
        // All of a line's casing first, then the line, then its lone days: a
        // vector device gets each as one run of strokes in one pen, and no
        // piece of casing covers the line's own end.
        const auto &runs = g.points[i].runs;
        for (const std::vector<QPointF> &run : runs)
            if (run.size() > 1) {
                forEachPiece(run, strokes.inPieces(), [&](const QPointF *points, int count, double along) {
                    if (inked.anyBefore(boxOf(points, count, reach), i))
                        strokes.stroke(casingPen, points, count, along);
                });
                strokes.endRun(casingPen);
            }
        strokes.finish(casingPen);
        for (const std::vector<QPointF> &run : runs)
            if (run.size() > 1) {
                forEachPiece(
                    run, strokes.inPieces() && !strokes.wholeRuns(),
                    [&](const QPointF *points, int count, double along) { strokes.stroke(pen, points, count, along); });
                strokes.endRun(pen);
            }
        strokes.finish(pen);
        for (const std::vector<QPointF> &run : runs)
            if (run.size() == 1) {
                painter.setPen(QPen(colours.background, casing));
                painter.setBrush(pen.color());
                painter.drawEllipse(run.front(), markerRadius, markerRadius);
            }
        for (const std::vector<QPointF> &run : g.points[i].runs)
            forEachPiece(run, true,
                         [&](const QPointF *points, int count, double) { inked.mark(boxOf(points, count, reach), i); });
    }
    painter.restore();
}

void drawSwatch(QPainter &painter, const ChartGeometry &g, std::size_t index, double left, double middle)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen = seriesPen(g, index);
    pen.setWidthF(std::max(2.0, g.lineWidth * 1.4));
    painter.setPen(pen);
    painter.drawLine(QPointF(left, middle), QPointF(left + g.swatchWidth, middle));
}

void drawLegend(QPainter &painter, const ChartGeometry &g, const ChartData &data)
{
    const ThemeColours &colours = themeColours(g.theme);
    const QFontMetricsF metrics(painter.font());
    const double rowHeight = g.legend.rows > 0 ? g.legend.height / g.legend.rows : 0;
    for (std::size_t i = 0; i < data.series.size() && i < g.legend.cells.size(); ++i) {
        const LegendCell &cell = g.legend.cells[i];
        const double left = g.legendArea.left() + cell.x;
        const double middle = g.legendArea.top() + cell.y + rowHeight / 2;
        drawSwatch(painter, g, i, left, middle);
        const double textLeft = left + g.swatchWidth + g.swatchGap;
        const double room = std::max(0.0, g.legend.columnWidth - g.swatchWidth - g.swatchGap);
        // When space is short the domain gives way, never the "no data" note.
        // The name is isolated (FIRST STRONG ISOLATE ... POP DIRECTIONAL
        // ISOLATE), so that a right-to-left name cannot carry the note or the
        // dot before "com" into its own direction.
        const std::string &shownName = g.legendNames[i];
        const QString suffix = QString::fromStdString(g.legendTexts[i].substr(shownName.size()));
        const QString name = metrics.elidedText(QString::fromStdString(shownName), Qt::ElideRight,
                                                std::max(0.0, room - metrics.horizontalAdvance(suffix)));
        const QString text = QChar(0x2066) + name + QChar(0x2069) + suffix;
        painter.setPen(data.series[i].held ? colours.text : colours.quietText);
        painter.drawText(QPointF(textLeft, middle - metrics.height() / 2 + metrics.ascent()), text);
    }
}

// The notes in their own row below the date labels, where they cover no line.
void drawNotes(QPainter &painter, const ChartGeometry &g)
{
    if (g.notes.empty())
        return;
    const QFontMetricsF metrics(painter.font());
    painter.setPen(themeColours(g.theme).quietText);
    const QString text = metrics.elidedText(QString::fromStdString(g.notes), Qt::ElideRight, g.notesArea.width());
    const double middle = g.notesArea.center().y();
    painter.drawText(QPointF(g.notesArea.left(), middle - metrics.height() / 2 + metrics.ascent()), text);
}

void drawTitle(QPainter &painter, const ChartGeometry &g)
{
    if (g.titleText.empty())
        return;
    QFont font = painter.font();
    font.setBold(true);
    painter.save();
    painter.setFont(font);
    painter.setPen(themeColours(g.theme).text);
    const QFontMetricsF metrics(font);
    // Isolated, so that a right-to-left title keeps the words around it in place.
    const QString title = QChar(0x2068) +
                          metrics.elidedText(QString::fromStdString(g.titleText), Qt::ElideRight, g.title.width()) +
                          QChar(0x2069);
    painter.drawText(g.title, Qt::AlignHCenter | Qt::AlignTop, title);
    painter.restore();
}

struct HugePageBlock
{
    void *data;
    std::size_t bytes;
};

void releasePicture(void *info)
{
    const std::unique_ptr<HugePageBlock> block(static_cast<HugePageBlock *>(info));
    releaseHugePageBlock(block->data, block->bytes);
}

// A picture to draw on. A large one keeps its pixels in huge pages: on a
// virtual machine the page faults of a fresh 64 MB picture, one per 4 KiB,
// cost more than drawing the chart.
QImage chartImage(int width, int height)
{
    const qsizetype stride = qsizetype(width) * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(std::max(height, 0));
    if (width <= 0 || bytes < kHugePageBlockMinimum)
        return QImage(width, height, QImage::Format_RGB32);
    auto block = std::make_unique<HugePageBlock>(HugePageBlock{allocateHugePageBlock(bytes), bytes});
    QImage image(static_cast<uchar *>(block->data), width, height, stride, QImage::Format_RGB32, releasePicture,
                 block.get());
    if (image.isNull()) {
        releaseHugePageBlock(block->data, bytes);
        throw std::bad_alloc();
    }
    block.release();
    return image;
}

} // namespace

QImage drawChart(const ChartData &data, int width, int height)
{
    return drawChart(data, layoutChart(data, width, height));
}

QImage drawChart(const ChartData &data, const ChartGeometry &g)
{
    QImage image = chartImage(g.width, g.height);
    QPainter painter(&image);
    paintChart(painter, data, g);
    painter.end();
    // For the encoder, which runs next.
    releaseWideVectorRegisters();
    return image;
}

void paintChart(QPainter &painter, const ChartData &data, const ChartGeometry &g)
{
    const ThemeColours &colours = themeColours(g.theme);
    painter.fillRect(QRectF(0, 0, g.width, g.height), colours.background);
    painter.setFont(chartFont(g.fontPixelSize));

    drawTitle(painter, g);
    drawRankGrid(painter, g);
    drawDateAxis(painter, g, data);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colours.frame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(g.plot.left() + 0.5, g.plot.top() + 0.5, g.plot.width() - 1, g.plot.height() - 1));
    drawSeries(painter, g);
    drawLegend(painter, g, data);
    drawNotes(painter, g);
}

QImage drawProblem(const std::string &message, int width, int height)
{
    QImage image = chartImage(width, height);
    QPainter painter(&image);
    paintProblem(painter, message, width, height);
    painter.end();
    return image;
}

void paintProblem(QPainter &painter, const std::string &message, int width, int height)
{
    painter.fillRect(QRectF(0, 0, width, height), themeColours(ChartTheme::Light).background);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(0xc0, 0x30, 0x30), 2));
    painter.drawRect(QRectF(1, 1, width - 2, height - 2));

    const QString heading = QStringLiteral("Sitegauge cannot draw this graph");
    const QString text = heading + QStringLiteral("\n") + QString::fromStdString(message);
    int pixelSize = chartFontPixelSize(width, height);
    const double pad = std::max(4, pixelSize);
    const QRectF room(pad, pad, width - 2 * pad, height - 2 * pad);
    // Shrink the words until they fit the picture.
    for (; pixelSize > 6; --pixelSize) {
        const QFontMetricsF metrics(chartFont(pixelSize));
        const QRectF needed = metrics.boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, text);
        if (needed.width() <= room.width() && needed.height() <= room.height())
            break;
    }
    painter.setFont(chartFont(pixelSize));
    painter.setPen(QColor(0x30, 0x30, 0x30));
    painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, text);
}

} // namespace graphd
