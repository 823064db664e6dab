// The chart's layout arithmetic: the inverted log scale of ranks, the date
// ticks for spans from a month to twenty years, and the legend grid.

#include "chartlayout.h"
#include "day.h"

#include <QTest>

#include <cmath>

using namespace graphd;

namespace {

// Seven pixels a character: near enough to DejaVu Sans at 12 px.
double fakeWidth(const std::string &text)
{
    return 7.0 * static_cast<double>(text.size());
}

bool isYearLabel(const std::string &label)
{
    return label.size() == 4 && std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

class TestChartLayout : public QObject
{
    Q_OBJECT

private slots:
    void rankScaleIsInvertedLog();
    void rankAxisBottom_data();
    void rankAxisBottom();
    void rankGridAndLabels();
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
    const double top = 20, bottom = 420;
    QCOMPARE(rankToY(1, 1000, top, bottom), top);
    QCOMPARE(rankToY(1000, 1000, top, bottom), bottom);
    // Each decade takes the same height.
    QVERIFY(std::abs(rankToY(10, 1000, top, bottom) - (top + 400.0 / 3)) < 1e-9);
    QVERIFY(std::abs(rankToY(100, 1000, top, bottom) - (top + 800.0 / 3)) < 1e-9);
    QVERIFY(std::abs((rankToY(20, 1000, top, bottom) - rankToY(2, 1000, top, bottom)) - 400.0 / 3) < 1e-9);
    // Better ranks sit higher, and nothing leaves the plot.
    QVERIFY(rankToY(5, 1000, top, bottom) < rankToY(6, 1000, top, bottom));
    QCOMPARE(rankToY(0, 1000, top, bottom), top);
    QCOMPARE(rankToY(-3, 1000, top, bottom), top);
    QCOMPARE(rankToY(5000, 1000, top, bottom), bottom);
}

void TestChartLayout::rankAxisBottom_data()
{
    QTest::addColumn<int>("worst");
    QTest::addColumn<qint64>("bottom");
    QTest::newRow("nothing") << 0 << qint64(10);
    QTest::newRow("rank 1") << 1 << qint64(10);
    // Both sides of every switch, up to the largest rank a list may hold.
    qint64 power = 10;
    for (int exponent = 1; exponent <= 9; ++exponent, power *= 10) {
        const int at = static_cast<int>(power);
        QTest::addRow("%d", at) << at << power;
        QTest::addRow("%d", at + 1) << at + 1 << power * 10;
    }
    QTest::newRow("the largest rank") << 2147483647 << qint64(10000000000);
}

void TestChartLayout::rankAxisBottom()
{
    QFETCH(int, worst);
    QFETCH(qint64, bottom);
    QCOMPARE(qint64(graphd::rankAxisBottom(worst)), bottom);
    // The worst rank lies on the axis, at its bottom or above.
    const double top = 0, foot = 1000;
    QVERIFY(rankToY(worst, graphd::rankAxisBottom(worst), top, foot) <= foot);
    if (worst > 1)
        QVERIFY2(rankToY(worst - 1, graphd::rankAxisBottom(worst), top, foot) <
                     rankToY(worst, graphd::rankAxisBottom(worst), top, foot),
                 "the two worst ranks share the bottom edge");
}

void TestChartLayout::rankGridAndLabels()
{
    QCOMPARE(rankGridLines(10), (std::vector<std::int64_t>{1, 10}));
    QCOMPARE(rankGridLines(100000), (std::vector<std::int64_t>{1, 10, 100, 1000, 10000, 100000}));
    QCOMPARE(rankGridLines(10000000000).size(), std::size_t(11));
    QCOMPARE(rankGridLines(10000000000).back(), std::int64_t(10000000000));
    QCOMPARE(rankLabel(1), std::string("1"));
    QCOMPARE(rankLabel(100), std::string("100"));
    QCOMPARE(rankLabel(1000), std::string("1k"));
    QCOMPARE(rankLabel(100000), std::string("100k"));
    QCOMPARE(rankLabel(1000000), std::string("1M"));
    QCOMPARE(rankLabel(10000000), std::string("10M"));
    QCOMPARE(rankLabel(1000000000), std::string("1G"));
    QCOMPARE(rankLabel(10000000000), std::string("10G"));
    QCOMPARE(rankLabel(2500), std::string("2500"));
}

void TestChartLayout::dayScale()
{
    QCOMPARE(dayToX(100, 100, 200, 50, 550), 50.0);
    QCOMPARE(dayToX(200, 100, 200, 50, 550), 550.0);
    QCOMPARE(dayToX(150, 100, 200, 50, 550), 300.0);
    // A one-day span sits in the middle instead of dividing by zero.
    QCOMPARE(dayToX(100, 100, 100, 50, 550), 300.0);
}

void TestChartLayout::dateTicks_data()
{
    QTest::addColumn<int>("months");
    QTest::addColumn<double>("plotWidth");
    QTest::addColumn<QString>("expected"); // "half", "months", "years" or "any"

    QTest::newRow("1 month, default width") << 1 << 560.0 << "half";
    QTest::newRow("2 months, default width") << 2 << 560.0 << "half";
    QTest::newRow("3 months, default width") << 3 << 560.0 << "half";
    QTest::newRow("10 months, default width") << 10 << 560.0 << "months";
    QTest::newRow("10 months, thumbnail") << 10 << 140.0 << "any";
    QTest::newRow("1 year, default width") << 12 << 560.0 << "months";
    QTest::newRow("2 years, default width") << 24 << 560.0 << "months";
    QTest::newRow("5 years, default width") << 60 << 560.0 << "years";
    QTest::newRow("10 years, default width") << 120 << 560.0 << "years";
    QTest::newRow("20 years, default width") << 240 << 560.0 << "years";
    QTest::newRow("20 years, thumbnail") << 240 << 140.0 << "years";
    QTest::newRow("20 years, wall chart") << 240 << 3900.0 << "months";
    QTest::newRow("1 month, wall chart") << 1 << 3900.0 << "half";
}

void TestChartLayout::dateTicks()
{
    QFETCH(int, months);
    QFETCH(double, plotWidth);
    QFETCH(QString, expected);

    const int lastDay = dayFromCivil(2024, 6, 30);
    const int firstDay = addMonths(lastDay, -months) + 1;
    const std::vector<DateTick> ticks = chooseDateTicks(firstDay, lastDay, plotWidth, fakeWidth);

    QVERIFY(!ticks.empty());
    if (plotWidth >= 500)
        QVERIFY2(ticks.size() >= 2, "a default-sized chart has at least two date ticks");
    double widest = 0;
    for (const DateTick &tick : ticks)
        widest = std::max(widest, fakeWidth(tick.label));
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const DateTick &tick = ticks[i];
        QVERIFY(tick.day >= firstDay && tick.day <= lastDay);
        const CivilDate date = civilFromDay(tick.day);
        QVERIFY2(date.day == 1 || date.day == 16, tick.label.c_str());
        if (expected == "years") {
            QCOMPARE(date.month, 1u);
            QVERIFY2(isYearLabel(tick.label), tick.label.c_str());
        } else if (expected == "months") {
            QCOMPARE(date.day, 1u);
        }
        if (i > 0) {
            QVERIFY(tick.day > ticks[i - 1].day);
            const double gap = dayToX(tick.day, firstDay, lastDay, 0, plotWidth) -
                               dayToX(ticks[i - 1].day, firstDay, lastDay, 0, plotWidth);
            QVERIFY2(gap >= widest, "labels would overlap");
        }
    }
    if (expected == "half")
        QVERIFY2(
            std::any_of(ticks.begin(), ticks.end(), [](const DateTick &t) { return civilFromDay(t.day).day == 16; }),
            "a short span is ticked at half months");
    if (expected == "months")
        QVERIFY2(!std::all_of(ticks.begin(), ticks.end(), [](const DateTick &t) { return isYearLabel(t.label); }),
                 "month ticks name months");
    // A month label names its year once, so the reader knows where it is.
    if (expected == "months")
        QVERIFY(std::any_of(ticks.begin(), ticks.end(),
                            [](const DateTick &t) { return t.label.find("20") != std::string::npos; }));
}

void TestChartLayout::legendOnOneRowWhenWide()
{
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
    const LegendLayout layout = fitLegend(widths, 180, 12, 3, 8);
    QVERIFY(layout.rows <= 3);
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
    const LegendLayout layout = fitLegend({}, 600, 15, 3, 12);
    QCOMPARE(layout.rows, 0);
    QCOMPARE(layout.height, 0.0);
    QVERIFY(layout.cells.empty());
}

void TestChartLayout::fontGrowsWithThePicture()
{
    const int small = chartFontPixelSize(200, 150);
    const int normal = chartFontPixelSize(640, 480);
    const int wall = chartFontPixelSize(4000, 1200);
    QVERIFY(small >= 9);
    QVERIFY(small <= normal);
    QVERIFY(normal < wall);
    QVERIFY(wall <= 28);
    QCOMPARE(chartFontPixelSize(4000, 4000), 28);
}

QTEST_APPLESS_MAIN(TestChartLayout)
#include "tst_chartlayout.moc"
