// The chart as SVG and PDF: drawn back (the SVG by Qt's renderer, the PDF by
// poppler's pdftoppm) at the PNG's size they show the PNG's layout, and their
// words stay text.

#include "chartgeometry.h"
#include "chartpainter.h"
#include "day.h"
#include "pdfencoder.h"
#include "picturechecks.h"
#include "svgencoder.h"
#include "svgpathsharing.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace graphd;

namespace {

// The sample spans one year; kLastDay also serves as the PDF's stamped day, so sameChartSameBytes
// can look for 2024-06-30 in its creation date.
const int kFirstDay = dayFromCivil(2023, 7, 1);
const int kLastDay = dayFromCivil(2024, 6, 30);

// Builds the chart most tests share: three held lines far apart on the rank scale (1, 40, 3000),
// one point per day, and a range note that the SVG and PDF checks expect to find as text.
ChartData sampleChart()
{
    ChartData data;
    data.firstDay = kFirstDay;
    data.lastDay = kLastDay;
    const std::vector<std::pair<std::string, int>> lines = {
        {"alpha.example", 1}, {"beta.example", 40}, {"gamma.example", 3000}};
    for (const auto &[label, rank] : lines) {
        DomainSeries series;
        series.label = label;
        series.held = true;
        // The rank steps every 30 days by (day / 30) % 3 tenths of the base, in integer
        // arithmetic: beta at 40 takes 40, 44 or 48, while alpha at 1 stays 1 because 1 * 2 / 10
        // is 0. Days with day % 50 == 7 get no point.
        for (int day = kFirstDay; day <= kLastDay; ++day)
            if (day % 50 != 7) // a gap now and then
                series.points.push_back({day, rank + ((day / 30) % 3) * rank / 10});
        data.series.push_back(std::move(series));
    }
    // checked word for word by svgKeepsItsWordsAsText and pdfKeepsItsWordsAsText, and avoided by
    // compareWithThePng's sample points.
    data.rangeNote = "no data before 2023-07-01";
    return data;
}

// Twenty years of ten restless lines, a day each: many days to a pixel
// column, as the densest chart the service draws.
ChartData denseChart()
{
    // No range note here; only the lines and their gaps are compared.
    ChartData data;
    data.lastDay = kLastDay;
    // kLastDay - 7304 as first day gives 7305 days inclusive.
    data.firstDay = kLastDay - 7304;
    // A fixed seed, so every run draws the same walk and the pixel thresholds below stay stable.
    std::uint32_t state = 7;
    for (int i = 0; i < 10; ++i) {
        DomainSeries series;
        series.label = "site" + std::to_string(i) + ".example";
        series.held = true;
        // Starting ranks spread the ten lines over the scale: i = 0 starts near 3.2, i = 9 near
        // 35,000.
        double rank = std::pow(10.0, 0.5 + i * 0.45);
        for (int day = data.firstDay; day <= data.lastDay; ++day) {
            state = state * 1664525u + 1013904223u;
            // (state >> 8) keeps 24 bits, so dividing by 16777216 gives a fraction in [0, 1) and
            // the daily factor lies in [0.93, 1.07); the clamp holds every rank between 1 and 2e6.
            rank = std::clamp(rank * (0.93 + 0.14 * (state >> 8) / 16777216.0), 1.0, 2e6);
            // With i below 10 and the modulus 23, no two lines drop the same 97-day block.
            if ((day / 97) % 23 != i) // a gap of some weeks now and then
                series.points.push_back({day, static_cast<int>(rank)});
        }
        data.series.push_back(std::move(series));
    }
    return data;
}

// xmllint's verdict on a document: empty when it is well-formed.
QString xmllintProblems(const std::string &svg)
{
    // xmllint reads the document from standard input ("-") and with --noout prints only problems;
    // a nonzero exit turns the first 400 characters of its errors into the returned text, so a
    // failing QCOMPARE against an empty string shows them.
    QProcess lint;
    lint.start("xmllint", {"--noout", "-"});
    if (!lint.waitForStarted(10000))
        return "xmllint (libxml2-utils) did not start";
    lint.write(svg.data(), static_cast<qint64>(svg.size()));
    lint.closeWriteChannel();
    if (!lint.waitForFinished(30000))
        return "xmllint did not finish";
    return lint.exitCode() == 0 ? QString() : QString::fromUtf8(lint.readAllStandardError()).left(400);
}

// Returns a null image when Qt cannot parse the SVG, which callers test with isNull; the white
// fill stands behind anything the SVG leaves unpainted, and the render rectangle stretches the
// document to the full requested size.
QImage svgDrawnBack(const std::string &svg, QSize size)
{
    QSvgRenderer renderer(QByteArray::fromStdString(svg));
    if (!renderer.isValid())
        return {};
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image;
}

// The share of pixels that differ clearly between two pictures of one size.
double differingShare(const QImage &a, const QImage &b)
{
    // A pixel counts only when its largest channel difference exceeds 96, so antialiased edges in
    // near shades pass: red 200 against 120 differs by 80 and is not counted. The loop runs over
    // a's size, so b must be at least as large.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int most =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            if (most > 96)
                ++differing;
        }
    return static_cast<double>(differing) / (a.width() * a.height());
}

