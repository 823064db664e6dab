#pragma once

#include "chartdata.h"
#include "chartlayout.h"

#include <QColor>
#include <QFont>
#include <QRectF>

#include <string>
#include <vector>

namespace graphd {

// Where every part of one chart goes, worked out before anything is drawn
// so that tests can ask where a given day and rank land.
struct ChartGeometry
{
    int width = 0;
    int height = 0;
    int fontPixelSize = 0;
    double lineWidth = 1;
    QRectF plot;                         // the area the lines are drawn in
    QRectF rankTitle;                    // the rank axis's title, left of its labels, turned to read upwards
    std::int64_t bottomRank = 10;        // rank at the plot's bottom edge
    double rankInset = 3;                // room between the frame and ranks 1 and bottomRank, pen included
    std::vector<std::int64_t> gridRanks; // 1, 10, 100, ...
    std::vector<DateTick> ticks;
    QRectF legendArea;
    LegendLayout legend;
    double swatchWidth = 0; // the line sample before each legend label
    double swatchGap = 0;
    std::vector<std::string> legendTexts;

    double xForDay(double day, int firstDay, int lastDay) const;
    double yForRank(double rank) const;
};

QFont chartFont(int pixelSize);

// The rank axis's title.
inline constexpr const char *kRankAxisTitle = "Rank";

// The legend's words for one line: its domain, and "no data" when the store
// holds nothing for it.
// The series' name as the legend shows it: the domain, or a quoted and
// escaped form of a name that is not a domain name.
std::string legendName(const DomainSeries &series);
// The whole legend entry: the name and any note, "(no data)" or "(not a domain name)".
std::string legendText(const DomainSeries &series);

// The worst (largest) rank any line shows, or 0 when there is none.
int worstRankShown(const ChartData &data);

ChartGeometry layoutChart(const ChartData &data, int width, int height);

// Distinct line colours, in the order domains appear in the request.
QColor seriesColour(std::size_t index);

} // namespace graphd
