#pragma once

// The arithmetic of a chart's layout, apart from any drawing: scales, axis
// ticks and the legend grid. Sizes are in pixels.

#include "graphrequest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace graphd {

// Text size that suits a picture of this size: readable in a thumbnail,
// not shouting on a wall-sized chart.
int chartFontPixelSize(int width, int height);

// --- Rank axis: rank 1 towards the top ----------------------------------

// The ranks at the plot's top and bottom edges and how ranks run between
// them, with the logarithms of the bounds worked out once.
struct RankAxis
{
    RankScale scale;
    double top = 1;     // the best rank at the top edge
    double bottom = 10; // the worst at the bottom edge; always more than top
    double logTop = 0;
    double logSpan = 1;

    // 0 at the top edge, 1 at the bottom; ranks beyond the bounds are held at them.
    double fraction(double rank) const;
};

// The axis for ranks best..worst (0 and 0 when no line has a rank): from a
// round value (1, 2 or 5 times a power of ten; on a linear axis a multiple
// of the label step) at or above the best rank with some headroom to one at
// or below the worst, never past kMaxRank. `top` and `bottom` (ymin, ymax)
// fix either end; an end that would meet the other gives way.
RankAxis fitRankAxis(int best, int worst, RankScale scale, std::optional<int> top, std::optional<int> bottom);

// The labelled ranks inside the axis: on a log axis every whole multiple of
// each power of ten, else 1, 2 and 5 times it, else powers of ten, as many as
// keep labels of labelHeight pixels apart over plotHeight; on a linear axis
// multiples of a 1-2-5 step. Never two labels closer than labelHeight.
std::vector<std::int64_t> rankLabelRanks(const RankAxis &axis, double plotHeight, double labelHeight);
// The fainter lines between the labels, each at least a few pixels apart.
std::vector<std::int64_t> rankMinorRanks(const RankAxis &axis, double plotHeight);

// Exact and short: "1", "950", "1,500"... "2k", "25k", "1.5M", "2G"; a rank
// a short form cannot give exactly is written out with thousands separators
// ("2,147,483,647").
std::string rankLabel(std::int64_t rank);
// Vertical position of a rank between top and bottom.
double rankToY(double rank, const RankAxis &axis, double top, double bottom);

// --- Time axis ---------------------------------------------------------

// Horizontal position of a day between left (firstDay) and right (lastDay).
double dayToX(double day, int firstDay, int lastDay, double left, double right);

struct DateTick
{
    int day;
    std::string label;
    double labelLeft = 0; // where the label starts, kept inside the picture
};

using TextWidth = std::function<double(const std::string &)>;

// Ticks on calendar boundaries (days, weeks, half months, months or years,
// the finest whose labels stay apart) for the days firstDay..lastDay drawn
// from plotLeft to plotRight in a picture pictureWidth wide. The first label
// and the first after each change of year carry the year, no label repeats
// another, and a one-day chart gets its day.
std::vector<DateTick> chooseDateTicks(int firstDay, int lastDay, double plotLeft, double plotRight, double pictureWidth,
                                      const TextWidth &textWidth);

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