// The same layout: each line at its rank on a few days, the grid's
// labels where the PNG has them, and few pixels apart overall.
void compareWithThePng(const QImage &drawnBack, const ChartData &data, const ChartGeometry &g)
{
    // Size is checked first so the pixel comparisons below read the same coordinates in both
    // pictures.
    QVERIFY(!drawnBack.isNull());
    QCOMPARE(drawnBack.size(), QSize(g.width, g.height));
    const QImage png = drawChart(data, g);
    // Two sample points per line, at four fifths and nine tenths of its points, to the right of
    // where the range note is drawn.
    for (std::size_t i = 0; i < data.series.size(); ++i)
        for (std::size_t at : {data.series[i].points.size() * 4 / 5, data.series[i].points.size() * 9 / 10}) {
            // Right of the range note, on a day in the middle of a month's
            // steady rank, away from any gap.
            const auto &points = data.series[i].points;
            // Moves forward to a day with day % 30 == 15, the middle of a 30-day rank step, and
            // day % 50 of at least 10, clear of the gaps at 7; if none follows, the last point is
            // used.
            while (at + 1 < points.size() && (points[at].day % 30 != 15 || points[at].day % 50 < 10))
                ++at;
            const RankPoint point = points[at];
            const double x = g.xForDay(point.day, data.firstDay, data.lastDay);
            // The PNG is checked first, so a failure there points at the layout rather than at the
            // encoder.
            QVERIFY(colourAround(png, x, g.yForRank(point.rank), seriesColour(i)));
            QVERIFY2(colourAround(drawnBack, x, g.yForRank(point.rank), seriesColour(i)), data.series[i].label.c_str());
        }
    const double share = differingShare(png, drawnBack);
    // Fewer than 1% of pixels may differ by more than the threshold in differingShare.
    QVERIFY2(share < 0.01, QByteArray::number(share).constData());
}

} // namespace

// QtTest runs each private slot as a test case; a slot ending in _data supplies the rows that the
// slot of the same name without that suffix fetches with QFETCH.
class TestChartDocuments : public QObject
{
    Q_OBJECT

private slots:
    void svgShowsThePngsLayout_data();
    void svgShowsThePngsLayout();
    void svgKeepsItsWordsAsText();
    void svgOfDenseLinesIsCompactWellFormedAndThePngsPicture_data();
    void svgOfDenseLinesIsCompactWellFormedAndThePngsPicture();
    void compactLines_data();
    void compactLines();
    void repeatedPathsShared_data();
    void repeatedPathsShared();
    void sharedPathsDrawTheSamePicture();
    void pdfShowsThePngsLayout();
    void pdfKeepsItsWordsAsText();
    void sameChartSameBytes();
};

