// Charts as a reader meets them: the words of the SVG read back (every
// label present, inside its axis, apart from its neighbours, a year on every
// span), the lines' colours under simulated colour blindness, and names in
// scripts DejaVu Sans lacks drawn and copyable from the PDF.

#include "chartgeometry.h"
#include "chartpainter.h"
#include "day.h"
#include "pdfencoder.h"
#include "svgencoder.h"

#include <QFontMetricsF>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <QXmlStreamReader>

#include <array>
#include <cmath>
#include <optional>

using namespace graphd;

namespace {

// --- Colour vision ------------------------------------------------------

using Rgb = std::array<double, 3>; // 0..255, sRGB

// Undoes the sRGB transfer curve, mapping a 0..255 channel to linear light in 0..1; for example
// 255 gives 1, and 10 falls on the straight segment and gives about 0.003.
double linear(double c)
{
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Clamps before re-encoding because the vision matrices have negative entries and can push a
// channel outside 0..1; for pure blue under kProtanopia the first row gives -0.204868, which
// becomes 0.
double encoded(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

using Matrix = std::array<std::array<double, 3>, 3>;
// Machado, Oliveira and Fernandes (2009), severity 1.0, on linear RGB.
constexpr Matrix kProtanopia = {
    {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia = {
    {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}};
// Identity matrix, so the normal-vision check runs the same linear round trip as the simulated
// ones.
constexpr Matrix kNormalVision = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Mixes the three channels with the matrix in linear light, then re-encodes to 0..255 so the
// result can go through lab() like any drawn colour.
Rgb simulated(const QColor &colour, const Matrix &m)
{
    const Rgb l = {linear(colour.red()), linear(colour.green()), linear(colour.blue())};
    Rgb out{};
    for (int i = 0; i < 3; ++i)
        out[i] = encoded(m[i][0] * l[0] + m[i][1] * l[1] + m[i][2] * l[2]);
    return out;
}

// Converts sRGB to XYZ and scales X and Z by the D65 white so that white lands at 1 on every axis;
// Y needs no scaling because white already has Y = 1. The result is CIELAB L, a and b.
std::array<double, 3> lab(const Rgb &rgb)
{
    const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    // Cube root above (6/29)^3 and a linear piece below it, so near-black colours get finite,
    // continuous values.
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double degrees(double radians)
{
    return radians * 180 / M_PI;
}
double radians(double degrees)
{
    return degrees * M_PI / 180;
}

// CIEDE2000 (Sharma, Wu and Dalal's formulation).
double deltaE2000(const std::array<double, 3> &p, const std::array<double, 3> &q)
{
    // The mean chroma of the unmodified colours drives g, which stretches a* for near-neutral
    // colours before the hue is taken.
    const double c1 = std::hypot(p[1], p[2]), c2 = std::hypot(q[1], q[2]), cMean = (c1 + c2) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(cMean, 7) / (std::pow(cMean, 7) + std::pow(25.0, 7))));
    const double a1 = (1 + g) * p[1], a2 = (1 + g) * q[1];
    const double c1p = std::hypot(a1, p[2]), c2p = std::hypot(a2, q[2]);
    const auto hue = [](double b, double a) {
        // A colour with no chroma has no hue; 0 stands in for it rather than atan2's arbitrary
        // answer.
        return b == 0 && a == 0 ? 0 : std::fmod(degrees(std::atan2(b, a)) + 360, 360);
    };
    const double h1 = hue(p[2], a1), h2 = hue(q[2], a2);
    double dh = 0;
    // The hue difference is wrapped into -180..180 and stays 0 when either colour is neutral; for
    // example h1 = 350 and h2 = 10 gives -340, which becomes +20.
    if (c1p * c2p != 0)
        dh = h2 - h1 > 180 ? h2 - h1 - 360 : h2 - h1 < -180 ? h2 - h1 + 360 : h2 - h1;
    const double dL = q[0] - p[0], dC = c2p - c1p, dH = 2 * std::sqrt(c1p * c2p) * std::sin(radians(dh / 2));
    const double lMean = (p[0] + q[0]) / 2, cpMean = (c1p + c2p) / 2;
    double hMean = h1 + h2;
    // When either colour is neutral, the plain sum is kept as the mean hue. Across the 0/360 seam
    // the halves are shifted: 350 and 10 sum to 360, which is not below 360, so the mean is 0; 10
    // and 200 sum to 210, so the mean is 285.
    if (c1p * c2p != 0)
        hMean = std::abs(h1 - h2) <= 180 ? (h1 + h2) / 2 : (h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2);
    const double t = 1 - 0.17 * std::cos(radians(hMean - 30)) + 0.24 * std::cos(radians(2 * hMean)) +
                     0.32 * std::cos(radians(3 * hMean + 6)) - 0.20 * std::cos(radians(4 * hMean - 63));
    const double rc = 2 * std::sqrt(std::pow(cpMean, 7) / (std::pow(cpMean, 7) + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * std::pow(lMean - 50, 2) / std::sqrt(20 + std::pow(lMean - 50, 2));
    const double sc = 1 + 0.045 * cpMean, sh = 1 + 0.015 * cpMean * t;
    // The rotation term only matters for hues near 275 (the blues), where it couples the chroma
    // and hue differences.
    const double rt = -std::sin(radians(60 * std::exp(-std::pow((hMean - 275) / 25, 2)))) * rc;
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) + rt * (dC / sc) * (dH / sh));
}

// Relative luminance of a colour, from its linearised channels weighted by their share of
// perceived brightness.
double luminance(const QColor &c)
{
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// Luminance ratio with 0.05 added to both sides, ranging from 1 to 21; white against black gives
// 1.05 / 0.05 = 21.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// --- Charts read back from their SVG ------------------------------------

struct Word
{
    QString text;
    // x, y and size come straight from the x, y and font-size attributes, and a missing attribute
    // reads as 0.
    double x = 0, y = 0, size = 0;
};

// The words of an SVG, one per drawn label: the runs the generator splits a
// label into (one per script) come in one group on one baseline.
std::vector<Word> wordsOf(const std::string &svg)
{
    std::vector<Word> words;
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    // group counts every <g> opened so far and never goes down; a run joins the previous word only
    // if no new group opened in between and its baseline is within 0.01.
    int group = 0, wordGroup = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("g"))
            ++group;
        if (!xml.isStartElement() || xml.name() != QLatin1String("text"))
            continue;
        Word run{{},
                 xml.attributes().value("x").toDouble(),
                 xml.attributes().value("y").toDouble(),
                 xml.attributes().value("font-size").toDouble()};
        // Reads up to the closing tag, so the loop resumes after this text element.
        run.text = xml.readElementText();
        if (!words.empty() && wordGroup == group && std::abs(words.back().y - run.y) < 0.01)
            words.back().text += run.text;
        else
            words.push_back(run);
        wordGroup = group;
    }
    return words;
}

// Measured with the chart's own font at the word's size truncated to whole pixels, so overlaps are
// judged by the width the painter uses.
double widthOf(const Word &word)
{
    return QFontMetricsF(chartFont(static_cast<int>(word.size))).horizontalAdvance(word.text);
}

std::optional<double> rankOf(QString text)
{
    // Thousands separators are dropped and a k, M or G suffix multiplies the value: "40,500" gives
    // 40500 and "1.5M" gives 1500000. Anything else that does not parse yields nullopt.
    text.remove(',');
    double unit = 1;
    for (const auto &[suffix, size] : {std::pair{"k", 1e3}, std::pair{"M", 1e6}, std::pair{"G", 1e9}})
        if (text.endsWith(QLatin1String(suffix))) {
            unit = size;
            text.chop(1);
        }
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value * unit) : std::nullopt;
}

// A month's index plus one is its number, which dayOf relies on.
const QStringList kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A date label's day: "2024", "Sep", "Sep 2023", "Mar 5" or "Mar 5, 2024",
// the year carried from the label before when it has none.
std::optional<int> dayOf(const QString &label, int &year)
{
    // Every part is optional, so the empty string also matches; that is why emptiness is rejected
    // separately below.
    static const QRegularExpression form("^(?:([A-Z][a-z]{2})(?: (\\d{1,2}))?,? ?)?(\\d{4})?$");
    const QRegularExpressionMatch match = form.match(label);
    if (!match.hasMatch() || label.isEmpty())
        return std::nullopt;
    if (!match.captured(3).isEmpty())
        year = match.captured(3).toInt();
    // A missing month or day counts as the first; an unknown abbreviation gives indexOf -1, hence
    // month 0, which is rejected.
    const int month = match.captured(1).isEmpty() ? 1 : kMonths.indexOf(match.captured(1)) + 1;
    const int day = match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
    // year stays 0 until some label has carried a year, so "Mar 5" as the first label is not a
    // date.
    if (month < 1 || year == 0)
        return std::nullopt;
    // For example, "Sep 2023" sets year to 2023 and gives 1 Sep 2023; a following "Mar 5" would
    // then give 5 Mar 2023.
    return dayFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// Builds one held series per range with a point for every day from firstDay to lastDay inclusive,
// labelled by index.
ChartData chartOf(int firstDay, int lastDay, const std::vector<std::pair<int, int>> &ranges)
{
    ChartData data;
    data.firstDay = firstDay;
    data.lastDay = lastDay;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        DomainSeries series;
        series.label = "site-" + std::to_string(i) + ".example";
        series.held = true;
        const auto [best, worst] = ranges[i];
        // Each point lies between best and worst according to a residue in 0..999 divided by 999,
        // so the residue 0 gives best and 999 gives worst. The product is formed in long long
        // because worst - best times 999 overflows int for the largest ranks.
        for (int day = firstDay; day <= lastDay; ++day)
            series.points.push_back(
                {day, best + static_cast<int>(
                                 (static_cast<long long>(worst - best) * ((day * 7919LL + i * 104729) % 1000)) / 999)});
        data.series.push_back(std::move(series));
    }
    return data;
}

// Pipes the PDF through pdftotext on stdin and stdout; it returns empty if the tool cannot start,
// and its exit status is not checked.
std::string pdfText(const std::string &pdf)
{
    QProcess text;
    text.start("pdftotext", {"-", "-"});
    if (!text.waitForStarted(10000))
        return {};
    text.write(pdf.data(), static_cast<qint64>(pdf.size()));
    text.closeWriteChannel();
    text.waitForFinished(30000);
    return text.readAllStandardOutput().toStdString();
}

} // namespace

// Each test reads back what the chart draws (SVG text, glyph runs, pixels, PDF text) rather than
// trusting the layout's own numbers.
class TestChartReading : public QObject
{
    Q_OBJECT

private slots:
    void everyLabelReads_data();
    void everyLabelReads();
    void linesStayApartForColourBlindReaders_data();
    void linesStayApartForColourBlindReaders();
    void hangulIsDrawnAndCopies();
    void internationalNamesAreShownAsRead_data();
    void internationalNamesAreShownAsRead();
};

// minDateLabels and minRankLabels are floors: a chart may show more labels than these, but not
// fewer.
void TestChartReading::everyLabelReads_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("best");
    QTest::addColumn<int>("worst");
    QTest::addColumn<int>("domains");
    QTest::addColumn<int>("minDateLabels");
    QTest::addColumn<int>("minRankLabels");

