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
    return std::clamp(static_cast<int>(std::lround(basis / 40.0)), 9, 28);
}

std::int64_t rankAxisBottom(int worstRank)
{
    std::int64_t bottom = 10;
    while (bottom < worstRank)
        bottom *= 10;
    return bottom;
}

std::vector<std::int64_t> rankGridLines(std::int64_t bottomRank)
{
    std::vector<std::int64_t> lines;
    for (std::int64_t rank = 1; rank <= bottomRank; rank *= 10)
        lines.push_back(rank);
    return lines;
}

std::string rankLabel(std::int64_t rank)
{
    if (rank >= 1'000'000'000 && rank % 1'000'000'000 == 0)
        return std::to_string(rank / 1'000'000'000) + "G";
    if (rank >= 1'000'000 && rank % 1'000'000 == 0)
        return std::to_string(rank / 1'000'000) + "M";
    if (rank >= 1'000 && rank % 1'000 == 0)
        return std::to_string(rank / 1'000) + "k";
    return std::to_string(rank);
}

double rankToY(double rank, std::int64_t bottomRank, double top, double bottom)
{
    const double clamped = std::clamp(rank, 1.0, static_cast<double>(bottomRank));
    const double fraction = std::log10(clamped) / std::log10(static_cast<double>(bottomRank));
    return top + fraction * (bottom - top);
}

double dayToX(double day, int firstDay, int lastDay, double left, double right)
{
    if (lastDay <= firstDay)
        return (left + right) / 2;
    return left + (day - firstDay) / static_cast<double>(lastDay - firstDay) * (right - left);
}

namespace {

constexpr std::array<const char *, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum class StepKind { HalfMonth, Months, Years };

struct TickStep
{
    StepKind kind;
    int size;
};

constexpr std::array<TickStep, 10> kSteps = {{{StepKind::HalfMonth, 1},
                                              {StepKind::Months, 1},
                                              {StepKind::Months, 2},
                                              {StepKind::Months, 3},
                                              {StepKind::Months, 6},
                                              {StepKind::Years, 1},
                                              {StepKind::Years, 2},
                                              {StepKind::Years, 5},
                                              {StepKind::Years, 10},
                                              {StepKind::Years, 20}}};

std::vector<DateTick> ticksForStep(int firstDay, int lastDay, TickStep step)
{
    std::vector<DateTick> ticks;
    const CivilDate first = civilFromDay(firstDay);
    const CivilDate last = civilFromDay(lastDay);
    if (step.kind == StepKind::Years) {
        // Years that are multiples of the step, so labels read 2010, 2015, ...
        int year = first.year;
        while (((year % step.size) + step.size) % step.size != 0 || dayFromCivil(year, 1, 1) < firstDay)
            ++year;
        for (; year <= last.year; year += step.size)
            ticks.push_back({dayFromCivil(year, 1, 1), std::to_string(year)});
        return ticks;
    }

    int year = first.year;
    unsigned month = first.month;
    bool labelledYear = false;
    while (dayFromCivil(year, month, 1) <= lastDay) {
        const unsigned monthIndex = month - 1;
        if (step.kind == StepKind::HalfMonth) {
            for (unsigned dayOfMonth : {1u, 16u}) {
                const int day = dayFromCivil(year, month, dayOfMonth);
                if (day < firstDay || day > lastDay)
                    continue;
                ticks.push_back({day, std::string(kMonthNames[monthIndex]) + " " + std::to_string(dayOfMonth)});
            }
        } else if (monthIndex % static_cast<unsigned>(step.size) == 0) {
            const int day = dayFromCivil(year, month, 1);
            if (day >= firstDay) {
                std::string label;
                if (month == 1)
                    label = std::to_string(year);
                else if (!labelledYear)
                    label = std::string(kMonthNames[monthIndex]) + " " + std::to_string(year);
                else
                    label = kMonthNames[monthIndex];
                labelledYear = true;
                ticks.push_back({day, std::move(label)});
            }
        }
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return ticks;
}

} // namespace

std::vector<DateTick> chooseDateTicks(int firstDay, int lastDay, double plotWidth, const TextWidth &textWidth)
{
    if (lastDay <= firstDay || plotWidth <= 0)
        return {};
    std::vector<DateTick> coarsest;
    for (const TickStep step : kSteps) {
        std::vector<DateTick> ticks = ticksForStep(firstDay, lastDay, step);
        if (ticks.empty())
            continue;
        // Each label is centred on its tick; neighbours need their halves
        // plus a gap of one label's worth of a space.
        bool fits = true;
        double widest = 0;
        for (const DateTick &tick : ticks)
            widest = std::max(widest, textWidth(tick.label));
        const double gap = textWidth("  ");
        for (std::size_t i = 1; i < ticks.size() && fits; ++i) {
            const double distance = dayToX(ticks[i].day, firstDay, lastDay, 0, plotWidth) -
                                    dayToX(ticks[i - 1].day, firstDay, lastDay, 0, plotWidth);
            fits = distance >= widest + gap;
        }
        if (fits)
            return ticks;
        coarsest = std::move(ticks);
    }
    // Nothing keeps its labels apart (a very narrow plot): the coarsest step,
    // thinned to its first tick.
    if (coarsest.size() > 1)
        coarsest.resize(1);
    return coarsest;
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
    for (int i = 0; i < count; ++i)
        layout.cells.push_back({(i % columns) * (layout.columnWidth + columnGap), (i / columns) * rowHeight});
    return layout;
}

} // namespace graphd