void TestChartDocuments::svgShowsThePngsLayout_data()
{
    QTest::addColumn<QSize>("size");
    // Three sizes cover a small, the usual and a very wide layout, each compared against the PNG
    // of that size.
    QTest::newRow("default") << QSize(640, 480);
    QTest::newRow("thumbnail") << QSize(200, 150);
    QTest::newRow("wall") << QSize(2000, 900);
}

void TestChartDocuments::svgShowsThePngsLayout()
{
    QFETCH(QSize, size);
    const ChartData data = sampleChart();
    const ChartGeometry g = layoutChart(data, size.width(), size.height());
    const std::string svg =
        encodeSvg([&](QPainter &painter) { paintChart(painter, data, g); }, g.width, g.height, "chart");
    // The root element must state exactly the pixel size asked for.
    QVERIFY(svg.find("<svg width=\"" + std::to_string(size.width()) + "\" height=\"" + std::to_string(size.height()) +
                     "\"") != std::string::npos);
    compareWithThePng(svgDrawnBack(svg, size), data, g);
    QCOMPARE(xmllintProblems(svg), QString());
}

void TestChartDocuments::svgOfDenseLinesIsCompactWellFormedAndThePngsPicture_data()
{
    QTest::addColumn<QSize>("size");
    // The smallest row keeps many days per pixel column while leaving little room for the lines.
    QTest::newRow("smallest") << QSize(120, 90);
    QTest::newRow("default") << QSize(640, 480);
    QTest::newRow("wide") << QSize(1280, 960);
}

void TestChartDocuments::svgOfDenseLinesIsCompactWellFormedAndThePngsPicture()
{
    QFETCH(QSize, size);
    const ChartData data = denseChart();
    const ChartGeometry g = layoutChart(data, size.width(), size.height());
    const std::string svg =
        encodeSvg([&](QPainter &painter) { paintChart(painter, data, g); }, g.width, g.height, "chart");
    QCOMPARE(xmllintProblems(svg), QString());
    // Every polyline must have been turned into a path.
    QVERIFY2(svg.find("<polyline") == std::string::npos, "a line left as a polyline");
    // One path per series, in its colour (beside the legend's one-stroke
    // swatch), on a tenth-of-a-pixel grid of relative moves.
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        // Each group opened with this series' stroke colour is scanned up to its closing </g>.
        const std::string stroke = "stroke=\"" + seriesColour(i).name().toStdString() + "\"";
        std::size_t lines = 0;
        for (std::size_t at = svg.find(stroke); at != std::string::npos; at = svg.find(stroke, at + 1)) {
            const std::size_t groupEnd = svg.find("</g>", at);
            // A d attribute longer than 40 characters counts as a line, which leaves out the
            // legend swatch's short path.
            for (std::size_t p = svg.find(" d=\"", at); p < groupEnd; p = svg.find(" d=\"", p + 1))
                if (svg.find('"', p + 4) - p > 40)
                    ++lines;
            // A line stroked over its casing draws the casing's path again.
            for (std::size_t u = svg.find("<use ", at); u < groupEnd; u = svg.find("<use ", u + 1))
                ++lines;
        }
        // Lines past the palette's size repeat its colours, dashed: one path each.
        std::size_t sameColour = 0;
        // Counts every series drawn in colour i, including itself, since a palette colour may be
        // repeated.
        for (std::size_t j = 0; j < data.series.size(); ++j)
            sameColour += seriesColour(j) == seriesColour(i);
        QVERIFY2(lines == sameColour, (data.series[i].label + ": " + std::to_string(lines) + " paths, " +
                                       std::to_string(sameColour) + " lines of its colour")
                                          .c_str());
    }
    // Any d attribute with two digits after a decimal point means a coordinate finer than a tenth.
    const QRegularExpression longFraction("d=\"[^\"]*\\.\\d\\d");
    QVERIFY2(!longFraction.match(QString::fromStdString(svg)).hasMatch(), "a coordinate finer than a tenth");
    // The same picture as the PNG's, within antialiasing: ten 2-pixel lines,
    // half of them dashed, which the PNG strokes in short pieces, differ in
    // their edge pixels only.
    const QImage drawnBack = svgDrawnBack(svg, size);
    QVERIFY(!drawnBack.isNull());
    const double share = differingShare(drawChart(data, g), drawnBack);
    // The bound is looser than compareWithThePng's 1% because dense, partly dashed lines add many
    // edge pixels.
    QVERIFY2(share < 0.025, QByteArray::number(share).constData());
}

