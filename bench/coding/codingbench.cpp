// Sizes and coding costs of the answers that are not pictures of pixels:
// for a 20-year chart of ten domains (the sample histories of four
// five-year spans end to end), the SVG's bytes against the PNG's at each
// size (as the generator writes it and compacted), and gzip's time and bytes
// for SVG, CSV, JSON and the page. Exit status 2 when the SVG is over 2x the
// PNG at 640 x 480 or over 3x at another size.

#include "chartdata.h"
#include "chartexport.h"
#include "chartpainter.h"
#include "contentcoding.h"
#include "day.h"
#include "homepage.h"
#include "pngencoder.h"
#include "samplehistories.h"
#include "svgencoder.h"
#include "timings.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QSvgGenerator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace graphd;

namespace {

constexpr int kDomainCount = 10;
constexpr int kSpans = 4; // of five years each

struct Size
{
    int width;
    int height;
    double goal; // most SVG bytes per PNG byte
};

// Twenty years ending 2024-06-30 of the first ten sample domains.
ChartData twentyYears()
{
    ChartData data;
    data.firstDay = dayFromCivil(2004, 7, 1);
    data.lastDay = dayFromCivil(2024, 6, 30);
    data.sample = true;
    for (int span = kSpans - 1; span >= 0; --span) {
        const std::vector<SampleDomain> domains = sampleHistories(dayFromCivil(2024 - 5 * span, 6, 30));
        for (int i = 0; i < kDomainCount && i < static_cast<int>(domains.size()); ++i) {
            if (data.series.size() <= static_cast<std::size_t>(i))
                data.series.push_back({domains[i].name, true, true, {}});
            std::vector<RankPoint> &points = data.series[i].points;
            for (const RankPoint &point : domains[i].ranks)
                if (point.day >= data.firstDay && (points.empty() || point.day > points.back().day))
                    points.push_back(point);
        }
    }
    return data;
}

// The generator's own document, before the compaction the service applies.
std::string rawSvg(const ChartData &data, const ChartGeometry &g)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(g.width, g.height));
    generator.setViewBox(QRect(0, 0, g.width, g.height));
    QPainter painter(&generator);
    paintChart(painter, data, g);
    painter.end();
    return buffer.data().toStdString();
}

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    int rounds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    const ChartData data = twentyYears();
    std::size_t points = 0;
    for (const DomainSeries &series : data.series)
        points += series.points.size();
    std::printf("load average at start: %.2f; %d rounds; %zu points in %zu lines\n\n", loadAverage(), rounds, points,
                data.series.size());

    bool met = true;
    std::printf("20-year chart of 10 domains: bytes, and the compaction's time in ms (min / median / max)\n");
    std::printf("  %-11s %9s %9s %9s %6s %9s   %s\n", "size", "PNG", "SVG raw", "SVG", "/PNG", "SVG gzip",
                "compaction ms");
    for (const Size size :
         {Size{120, 90, 3}, Size{320, 240, 3}, Size{640, 480, 2}, Size{1280, 960, 3}, Size{4000, 4000, 3}}) {
        const ChartGeometry g = layoutChart(data, size.width, size.height);
        const std::string png = encodePng(drawChart(data, g));
        const std::string svg =
            encodeSvg([&](QPainter &painter) { paintChart(painter, data, g); }, g.width, g.height, "chart");
        const std::string raw = rawSvg(data, g);
        Timings compaction;
        for (int round = 0; round < rounds; ++round)
            compaction.add(millisecondsOf([&] { return compactSvgGroups(compactSvgLines(raw)).size(); }));
        const double ratio = static_cast<double>(svg.size()) / png.size();
        met = met && ratio <= size.goal;
        std::printf("  %4dx%-6d %9zu %9zu %9zu %6.2f %9zu   %.2f / %.2f / %.2f%s\n", size.width, size.height,
                    png.size(), raw.size(), svg.size(), ratio, gzipCompressed(svg).size(), compaction.min(),
                    compaction.median(), compaction.max(), ratio <= size.goal ? "" : "  (over the goal)");
    }

    ChartData recent = data; // the viewer's default: four domains, ten months
    recent.series.resize(4);
    recent.firstDay = data.lastDay - 303;
    for (DomainSeries &series : recent.series)
        std::erase_if(series.points, [&](const RankPoint &point) { return point.day < recent.firstDay; });
    const ChartGeometry g = layoutChart(data, 640, 480);
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"SVG 640x480, 20 years", encodeSvg([&](QPainter &painter) { paintChart(painter, data, g); }, 640, 480, "c")},
        {"CSV, 20 years, 10 domains", chartDataCsv(data)},
        {"JSON, 20 years, 10 domains", chartDataJson(data)},
        {"CSV, 10 months, 4 domains", chartDataCsv(recent)},
        {"the page at /", homePageHtml()}};
    std::printf("\ngzip (libdeflate level 6), ms (min / median / max)\n");
    std::printf("  %-28s %9s %9s %6s   %s\n", "answer", "bytes", "gzip", "ratio", "ms");
    for (const auto &[name, body] : bodies) {
        Timings gzip;
        std::size_t coded = 0;
        for (int round = 0; round < rounds; ++round)
            gzip.add(millisecondsOf([&] { coded = gzipCompressed(body).size(); }));
        std::printf("  %-28s %9zu %9zu %6.3f   %.2f / %.2f / %.2f\n", name.c_str(), body.size(), coded,
                    static_cast<double>(coded) / body.size(), gzip.min(), gzip.median(), gzip.max());
    }
    std::printf("\nload average at end: %.2f\n", loadAverage());
    return met ? 0 : 2;
}
