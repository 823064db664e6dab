// Rendered charts, checked by regions rather than whole-image hashes so that
// a change of font or anti-aliasing does not break them; and the PNG encoder,
// which must give back every pixel.

#include "chartgeometry.h"
#include "chartpainter.h"
#include "day.h"
#include "domainlabel.h"
#include "picturechecks.h"
#include "pngencoder.h"

#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

using namespace graphd;

namespace {

// Every chart here spans 300 days starting 2024-01-01. Helper offsets count from kFirstDay.
const int kFirstDay = dayFromCivil(2024, 1, 1);
const int kLastDay = kFirstDay + 299;

// Pixels clearly darker than the light grid, as text is.
int inkIn(const QImage &image, const QRect &region)
{
    // Counts pixels with a grey level below 180. Pixels outside the image are skipped, so a region
    // may overhang the edge.
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 180)
                ++count;
    return count;
}

// A held series with the same rank on every day from fromOffset to toOffset, both inclusive. The
// defaults cover the whole chart.
DomainSeries steadySeries(const std::string &label, int rank, int fromOffset = 0, int toOffset = 299)
{
    DomainSeries series;
    series.label = label;
    series.held = true;
    for (int offset = fromOffset; offset <= toOffset; ++offset)
        series.points.push_back({kFirstDay + offset, rank});
    return series;
}

// Wraps the series in a ChartData spanning kFirstDay to kLastDay, with no note and no style
// changes.
ChartData chartOf(std::vector<DomainSeries> series, bool sample = false)
{
    ChartData data;
    data.firstDay = kFirstDay;
    data.lastDay = kLastDay;
    data.series = std::move(series);
    data.sample = sample;
    return data;
}

} // namespace

// Draws charts and checks chosen pixels at positions taken from the same ChartGeometry.
// layoutChart and drawChart must agree on the layout for the same data and size. Also covers the
// problem picture and a round trip through the PNG encoder.
class TestChartPicture : public QObject
{
    Q_OBJECT

private slots:
    void sizeAndBackground_data();
    void sizeAndBackground();
    void linesLandOnTheirRanks();
    void ranksBeyondAHundredMillionKeepTheirPlace();
    void linesAtTheAxisEndsAreDrawnWhole_data();
    void linesAtTheAxisEndsAreDrawnWhole();
    void rankAxisHasItsTitle();
    void rangeNoteSaysWhatIsMissing();
    void gapsOfAWeekAreNoted_data();
    void gapsOfAWeekAreNoted();
    void aMissingDayIsAGap();
    void aLoneDayStillShows();
    void legendTexts_data();
    void legendTexts();
    void legendSaysNoData();
    void smallPicturesDegradeInOrder_data();
    void smallPicturesDegradeInOrder();
    void wallChartHasLargerTextAndLines();
    void problemPictureStatesTheProblem();
    void pngKeepsEveryPixel_data();
    void pngKeepsEveryPixel();
    void pngRefusesALevelOutOfRange();
};

void TestChartPicture::sizeAndBackground_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("default 640x480") << 640 << 480;
    QTest::newRow("thumbnail 200x150") << 200 << 150;
    QTest::newRow("smallest 120x90") << 120 << 90;
    QTest::newRow("wall 4000x1200") << 4000 << 1200;
}

void TestChartPicture::sizeAndBackground()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const ChartData data = chartOf({steadySeries("alpha.com", 10), steadySeries("beta.com", 300)});
    const QImage image = drawChart(data, width, height);
    QCOMPARE(image.size(), QSize(width, height));
    // Both corners of the picture must be pure white.
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(width - 1, height - 1), qRgb(255, 255, 255));
    // Inside the plot, between the lines, the background shows.
    const ChartGeometry g = layoutChart(data, width, height);
    // Rank 35 lies between ranks 10 and 300 on the log axis, so the pixel row at its y crosses
    // neither line.
    const double between = g.yForRank(35);
    int white = 0;
    // Starting 2 pixels inside each plot edge keeps the frame out of the count.
    for (int x = static_cast<int>(g.plot.left()) + 2; x < g.plot.right() - 2; ++x)
        if (image.pixel(x, static_cast<int>(between)) == qRgb(255, 255, 255))
            ++white;
    // More than half the sampled row must be white, which leaves room for grid lines and labels
    // crossing it.
    QVERIFY2(white > g.plot.width() / 2, "the plot's background is not white");
}