void TestChartDocuments::compactLines_data()
{
    QTest::addColumn<QString>("group"); // what the generator writes inside one group
    QTest::addColumn<QString>("compact");
    const QString open = "<polyline fill=\"none\" vector-effect=\"none\" points=\"";
    const QString path = "<path fill=\"none\" d=\"";
    QTest::newRow("a straight run is one segment") << open + "0,0 10,0 20,0 \"/>" << path + "M0 0h20\"/>";
    // Worked case: from (3,4) the runs to (3,9) and (3,12) are upright and join into v8; the runs
    // to (5,14) and (7,16) share a slope and join into l4 4.
    QTest::newRow("upright and slanted runs") << open + "3,4 3,9 3,12 5,14 7,16 \"/>" << path + "M3 4v8l4 4\"/>";
    QTest::newRow("a column's every point kept when each counts")
        << open + "0,0 0.3,5 0.6,-2 0.9,1 1.5,1 \"/>" << path + "M0 0l.3 5 .3-7 .3 3h.6\"/>";
    // Worked case: within the column from x 5 to 5.7 only (5,0), the highest y 9 at 5.3, the
    // lowest y -3 at 5.4 and the last (5.7,3) remain, giving moves .3 9, .1 -12 and .3 6.
    QTest::newRow("a column keeps its first, highest, lowest and last")
        << open + "5,0 5.1,1 5.2,2 5.3,9 5.4,-3 5.5,4 5.6,4 5.7,3 \"/>" << path + "M5 0l.3 9 .1-12 .3 6\"/>";
    // Worked case: 10.04,20.06 becomes 10 20.1; 11.26,19.94 becomes 11.3,19.9, a move of 1.3 and
    // -.2.
    QTest::newRow("fractions round to tenths") << open + "10.04,20.06 11.26,19.94 \"/>" << path + "M10 20.1l1.3-.2\"/>";
    QTest::newRow("negative coordinates") << open + "-1.5,-2 -0.5,-2 \"/>" << path + "M-1.5-2h1\"/>";
    QTest::newRow("runs of one group join, a dot between them stays")
        << open + "0,0 1,1 \"/>\n<ellipse cx=\"3\" cy=\"3\" rx=\"1\" ry=\"1\"/>\n" + open + "5,5 6,5 \"/>"
        << path + "M0 0l1 1m4 4h1\"/>\n<ellipse cx=\"3\" cy=\"3\" rx=\"1\" ry=\"1\"/>\n";
}

void TestChartDocuments::compactLines()
{
    QFETCH(QString, group);
    QFETCH(QString, compact);
    // A second group with another stroke follows, to show that runs are joined only within their
    // own group.
    const std::string head = "<svg><g stroke=\"#123456\">\n";
    const std::string tail = "\n</g><g stroke=\"#654321\">\n<polyline fill=\"none\" vector-effect=\"none\" "
                             "points=\"1,1 2,2 \"/>\n</g></svg>";
    const std::string out = compactSvgLines(head + group.toStdString() + tail);
    // The other group's line stays a path of its own.
    QCOMPARE(QString::fromStdString(out), QString::fromStdString(head) + compact +
                                              "\n</g><g stroke=\"#654321\">\n<path fill=\"none\" "
                                              "d=\"M1 1l1 1\"/>\n</g></svg>");
}

namespace {
// The two paths differ only in their starting y, so sharing must compare the whole d text; both
// are long enough to be shared.
const std::string kLongData = "M0 0l1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26";
const std::string kOtherData = "M0 5l1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26";
std::string pathOf(const std::string &data)
{
    return "<path fill=\"none\" d=\"" + data + "\"/>";
}
std::string grouped(const std::string &stroke, const std::string &body)
{
    return "<g stroke=\"" + stroke + "\" stroke-width=\"3\">\n" + body + "\n</g>\n";
}
} // namespace