    const QSize normal(640, 480);
    QTest::newRow("one day") << "2024-06-30"
                             << "2024-06-30" << normal << 5 << 900 << 2 << 1 << 2;
    QTest::newRow("a month at 1200") << "2024-06-01"
                                     << "2024-06-30" << QSize(1200, 600) << 5 << 900 << 2 << 6 << 2;
    QTest::newRow("a month at 4000") << "2024-06-01"
                                     << "2024-06-30" << QSize(4000, 1000) << 5 << 900 << 2 << 15 << 2;
    QTest::newRow("3 months") << "2024-04-01"
                              << "2024-06-30" << normal << 5 << 900 << 2 << 3 << 2;
    QTest::newRow("3 months of 2010") << "2010-04-01"
                                      << "2010-06-30" << normal << 5 << 900 << 2 << 3 << 2;
    QTest::newRow("6 months") << "2024-01-01"
                              << "2024-06-30" << normal << 5 << 900 << 2 << 3 << 2;
    QTest::newRow("across New Year") << "2023-11-15"
                                     << "2024-02-14" << normal << 5 << 900 << 2 << 3 << 2;
    QTest::newRow("two years, wide and low") << "2022-07-01"
                                             << "2024-06-30" << QSize(4000, 300) << 5 << 900 << 2 << 12 << 2;
    // The widest span together with a rank range of 1 to 500000 across ten series tests crowding
    // on both axes at once.
    QTest::newRow("20 years, 10 domains") << "2004-07-01"
                                          << "2024-06-30" << normal << 1 << 500000 << 10 << 4 << 4;
    QTest::newRow("ranks 3 and 4") << "2023-09-01"
                                   << "2024-06-30" << normal << 3 << 4 << 1 << 4 << 4;
    QTest::newRow("40,000 to 41,000") << "2023-09-01"
                                      << "2024-06-30" << normal << 40000 << 41000 << 1 << 4 << 3;
    // 2147483647 is the largest int, so this row checks both the overflow in chartOf and rank
    // labels near the axis limit.
    QTest::newRow("near the largest rank") << "2023-09-01"
                                           << "2024-06-30" << normal << 1900000000 << 2147483647 << 1 << 4 << 2;
    // The 120 by 90 canvas is the tightest case, where only one date label is required.
    QTest::newRow("smallest, 10 domains") << "2023-09-01"
                                          << "2024-06-30" << QSize(120, 90) << 1 << 100000 << 10 << 1 << 2;
    QTest::newRow("smallest, 4 domains") << "2023-09-01"
                                         << "2024-06-30" << QSize(120, 90) << 1 << 100000 << 4 << 1 << 2;
}