void TestChartPicture::linesLandOnTheirRanks()
{
    const ChartData data = chartOf({steadySeries("alpha.com", 10), steadySeries("beta.com", 5000)});
    const QImage image = drawChart(data, 640, 480);
    const ChartGeometry g = layoutChart(data, 640, 480);
    // Round bounds with room beyond the ranks shown.
    QCOMPARE(g.rankAxis.top, 5.0);
    QCOMPARE(g.rankAxis.bottom, 10000.0);
    for (int offset : {20, 150, 280}) {
        const double x = g.xForDay(kFirstDay + offset, data.firstDay, data.lastDay);
        QVERIFY2(colourAround(image, x, g.yForRank(10), seriesColour(0)), "alpha.com is not at rank 10");
        QVERIFY2(colourAround(image, x, g.yForRank(5000), seriesColour(1)), "beta.com is not at rank 5000");
        // And nowhere else in between.
        QVERIFY(!colourAround(image, x, g.yForRank(100), seriesColour(0)));
        QVERIFY(!colourAround(image, x, g.yForRank(100), seriesColour(1)));
    }
    // Ranks 10 and 100 a decade apart, as 100 and 1000 are.
    QVERIFY(std::abs((g.yForRank(100) - g.yForRank(10)) - (g.yForRank(1000) - g.yForRank(100))) < 1e-6);
}

void TestChartPicture::ranksBeyondAHundredMillionKeepTheirPlace()
{
    const ChartData data = chartOf({steadySeries("deep.example", 150000000), steadySeries("last.example", 2147483647)});
    const QImage image = drawChart(data, 640, 480);
    const ChartGeometry g = layoutChart(data, 640, 480);
    // Never an axis past the largest rank there is.
    QCOMPARE(g.rankAxis.bottom, 2147483647.0);
    // About a decade's height apart: neither is pressed onto the other.
    const double deep = g.yForRank(150000000), last = g.yForRank(2147483647);
    // 2,147,483,647 divided by 150,000,000 is about 14.3, which is more than a decade. The two
    // lines must therefore be at least 90% of the 2e8-to-2e9 decade apart.
    QVERIFY2(last - deep > (g.yForRank(2e9) - g.yForRank(2e8)) * 0.9, "the two worst ranks are drawn together");
    // The worst rank is drawn rankInset above the plot's bottom edge, allowing half a pixel of
    // rounding.
    QVERIFY(last < g.plot.bottom() - g.rankInset + 0.5);
    const double x = g.xForDay(kFirstDay + 150, data.firstDay, data.lastDay);
    QVERIFY2(colourAround(image, x, deep, seriesColour(0)), "deep.example is not at rank 150,000,000");
    QVERIFY2(colourAround(image, x, last, seriesColour(1)), "last.example is not at rank 2,147,483,647");
    QVERIFY(!colourAround(image, x, last, seriesColour(0)));
}

void TestChartPicture::linesAtTheAxisEndsAreDrawnWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("smallest") << QSize(120, 90);
    QTest::newRow("thumbnail") << QSize(200, 150);
    QTest::newRow("default") << QSize(640, 480);
    QTest::newRow("wall") << QSize(4000, 1200);
    QTest::newRow("tall wall") << QSize(4000, 4000);
}