void TestChartDocuments::repeatedPathsShared_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("shared");
    const std::string first = "<path id=\"p0\" fill=\"none\" d=\"" + kLongData + "\"/>";
    const std::string use = "<use xlink:href=\"#p0\"/>";
    // One character under kShortestSharedPath, so a repeat of it is left as it is.
    const std::string shortData = kLongData.substr(0, kShortestSharedPath - 1);
    QTest::newRow("casing and line") << QString::fromStdString(grouped("#fff", pathOf(kLongData)) +
                                                               grouped("#000", pathOf(kLongData)))
                                     << QString::fromStdString(grouped("#fff", first) + grouped("#000", use));
    QTest::newRow("three times: one path, two uses")
        << QString::fromStdString(pathOf(kLongData) + pathOf(kLongData) + pathOf(kLongData))
        << QString::fromStdString(first + use + use);
    QTest::newRow("different paths stay") << QString::fromStdString(pathOf(kLongData) + pathOf(kOtherData))
                                          << QString::fromStdString(pathOf(kLongData) + pathOf(kOtherData));
    QTest::newRow("a short repeat stays") << QString::fromStdString(pathOf(shortData) + pathOf(shortData))
                                          << QString::fromStdString(pathOf(shortData) + pathOf(shortData));
    // Exactly kShortestSharedPath long, the shortest path that is still shared.
    const std::string edge = kLongData.substr(0, kShortestSharedPath);
    QTest::newRow("a repeat of the shortest shared length")
        << QString::fromStdString(pathOf(edge) + pathOf(edge))
        << QString::fromStdString("<path id=\"p0\" fill=\"none\" d=\"" + edge + "\"/>" + use);
    // Ids follow the order in which repeated paths first appear: kLongData gets p0 and kOtherData
    // p1, and each later copy becomes a use of its own id.
    QTest::newRow("two repeated paths, two ids")
        << QString::fromStdString(pathOf(kLongData) + pathOf(kOtherData) + pathOf(kOtherData) + pathOf(kLongData))
        << QString::fromStdString(first + "<path id=\"p1\" fill=\"none\" d=\"" + kOtherData + "\"/>" +
                                  "<use xlink:href=\"#p1\"/>" + use);
    // A document without paths comes back unchanged.
    QTest::newRow("no paths") << "<svg><text>words</text></svg>"
                              << "<svg><text>words</text></svg>";
}

void TestChartDocuments::repeatedPathsShared()
{
    QFETCH(QString, document);
    QFETCH(QString, shared);
    // The output must match the expected text byte for byte.
    QCOMPARE(QString::fromStdString(shareRepeatedSvgPaths(document.toStdString())), shared);
}

void TestChartDocuments::sharedPathsDrawTheSamePicture()
{
    // A wide white casing under a thin black line, as the chart strokes one
    // line crossing another; Qt's renderer draws the <use> in its own group's
    // pen.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<svg width=\"40\" height=\"40\" viewBox=\"0 0 40 40\" "
                             "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                             "version=\"1.2\" baseProfile=\"tiny\">\n"
                             "<rect x=\"0\" y=\"0\" width=\"40\" height=\"40\" fill=\"#808080\"/>\n";
    // Both groups stroke the same d, so the line's copy is the one that becomes a use.
    const std::string casing = "<g stroke=\"#ffffff\" stroke-width=\"6\">\n" + pathOf(kLongData) + "\n</g>\n";
    const std::string line = "<g stroke=\"#000000\" stroke-width=\"2\">\n" + pathOf(kLongData) + "\n</g>\n";
    const std::string whole = head + casing + line + "</svg>\n";
    const std::string shared = shareRepeatedSvgPaths(whole);
    // Sharing must actually have happened, or the picture comparison below would prove nothing.
    QVERIFY(shared.find("<use ") != std::string::npos);
    QCOMPARE(xmllintProblems(shared), QString());
    const QImage expected = svgDrawnBack(whole, QSize(40, 40));
    // The shared document must draw pixel for pixel the same picture as the original.
    QCOMPARE(svgDrawnBack(shared, QSize(40, 40)), expected);
    // The line is there to see: without it the picture differs.
    QVERIFY(svgDrawnBack(head + casing + "</svg>\n", QSize(40, 40)) != expected);
}