void TestChartReading::everyLabelReads()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QSize, size);
    QFETCH(int, best);
    QFETCH(int, worst);
    QFETCH(int, domains);
    QFETCH(int, minDateLabels);
    QFETCH(int, minRankLabels);
    // Every row holds valid ISO dates, so the parse results are dereferenced without a check.
    const int firstDay = *parseIsoDay(first.toStdString()), lastDay = *parseIsoDay(last.toStdString());
    const ChartData data = chartOf(firstDay, lastDay, std::vector<std::pair<int, int>>(domains, {best, worst}));
    const ChartGeometry g = layoutChart(data, size.width(), size.height());
    const std::string svg =
        encodeSvg([&](QPainter &painter) { paintChart(painter, data, g); }, size.width(), size.height(), "chart");
    std::vector<Word> dates, ranks;
    for (const Word &word : wordsOf(svg)) {
        // A word whose baseline sits between the plot bottom and 1.5 font sizes below dateLabelTop
        // is a date. A word ending left of the plot, other than the axis title, is a rank. Legend
        // and other text match neither test and are ignored.
        if (word.y > g.plot.bottom() && word.y < g.dateLabelTop + word.size * 1.5)
            dates.push_back(word);
        else if (word.x + widthOf(word) <= g.plot.left() && word.text != QLatin1String(kRankAxisTitle) && word.y >= 0 &&
                 word.y <= g.plot.bottom() + word.size)
            ranks.push_back(word);
    }
    // The message on failure is the count that was actually found.
    QVERIFY2(int(dates.size()) >= minDateLabels, QByteArray::number(int(dates.size())));
    QVERIFY2(int(ranks.size()) >= minRankLabels, QByteArray::number(int(ranks.size())));

    // Dates: each inside the span and the picture, after and apart from the one before, none twice,
    // the year on the first and on each change of year.
    int year = 0, previousYear = 0;
    QStringList seen;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const Word &word = dates[i];
        const std::optional<int> day = dayOf(word.text, year);
        QVERIFY2(day, qPrintable("not a date: " + word.text));
        QVERIFY2(*day >= firstDay && *day <= lastDay, qPrintable(word.text));
        // Requires a year on the first label and on any label whose day falls in a different year
        // from the label before it.
        if (i == 0 || civilFromDay(*day).year != previousYear)
            QVERIFY2(word.text.contains(QString::number(civilFromDay(*day).year)), qPrintable(word.text));
        previousYear = civilFromDay(*day).year;
        QVERIFY2(!seen.contains(word.text), qPrintable("twice: " + word.text));
        seen << word.text;
        // Allows half a pixel of overrun at the right edge for rounding in the measured width.
        QVERIFY(word.x >= 0 && word.x + widthOf(word) <= size.width() + 0.5);
        // Each label must start at or after the end of the previous one, which also forces
        // left-to-right order.
        if (i > 0)
            QVERIFY2(word.x >= dates[i - 1].x + widthOf(dates[i - 1]), qPrintable(word.text + " overlaps"));
    }
    // Ranks: numbers inside the axis, top to bottom, a line of text apart.
    std::optional<double> previous;
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        const std::optional<double> rank = rankOf(ranks[i].text);
        QVERIFY2(rank, qPrintable("not a rank: " + ranks[i].text));
        // The parsed value must lie within the axis's range, not just be any number.
        QVERIFY(*rank >= g.rankAxis.top && *rank <= g.rankAxis.bottom);
        QVERIFY(*rank >= 1 && *rank <= 2147483647);
        if (i > 0) {
            // In document order, each rank must be strictly larger than the last, and its baseline
            // must sit at least one line height (less half a pixel) below the previous one.
            QVERIFY(*rank > *previous);
            QVERIFY2(ranks[i].y - ranks[i - 1].y >= QFontMetricsF(chartFont(int(ranks[i].size))).height() - 0.5,
                     qPrintable(ranks[i].text + " overprints " + ranks[i - 1].text));
        }
        previous = rank;
    }
    // The axis holds the ranks shown, without ten empty decades around them.
    const auto [bestShown, worstShown] = rankRangeShown(data);
    QVERIFY(bestShown >= best && worstShown <= worst);
    QVERIFY(g.rankAxis.top <= bestShown && g.rankAxis.bottom >= worstShown);
    // Each end may extend at most a factor of 10 beyond the ranks shown; with 900 as the worst
    // rank shown, the bottom may reach 9000 but no further.
    QVERIFY(g.rankAxis.bottom / worstShown <= 10 && bestShown / g.rankAxis.top <= 10);
}

