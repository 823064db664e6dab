/*
 * Works out a chart's layout arithmetic: the font size, a rank axis rounded to 1-2-5 values with
 * headroom, the ranks that get labels and fainter grid lines, short rank labels, pixel positions
 * for ranks and days, calendar date ticks and a legend grid. An axis from fitRankAxis has passed
 * through finishAxis, which caches logTop and logSpan; fraction, rankToY, rankLabelRanks and
 * rankMinorRanks all read those cached values. Grid ranks and date ticks are chosen the same way:
 * candidates are tried from densest to sparsest, and the first whose spacing in pixels fits wins.
 * The only shared state is the tick step table, built once and never changed.
 */
#include "chartlayout.h"

#include "day.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace graphd {

int chartFontPixelSize(int width, int height)
{
    // Landscape pictures are the rule; a very wide one should not get huge
    // text from its height alone.
    const double basis = std::min(width * 0.75, static_cast<double>(height));
    // Example: 1600×900 gives min(1200, 900) = 900, and 900 / 40 = 22.5 rounds to 23; 200×100
    // gives 100 / 40 = 2.5, which rounds to 3 and is raised to 9.
    return std::clamp(static_cast<int>(std::lround(basis / 40.0)), 9, 28);
}

namespace {

// Room above the best rank and below the worst, as a factor on a log axis
// and a share of the span on a linear one.
constexpr double kLogHeadroom = 1.25;
constexpr double kLinearHeadroom = 0.05;
constexpr double kMinorGridGap = 4; // pixels

constexpr std::array<int, 3> kNiceMultiples = {1, 2, 5};

// The largest 1-2-5 value at or below x (at least 1), and the smallest at or above it.
double niceAtOrBelow(double x)
{
    if (x <= 1)
        return 1;
    // The epsilon keeps an exact power such as 1000 in its own decade despite log10 rounding.
    // Example: x = 340 gives decade 100; 100 and 200 fit under 340 but 500 does not, so the result
    // is 200.
    const double decade = std::pow(10.0, std::floor(std::log10(x) + 1e-12));
    double best = decade;
    for (int m : kNiceMultiples)
        if (m * decade <= x * (1 + 1e-12))
            best = m * decade;
    return best;
}

double niceAtOrAbove(double x)
{
    if (x <= 1)
        return 1;
    // Subtracting the epsilon drops an exact power into the decade below, where 10 * decade
    // returns it unchanged: x = 1000 gives decade 100 and then 1000. Example: x = 340 gives 500.
    const double decade = std::pow(10.0, std::floor(std::log10(x) - 1e-12));
    for (int m : kNiceMultiples)
        if (m * decade >= x * (1 - 1e-12))
            return m * decade;
    return 10 * decade;
}

double linearStep(double span, int parts)
{
    // The step is at least 1, so linear ranks stay whole. Example: span 37 in 5 parts is 7.4,
    // which rounds up to 10.
    return niceAtOrAbove(std::max(1.0, span / parts));
}

RankAxis finishAxis(RankAxis axis)
{
    // Clamping keeps top at 1 or more and bottom strictly above top, so logSpan is positive and
    // fraction never divides by zero.
    axis.top = std::clamp(axis.top, 1.0, static_cast<double>(kMaxRank) - 1);
    axis.bottom = std::clamp(axis.bottom, axis.top + 1, static_cast<double>(kMaxRank));
    if (axis.scale == RankScale::Log) {
        axis.logTop = std::log10(axis.top);
        axis.logSpan = std::log10(axis.bottom) - axis.logTop;
    } else {
        // On a linear axis these fields hold the plain top and span, so fraction can use one pair
        // of fields for both scales.
        axis.logTop = axis.top;
        axis.logSpan = axis.bottom - axis.top;
    }
    return axis;
}

// Ranks m * 10^k inside the axis for the given multiples, every `decadeStep`th decade.
std::vector<std::int64_t> logRanks(const RankAxis &axis, const std::vector<int> &multiples, int decadeStep)
{
    std::vector<std::int64_t> ranks;
    std::int64_t decade = 1;
    // k counts decades from 10^0, so decadeStep skips whole decades. Example: top 1, bottom 1000,
    // multiples {1}, step 2 gives 1 and 100.
    for (int k = 0; decade <= static_cast<std::int64_t>(axis.bottom); ++k, decade *= 10) {
        if (k % decadeStep != 0)
            continue;
        for (int m : multiples) {
            const std::int64_t rank = decade * m;
            if (rank >= axis.top && rank <= axis.bottom)
                ranks.push_back(rank);
        }
    }
    return ranks;
}

std::vector<std::int64_t> linearRanks(const RankAxis &axis, double step)
{
    std::vector<std::int64_t> ranks;
    // Starts at the first multiple of step at or below-side of top, that is, the smallest multiple
    // not less than top.
    for (double rank = std::ceil(axis.top / step) * step; rank <= axis.bottom; rank += step)
        ranks.push_back(static_cast<std::int64_t>(rank));
    // The top edge always gets a rank. Example: top 1 with step 10 gives 10, 20, … and then puts 1
    // in front.
    if (ranks.empty() || ranks.front() > axis.top)
        ranks.insert(ranks.begin(), static_cast<std::int64_t>(axis.top));
    return ranks;
}

double smallestGap(const RankAxis &axis, const std::vector<std::int64_t> &ranks, double plotHeight)
{
    // A set with fewer than two ranks reports the whole plot height as its gap.
    double gap = plotHeight;
    for (std::size_t i = 1; i < ranks.size(); ++i)
        gap = std::min(
            gap, (axis.fraction(static_cast<double>(ranks[i])) - axis.fraction(static_cast<double>(ranks[i - 1]))) *
                     plotHeight);
    return gap;
}

// The candidate label sets, densest first.
std::vector<std::vector<std::int64_t>> rankCandidates(const RankAxis &axis)
{
    std::vector<std::vector<std::int64_t>> sets;
    if (axis.scale == RankScale::Log) {
        // Log candidates, densest first: every multiple, then 1-2-5, then 1-3, then powers of ten
        // every 1, 2, 3 or 5 decades.
        sets.push_back(logRanks(axis, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1));
        sets.push_back(logRanks(axis, {1, 2, 5}, 1));
        sets.push_back(logRanks(axis, {1, 3}, 1));
        for (int step : {1, 2, 3, 5})
            sets.push_back(logRanks(axis, {1}, step));
        return sets;
    }
    // Linear candidates use 1-2-5 steps that split the span into about 20 down to 1 parts.
    for (int parts : {20, 10, 6, 4, 2, 1})
        sets.push_back(linearRanks(axis, linearStep(axis.bottom - axis.top, parts)));
    return sets;
}

} // namespace

