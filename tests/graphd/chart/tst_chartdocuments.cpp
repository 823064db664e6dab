// The chart as SVG and PDF: drawn back (the SVG by Qt's renderer, the PDF by
// poppler's pdftoppm) at the PNG's size they show the PNG's layout, and their
// words stay text.

#include "chartgeometry.h"
#include "chartpainter.h"
#include "day.h"
#include "pdfencoder.h"
#include "picturechecks.h"
#include "svgencoder.h"

#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

using namespace graphd;

namespace {

const int kFirstDay = dayFromCivil(2023, 7, 1);
const int kLastDay = dayFromCivil(2024, 6, 30);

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
        for (int day = kFirstDay; day <= kLastDay; ++day)
            if (day % 50 != 7) // a gap now and then
                series.points.push_back({day, rank + ((day / 30) % 3) * rank / 10});
        data.series.push_back(std::move(series));
    }
    data.rangeNote = "no data before 2023-07-01";
    return data;
}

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
    QVERIFY(!drawnBack.isNull());
    QCOMPARE(drawnBack.size(), QSize(g.width, g.height));
    const QImage png = drawChart(data, g);
    for (std::size_t i = 0; i < data.series.size(); ++i)
        for (std::size_t at : {data.series[i].points.size() * 4 / 5, data.series[i].points.size() * 9 / 10}) {
            // Right of the range note, on a day in the middle of a month's
            // steady rank, away from any gap.
            const auto &points = data.series[i].points;
            while (at + 1 < points.size() && (points[at].day % 30 != 15 || points[at].day % 50 < 10))
                ++at;
            const RankPoint point = points[at];
            const double x = g.xForDay(point.day, data.firstDay, data.lastDay);
            QVERIFY(colourAround(png, x, g.yForRank(point.rank), seriesColour(i)));
            QVERIFY2(colourAround(drawnBack, x, g.yForRank(point.rank), seriesColour(i)), data.series[i].label.c_str());
        }
    const double share = differingShare(png, drawnBack);
    QVERIFY2(share < 0.01, QByteArray::number(share).constData());
}

} // namespace

class TestChartDocuments : public QObject
{
    Q_OBJECT

private slots:
    void svgShowsThePngsLayout_data();
    void svgShowsThePngsLayout();
    void svgKeepsItsWordsAsText();
    void pdfShowsThePngsLayout();
    void pdfKeepsItsWordsAsText();
    void sameChartSameBytes();
};

void TestChartDocuments::svgShowsThePngsLayout_data()
{
    QTest::addColumn<QSize>("size");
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
    QVERIFY(svg.find("<svg width=\"" + std::to_string(size.width()) + "\" height=\"" + std::to_string(size.height()) +
                     "\"") != std::string::npos);
    compareWithThePng(svgDrawnBack(svg, size), data, g);
}

void TestChartDocuments::svgKeepsItsWordsAsText()
{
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
    compareWithThePng(QImage(dir.filePath("page.png")), data, g);
}

void TestChartDocuments::pdfKeepsItsWordsAsText()
{
    const ChartData data = sampleChart();
    const ChartGeometry g = layoutChart(data, 640, 480);
    const std::string pdf =
        encodePdf([&](QPainter &painter) { paintChart(painter, data, g); }, 640, 480, "chart", kLastDay);
    QProcess text;
    text.start("pdftotext", {"-", "-"});
    QVERIFY(text.waitForStarted(10000));
    text.write(pdf.data(), static_cast<qint64>(pdf.size()));
    text.closeWriteChannel();
    QVERIFY2(text.waitForFinished(30000), "pdftotext (poppler-utils) did not run");
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    for (const char *expected :
         {"alpha.example", "beta.example", "gamma.example", "Rank", "1k", "2024", "no data before 2023-07-01"})
        QVERIFY2(words.contains(QLatin1String(expected)), expected);
}

void TestChartDocuments::sameChartSameBytes()
{
    const ChartData data = sampleChart();
    const ChartGeometry g = layoutChart(data, 320, 240);
    const Painting paint = [&](QPainter &painter) { paintChart(painter, data, g); };
    const std::string first = encodePdf(paint, 320, 240, "chart", kLastDay);
    // Stamped with the given day, not the writer's clock.
    QVERIFY(first.find("/CreationDate (D:20240630000000") != std::string::npos);
    QCOMPARE(encodePdf(paint, 320, 240, "chart", kLastDay), first);
    QCOMPARE(encodeSvg(paint, 320, 240, "chart"), encodeSvg(paint, 320, 240, "chart"));
}

QTEST_MAIN(TestChartDocuments)
#include "tst_chartdocuments.moc"
