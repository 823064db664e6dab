// The chart's layout arithmetic: the rank axis fitted to the ranks shown and
// its labels, the date ticks for spans from a day to twenty years, and the
// legend grid.

#include "chartlayout.h"
#include "day.h"

#include <QTest>

#include <cmath>
#include <set>

using namespace graphd;

namespace {

// Seven pixels a character: near enough to DejaVu Sans at 12 px.
double fakeWidth(const std::string &text)
{
    // Width taken from the byte count. Tick placement therefore depends only on label length, not
    // on any font.
    return 7.0 * static_cast<double>(text.size());
}

} // namespace

// Checks the pure layout functions: rank axis fitting and mapping, rank labels, the day-to-x
// scale, date ticks, legend grid and font size. None of these draws anything.
class TestChartLayout : public QObject
{
    Q_OBJECT

private slots:
    void rankScaleIsInvertedLog();
    void rankAxisFitsTheRanks_data();
    void rankAxisFitsTheRanks();
    void rankLabelsReadToAFactor_data();
    void rankLabelsReadToAFactor();
    void rankLabelsAreExact_data();
    void rankLabelsAreExact();
    void dayScale();
    void dateTicks_data();
    void dateTicks();
    void legendOnOneRowWhenWide();
    void legendWrapsIntoColumns();
    void legendNarrowsAndElidesBeyondMaxRows();
    void legendOfNothing();
    void fontGrowsWithThePicture();
};

void TestChartLayout::rankScaleIsInvertedLog()
{
    // Ranks 1 to 800 on a log scale give the axis 1 to 1000, with the bottom rounded out to a
    // round value past the worst rank.
    const RankAxis axis = fitRankAxis(1, 800, RankScale::Log, std::nullopt, std::nullopt);
    QCOMPARE(axis.top, 1.0);
    QCOMPARE(axis.bottom, 1000.0);
    // A plot 400 pixels tall, from y 20 down to y 420.
    const double top = 20, bottom = 420;
    QCOMPARE(rankToY(1, axis, top, bottom), top);
    QCOMPARE(rankToY(1000, axis, top, bottom), bottom);
    // Equal ratios, equal distances.
    QVERIFY(std::abs(rankToY(10, axis, top, bottom) - (top + 400.0 / 3)) < 1e-9);
    // 2 to 20 is also one decade, so it covers the same 400/3 pixels anywhere on the axis.
    QVERIFY(std::abs((rankToY(20, axis, top, bottom) - rankToY(2, axis, top, bottom)) - 400.0 / 3) < 1e-9);
    // A larger rank is drawn lower, so its y is greater.
    QVERIFY(rankToY(5, axis, top, bottom) < rankToY(6, axis, top, bottom));
    // Beyond the bounds a rank is held at them.
    QCOMPARE(rankToY(0, axis, top, bottom), top);
    QCOMPARE(rankToY(5000, axis, top, bottom), bottom);
    // On a linear axis, the mid value between top and bottom maps to the mid pixel between top and
    // bottom.
    const RankAxis linear = fitRankAxis(1, 90, RankScale::Linear, std::nullopt, std::nullopt);
    QCOMPARE(linear.top, 1.0);
    QVERIFY(std::abs(rankToY((linear.top + linear.bottom) / 2, linear, top, bottom) - (top + bottom) / 2) < 1e-9);
}