void TestChartPicture::linesAtTheAxisEndsAreDrawnWhole()
{
    QFETCH(QSize, size);
    // Rank 1 at the top, rank 1000 exactly at the axis's bottom (ymax=1000).
    ChartData data = chartOf({steadySeries("best.example", 1), steadySeries("worst.example", 1000)});
    // bottomRank fixes the axis bottom at 1000, so the worst line sits exactly on the axis end.
    data.style.bottomRank = 1000;
    const ChartGeometry g = layoutChart(data, size.width(), size.height());
    QCOMPARE(g.rankAxis.top, 1.0);
    QCOMPARE(g.rankAxis.bottom, 1000.0);
    const QImage image = drawChart(data, g);
    const int frameTop = static_cast<int>(g.plot.top());
    // frameBottom is the last pixel row inside the plot.
    const int frameBottom = static_cast<int>(g.plot.bottom()) - 1;
    const int x = static_cast<int>(g.plot.center().x());
    for (std::size_t line = 0; line < 2; ++line) {
        int rows = 0, first = -1, last = -1;
        // The scan runs three rows beyond the frame on each side, to catch any part of a line
        // drawn outside it.
        for (int y = frameTop - 3; y <= frameBottom + 3; ++y) {
            if (showsColour(image.pixel(x, y), seriesColour(line), 0.3)) {
                ++rows;
                last = y;
                if (first < 0)
                    first = y;
            }
        }
        const QByteArray where = QByteArray::number(int(line)) + ": rows " + QByteArray::number(first) + ".." +
                                 QByteArray::number(last) + " in a frame at " + QByteArray::number(frameTop) + ".." +
                                 QByteArray::number(frameBottom);
        // The whole pen shows, and clear of the frame, with a row of background between.
        QVERIFY2(rows >= std::max(1, static_cast<int>(g.lineWidth)), where);
        // First and last must sit at least two rows inside the frame, leaving a background row on
        // each side.
        QVERIFY2(first > frameTop + 1 && last < frameBottom - 1, where);
    }
    // And the frame is still a frame above and below them.
    QVERIFY(!showsColour(image.pixel(x, frameTop), seriesColour(0), 0.2));
    QVERIFY(!showsColour(image.pixel(x, frameBottom), seriesColour(1), 0.2));
}

void TestChartPicture::rankAxisHasItsTitle()
{
    const ChartData data = chartOf({steadySeries("alpha.com", 10)});
    const ChartGeometry g = layoutChart(data, 640, 480);
    const QImage image = drawChart(data, g);
    // Left of the rank labels, clear of them and of the picture's edge.
    QVERIFY(g.rankTitle.left() > 0);
    const QFontMetricsF metrics(chartFont(g.fontPixelSize));
    double widestLabel = 0;
    // Widest rank label, measured in the chart font at the geometry's pixel size.
    for (std::int64_t rank : g.labelRanks)
        widestLabel = std::max(widestLabel, metrics.horizontalAdvance(QString::fromStdString(rankLabel(rank))));
    QVERIFY(g.rankTitle.right() < g.plot.left() - widestLabel);
    // Upright: taller than wide, as "Rank" on its side is.
    const QRect title = g.rankTitle.toAlignedRect();
    // The bounds start inverted, so the first dark pixel inside the title rectangle sets all four.
    int top = title.bottom(), bottom = title.top(), left = title.right(), right = title.left();
    for (int y = title.top(); y <= title.bottom(); ++y)
        for (int x = title.left(); x <= title.right(); ++x)
            if (qGray(image.pixel(x, y)) < 180) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    QVERIFY2(bottom > top && right >= left, "no title left of the rank labels");
    const double length = bottom - top + 1;
    // The ink runs vertically about as long as the title text is wide, within 3 pixels, which
    // shows the title is turned on its side.
    QVERIFY2(std::abs(length - metrics.horizontalAdvance(QString::fromLatin1(kRankAxisTitle))) < 3,
             QByteArray::number(length).constData());
    QVERIFY(right - left + 1 < length);
    // The title is centred on the plot's vertical middle, within 3 pixels.
    QVERIFY(std::abs((top + bottom) / 2.0 - g.plot.center().y()) < 3);
}