void TestChartReading::linesStayApartForColourBlindReaders_data()
{
    QTest::addColumn<int>("theme");
    QTest::newRow("light") << int(ChartTheme::Light);
    QTest::newRow("dark") << int(ChartTheme::Dark);
}

void TestChartReading::linesStayApartForColourBlindReaders()
{
    QFETCH(int, theme);
    const ChartTheme chartTheme = static_cast<ChartTheme>(theme);
    const QColor background = themeColours(chartTheme).background;
    // Every line colour needs a contrast of at least 3:1 against the theme background.
    for (std::size_t i = 0; i < std::size_t(kMaxDomains); ++i) {
        const SeriesStyle a = seriesStyle(i, chartTheme);
        QVERIFY2(contrast(a.colour, background) >= 3.0, qPrintable(a.colour.name()));
        for (std::size_t j = i + 1; j < std::size_t(kMaxDomains); ++j) {
            const SeriesStyle b = seriesStyle(j, chartTheme);
            // A dashed line and a solid one are told apart by their pattern, so only pairs with
            // the same dash style must differ in colour.
            if (a.dashed != b.dashed)
                continue;
            for (const auto &[name, vision] : {std::pair{"normal", kNormalVision}, std::pair{"protanopia", kProtanopia},
                                               std::pair{"deuteranopia", kDeuteranopia}}) {
                const double difference =
                    deltaE2000(lab(simulated(a.colour, vision)), lab(simulated(b.colour, vision)));
                // Each same-style pair must stay at least 8 CIEDE2000 units apart under each kind
                // of vision.
                QVERIFY2(difference >= 8,
                         qPrintable(QString("lines %1 and %2 under %3: %4").arg(i).arg(j).arg(name).arg(difference)));
            }
        }
    }
    // The measure itself, against the published pair of Sharma, Wu and Dalal (their first: 2.0425).
    QVERIFY(std::abs(deltaE2000({50, 2.6772, -79.7751}, {50, 0, -82.7485}) - 2.0425) < 1e-3);
}