double RankAxis::fraction(double rank) const
{
    // Ranks outside the axis are held at its edges, so lines past the bounds stay on the frame.
    const double clamped = std::clamp(rank, top, bottom);
    if (scale == RankScale::Log)
        return (std::log10(clamped) - logTop) / logSpan;
    return (clamped - logTop) / logSpan;
}

RankAxis fitRankAxis(int best, int worst, RankScale scale, std::optional<int> top, std::optional<int> bottom)
{
    RankAxis axis{scale};
    // A worst rank of 0 or less means there is no data. If a fixed top is at or past the default
    // bottom, bottom becomes ten times top: top 5000 gives bottom 50000.
    if (worst <= 0) {
        // Nothing to fit: the ranks of a list's first thousand.
        axis.top = top.value_or(1);
        axis.bottom = bottom.value_or(1000);
        if (axis.bottom <= axis.top)
            axis.bottom = std::min(static_cast<double>(kMaxRank), axis.top * 10);
        return finishAxis(axis);
    }
    if (scale == RankScale::Log) {
        // Example: best 3 and worst 420 give top = niceAtOrBelow(2.4) = 2 and bottom =
        // niceAtOrAbove(525) = 1000.
        axis.top = top ? *top : niceAtOrBelow(best / kLogHeadroom);
        axis.bottom = bottom ? *bottom : niceAtOrAbove(worst * kLogHeadroom);
        // When the ends meet, the end the caller fixed stays, and the other end moves past it by a
        // factor of two, rounded.
        if (axis.bottom <= axis.top) {
            if (bottom)
                axis.top = niceAtOrBelow(axis.bottom / 2.0);
            else
                axis.bottom = niceAtOrAbove(axis.top * 2.0);
        }
        return finishAxis(axis);
    }
    // Example: best 10 and worst 50 give pad 2, and a step of niceAtOrAbove(44 / 5) = 10. Top is
    // floor(8 / 10) * 10 = 0, raised to 1, and bottom is ceil(52 / 10) * 10 = 60.
    const double pad = std::max(1.0, (worst - best) * kLinearHeadroom);
    const double step = linearStep(worst - best + 2 * pad, 5);
    axis.top = top ? *top : std::max(1.0, std::floor((best - pad) / step) * step);
    axis.bottom = bottom ? *bottom : std::ceil((worst + pad) / step) * step;
    if (axis.bottom <= axis.top) {
        if (bottom)
            axis.top = std::max(1.0, axis.bottom - step);
        else
            axis.bottom = axis.top + step;
    }
    return finishAxis(axis);
}

