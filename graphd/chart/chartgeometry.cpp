/*
 * Lays a chart out in pixels: layoutChart measures text with the chart font and fills the
 * ChartGeometry that the drawing reads. The order of placing matters. placeRows fixes the plot's
 * top and bottom around the title, the notes, the date labels and a bottom legend.
 * placeRightLegend then sets the right edge, and placeRankAxis the left edge from the widest rank
 * label. Date ticks and point pixels come last, as they need the finished plot. The legend gives
 * way to the plot, and the notes then say it was left out; this file also holds the series and
 * theme colours.
 */
#include "chartgeometry.h"

#include "domainlabel.h"

#include <QFontMetricsF>

#include <algorithm>
#include <array>
#include <cmath>

namespace graphd {

namespace {

// A plot lower than this many text lines drops the legend first.
constexpr double kMinPlotLines = 3;

struct Measure
{
    QFontMetricsF metrics;
    // Lets widths be taken of std::string text.
    double width(const std::string &text) const { return metrics.horizontalAdvance(QString::fromStdString(text)); }
};

std::string notesOf(const ChartData &data, bool legendLeftOut)
{
    // The parts are joined with a middle dot, in the order range note, "sample data", then the
    // left-out legend note.
    std::vector<std::string> parts;
    if (!data.rangeNote.empty())
        parts.push_back(data.rangeNote);
    if (data.sample)
        parts.push_back("sample data");
    if (legendLeftOut)
        parts.push_back(kLegendLeftOut);
    std::string notes;
    for (const std::string &part : parts)
        notes += (notes.empty() ? "" : " \u00b7 ") + part;
    return notes;
}

// The legend's grid for its place; false when even elided names do not fit.
bool fitLegendFor(ChartGeometry &g, const Measure &measure, double rowHeight, double room)
{
    std::vector<double> itemWidths;
    // Each legend item is as wide as its swatch, the gap and its text.
    for (const std::string &text : g.legendTexts)
        itemWidths.push_back(g.swatchWidth + g.swatchGap + measure.width(text));
    if (itemWidths.empty())
        return true;
    if (g.legendPlace == LegendPlace::Right) {
        const double widest = *std::max_element(itemWidths.begin(), itemWidths.end());
        // A right legend is one column, with a row for each item, as wide as its widest item but
        // no wider than 30% of the chart.
        g.legend =
            fitLegend(itemWidths, std::min(widest, g.width * 0.3), rowHeight, static_cast<int>(itemWidths.size()), 0);
        g.legend.columns = 1;
    } else {
        // A bottom legend may take at most 28% of the chart height in rows, and at least one row.
        // A height of 600 with rows of 18 allows 168 / 18, that is 9 rows.
        const int maxRows = std::max(1, static_cast<int>(g.height * 0.28 / rowHeight));
        g.legend = fitLegend(itemWidths, room, rowHeight, maxRows, std::round(g.fontPixelSize * 1.2));
    }
    // A name needs a few letters to be told from the others.
    return !g.legend.elided || g.legend.columnWidth - g.swatchWidth - g.swatchGap >= measure.width("abcd\u2026");
}

// Rows from the bottom edge up: legend, notes and date labels; then the plot's frame.
void placeRows(ChartGeometry &g, const ChartData &data, const Measure &measure, double margin)
{
    const double px = g.fontPixelSize;
    const double textHeight = measure.metrics.height();
    const double rowHeight = std::ceil(textHeight * 1.2);
    const double top = margin + (g.titleText.empty() ? textHeight / 2 : std::ceil(textHeight * 1.6));
    bool legendShown = g.legendPlace != LegendPlace::Off && !g.legendTexts.empty();
    bool legendLeftOut = false;
    // There are at most two passes. The first may drop the legend because the plot came out too
    // short, and the second places the rows again without it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (legendShown && !fitLegendFor(g, measure, rowHeight, g.width - 2 * margin)) {
            legendShown = false;
            legendLeftOut = true;
        }
        const double legendHeight = legendShown && g.legendPlace == LegendPlace::Bottom ? g.legend.height : 0;
        g.notes = notesOf(data, legendLeftOut);
        const double notesHeight = g.notes.empty() ? 0 : rowHeight;
        const double notesTop = g.height - margin - legendHeight - notesHeight;
        // Below the plot come a gap, the date labels' line and another gap, and then the notes.
        const double bottom = notesTop - px * 0.4 - textHeight - px * 0.4;
        g.plot.setTop(std::round(top));
        // The plot keeps at least 10 pixels of height, however crowded the rows.
        g.plot.setBottom(std::round(std::max(bottom, top + 10)));
        g.dateLabelTop = g.plot.bottom() + px * 0.4;
        g.notesArea = g.notes.empty() ? QRectF() : QRectF(margin, notesTop, g.width - 2 * margin, notesHeight);
        const double rightRows = g.legendPlace == LegendPlace::Right ? g.legend.height : 0;
        // The legend stays if the plot is at least kMinPlotLines text lines high and the rows of a
        // right legend fit beside it.
        if (!legendShown || (g.plot.height() >= kMinPlotLines * textHeight && rightRows <= g.plot.height()))
            break;
        legendShown = false; // the plot before the legend
        legendLeftOut = true;
    }
    if (!legendShown) {
        // A dropped legend is cleared and set to Off, so placeRightLegend reserves no column for
        // it.
        g.legend = {};
        g.legendPlace = LegendPlace::Off;
    }
    g.legendArea = legendShown && g.legendPlace == LegendPlace::Bottom
                       ? QRectF(margin, g.height - margin - g.legend.height, g.width - 2 * margin, g.legend.height)
                       : QRectF();
}