void TestChartReading::hangulIsDrawnAndCopies()
{
    ChartData data = chartOf(dayFromCivil(2024, 1, 1), dayFromCivil(2024, 6, 30), {{1, 9}, {20, 90}});
    data.series[1].label = "xn--3e0b707e.kr"; // 한국.kr
    const ChartGeometry g = layoutChart(data, 640, 480);
    // The legend shows the decoded Unicode name, not the ACE form held in the label.
    QCOMPARE(QString::fromStdString(g.legendNames[1]), QString::fromUtf8("한국.kr"));
    // Every glyph found in some font: none is the empty box of a missing one.
    QTextLayout layout(QString::fromStdString(g.legendTexts[1]), chartFont(g.fontPixelSize));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int hangulGlyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
        // Only runs from a font whose family name contains "CJK" are counted, and the check
        // expects exactly two glyphs, one for each Hangul syllable.
        if (run.rawFont().familyName().contains("CJK"))
            hangulGlyphs += static_cast<int>(run.glyphIndexes().size());
    }
    QCOMPARE(hangulGlyphs, 2);
    // Drawn in the picture: ink in the legend cell where the name stands.
    const QImage image = drawChart(data, g);
    // The cell starts after the swatch and its gap, so the swatch's own colour does not count as
    // text ink.
    const QRectF cell(g.legendArea.left() + g.legend.cells[1].x + g.swatchWidth + g.swatchGap,
                      g.legendArea.top() + g.legend.cells[1].y, g.legend.columnWidth, g.legend.height);
    int ink = 0;
    // Clipped to the image so that pixel() is never asked for a point outside it.
    const QRect box = cell.toAlignedRect() & image.rect();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ink += qGray(image.pixel(x, y)) < 160;
    QVERIFY(ink > 40);
    // And copied out of the PDF as the letters they are.
    const std::string pdf =
        encodePdf([&](QPainter &painter) { paintChart(painter, data, g); }, 640, 480, "chart", data.lastDay);
    const std::string words = pdfText(pdf);
    // On failure, the message shows the whole extracted text.
    QVERIFY2(words.find("한국.kr") != std::string::npos, words.c_str());
}