void TestChartPicture::rangeNoteSaysWhatIsMissing()
{
    // Returns 0 when there is no notes area, -1 when the area runs into the plot or the legend,
    // and otherwise the ink inside it.
    const auto noteInk = [](const std::string &note, bool sample) {
        ChartData data = chartOf({steadySeries("alpha.com", 1), steadySeries("beta.com", 30)}, sample);
        data.rangeNote = note;
        const ChartGeometry g = layoutChart(data, 640, 480);
        const QImage image = drawChart(data, g);
        // In a row of its own, below the date labels and above the legend: on no line.
        const bool apart = g.notesArea.top() > g.plot.bottom() && g.notesArea.bottom() <= g.legendArea.top();
        return g.notesArea.isEmpty() ? 0 : apart ? inkIn(image, g.notesArea.toAlignedRect()) : -1;
    };
    // No note and no sample data: no notes area at all.
    QCOMPARE(noteInk("", false), 0);
    QVERIFY2(noteInk("no data before 2024-03-01", false) > 60, "a range beyond the store's days does not say so");
    QVERIFY2(noteInk("no data 2024-02-01 to 2024-02-29", false) > 60, "a gap inside the range is not noted");
    // Sample data gets a note even when rangeNote is empty.
    QVERIFY2(noteInk("", true) > 30, "a chart of sample data does not say so");
}

void TestChartPicture::gapsOfAWeekAreNoted_data()
{
    QTest::addColumn<int>("gapFrom"); // offsets from kFirstDay, both held by no line
    QTest::addColumn<int>("gapTo");
    QTest::addColumn<QString>("note");
    // Offsets count from 2024-01-01, so 40 is 2024-02-10. A run of 40 to 45 (six days) gets no
    // note, while 40 to 46 (seven days) does.
    QTest::newRow("six days: no note") << 40 << 45 << "";
    QTest::newRow("a week") << 40 << 46 << "no data 2024-02-10 to 2024-02-16";
    // Offsets 31 to 59 are 2024-02-01 to 2024-02-29, since 2024 is a leap year.
    QTest::newRow("February") << 31 << 59 << "no data 2024-02-01 to 2024-02-29";
    QTest::newRow("at the start") << 0 << 9 << "no data 2024-01-01 to 2024-01-10";
}

void TestChartPicture::gapsOfAWeekAreNoted()
{
    QFETCH(int, gapFrom);
    QFETCH(int, gapTo);
    QFETCH(QString, note);
    // alpha runs from the start to the day before the gap, then resumes the day after it.
    DomainSeries alpha = steadySeries("alpha.com", 10, 0, gapFrom - 1);
    const DomainSeries after = steadySeries("alpha.com", 10, gapTo + 1, 299);
    alpha.points.insert(alpha.points.end(), after.points.begin(), after.points.end());
    // Another line's days inside the gap would fill it.
    QCOMPARE(QString::fromStdString(gapNote({alpha}, kFirstDay, kLastDay)), note);
    const DomainSeries filler = steadySeries("beta.com", 40, gapFrom, gapFrom + 3);
    // The filler covers four days from gapFrom. A week's gap shrinks to three days and the start
    // gap to six, so neither is noted; February keeps 16 uncovered days and stays noted.
    QVERIFY(gapNote({alpha, filler}, kFirstDay, kLastDay).empty() || gapTo - gapFrom >= 10);
}