void TestChartLayout::rankAxisFitsTheRanks_data()
{
    QTest::addColumn<int>("best");
    QTest::addColumn<int>("worst");
    QTest::addColumn<bool>("linear");
    QTest::addColumn<int>("ymin"); // 0: fitted
    QTest::addColumn<int>("ymax");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("bottom");

    // With no ranks (best and worst both 0), the axis falls back to 1 to 1000.
    QTest::newRow("no ranks") << 0 << 0 << false << 0 << 0 << 1.0 << 1000.0;
    QTest::newRow("rank 1 alone") << 1 << 1 << false << 0 << 0 << 1.0 << 2.0;
    // Bounds round outward to values of the form 1, 2 or 5 times a power of ten, the bottom
    // strictly past the worst rank. For example, 3 and 4 give 2 and 5; 40,000 and 41,000 give
    // 20,000 and 100,000; 1,000,000 gives 2,000,000; and rank 1 alone gives a bottom of 2.
    QTest::newRow("ranks 3 and 4") << 3 << 4 << false << 0 << 0 << 2.0 << 5.0;
    QTest::newRow("40,000 to 41,000") << 40000 << 41000 << false << 0 << 0 << 20000.0 << 100000.0;
    QTest::newRow("1 to 1,000,000") << 1 << 1000000 << false << 0 << 0 << 1.0 << 2000000.0;
    // Rounding outward from 2,147,483,647 would pass the largest int, so the bottom is held at
    // that value.
    QTest::newRow("near the largest rank")
        << 1900000000 << 2147483647 << false << 0 << 0 << 1000000000.0 << 2147483647.0;
    QTest::newRow("ymin and ymax") << 3 << 4 << false << 1 << 100 << 1.0 << 100.0;
    // ymax is 20, above the best rank of 30, so the bottom is 20 and the fitted top is 10.
    QTest::newRow("ymax above the ranks shown") << 30 << 4000 << false << 0 << 20 << 10.0 << 20.0;
    QTest::newRow("ymin below the ranks shown") << 3 << 40 << false << 100 << 0 << 100.0 << 200.0;
    QTest::newRow("linear") << 12 << 87 << true << 0 << 0 << 1.0 << 100.0;
    // A linear axis keeps a margin instead of rounding out: 40,000 to 41,000 gets 500 on each
    // side.
    QTest::newRow("linear, far down") << 40000 << 41000 << true << 0 << 0 << 39500.0 << 41500.0;
}

void TestChartLayout::rankAxisFitsTheRanks()
{
    QFETCH(int, best);
    QFETCH(int, worst);
    QFETCH(bool, linear);
    QFETCH(int, ymin);
    QFETCH(int, ymax);
    QFETCH(double, top);
    QFETCH(double, bottom);
    // In the data table, 0 stands for "not given" and becomes std::nullopt.
    const RankAxis axis =
        fitRankAxis(best, worst, linear ? RankScale::Linear : RankScale::Log,
                    ymin ? std::optional<int>(ymin) : std::nullopt, ymax ? std::optional<int>(ymax) : std::nullopt);
    QCOMPARE(axis.top, top);
    QCOMPARE(axis.bottom, bottom);
    QVERIFY(axis.bottom <= 2147483647.0);
    // Fitted, the ranks shown lie inside the axis with room to spare.
    if (!ymin && !ymax && worst > 0) {
        QVERIFY(axis.top <= best && axis.bottom >= worst);
        QVERIFY(axis.fraction(worst) < 1.0 || worst == 2147483647);
    }
}

void TestChartLayout::rankLabelsReadToAFactor_data()
{
    QTest::addColumn<int>("best");
    QTest::addColumn<int>("worst");
    QTest::addColumn<bool>("linear");
    QTest::addColumn<double>("plotHeight");
    // Between neighbouring labels; 0: not checked. A rank is read to within the
    // root of it from the nearer label: 2.5 (1, 2, 5 steps) gives about 1.6.
    QTest::addColumn<double>("maxRatio");

    // A maxRatio of 0 skips the ratio check. This is used where labels are too sparse (thumbnails,
    // the whole int range) or the axis is linear.
    QTest::newRow("ranks 3 and 4, default") << 3 << 4 << false << 380.0 << 1.5;
    QTest::newRow("1 to 50, default") << 1 << 40 << false << 380.0 << 2.5;
    QTest::newRow("40,000 to 41,000, default") << 40000 << 41000 << false << 380.0 << 1.5;
    QTest::newRow("1 to a million, default") << 1 << 1000000 << false << 380.0 << 2.5;
    QTest::newRow("the whole range, default") << 1 << 2147483647 << false << 380.0 << 0.0;
    QTest::newRow("1 to a million, thumbnail") << 1 << 1000000 << false << 30.0 << 0.0;
    QTest::newRow("1 to 50, wall chart") << 1 << 40 << false << 3800.0 << 2.0;
    QTest::newRow("linear, default") << 1 << 870 << true << 380.0 << 0.0;
    QTest::newRow("linear, thumbnail") << 1 << 870 << true << 20.0 << 0.0;
}