void TestChartReading::internationalNamesAreShownAsRead_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << "example.com"
                           << "example.com";
    // ACE labels that decode as valid IDNA are shown in their Unicode form, whatever script that
    // form is in.
    QTest::newRow("ACE, valid") << "xn--kln-sna.de" << QString::fromUtf8("köln.de");
    QTest::newRow("typed in Unicode") << QString::fromUtf8("köln.de") << QString::fromUtf8("köln.de");
    QTest::newRow("Thai") << "xn--12c1fe0br.com" << QString::fromUtf8("ศึกษา.com");
    QTest::newRow("right to left") << "xn--4dbrk0ce.com" << QString::fromUtf8("ישראל.com");
    // Not valid IDNA: shown as it is, so that no look-alike hides behind letters.
    QTest::newRow("ACE, invalid") << "xn--zz.com"
                                  << "xn--zz.com";
    QTest::newRow("ACE of a disallowed character") << "xn--55a.com"
                                                   << "xn--55a.com";
}

void TestChartReading::internationalNamesAreShownAsRead()
{
    QFETCH(QString, label);
    QFETCH(QString, shown);
    DomainSeries series;
    series.label = label.toStdString();
    series.held = true;
    // Checks legendName alone, without layout or painting.
    QCOMPARE(QString::fromStdString(legendName(series)), shown);
}

QTEST_MAIN(TestChartReading)
#include "tst_chartreading.moc"