void TestChartDocuments::svgKeepsItsWordsAsText()
{
    // Each word must be the whole content of a text element, so it stays searchable and
    // selectable.
    const ChartData data = sampleChart();
    const ChartGeometry g = layoutChart(data, 640, 480);
    const std::string svg = encodeSvg([&](QPainter &painter) { paintChart(painter, data, g); }, 640, 480, "chart");
    for (const std::string &words : {std::string("alpha.example"), std::string("gamma.example"), std::string("Rank"),
                                     std::string("1k"), std::string("no data before 2023-07-01")})
        QVERIFY2(svg.find(">" + words + "</text>") != std::string::npos, words.c_str());
}

void TestChartDocuments::pdfShowsThePngsLayout()
{
    const ChartData data = sampleChart();
    const ChartGeometry g = layoutChart(data, 640, 480);
    const std::string pdf =
        encodePdf([&](QPainter &painter) { paintChart(painter, data, g); }, 640, 480, "chart", kLastDay);
    // The folder and the files written into it are removed when the test ends.
    QTemporaryDir dir;
    QFile file(dir.filePath("chart.pdf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pdf.data(), static_cast<qint64>(pdf.size()));
    file.close();
    QProcess render;
    // 72 dots per inch: a point of the page is a pixel of the picture.
    render.start("pdftoppm", {"-r", "72", "-png", "-singlefile", file.fileName(), dir.filePath("page")});
    QVERIFY2(render.waitForFinished(30000), "pdftoppm (poppler-utils) did not run");
    QCOMPARE(render.exitCode(), 0);
    // If pdftoppm wrote nothing, the image is null and compareWithThePng fails at its first check.
    compareWithThePng(QImage(dir.filePath("page.png")), data, g);
}

void TestChartDocuments::pdfKeepsItsWordsAsText()
{
    const ChartData data = sampleChart();
    const ChartGeometry g = layoutChart(data, 640, 480);
    const std::string pdf =
        encodePdf([&](QPainter &painter) { paintChart(painter, data, g); }, 640, 480, "chart", kLastDay);
    QProcess text;
    // pdftotext reads the PDF from standard input and writes its text to standard output.
    text.start("pdftotext", {"-", "-"});
    QVERIFY(text.waitForStarted(10000));
    text.write(pdf.data(), static_cast<qint64>(pdf.size()));
    text.closeWriteChannel();
    QVERIFY2(text.waitForFinished(30000), "pdftotext (poppler-utils) did not run");
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    // Besides the SVG's words, the year 2024 must come through as text.
    for (const char *expected :
         {"alpha.example", "beta.example", "gamma.example", "Rank", "1k", "2024", "no data before 2023-07-01"})
        QVERIFY2(words.contains(QLatin1String(expected)), expected);
}

void TestChartDocuments::sameChartSameBytes()
{
    const ChartData data = sampleChart();
    const ChartGeometry g = layoutChart(data, 320, 240);
    // One painting callback serves every encoding below, so any difference comes from the encoders
    // alone.
    const Painting paint = [&](QPainter &painter) { paintChart(painter, data, g); };
    const std::string first = encodePdf(paint, 320, 240, "chart", kLastDay);
    // Stamped with the given day, not the writer's clock.
    QVERIFY(first.find("/CreationDate (D:20240630000000") != std::string::npos);
    // Encoding the same chart twice must give identical bytes, for PDF and SVG alike.
    QCOMPARE(encodePdf(paint, 320, 240, "chart", kLastDay), first);
    QCOMPARE(encodeSvg(paint, 320, 240, "chart"), encodeSvg(paint, 320, 240, "chart"));
}

// QTEST_MAIN creates the application and runs the slots; the included moc file is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestChartDocuments)
#include "tst_chartdocuments.moc"