void TestChartLayout::rankLabelsReadToAFactor()
{
    QFETCH(int, best);
    QFETCH(int, worst);
    QFETCH(bool, linear);
    QFETCH(double, plotHeight);
    QFETCH(double, maxRatio);
    const RankAxis axis =
        fitRankAxis(best, worst, linear ? RankScale::Linear : RankScale::Log, std::nullopt, std::nullopt);
    const double labelHeight = 15;
    // rankLabelRanks chooses labelled ranks from the axis, the plot height in pixels and the
    // height one label needs.
    const std::vector<std::int64_t> ranks = rankLabelRanks(axis, plotHeight, labelHeight);
    QVERIFY(!ranks.empty());
    // From 100 pixels of plot up, the chart must label at least two ranks.
    if (plotHeight >= 100)
        QVERIFY2(ranks.size() >= 2, "a default-sized chart labels at least two ranks");
    std::set<std::string> labels;
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        QVERIFY(ranks[i] >= axis.top && ranks[i] <= axis.bottom);
        QVERIFY2(labels.insert(rankLabel(ranks[i])).second, "a label repeats");
        if (i == 0)
            continue;
        QVERIFY(ranks[i] > ranks[i - 1]);
        // fraction gives a rank's position from top to bottom as a share of the axis, so
        // multiplying by plotHeight gives the pixel distance between neighbouring labels.
        const double gap = (axis.fraction(ranks[i]) - axis.fraction(ranks[i - 1])) * plotHeight;
        QVERIFY2(gap >= labelHeight, "labels overlap");
        // Every rank labelled, or none more than the factor from a label.
        if (maxRatio > 0 && ranks[i] - ranks[i - 1] > 1)
            QVERIFY2(double(ranks[i]) / ranks[i - 1] <= maxRatio + 1e-9, rankLabel(ranks[i]).c_str());
    }
    // Unlabelled minor ranks must also stay within the axis bounds.
    for (std::int64_t minor : rankMinorRanks(axis, plotHeight))
        QVERIFY(minor >= axis.top && minor <= axis.bottom);
}

void TestChartLayout::rankLabelsAreExact_data()
{
    QTest::addColumn<qint64>("rank");
    QTest::addColumn<QString>("label");
    QTest::newRow("1") << qint64(1) << "1";
    QTest::newRow("950") << qint64(950) << "950";
    QTest::newRow("1000") << qint64(1000) << "1k";
    QTest::newRow("1500") << qint64(1500) << "1.5k";
    // The short form is used only when it is exact with one decimal digit at most. 1,500 becomes
    // 1.5k, but 1,550 falls back to digits with thousands separators, as do 999,999 and the
    // largest rank.
    QTest::newRow("1550 is not a short form") << qint64(1550) << "1,550";
    QTest::newRow("25000") << qint64(25000) << "25k";
    QTest::newRow("999,999") << qint64(999999) << "999,999";
    QTest::newRow("1,000,000") << qint64(1000000) << "1M";
    QTest::newRow("2,500,000") << qint64(2500000) << "2.5M";
    QTest::newRow("2,000,000,000") << qint64(2000000000) << "2G";
    QTest::newRow("the largest rank") << qint64(2147483647) << "2,147,483,647";
}

void TestChartLayout::rankLabelsAreExact()
{
    QFETCH(qint64, rank);
    QFETCH(QString, label);
    QCOMPARE(QString::fromStdString(rankLabel(rank)), label);
}

void TestChartLayout::dayScale()
{
    // dayToX maps the day range linearly onto left..right. With days 100 to 200 on pixels 50 to
    // 550, day 150 lands on 300.
    QCOMPARE(dayToX(100, 100, 200, 50, 550), 50.0);
    QCOMPARE(dayToX(200, 100, 200, 50, 550), 550.0);
    QCOMPARE(dayToX(150, 100, 200, 50, 550), 300.0);
    // A one-day span sits in the middle instead of dividing by zero.
    QCOMPARE(dayToX(100, 100, 100, 50, 550), 300.0);
}