std::vector<std::int64_t> rankLabelRanks(const RankAxis &axis, double plotHeight, double labelHeight)
{
    // A set needs two ranks to count, so one lone label never wins over a set that spreads labels
    // down the axis.
    std::vector<std::vector<std::int64_t>> sets = rankCandidates(axis);
    for (const auto &ranks : sets)
        if (ranks.size() >= 2 && smallestGap(axis, ranks, plotHeight) >= labelHeight)
            return ranks;
    // Nothing keeps its labels apart (a very low plot): the sparsest set,
    // thinned from the top.
    std::vector<std::int64_t> thinned;
    // Walks the sparsest set from the top and keeps a rank only if it lies at least labelHeight
    // below the last rank kept.
    for (std::int64_t rank : sets.back())
        if (thinned.empty() || smallestGap(axis, {thinned.back(), rank}, plotHeight) >= labelHeight)
            thinned.push_back(rank);
    return thinned;
}

std::vector<std::int64_t> rankMinorRanks(const RankAxis &axis, double plotHeight)
{
    // Unlike the labels, a set of one rank qualifies here, because its gap counts as the whole
    // plot height.
    for (const auto &ranks : rankCandidates(axis))
        if (smallestGap(axis, ranks, plotHeight) >= kMinorGridGap)
            return ranks;
    return {};
}