void TestChartPicture::aMissingDayIsAGap()
{
    // Offsets 100 to 150 have no point, a 51-day gap.
    DomainSeries alpha = steadySeries("alpha.com", 10, 0, 99);
    const DomainSeries after = steadySeries("alpha.com", 10, 151, 299);
    alpha.points.insert(alpha.points.end(), after.points.begin(), after.points.end());
    const ChartData data = chartOf({alpha});
    const QImage image = drawChart(data, 640, 480);
    const ChartGeometry g = layoutChart(data, 640, 480);

    const auto column = [&](int offset) {
        return static_cast<int>(g.xForDay(kFirstDay + offset, data.firstDay, data.lastDay));
    };
    QVERIFY(colourInColumn(image, column(50), g.plot, seriesColour(0)));
    QVERIFY(colourInColumn(image, column(200), g.plot, seriesColour(0)));
    // At offset 125, the whole plot column must be free of the line's colour, so no segment joins
    // the points on either side of the gap.
    QVERIFY2(!colourInColumn(image, column(125), g.plot, seriesColour(0)), "the gap was bridged");
}

void TestChartPicture::aLoneDayStillShows()
{
    DomainSeries alpha;
    alpha.label = "alpha.com";
    alpha.held = true;
    // A single point has no neighbour to join, yet it must still leave colour at its day and rank.
    alpha.points = {{kFirstDay + 150, 100}};
    const ChartData data = chartOf({alpha});
    const QImage image = drawChart(data, 640, 480);
    const ChartGeometry g = layoutChart(data, 640, 480);
    QVERIFY(
        colourAround(image, g.xForDay(kFirstDay + 150, data.firstDay, data.lastDay), g.yForRank(100), seriesColour(0)));
}

void TestChartPicture::legendTexts_data()
{
    // The legend for a series with no data adds " (no data)". A label that fails
    // looksLikeDomainName is quoted, gets " (not a domain name)", and has control characters,
    // format characters, no-break spaces and invalid bytes written as escapes.
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QByteArray>("legend");

    QTest::newRow("held") << QByteArray("example.com") << true << QByteArray("example.com");
    QTest::newRow("no data") << QByteArray("example.com") << false << QByteArray("example.com (no data)");
    QTest::newRow("international, held") << QByteArray("b\xc3\xbc"
                                                       "cher.de")
                                         << true
                                         << QByteArray("b\xc3\xbc"
                                                       "cher.de");
    QTest::newRow("space inside") << QByteArray("a b") << false << QByteArray("\"a b\" (not a domain name)");
    QTest::newRow("tab") << QByteArray("a\tb.com") << false << QByteArray("\"a\\u0009b.com\" (not a domain name)");
    QTest::newRow("control character") << QByteArray("a\x01.com") << false
                                       << QByteArray("\"a\\u0001.com\" (not a domain name)");
    QTest::newRow("right-to-left override") << QByteArray("moc.\xe2\x80\xae"
                                                          "evil")
                                            << false << QByteArray("\"moc.\\u202Eevil\" (not a domain name)");
    QTest::newRow("no-break space") << QByteArray("a\xc2\xa0"
                                                  "b.com")
                                    << false << QByteArray("\"a\\u00A0b.com\" (not a domain name)");
    QTest::newRow("not UTF-8") << QByteArray("a\xff.com") << false << QByteArray("\"a\\xFF.com\" (not a domain name)");
}

void TestChartPicture::legendTexts()
{
    QFETCH(QByteArray, label);
    QFETCH(bool, held);
    QFETCH(QByteArray, legend);
    // Held rows get a full steady series; the others an empty one. The label is then set for both.
    DomainSeries series = held ? steadySeries(label.toStdString(), 10) : DomainSeries{};
    series.label = label.toStdString();
    series.domainName = looksLikeDomainName(series.label);
    QCOMPARE(QByteArray::fromStdString(legendText(series)), legend);
    // The legend starts with the name the painter may shorten.
    QVERIFY(legendText(series).rfind(legendName(series), 0) == 0);
}

