#pragma once

#include "chartdata.h"
#include "chartlayout.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>

#include <string>
#include <vector>

namespace graphd {

// One line's points in pixels, computed once for every format: runs of
// consecutive days, each run a polyline (a run of one day is a marker).
struct SeriesPoints
{
    std::vector<std::vector<QPointF>> runs;
};

// Where every part of one chart goes, worked out before anything is drawn
// so that tests can ask where a given day and rank land.
struct ChartGeometry
{
    int width = 0;
    int height = 0;
    int fontPixelSize = 0;
    double lineWidth = 1;
    ChartTheme theme = ChartTheme::Light;
    QRectF plot;      // the area the lines are drawn in
    QRectF rankTitle; // the rank axis's title, left of its labels, turned to read upwards
    QRectF title;     // the chart's title, empty when it has none
    std::string titleText;
    RankAxis rankAxis{RankScale::Log};
    double rankInset = 3;                 // room between the frame and the axis's ends, pen included
    std::vector<std::int64_t> labelRanks; // ranks with a label and a grid line
    std::vector<std::int64_t> minorRanks; // ranks with a fainter grid line
    std::vector<DateTick> ticks;
    double dateLabelTop = 0; // the date labels' top edge
    QRectF notesArea;        // one row of notes below the date labels, empty when there are none
    std::string notes;
    LegendPlace legendPlace = LegendPlace::Bottom;
    QRectF legendArea; // empty when there is no legend
    LegendLayout legend;
    double swatchWidth = 0; // the line sample before each legend label
    double swatchGap = 0;
    std::vector<std::string> legendTexts; // the whole entry: name and any note
    std::vector<std::string> legendNames; // the name alone, the part elided when room is short
    std::vector<SeriesPoints> points;     // one per series

    double xForDay(double day, int firstDay, int lastDay) const;
    double yForRank(double rank) const;
};

// The chart's font: DejaVu Sans, then Noto's families for the scripts it
// lacks, so that every name is drawn.
QFont chartFont(int pixelSize);

// The rank axis's title.
inline constexpr const char *kRankAxisTitle = "Rank";
// The note that stands for a legend the picture has no room for.
inline constexpr const char *kLegendLeftOut = "legend left out: too small";

// The series' name as the legend shows it: the domain in the letters people
// read (its IDNA form decoded, when that is valid), or a quoted and escaped
// form of a name that is not a domain name.
std::string legendName(const DomainSeries &series);
// The whole legend entry: the name and any note, "(no data)" or "(not a domain name)".
std::string legendText(const DomainSeries &series);

// The best (smallest) and worst (largest) ranks any line shows; 0 and 0 when none.
std::pair<int, int> rankRangeShown(const ChartData &data);
int worstRankShown(const ChartData &data);

ChartGeometry layoutChart(const ChartData &data, int width, int height);

// How one line is drawn: its colour and, from the sixth line on (where
// colours come round again), a dash.
struct SeriesStyle
{
    QColor colour;
    bool dashed = false;
};
SeriesStyle seriesStyle(std::size_t index, ChartTheme theme = ChartTheme::Light);
QColor seriesColour(std::size_t index, ChartTheme theme = ChartTheme::Light);
// The colours of a theme: background, frame, grid, text.
struct ThemeColours
{
    QColor background, frame, majorGrid, minorGrid, dateGrid, text, quietText;
};
const ThemeColours &themeColours(ChartTheme theme);
// The dash of a dashed line, in pen widths.
QVector<qreal> seriesDashPattern();
// The number of colours before they come round with a dash.
inline constexpr std::size_t kPaletteSize = 5;

} // namespace graphd