void placeRankAxis(ChartGeometry &g, const ChartData &data, const Measure &measure, double margin)
{
    const double px = g.fontPixelSize;
    const double textHeight = measure.metrics.height();
    const auto [best, worst] = rankRangeShown(data);
    g.rankAxis = fitRankAxis(best, worst, data.style.scale, data.style.topRank, data.style.bottomRank);
    // A line at either end of the axis is drawn whole inside the frame: half
    // its pen (a marker is a little wider) and two pixels clear of the frame line.
    g.rankInset = std::max({3.0, std::round(px * 0.4), std::ceil(g.lineWidth * 2) + 2});
    const double span = g.plot.height() - 2 * g.rankInset;
    // Rank labels stand at least 1.1 text heights apart over the span between the insets.
    g.labelRanks = rankLabelRanks(g.rankAxis, span, textHeight * 1.1);
    g.minorRanks = rankMinorRanks(g.rankAxis, span);
    double labelWidth = 0;
    for (std::int64_t rank : g.labelRanks)
        labelWidth = std::max(labelWidth, measure.width(rankLabel(rank)));
    // The title stands on its side at the left edge; the labels follow it.
    const double left = margin + textHeight + std::round(px * 0.4) + labelWidth + px * 0.5;
    g.plot.setLeft(std::round(left));
    g.rankTitle = QRectF(margin, g.plot.top(), textHeight, g.plot.height());
}

void placeRightLegend(ChartGeometry &g, double margin)
{
    // The plot stops half a font size inside the right margin. A right legend then takes its
    // column and one more font size, and its box is aligned with the plot's top.
    double right = g.width - margin - g.fontPixelSize * 0.5;
    if (g.legendPlace == LegendPlace::Right) {
        const double legendWidth = g.legend.columnWidth;
        right -= legendWidth + g.fontPixelSize;
        g.legendArea = QRectF(g.width - margin - legendWidth, g.plot.top(), legendWidth, g.legend.height);
    }
    g.plot.setRight(std::round(right));
}

