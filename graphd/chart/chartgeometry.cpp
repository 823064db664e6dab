#include "chartgeometry.h"

#include "domainlabel.h"

#include <QFontMetricsF>

#include <algorithm>
#include <array>
#include <cmath>

namespace graphd {

double ChartGeometry::xForDay(double day, int firstDay, int lastDay) const
{
    return dayToX(day, firstDay, lastDay, plot.left(), plot.right());
}

double ChartGeometry::yForRank(double rank) const
{
    // Inset, so that a line at rank 1 or at the bottom rank does not vanish in the frame.
    return rankToY(rank, bottomRank, plot.top() + rankInset, plot.bottom() - rankInset);
}

QFont chartFont(int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

std::string legendName(const DomainSeries &series)
{
    return series.domainName ? series.label : "\"" + escapedForDisplay(series.label) + "\"";
}

std::string legendText(const DomainSeries &series)
{
    if (!series.domainName)
        return legendName(series) + " (not a domain name)";
    return series.held ? series.label : series.label + " (no data)";
}

int worstRankShown(const ChartData &data)
{
    int worst = 0;
    for (const DomainSeries &series : data.series)
        for (const RankPoint &point : series.points)
            worst = std::max(worst, point.rank);
    return worst;
}

ChartGeometry layoutChart(const ChartData &data, int width, int height)
{
    ChartGeometry g;
    g.width = width;
    g.height = height;
    g.fontPixelSize = chartFontPixelSize(width, height);
    const double px = g.fontPixelSize;
    // Up to the default size a one-pixel line is both clean and cheap: the
    // painter's cosmetic line path is some twenty times faster than stroking.
    g.lineWidth = px <= 13 ? 1.0 : px / 8.0;

    const QFontMetricsF metrics(chartFont(g.fontPixelSize));
    const auto textWidth = [&metrics](const std::string &text) {
        return metrics.horizontalAdvance(QString::fromStdString(text));
    };
    const double margin = std::round(px * 0.8);
    const double textHeight = metrics.height();

    // Legend along the bottom, at most about a quarter of the height.
    g.swatchWidth = std::round(px * 1.6);
    g.swatchGap = std::round(px * 0.4);
    std::vector<double> itemWidths;
    for (const DomainSeries &series : data.series) {
        g.legendTexts.push_back(legendText(series));
        itemWidths.push_back(g.swatchWidth + g.swatchGap + textWidth(g.legendTexts.back()));
    }
    const double rowHeight = std::ceil(textHeight * 1.2);
    const int maxRows = std::max(1, static_cast<int>(height * 0.28 / rowHeight));
    g.legend = fitLegend(itemWidths, width - 2 * margin, rowHeight, maxRows, std::round(px * 1.2));

    const int worst = worstRankShown(data);
    g.bottomRank = rankAxisBottom(worst > 0 ? worst : 1000);
    g.gridRanks = rankGridLines(g.bottomRank);
    double rankLabelWidth = 0;
    for (std::int64_t rank : g.gridRanks)
        rankLabelWidth = std::max(rankLabelWidth, textWidth(rankLabel(rank)));

    // The title stands on its side at the left edge; the labels follow it.
    const double titleGap = std::round(px * 0.4);
    const double left = margin + textHeight + titleGap + rankLabelWidth + px * 0.5;
    const double right = width - margin - px * 0.5;
    const double top = margin + textHeight / 2;
    const double legendTop = height - margin - g.legend.height;
    double bottom = legendTop - px * 0.5 - textHeight - px * 0.4;
    bottom = std::max(bottom, top + 10);
    g.plot = QRectF(QPointF(std::round(left), std::round(top)), QPointF(std::round(right), std::round(bottom)));
    g.legendArea = QRectF(margin, legendTop, width - 2 * margin, g.legend.height);

    g.rankTitle = QRectF(margin, g.plot.top(), textHeight, g.plot.height());
    // A line at rank 1 or at the bottom rank is drawn whole inside the frame:
    // half its pen (a lone day's dot is a pen wide either side of it) and two
    // pixels clear of the frame line.
    g.rankInset = std::max({3.0, std::round(px * 0.4), std::ceil(g.lineWidth * 1.5) + 2});
    g.ticks = chooseDateTicks(data.firstDay, data.lastDay, g.plot.width(), textWidth);
    return g;
}

QColor seriesColour(std::size_t index)
{
    static const std::array<QColor, 10> colours = {
        QColor(0x1f, 0x77, 0xb4), // blue
        QColor(0xd6, 0x27, 0x28), // red
        QColor(0x2c, 0xa0, 0x2c), // green
        QColor(0xff, 0x7f, 0x0e), // orange
        QColor(0x94, 0x67, 0xbd), // purple
        QColor(0x8c, 0x56, 0x4b), // brown
        QColor(0xe3, 0x77, 0xc2), // pink
        QColor(0x17, 0xbe, 0xcf), // cyan
        QColor(0xbc, 0xbd, 0x22), // olive
        QColor(0x39, 0x3b, 0x79), // navy
    };
    return colours[index % colours.size()];
}

} // namespace graphd