void TestChartPicture::legendSaysNoData()
{
    DomainSeries held = steadySeries("example.com", 10);
    DomainSeries missing;
    missing.label = "example.com";

    // The same label in the same cell: only the one without data has words after it.
    const auto inkAfterLabel = [](const DomainSeries &series) {
        const ChartData data = chartOf({series});
        const ChartGeometry g = layoutChart(data, 640, 480);
        const QImage image = drawChart(data, g);
        const QFontMetricsF metrics(chartFont(g.fontPixelSize));
        // Text starts after the swatch and the gap in the first cell.
        const double textLeft = g.legendArea.left() + g.legend.cells[0].x + g.swatchWidth + g.swatchGap;
        const double labelEnd = textLeft + metrics.horizontalAdvance(QStringLiteral("example.com"));
        const QRect label(static_cast<int>(textLeft), static_cast<int>(g.legendArea.top()),
                          static_cast<int>(labelEnd - textLeft), static_cast<int>(g.legend.height));
        // The region starts 2 pixels past the label's end and is as wide as " (no data)" in the
        // chart font.
        const QRect after(static_cast<int>(labelEnd) + 2, static_cast<int>(g.legendArea.top()),
                          static_cast<int>(metrics.horizontalAdvance(QStringLiteral(" (no data)"))),
                          static_cast<int>(g.legend.height));
        return std::pair{inkIn(image, label), inkIn(image, after)};
    };
    const auto [heldLabel, heldAfter] = inkAfterLabel(held);
    const auto [missingLabel, missingAfter] = inkAfterLabel(missing);
    QVERIFY(heldLabel > 20);
    QVERIFY(missingLabel > 20);
    // A held series has nothing drawn after its name.
    QCOMPARE(heldAfter, 0);
    QVERIFY2(missingAfter > 20, "no words after the domain that has no data");
}

void TestChartPicture::smallPicturesDegradeInOrder_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("domains");
    QTest::addColumn<bool>("legend"); // expected to be drawn
    QTest::newRow("smallest, one domain") << QSize(120, 90) << 1 << true;
    // At the smallest size one legend entry fits, but four do not. A wide, 90-pixel-tall picture
    // still fits ten.
    QTest::newRow("smallest, four domains") << QSize(120, 90) << 4 << false;
    QTest::newRow("smallest, ten domains") << QSize(120, 90) << 10 << false;
    QTest::newRow("thumbnail, ten domains") << QSize(200, 150) << 10 << false;
    QTest::newRow("default, ten domains") << QSize(640, 480) << 10 << true;
    QTest::newRow("short and wide, ten domains") << QSize(4000, 90) << 10 << true;
}

void TestChartPicture::smallPicturesDegradeInOrder()
{
    QFETCH(QSize, size);
    QFETCH(int, domains);
    QFETCH(bool, legend);
    std::vector<DomainSeries> lines;
    for (int i = 0; i < domains; ++i)
        lines.push_back(steadySeries("domain-number-" + std::to_string(i) + ".example", 10 + i * 100));
    const ChartData data = chartOf(lines);
    const ChartGeometry g = layoutChart(data, size.width(), size.height());
    // At every size the plot keeps at least 60 by 20 pixels.
    QVERIFY(g.plot.height() >= 20);
    QVERIFY(g.plot.width() >= 60);
    const QFontMetricsF metrics(chartFont(g.fontPixelSize));
    // Rank labels never overprint: their baselines a line apart.
    for (std::size_t i = 1; i < g.labelRanks.size(); ++i)
        QVERIFY(g.yForRank(g.labelRanks[i]) - g.yForRank(g.labelRanks[i - 1]) >= metrics.height());
    QCOMPARE(!g.legend.cells.empty(), legend);
    if (legend) {
        QVERIFY(g.legendArea.top() > g.plot.bottom());
        QVERIFY(g.legendArea.bottom() <= size.height());
        QCOMPARE(g.legend.cells.size(), std::size_t(domains));
        // Every name keeps a few letters beside its swatch.
        QVERIFY(g.legend.columnWidth - g.swatchWidth - g.swatchGap >= metrics.horizontalAdvance("abcd"));
        for (const LegendCell &cell : g.legend.cells)
            QVERIFY(g.legendArea.left() + cell.x + g.legend.columnWidth <= size.width());
    } else {
        // Left out, and said so, inside the picture.
        QVERIFY(g.notes.find(kLegendLeftOut) != std::string::npos);
        QVERIFY(g.notesArea.bottom() <= size.height() && g.notesArea.top() > g.plot.bottom());
    }
    const QImage image = drawChart(data, g);
    QCOMPARE(image.size(), size);
    // However small the picture, the first line is still drawn at rank 10.
    QVERIFY(
        colourAround(image, g.xForDay(kFirstDay + 100, data.firstDay, data.lastDay), g.yForRank(10), seriesColour(0)));
}