void TestChartLayout::dateTicks_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<double>("plotWidth");
    QTest::addColumn<int>("minTicks");

    QTest::newRow("1 day") << "2024-06-30"
                           << "2024-06-30" << 560.0 << 1;
    QTest::newRow("1 day, thumbnail") << "2024-06-30"
                                      << "2024-06-30" << 60.0 << 1;
    QTest::newRow("1 week") << "2024-06-24"
                            << "2024-06-30" << 560.0 << 4;
    QTest::newRow("1 month, default width") << "2024-06-01"
                                            << "2024-06-30" << 560.0 << 4;
    QTest::newRow("1 month, 1200 pixels") << "2024-06-01"
                                          << "2024-06-30" << 1100.0 << 8;
    QTest::newRow("1 month, wall chart") << "2024-06-01"
                                         << "2024-06-30" << 3900.0 << 15;
    QTest::newRow("3 months in 2010") << "2010-04-01"
                                      << "2010-06-30" << 560.0 << 3;
    QTest::newRow("across New Year") << "2023-11-15"
                                     << "2024-02-14" << 560.0 << 3;
    QTest::newRow("6 months") << "2024-01-01"
                              << "2024-06-30" << 560.0 << 4;
    QTest::newRow("10 months, thumbnail") << "2023-09-01"
                                          << "2024-06-30" << 80.0 << 1;
    QTest::newRow("2 years, long and low") << "2022-07-01"
                                           << "2024-06-30" << 3900.0 << 20;
    QTest::newRow("5 years") << "2019-07-01"
                             << "2024-06-30" << 560.0 << 4;
    QTest::newRow("20 years") << "2004-07-01"
                              << "2024-06-30" << 560.0 << 4;
    QTest::newRow("20 years, thumbnail") << "2004-07-01"
                                         << "2024-06-30" << 80.0 << 1;
    QTest::newRow("20 years, wall chart") << "2004-07-01"
                                          << "2024-06-30" << 3900.0 << 20;
}

void TestChartLayout::dateTicks()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(double, plotWidth);
    QFETCH(int, minTicks);
    const int firstDay = *parseIsoDay(first.toStdString());
    const int lastDay = *parseIsoDay(last.toStdString());
    // A 60-pixel left margin and a 20-pixel right margin. Labels may overhang the plot, but not
    // the picture.
    const double left = 60, pictureWidth = left + plotWidth + 20;
    const std::vector<DateTick> ticks =
        chooseDateTicks(firstDay, lastDay, left, left + plotWidth, pictureWidth, fakeWidth);
    QVERIFY2(int(ticks.size()) >= minTicks, QByteArray::number(int(ticks.size())));
    std::set<std::string> labels;
    int previousYear = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const DateTick &tick = ticks[i];
        // Each tick lies in range, ticks strictly increase, and no label text repeats.
        QVERIFY(tick.day >= firstDay && tick.day <= lastDay);
        QVERIFY2(labels.insert(tick.label).second, ("repeated label " + tick.label).c_str());
        // The year is on the first label and on the first of each new year.
        const int year = civilFromDay(tick.day).year;
        if (year != previousYear)
            QVERIFY2(tick.label.find(std::to_string(year)) != std::string::npos, tick.label.c_str());
        previousYear = year;
        // Inside the picture, apart from its neighbour.
        QVERIFY(tick.labelLeft >= 0 && tick.labelLeft + fakeWidth(tick.label) <= pictureWidth);
        if (i > 0) {
            QVERIFY(tick.day > ticks[i - 1].day);
            // Neighbouring labels are separated by at least the width of a space.
            QVERIFY2(tick.labelLeft >= ticks[i - 1].labelLeft + fakeWidth(ticks[i - 1].label) + fakeWidth(" "),
                     "labels would overlap");
        }
    }
}