// The points of one pixel column, of which a run keeps only the first, the
// highest, the lowest and the last: the others draw nothing new.
class ColumnPoints
{
public:
    void add(const QPointF &at)
    {
        // Within a column, "high" is the smallest y, nearer the top, and "low" the largest; each
        // index records where in the column that point came.
        if (m_count == 0)
            m_first = m_low = m_high = at;
        if (at.y() < m_high.y())
            m_high = at, m_highIndex = m_count;
        if (at.y() > m_low.y())
            m_low = at, m_lowIndex = m_count;
        m_last = at;
        ++m_count;
    }
    // Points share a column when their x has the same floor as the column's first point.
    bool sameColumn(const QPointF &at) const { return m_count > 0 && std::floor(at.x()) == std::floor(m_first.x()); }
    void flushInto(std::vector<QPointF> &run)
    {
        if (m_count == 0)
            return;
        run.push_back(m_first);
        // The extremes keep the order they came in, so the line passes through the column as
        // before. An extreme that is itself the first or last point is not added twice. For y
        // values 5, 9, 1, 6, the run gets 5, 9, 1, 6, with 9 before 1 because it came first.
        const bool highFirst = m_highIndex < m_lowIndex;
        for (const auto &[point, index] : {highFirst ? std::pair{m_high, m_highIndex} : std::pair{m_low, m_lowIndex},
                                           highFirst ? std::pair{m_low, m_lowIndex} : std::pair{m_high, m_highIndex}})
            if (index > 0 && index < m_count - 1)
                run.push_back(point);
        if (m_count > 1)
            run.push_back(m_last);
        // m_first and the extremes need no reset, because the next add overwrites them while the
        // count is 0.
        m_count = m_highIndex = m_lowIndex = 0;
    }

private:
    QPointF m_first, m_low, m_high, m_last;
    int m_count = 0, m_lowIndex = 0, m_highIndex = 0;
};

// Every point's pixel, once, with the axis's logarithms worked out before
// the loop; consecutive days form a run.
SeriesPoints pointsOf(const DomainSeries &series, const ChartGeometry &g, int firstDay, int lastDay)
{
    SeriesPoints out;
    const double yTop = g.plot.top() + g.rankInset;
    const double ySpan = g.plot.bottom() - g.rankInset - yTop;
    // A span of a single day gives a scale of 0, and every point stands at the plot's middle.
    const double xScale = lastDay > firstDay ? (g.plot.right() - g.plot.left()) / (lastDay - firstDay) : 0;
    const double xMiddle = (g.plot.left() + g.plot.right()) / 2;
    ColumnPoints column;
    int previousDay = 0;
    for (const RankPoint &point : series.points) {
        const QPointF at(xScale > 0 ? g.plot.left() + (point.day - firstDay) * xScale : xMiddle,
                         yTop + g.rankAxis.fraction(point.rank) * ySpan);
        // A skipped day starts a new run, so the line breaks at gaps. The current column is
        // flushed first, so that its points end the run they belong to.
        const bool newRun = out.runs.empty() || point.day != previousDay + 1;
        if ((newRun || !column.sameColumn(at)) && !out.runs.empty())
            column.flushInto(out.runs.back());
        if (newRun)
            out.runs.emplace_back();
        column.add(at);
        previousDay = point.day;
    }
    if (!out.runs.empty())
        column.flushInto(out.runs.back());
    return out;
}

} // namespace

double ChartGeometry::xForDay(double day, int firstDay, int lastDay) const
{
    return dayToX(day, firstDay, lastDay, plot.left(), plot.right());
}

double ChartGeometry::yForRank(double rank) const
{
    // Inset, so that a line at either end of the axis does not vanish in the frame.
    return rankToY(rank, rankAxis, plot.top() + rankInset, plot.bottom() - rankInset);
}

