#pragma once

// The arithmetic of a chart's layout, apart from any drawing: scales, axis
// ticks and the legend grid. Sizes are in pixels.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace graphd {

// Text size that suits a picture of this size: readable in a thumbnail,
// not shouting on a wall-sized chart.
int chartFontPixelSize(int width, int height);

// --- Rank axis: inverted log scale, rank 1 at the top --------------------

// The power of ten at the bottom of the axis: the smallest one that holds
// the worst rank shown, at least 10. Every rank a list may hold fits: the
// largest, 2,147,483,647, gets 10,000,000,000.
std::int64_t rankAxisBottom(int worstRank);
// Grid ranks 1, 10, 100, ... down to bottomRank.
std::vector<std::int64_t> rankGridLines(std::int64_t bottomRank);
// "1", "10", "100", "1k", "10k", "100k", "1M", ..., "1G", "10G"
std::string rankLabel(std::int64_t rank);
// Vertical position of a rank between top (rank 1) and bottom (bottomRank).
double rankToY(double rank, std::int64_t bottomRank, double top, double bottom);

// --- Time axis ---------------------------------------------------------

// Horizontal position of a day between left (firstDay) and right (lastDay).
double dayToX(double day, int firstDay, int lastDay, double left, double right);

struct DateTick
{
    int day;
    std::string label;
};

using TextWidth = std::function<double(const std::string &)>;

// Ticks on calendar boundaries (half months, months, or years, in steps
// that keep labels apart) for the days firstDay..lastDay drawn across
// plotWidth pixels; textWidth measures a label.
std::vector<DateTick> chooseDateTicks(int firstDay, int lastDay, double plotWidth, const TextWidth &textWidth);

// --- Legend ------------------------------------------------------------

struct LegendCell
{
    double x; // left edge, from the legend area's left
    double y; // top edge, from the legend area's top
};

struct LegendLayout
{
    int columns = 0;
    int rows = 0;
    double columnWidth = 0; // every cell's width; a wider item is elided to it
    double height = 0;
    bool elided = false;           // some item is wider than its cell
    std::vector<LegendCell> cells; // one per item, in item order
};

// Lays items of the given widths out in a grid of equal columns within
// availableWidth, with at most maxRows rows of rowHeight; when they do not fit
// the columns narrow and the items are elided.
LegendLayout fitLegend(const std::vector<double> &itemWidths, double availableWidth, double rowHeight, int maxRows,
                       double columnGap);

} // namespace graphd
