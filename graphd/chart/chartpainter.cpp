#include "chartpainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace graphd {

namespace {

const QColor kBackground(255, 255, 255);
const QColor kFrame(0xa0, 0xa0, 0xa0);
const QColor kMajorGrid(0xd4, 0xd4, 0xd4);
const QColor kMinorGrid(0xee, 0xee, 0xee);
const QColor kDateGrid(0xe8, 0xe8, 0xe8);
const QColor kAxisText(0x40, 0x40, 0x40);
const QColor kQuietText(0x80, 0x80, 0x80);

// Crisp one-pixel lines sit on pixel centres.
double pixelCentre(double coordinate)
{
    return std::floor(coordinate) + 0.5;
}

void drawRankGrid(QPainter &painter, const ChartGeometry &g)
{
    const QRectF &plot = g.plot;
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Minor lines at 2..9 of each decade, when a decade is tall enough to show them.
    const double decade = g.gridRanks.size() > 1 ? g.yForRank(10) - g.yForRank(1) : 0;
    if (decade >= 40) {
        painter.setPen(QPen(kMinorGrid, 1));
        for (std::int64_t rank : g.gridRanks)
            for (int step = 2; step <= 9 && rank * step < g.bottomRank; ++step) {
                const double y = pixelCentre(g.yForRank(static_cast<double>(rank) * step));
                painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            }
    }
    painter.setPen(QPen(kMajorGrid, 1));
    for (std::int64_t rank : g.gridRanks) {
        const double y = pixelCentre(g.yForRank(static_cast<double>(rank)));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    painter.setPen(kAxisText);
    painter.save();
    painter.translate(g.rankTitle.center());
    painter.rotate(-90);
    painter.drawText(
        QRectF(-g.rankTitle.height() / 2, -g.rankTitle.width() / 2, g.rankTitle.height(), g.rankTitle.width()),
        Qt::AlignCenter, QString::fromLatin1(kRankAxisTitle));
    painter.restore();
    const double labelRight = plot.left() - g.fontPixelSize * 0.4;
    for (std::int64_t rank : g.gridRanks) {
        const double y = g.yForRank(static_cast<double>(rank));
        const QRectF box(0, y - g.fontPixelSize, labelRight, 2.0 * g.fontPixelSize);
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(rankLabel(rank)));
    }
}

void drawDateAxis(QPainter &painter, const ChartGeometry &g, const ChartData &data)
{
    const QRectF &plot = g.plot;
    const QFontMetricsF metrics(painter.font());
    const double tickLength = std::max(3.0, g.fontPixelSize * 0.4);
    for (const DateTick &tick : g.ticks) {
        const double x = pixelCentre(g.xForDay(tick.day, data.firstDay, data.lastDay));
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(kDateGrid, 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(QPen(kFrame, 1));
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + tickLength));

        const QString label = QString::fromStdString(tick.label);
        const double labelWidth = metrics.horizontalAdvance(label);
        // Centred on the tick, but kept inside the picture.
        const double left = std::clamp(x - labelWidth / 2, 0.0, std::max(0.0, g.width - labelWidth));
        painter.setPen(kAxisText);
        painter.drawText(QPointF(left, plot.bottom() + tickLength + metrics.ascent()), label);
    }
}

void drawSeries(QPainter &painter, const ChartGeometry &g, const ChartData &data)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // No clipping needed: days and ranks are both clamped to the plot. The
    // half-pixel shift puts a flat one-pixel line on one row, not two.
    painter.translate(0.5, 0.5);
    std::vector<QPointF> run;
    const bool thin = g.lineWidth <= 1.0;
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        const DomainSeries &series = data.series[i];
        // Flat ends: a line stops at the first and last day, not past the frame.
        QPen pen(seriesColour(i), g.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
        painter.setPen(pen);
        painter.setBrush(seriesColour(i));
        const auto flush = [&] {
            if (run.size() == 1) {
                // A lone day between gaps still shows, as a dot.
                painter.drawEllipse(run.front(), g.lineWidth, g.lineWidth);
            } else if (run.size() > 1) {
                painter.drawPolyline(run.data(), static_cast<int>(run.size()));
            }
            run.clear();
        };
        int previousDay = 0;
        for (const RankPoint &point : series.points) {
            // Consecutive days join; a missing day breaks the line.
            if (!run.empty() && point.day != previousDay + 1)
                flush();
            QPointF at(g.xForDay(point.day, data.firstDay, data.lastDay), g.yForRank(point.rank));
            // A one-pixel line on whole pixels stays crisp where it runs flat
            // or upright, instead of a faint two-pixel smear.
            if (thin)
                at = QPointF(std::round(at.x()), std::round(at.y()));
            run.push_back(at);
            previousDay = point.day;
        }
        flush();
    }
    painter.restore();
}