QFont chartFont(int pixelSize)
{
    QFont font;
    // The later families supply the characters that the earlier ones lack.
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK KR"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

std::string legendName(const DomainSeries &series)
{
    // A label that is not a domain name is shown quoted and escaped.
    return series.domainName ? displayedDomainName(series.label) : "\"" + escapedForDisplay(series.label) + "\"";
}

std::string legendText(const DomainSeries &series)
{
    const std::string name = legendName(series);
    if (!series.domainName)
        return name + " (not a domain name)";
    // "(not a domain name)" is checked before "(no data)", so a series gets only one of the two.
    return series.held ? name : name + " (no data)";
}

std::pair<int, int> rankRangeShown(const ChartData &data)
{
    // 0 stands for "no rank yet", so a chart without any point gives {0, 0}.
    int best = 0;
    int worst = 0;
    for (const DomainSeries &series : data.series)
        for (const RankPoint &point : series.points) {
            best = best == 0 ? point.rank : std::min(best, point.rank);
            worst = std::max(worst, point.rank);
        }
    return {best, worst};
}

int worstRankShown(const ChartData &data)
{
    return rankRangeShown(data).second;
}

ChartGeometry layoutChart(const ChartData &data, int width, int height)
{
    ChartGeometry g;
    g.width = width;
    g.height = height;
    g.theme = data.style.theme;
    g.titleText = data.style.title;
    g.fontPixelSize = chartFontPixelSize(width, height);
    const double px = g.fontPixelSize;
    // Two pixels at the default size, growing with the text.
    g.lineWidth = std::max(1.5, px / 6.0);
    const Measure measure{QFontMetricsF(chartFont(g.fontPixelSize))};
    const double margin = std::round(px * 0.8);
    if (!g.titleText.empty())
        g.title = QRectF(margin, margin, width - 2 * margin, std::ceil(measure.metrics.height() * 1.3));

    g.swatchWidth = std::round(px * 1.6);
    g.swatchGap = std::round(px * 0.4);
    for (const DomainSeries &series : data.series) {
        g.legendTexts.push_back(legendText(series));
        g.legendNames.push_back(legendName(series));
    }
    g.legendPlace = data.style.legend;
    // The plot's top and bottom come first, then its right edge, then its left edge, which depends
    // on rank labels chosen for the plot's height.
    placeRows(g, data, measure, margin);
    placeRightLegend(g, margin);
    placeRankAxis(g, data, measure, margin);
    g.ticks = chooseDateTicks(data.firstDay, data.lastDay, g.plot.left(), g.plot.right(), width,
                              [&measure](const std::string &text) { return measure.width(text); });
    // Points are worked out last, once the plot's rectangle and rank axis are final.
    for (const DomainSeries &series : data.series)
        g.points.push_back(pointsOf(series, g, data.firstDay, data.lastDay));
    return g;
}

SeriesStyle seriesStyle(std::size_t index, ChartTheme theme)
{
    // Okabe and Ito's colours, darkened on white (each at least 3:1 against
    // it) and as they are on dark; five of them stay apart under protanopia
    // and deuteranopia, so the next five are dashed.
    static const std::array<QColor, kPaletteSize> light = {QColor(0x00, 0x72, 0xb2), QColor(0xd5, 0x5e, 0x00),
                                                           QColor(0x00, 0x9e, 0x73), QColor(0xaa, 0x33, 0x77),
                                                           QColor(0x00, 0x00, 0x00)};
    static const std::array<QColor, kPaletteSize> dark = {QColor(0x56, 0xb4, 0xe9), QColor(0xe6, 0x9f, 0x00),
                                                          QColor(0x00, 0x9e, 0x73), QColor(0xcc, 0x79, 0xa7),
                                                          QColor(0xf0, 0xe4, 0x42)};
    const auto &colours = theme == ChartTheme::Dark ? dark : light;
    // Colours repeat every kPaletteSize series, and the blocks alternate between solid and dashed.
    // With five colours, index 7 takes the third colour, dashed, and index 10 the first colour,
    // solid again.
    return {colours[index % kPaletteSize], (index / kPaletteSize) % 2 == 1};
}

QColor seriesColour(std::size_t index, ChartTheme theme)
{
    return seriesStyle(index, theme).colour;
}

const ThemeColours &themeColours(ChartTheme theme)
{
    static const ThemeColours light{QColor(255, 255, 255),    QColor(0xa0, 0xa0, 0xa0), QColor(0xd4, 0xd4, 0xd4),
                                    QColor(0xee, 0xee, 0xee), QColor(0xe8, 0xe8, 0xe8), QColor(0x40, 0x40, 0x40),
                                    QColor(0x6a, 0x6a, 0x6a)};
    static const ThemeColours dark{QColor(0x1e, 0x1e, 0x1e), QColor(0x70, 0x70, 0x70), QColor(0x48, 0x48, 0x48),
                                   QColor(0x2c, 0x2c, 0x2c), QColor(0x30, 0x30, 0x30), QColor(0xd8, 0xd8, 0xd8),
                                   QColor(0xa8, 0xa8, 0xa8)};
    return theme == ChartTheme::Dark ? dark : light;
}

QVector<qreal> seriesDashPattern()
{
    // Qt reads a dash pattern in units of the pen width, so the dashes grow with the line.
    return {3.0, 1.5};
}

} // namespace graphd