void TestChartPicture::wallChartHasLargerTextAndLines()
{
    const ChartData data = chartOf({steadySeries("alpha.com", 10), steadySeries("beta.com", 300)});
    const ChartGeometry normal = layoutChart(data, 640, 480);
    const ChartGeometry wall = layoutChart(data, 4000, 1200);
    // The wall chart's font is at least double the default's, and its lines are at least 3 pixels
    // wide.
    QVERIFY(wall.fontPixelSize >= 2 * normal.fontPixelSize);
    QVERIFY(wall.lineWidth >= 3);
    const QImage image = drawChart(data, wall);
    const double x = wall.xForDay(kFirstDay + 150, data.firstDay, data.lastDay);
    // A thick line covers its rank a pixel either side.
    for (int dy : {0, 1})
        QVERIFY(showsColour(image.pixel(static_cast<int>(x), static_cast<int>(wall.yForRank(300)) + dy),
                            seriesColour(1), 0.9));
}

void TestChartPicture::problemPictureStatesTheProblem()
{
    // drawProblem(message, width, height) draws the message alone, with no chart.
    const QImage image = drawProblem("width must be between 120 and 4000 pixels", 400, 200);
    QCOMPARE(image.size(), QSize(400, 200));
    // A band across the middle must carry clearly more than 200 dark pixels.
    QVERIFY2(inkIn(image, QRect(20, 60, 360, 80)) > 200, "no words in the middle");
    // A pixel near the left edge must show the colour 0xc03030 within tolerance 0.6.
    QVERIFY(showsColour(image.pixel(1, 100), QColor(0xc0, 0x30, 0x30), 0.6));
    // A thumbnail still gets all its words, in a smaller type.
    const QImage small = drawProblem("unknown period unit 'q': use m (months) or y (years)", 120, 90);
    QCOMPARE(small.size(), QSize(120, 90));
    QVERIFY(inkIn(small, QRect(4, 4, 112, 82)) > 50);
}