std::string rankLabel(std::int64_t rank)
{
    // A short form only where it is exact: one decimal at most.
    struct Unit
    {
        std::int64_t size;
        const char *suffix;
    };
    // Units are tried from largest to smallest, and a unit is used only if the rank is a whole
    // number of tenths of it. Example: 25000 gives 250 tenths and "25k"; 1,500,000 gives "1.5M";
    // 1250 fails every unit and falls through.
    for (const Unit unit : {Unit{1'000'000'000, "G"}, Unit{1'000'000, "M"}, Unit{1'000, "k"}}) {
        if (rank < unit.size || rank % (unit.size / 10) != 0)
            continue;
        const std::int64_t tenths = rank / (unit.size / 10);
        std::string text = std::to_string(tenths / 10);
        if (tenths % 10 != 0)
            text += "." + std::to_string(tenths % 10);
        return text + unit.suffix;
    }
    std::string digits = std::to_string(rank);
    // Commas go in every three digits from the right: "2147483647" takes them at 7, 4 and 1 and
    // becomes "2,147,483,647".
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

double rankToY(double rank, const RankAxis &axis, double top, double bottom)
{
    // Rank top maps to the top coordinate, and rank bottom maps to the bottom one.
    return top + axis.fraction(rank) * (bottom - top);
}

double dayToX(double day, int firstDay, int lastDay, double left, double right)
{
    // A one-day span has no width, so the single day sits in the middle.
    if (lastDay <= firstDay)
        return (left + right) / 2;
    return left + (day - firstDay) / static_cast<double>(lastDay - firstDay) * (right - left);
}

namespace {

constexpr std::array<const char *, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum class StepKind { Days, Months, Years };

// Days: the days of the month ticked; Months and Years: every `size`th.
struct TickStep
{
    StepKind kind;
    int size;
    std::vector<unsigned> daysOfMonth;
};

const std::vector<TickStep> &tickSteps()
{
    // The steps run from finest to coarsest, and chooseDateTicks takes the first whose labels stay
    // apart.
    static const std::vector<TickStep> steps = {
        {StepKind::Days, 1, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
        {StepKind::Days, 2, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29}},
        {StepKind::Days, 7, {1, 8, 15, 22}},
        {StepKind::Days, 15, {1, 16}},
        {StepKind::Months, 1, {}},
        {StepKind::Months, 2, {}},
        {StepKind::Months, 3, {}},
        {StepKind::Months, 6, {}},
        {StepKind::Years, 1, {}},
        {StepKind::Years, 2, {}},
        {StepKind::Years, 5, {}},
        {StepKind::Years, 10, {}},
        {StepKind::Years, 20, {}},
    };
    return steps;
}

std::string dayLabel(const CivilDate &date, bool withYear)
{
    std::string label = std::string(kMonthNames[date.month - 1]) + " " + std::to_string(date.day);
    return withYear ? label + ", " + std::to_string(date.year) : label;
}

// The year on the first label, on the first of each new year and on any
// label that would otherwise repeat an earlier one.
std::string tickLabel(StepKind kind, const CivilDate &date, const std::optional<CivilDate> &previous,
                      const std::vector<DateTick> &earlier)
{
    // Year steps, and each January on a month step, show only the year.
    if (kind == StepKind::Years || (kind == StepKind::Months && date.month == 1))
        return std::to_string(date.year);
    const bool newYear = !previous || previous->year != date.year;
    // The repeat test looks at every earlier tick, so a daily span that reaches the same month and
    // day in a later year adds the year to the later label.
    const auto shortLabel = kind == StepKind::Days ? dayLabel(date, false) : std::string(kMonthNames[date.month - 1]);
    const bool repeats = std::any_of(earlier.begin(), earlier.end(),
                                     [&shortLabel](const DateTick &tick) { return tick.label == shortLabel; });
    if (!newYear && !repeats)
        return shortLabel;
    return kind == StepKind::Days ? dayLabel(date, true) : shortLabel + " " + std::to_string(date.year);
}

bool onStep(const TickStep &step, const CivilDate &date)
{
    switch (step.kind) {
    case StepKind::Days:
        return std::find(step.daysOfMonth.begin(), step.daysOfMonth.end(), date.day) != step.daysOfMonth.end();
    case StepKind::Months:
        // Month steps count from January: a size of 3 ticks Jan, Apr, Jul and Oct.
        return date.day == 1 && (date.month - 1) % static_cast<unsigned>(step.size) == 0;
    case StepKind::Years:
        // The doubled modulo keeps the test right for negative years.
        return date.day == 1 && date.month == 1 && ((date.year % step.size) + step.size) % step.size == 0;
    }
    return false;
}

// The days of firstDay..lastDay on the step, found without walking every day
// of a long span: day steps look at each day, the others at firsts of months.
std::vector<DateTick> ticksForStep(int firstDay, int lastDay, const TickStep &step)
{
    std::vector<DateTick> ticks;
    std::optional<CivilDate> previous;
    const auto add = [&](int day) {
        const CivilDate date = civilFromDay(day);
        if (!onStep(step, date))
            return;
        ticks.push_back({day, tickLabel(step.kind, date, previous, ticks)});
        previous = date;
    };
    if (step.kind == StepKind::Days) {
        for (int day = firstDay; day <= lastDay; ++day)
            add(day);
        return ticks;
    }
    const CivilDate first = civilFromDay(firstDay);
    // Coarse steps visit only firsts of months, starting from the month that holds firstDay and
    // skipping any first before it.
    for (int day = dayFromCivil(first.year, first.month, 1); day <= lastDay; day = addMonths(day, 1))
        if (day >= firstDay)
            add(day);
    return ticks;
}

// Places each label centred on its tick and inside the picture; false when
// two would come closer than `gap`.
bool placeLabels(std::vector<DateTick> &ticks, int firstDay, int lastDay, double plotLeft, double plotRight,
                 double pictureWidth, const TextWidth &textWidth)
{
    // The smallest gap allowed between labels is the width of two spaces.
    const double gap = textWidth("  ");
    double previousRight = -1e9;
    for (DateTick &tick : ticks) {
        const double width = textWidth(tick.label);
        const double x = dayToX(tick.day, firstDay, lastDay, plotLeft, plotRight);
        // Keeps each label inside the picture; a label wider than the picture starts at 0.
        tick.labelLeft = std::clamp(x - width / 2, 0.0, std::max(0.0, pictureWidth - width));
        // Labels are placed left to right, and the first overlap rejects the whole step.
        if (tick.labelLeft < previousRight + gap)
            return false;
        previousRight = tick.labelLeft + width;
    }
    return true;
}

} // namespace

std::vector<DateTick> chooseDateTicks(int firstDay, int lastDay, double plotLeft, double plotRight, double pictureWidth,
                                      const TextWidth &textWidth)
{
    if (lastDay < firstDay || plotRight <= plotLeft)
        return {};
    // Day steps over a long span are many ticks that cannot fit anyway.
    const double pixelsPerDay = (plotRight - plotLeft) / std::max(1, lastDay - firstDay);
    std::vector<DateTick> fallback;
    for (const TickStep &step : tickSteps()) {
        if (step.kind == StepKind::Days && pixelsPerDay * step.size < textWidth("Mmm 00"))
            continue;
        std::vector<DateTick> ticks = ticksForStep(firstDay, lastDay, step);
        if (ticks.empty())
            continue;
        if (placeLabels(ticks, firstDay, lastDay, plotLeft, plotRight, pictureWidth, textWidth))
            return ticks;
        // Keeps the first tick from the finest step that produced ticks but did not fit.
        if (fallback.empty())
            fallback = {ticks.front()};
    }
    // No step keeps two labels apart, or none falls inside a short span: the
    // first day of the span, or the first tick found, with its year.
    if (fallback.empty() || lastDay - firstDay < 31) {
        const CivilDate date = civilFromDay(firstDay);
        fallback = {{firstDay, dayLabel(date, true)}};
    }
    // With a single tick there is nothing to overlap, so only the position is used and the result
    // is ignored.
    placeLabels(fallback, firstDay, lastDay, plotLeft, plotRight, pictureWidth, textWidth);
    return fallback;
}

LegendLayout fitLegend(const std::vector<double> &itemWidths, double availableWidth, double rowHeight, int maxRows,
                       double columnGap)
{
    LegendLayout layout;
    const int count = static_cast<int>(itemWidths.size());
    if (count == 0 || availableWidth <= 0)
        return layout;
    maxRows = std::max(1, maxRows);
    const double widest = *std::max_element(itemWidths.begin(), itemWidths.end());

    // Example: width 500, widest item 110 and gap 20 give 520 / 130 = 4 columns; 10 items then
    // need 3 rows. With maxRows 2 this becomes 5 columns of (500 − 80) / 5 = 84 pixels, and the
    // items are elided.
    int columns = static_cast<int>((availableWidth + columnGap) / (widest + columnGap));
    columns = std::clamp(columns, 1, count);
    int rows = (count + columns - 1) / columns;
    if (rows > maxRows) {
        columns = (count + maxRows - 1) / maxRows;
        rows = (count + columns - 1) / columns;
    }
    const double room = (availableWidth - columnGap * (columns - 1)) / columns;
    layout.columnWidth = std::max(1.0, std::min(widest, room));
    layout.elided = widest > layout.columnWidth;
    layout.columns = columns;
    layout.rows = rows;
    layout.height = rows * rowHeight;
    layout.cells.reserve(count);
    // Cells are filled row by row: item i goes to column i % columns and row i / columns.
    for (int i = 0; i < count; ++i)
        layout.cells.push_back({(i % columns) * (layout.columnWidth + columnGap), (i / columns) * rowHeight});
    return layout;
}

} // namespace graphd