void drawLegend(QPainter &painter, const ChartGeometry &g, const ChartData &data)
{
    const QFontMetricsF metrics(painter.font());
    const double rowHeight = g.legend.rows > 0 ? g.legend.height / g.legend.rows : 0;
    for (std::size_t i = 0; i < data.series.size() && i < g.legend.cells.size(); ++i) {
        const LegendCell &cell = g.legend.cells[i];
        const double left = g.legendArea.left() + cell.x;
        const double middle = g.legendArea.top() + cell.y + rowHeight / 2;
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(seriesColour(i), std::max(2.0, g.lineWidth * 1.4), Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(left, middle), QPointF(left + g.swatchWidth, middle));

        const double textLeft = left + g.swatchWidth + g.swatchGap;
        const double room = std::max(0.0, g.legend.columnWidth - g.swatchWidth - g.swatchGap);
        // When space is short the domain gives way, never the "no data" note.
        const std::string shownName = legendName(data.series[i]);
        const QString suffix = QString::fromStdString(g.legendTexts[i].substr(shownName.size()));
        const QString name = metrics.elidedText(QString::fromStdString(shownName), Qt::ElideRight,
                                                std::max(0.0, room - metrics.horizontalAdvance(suffix)));
        const QString text = name + suffix;
        painter.setPen(data.series[i].held ? kAxisText : kQuietText);
        painter.drawText(QPointF(textLeft, middle - metrics.height() / 2 + metrics.ascent()), text);
    }
}

// A note in a corner of the plot, on a veil of white so a line under it
// does not garble it.
void drawPlotNote(QPainter &painter, const ChartGeometry &g, const QString &note, Qt::Alignment corner)
{
    QFont small = chartFont(std::max(8, static_cast<int>(g.fontPixelSize * 0.85)));
    small.setItalic(true);
    painter.setFont(small);
    const QFontMetricsF metrics(small);
    const double pad = std::max(2.0, g.fontPixelSize * 0.3);
    const double width = std::min(metrics.horizontalAdvance(note) + 2 * pad, g.plot.width());
    const double left = corner & Qt::AlignRight ? g.plot.right() - width : g.plot.left() + 1;
    const QRectF box(left, g.plot.bottom() - metrics.height() - 2 * pad, width, metrics.height() + 2 * pad);
    painter.fillRect(box.adjusted(0, 0, -1, -1), QColor(255, 255, 255, 220));
    painter.setPen(kQuietText);
    painter.drawText(box, Qt::AlignCenter, metrics.elidedText(note, Qt::ElideRight, width - 2 * pad));
}

} // namespace

QImage drawChart(const ChartData &data, int width, int height)
{
    return drawChart(data, layoutChart(data, width, height));
}

QImage drawChart(const ChartData &data, const ChartGeometry &g)
{
    QImage image(g.width, g.height, QImage::Format_RGB32);
    QPainter painter(&image);
    paintChart(painter, data, g);
    painter.end();
    return image;
}

void paintChart(QPainter &painter, const ChartData &data, const ChartGeometry &g)
{
    painter.fillRect(QRectF(0, 0, g.width, g.height), kBackground);
    painter.setFont(chartFont(g.fontPixelSize));

    drawRankGrid(painter, g);
    drawDateAxis(painter, g, data);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(kFrame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(g.plot.left() + 0.5, g.plot.top() + 0.5, g.plot.width() - 1, g.plot.height() - 1));
    drawSeries(painter, g, data);
    drawLegend(painter, g, data);
    if (!data.rangeNote.empty())
        drawPlotNote(painter, g, QString::fromStdString(data.rangeNote), Qt::AlignLeft);
    if (data.sample)
        drawPlotNote(painter, g, QStringLiteral("sample data"), Qt::AlignRight);
}

QImage drawProblem(const std::string &message, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    paintProblem(painter, message, width, height);
    painter.end();
    return image;
}

void paintProblem(QPainter &painter, const std::string &message, int width, int height)
{
    painter.fillRect(QRectF(0, 0, width, height), kBackground);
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