void TestChartLayout::legendOnOneRowWhenWide()
{
    // Arguments are the cell widths, available width, row height, maximum rows and gap. Four cells
    // at column width 100 need 4·100 + 3·12 = 436 ≤ 600, so they fit one row; cell 3 sits at 3·112
    // = 336 and the height is 1·15.
    const LegendLayout layout = fitLegend({100, 80, 90, 70}, 600, 15, 3, 12);
    QCOMPARE(layout.rows, 1);
    QCOMPARE(layout.columns, 4);
    QCOMPARE(layout.columnWidth, 100.0);
    QCOMPARE(layout.height, 15.0);
    QVERIFY(!layout.elided);
    QCOMPARE(layout.cells.size(), std::size_t(4));
    QCOMPARE(layout.cells[3].x, 3 * (100.0 + 12));
    QCOMPARE(layout.cells[3].y, 0.0);
}

void TestChartLayout::legendWrapsIntoColumns()
{
    const std::vector<double> widths(5, 100);
    // Two columns need 2·100 + 10 = 210 ≤ 250, while three would need 320. That gives two columns
    // and ⌈5/2⌉ = 3 rows, within the limit of 5.
    const LegendLayout layout = fitLegend(widths, 250, 15, 5, 10);
    QCOMPARE(layout.columns, 2);
    QCOMPARE(layout.rows, 3);
    QVERIFY(!layout.elided);
    // Row-major order, cells apart and inside the width.
    QCOMPARE(layout.cells[1].x, 110.0);
    QCOMPARE(layout.cells[2].x, 0.0);
    QCOMPARE(layout.cells[2].y, 15.0);
    QCOMPARE(layout.cells[4].y, 30.0);
    for (const LegendCell &cell : layout.cells)
        QVERIFY(cell.x + layout.columnWidth <= 250);
}

void TestChartLayout::legendNarrowsAndElidesBeyondMaxRows()
{
    // Ten long names in a thumbnail: three rows at most.
    const std::vector<double> widths(10, 150);
    // One column would take ten rows against a limit of three, so the columns are narrowed below
    // the 150-pixel names and the names are elided.
    const LegendLayout layout = fitLegend(widths, 180, 12, 3, 8);
    QVERIFY(layout.rows <= 3);
    // Rows times columns must cover all ten cells, so no name is dropped.
    QCOMPARE(layout.columns * layout.rows >= 10, true);
    QVERIFY(layout.elided);
    QVERIFY(layout.columnWidth < 150);
    for (std::size_t i = 0; i < layout.cells.size(); ++i) {
        QVERIFY(layout.cells[i].x + layout.columnWidth <= 180 + 1e-9);
        for (std::size_t j = 0; j < i; ++j) {
            const bool sameRow = layout.cells[i].y == layout.cells[j].y;
            const bool apart = std::abs(layout.cells[i].x - layout.cells[j].x) >= layout.columnWidth;
            QVERIFY2(!sameRow || apart, "two legend cells overlap");
        }
    }
}

void TestChartLayout::legendOfNothing()
{
    // No names: zero rows, zero height, no cells.
    const LegendLayout layout = fitLegend({}, 600, 15, 3, 12);
    QCOMPARE(layout.rows, 0);
    QCOMPARE(layout.height, 0.0);
    QVERIFY(layout.cells.empty());
}

void TestChartLayout::fontGrowsWithThePicture()
{
    // Font size rises with picture size and stays between 9 and 28 pixels. A 4000 by 4000 picture
    // hits the cap.
    const int small = chartFontPixelSize(200, 150);
    const int normal = chartFontPixelSize(640, 480);
    const int wall = chartFontPixelSize(4000, 1200);
    QVERIFY(small >= 9);
    QVERIFY(small <= normal);
    QVERIFY(normal < wall);
    QVERIFY(wall <= 28);
    QCOMPARE(chartFontPixelSize(4000, 4000), 28);
}

// QTEST_APPLESS_MAIN runs the slots with no application object at all.
QTEST_APPLESS_MAIN(TestChartLayout)
#include "tst_chartlayout.moc"