void TestChartPicture::pngKeepsEveryPixel_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("deflater");
    const ChartData data = chartOf({steadySeries("alpha.com", 10), steadySeries("beta.com", 300)}, true);
    // A sample chart, so the sample note is part of the pixels being encoded.
    const QImage chart = drawChart(data, 640, 480);
    // An odd width catches row padding mistakes; noise catches filter mistakes.
    QImage noise(121, 97, QImage::Format_RGB32);
    // A fixed seed makes the noise identical on every run.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, 0xff000000u | random.bounded(0x1000000u));
    // Rows longer than the own deflater reaches back: libdeflate packs them.
    QImage wide(10923, 3, QImage::Format_RGB32);
    wide.fill(Qt::white);
    // One random pixel every seven in the middle row, the rest white.
    for (int x = 0; x < wide.width(); x += 7)
        wide.setPixel(x, 1, 0xff000000u | random.bounded(0x1000000u));
    // defaults supplies the default deflate level, row filter and deflater.
    const PngSettings defaults;
    const int up = static_cast<int>(PngRowFilter::Up), none = static_cast<int>(PngRowFilter::None);
    const int rows = static_cast<int>(PngDeflater::Rows), general = static_cast<int>(PngDeflater::Libdeflate);
    const int level = defaults.deflateLevel;
    // Each row gives an image, a deflate level, a row filter and a deflater, the last two cast to
    // int for the data table.
    QTest::newRow("default chart") << chart << level << static_cast<int>(defaults.filter)
                                   << static_cast<int>(defaults.deflater);
    QTest::newRow("default chart, up") << chart << level << up << rows;
    QTest::newRow("default chart, libdeflate, no filter, level 1") << chart << 1 << none << general;
    QTest::newRow("default chart, libdeflate, up") << chart << level << up << general;
    QTest::newRow("noise, odd size") << noise << level << none << rows;
    QTest::newRow("noise, up") << noise << level << up << rows;
    QTest::newRow("noise, libdeflate, up, level 12") << noise << 12 << up << general;
    QTest::newRow("noise, libdeflate, no filter, level 1") << noise << 1 << none << general;
    QTest::newRow("premultiplied input") << noise.convertToFormat(QImage::Format_ARGB32_Premultiplied) << level << none
                                         << rows;
    QTest::newRow("RGB888 input") << noise.convertToFormat(QImage::Format_RGB888) << level << up << rows;
    QTest::newRow("one pixel") << noise.copy(5, 5, 1, 1) << level << none << rows;
    QTest::newRow("rows beyond the own deflater's reach") << wide << level << none << rows;
    // One pixel narrower than wide: the widest rows still in the own deflater's reach.
    QTest::newRow("the widest rows in the own deflater's reach") << wide.copy(0, 0, 10922, 3) << level << none << rows;
    QImage flat(640, 480, QImage::Format_RGB32);
    flat.fill(0xff336699u);
    QTest::newRow("one colour") << flat << level << none << rows;
    // Rows are packed four pixels at a time and the last up to five one by one.
    for (const int width : {1, 2, 5, 6, 7, 9, 10, 17})
        QTest::addRow("noise %d pixels wide", width) << noise.copy(0, 0, width, 7) << level << none << rows;
}

void TestChartPicture::pngKeepsEveryPixel()
{
    QFETCH(QImage, image);
    QFETCH(int, level);
    QFETCH(int, filter);
    QFETCH(int, deflater);
    const std::string png =
        encodePng(image, {level, static_cast<PngRowFilter>(filter), static_cast<PngDeflater>(deflater)});
    QVERIFY(png.size() > 8);
    // The output must start with the standard eight-byte PNG signature.
    QCOMPARE(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const QImage decoded =
        QImage::fromData(reinterpret_cast<const uchar *>(png.data()), static_cast<int>(png.size()), "PNG");
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.size(), image.size());
    // Both images are converted to RGB32, so premultiplied and RGB888 inputs are compared by pixel
    // values.
    QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
}

void TestChartPicture::pngRefusesALevelOutOfRange()
{
    const QImage image(8, 8, QImage::Format_RGB32);
    // Levels 0 and 13 throw PngEncodeError with either deflater.
    for (PngDeflater deflater : {PngDeflater::Rows, PngDeflater::Libdeflate})
        for (int level : {0, 13})
            QVERIFY_THROWS_EXCEPTION(PngEncodeError, encodePng(image, {level, PngRowFilter::Up, deflater}));
    // Levels 1 and 12 encode with the default deflater, since only the level and filter are given.
    QVERIFY(!encodePng(image, {12, PngRowFilter::Up}).empty());
    QVERIFY(!encodePng(image, {1, PngRowFilter::Up}).empty());
}

// QTEST_MAIN creates a GUI application object when Qt GUI is linked, which drawing text with QFont
// requires.
QTEST_MAIN(TestChartPicture)
#include "tst_chartpicture.moc"
