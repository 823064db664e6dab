// The chart's own stroker of wide lines: where its ink lands, its flat ends,
// its dashes, one blend per shape, odd polylines, the picture's edges, and
// pictures it must refuse or clip to.

#include "widelinerasteriser.h"

#include <QSet>
#include <QTest>

#include <limits>
#include <stdexcept>

using namespace graphd;

namespace {

constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kBlue = 0xff1f77b4;

QImage whitePicture(int width = 60, int height = 40)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kWhite);
    return image;
}

// How much of the way from white to blue a pixel is, 0 to 1.
double coverOf(const QImage &image, int x, int y)
{
    return (255.0 - qRed(image.pixel(x, y))) / (255.0 - qRed(kBlue));
}

QImage stroked(const std::vector<QPointF> &points, const WideLineStyle &style, double along = 0)
{
    QImage image = whitePicture();
    WideLineRasteriser rasteriser(image);
    rasteriser.add(points.data(), static_cast<int>(points.size()), style, along);
    rasteriser.blend(style);
    return image;
}

} // namespace

class TestWideLineRasteriser : public QObject
{
    Q_OBJECT

private slots:
    void coverAcrossALine_data();
    void coverAcrossALine();
    void endsAreFlatAtTheFirstAndLastPoint();
    void aJointLeavesNoSeam();
    void overlappingPiecesAreBlendedOnce();
    void dashesFollowThePatternAlongTheLine();
    void fewColoursOnALine();
    void linesBeyondThePictureAreClipped();
    void oddPolylinesDrawAsTheirPlainShape_data();
    void oddPolylinesDrawAsTheirPlainShape();
    void inkAtEdgesAndSharpTurns_data();
    void inkAtEdgesAndSharpTurns();
    void aShapeNeverBlendedLeavesNoInk();
    void refusesAPictureItCannotDrawOn();
};

void TestWideLineRasteriser::coverAcrossALine_data()
{
    QTest::addColumn<double>("centre"); // the line's y
    QTest::addColumn<double>("width");
    QTest::addColumn<QList<double>>("covers"); // of rows 8 to 13
    QTest::newRow("2 px on a pixel centre") << 10.5 << 2.0 << QList<double>{0, 0.5, 1, 0.5, 0, 0};
    QTest::newRow("2 px on a pixel edge") << 11.0 << 2.0 << QList<double>{0, 0, 1, 1, 0, 0};
    QTest::newRow("4 px") << 11.0 << 4.0 << QList<double>{0, 1, 1, 1, 1, 0};
    QTest::newRow("1.5 px") << 10.5 << 1.5 << QList<double>{0, 0.25, 1, 0.25, 0, 0};
}

void TestWideLineRasteriser::coverAcrossALine()
{
    QFETCH(double, centre);
    QFETCH(double, width);
    QFETCH(QList<double>, covers);
    const QImage image = stroked({{5, centre}, {55, centre}}, {kBlue, width});
    constexpr double kStep = 1.0 / (WideLineRasteriser::kCoverLevels - 1);
    for (int row = 0; row < covers.size(); ++row)
        for (int x : {20, 30, 40})
            QVERIFY2(std::abs(coverOf(image, x, 8 + row) - covers[row]) <= kStep,
                     qPrintable(QString("row %1: %2").arg(8 + row).arg(coverOf(image, x, 8 + row))));
    // Fully covered pixels take the colour exactly.
    QCOMPARE(image.pixel(30, static_cast<int>(centre)), kBlue);
}

void TestWideLineRasteriser::endsAreFlatAtTheFirstAndLastPoint()
{
    const QImage image = stroked({{10, 20.5}, {30, 20.5}}, {kBlue, 6});
    QCOMPARE(image.pixel(9, 20), kWhite);
    QCOMPARE(image.pixel(10, 20), kBlue);
    QCOMPARE(image.pixel(29, 20), kBlue);
    QCOMPARE(image.pixel(30, 20), kWhite);
    // A round end would reach the pixels beyond it.
    for (int y = 17; y <= 23; ++y) {
        QCOMPARE(image.pixel(8, y), kWhite);
        QCOMPARE(image.pixel(31, y), kWhite);
    }
}

void TestWideLineRasteriser::aJointLeavesNoSeam()
{
    // Many short pieces in a straight line: every pixel on it as full as on one long piece.
    std::vector<QPointF> pieces;
    for (double x = 5; x <= 55; x += 0.7)
        pieces.emplace_back(x, 20.5);
    const QImage many = stroked(pieces, {kBlue, 2});
    const QImage one = stroked({pieces.front(), pieces.back()}, {kBlue, 2});
    for (int x = 8; x < 52; ++x)
        for (int y = 18; y <= 22; ++y)
            QVERIFY2(std::abs(coverOf(many, x, y) - coverOf(one, x, y)) < 0.01, qPrintable(QString::number(x)));
    // A right angle gets a bevel: its outer corner cut across, neither
    // notched nor square.
    const QImage corner = stroked({{10, 10.5}, {30.5, 10.5}, {30.5, 30}}, {kBlue, 4});
    QCOMPARE(corner.pixel(30, 9), kBlue);
    QVERIFY2(coverOf(corner, 31, 9) > 0.3 && coverOf(corner, 31, 9) < 0.7,
             qPrintable(QString::number(coverOf(corner, 31, 9))));
    QCOMPARE(corner.pixel(32, 8), kWhite);
}

void TestWideLineRasteriser::overlappingPiecesAreBlendedOnce()
{
    const std::vector<QPointF> line{{5, 10.5}, {50, 13.2}};
    const WideLineStyle style{kBlue, 2};
    QImage twice = whitePicture();
    WideLineRasteriser rasteriser(twice);
    rasteriser.add(line.data(), 2, style);
    rasteriser.add(line.data(), 2, style);
    rasteriser.blend(style);
    QCOMPARE(twice, stroked(line, style));
    // Two blends are two shapes: the soft edge darkens.
    QImage apart = whitePicture();
    WideLineRasteriser separately(apart);
    for (int i = 0; i < 2; ++i) {
        separately.add(line.data(), 2, style);
        separately.blend(style);
    }
    QVERIFY(apart != twice);
}

void TestWideLineRasteriser::dashesFollowThePatternAlongTheLine()
{
    const WideLineStyle dashed{kBlue, 2, 6, 3};
    const QImage image = stroked({{0, 20}, {60, 20}}, dashed);
    // Dashes over [0, 6), [9, 15), ...: the middle of each dash full, of each gap empty.
    for (int period = 0; period < 6; ++period) {
        QCOMPARE(image.pixel(period * 9 + 3, 20), kBlue);
        QCOMPARE(image.pixel(period * 9 + 7, 20), kWhite);
    }
    // Starting 3 pixels into the pattern moves the dashes back by 3.
    const QImage later = stroked({{0, 20}, {60, 20}}, dashed, 3);
    QCOMPARE(later.pixel(1, 20), kBlue);
    QCOMPARE(later.pixel(4, 20), kWhite);
    QCOMPARE(later.pixel(7, 20), kBlue);
    // The pattern runs on round a corner.
    const QImage bent = stroked({{0, 10}, {4.5, 10}, {4.5, 39}}, dashed);
    QCOMPARE(bent.pixel(4, 10 + 7), kBlue);  // 4.5 + 7 pixels along: inside the second dash
    QCOMPARE(bent.pixel(4, 10 + 3), kWhite); // 4.5 + 3: in the first gap
}

void TestWideLineRasteriser::fewColoursOnALine()
{
    const QImage image = stroked({{3, 5}, {20, 33}, {41, 8.3}, {57, 30}}, {kBlue, 2.3});
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 3);
    QVERIFY2(colours.size() <= WideLineRasteriser::kCoverLevels, qPrintable(QString::number(colours.size())));
}

void TestWideLineRasteriser::linesBeyondThePictureAreClipped()
{
    QImage image = whitePicture(30, 20);
    WideLineRasteriser rasteriser(image);
    const std::vector<QPointF> across{{-50, -40}, {15, 10}, {90, 70}, {100, -30}};
    const std::vector<QPointF> outside{{-40, -10}, {-5, -20}};
    const WideLineStyle wide{kBlue, 9};
    rasteriser.add(across.data(), 4, wide);
    rasteriser.add(outside.data(), 2, wide);
    rasteriser.blend(wide);
    QCOMPARE(image.pixel(15, 10), kBlue);
    QCOMPARE(image.pixel(0, 19), kWhite);
}

void TestWideLineRasteriser::oddPolylinesDrawAsTheirPlainShape_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<QList<QPointF>>("plain"); // the same shape, drawn as it should look
    const QList<QPointF> line{{10, 20.5}, {50, 20.5}};
    QTest::newRow("a repeated point inside") << QList<QPointF>{{10, 20.5}, {30, 20.5}, {30, 20.5}, {50, 20.5}} << line;
    // The start stays flat, with no bevel towards nowhere.
    QTest::newRow("a repeated first point") << QList<QPointF>{{10, 20.5}, {10, 20.5}, {50, 20.5}} << line;
    QTest::newRow("a repeated last point") << QList<QPointF>{{10, 20.5}, {50, 20.5}, {50, 20.5}} << line;
    QTest::newRow("a slope in steps") << QList<QPointF>{{5, 5}, {15, 10}, {25, 15}, {45, 25}}
                                      << QList<QPointF>{{5, 5}, {45, 25}};
    QTest::newRow("a vertical in steps") << QList<QPointF>{{20.5, 5}, {20.5, 12}, {20.5, 12.25}, {20.5, 35}}
                                         << QList<QPointF>{{20.5, 5}, {20.5, 35}};
}

void TestWideLineRasteriser::oddPolylinesDrawAsTheirPlainShape()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(QList<QPointF>, plain);
    const WideLineStyle style{kBlue, 2.5};
    QCOMPARE(stroked({points.begin(), points.end()}, style), stroked({plain.begin(), plain.end()}, style));
}

void TestWideLineRasteriser::inkAtEdgesAndSharpTurns_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<double>("width");
    QTest::addColumn<QList<QPoint>>("full");
    QTest::addColumn<QList<QPoint>>("partial"); // covered in part, neither white nor blue
    QTest::addColumn<QList<QPoint>>("white");
    QTest::newRow("vertical") << QList<QPointF>{{20.5, 5}, {20.5, 35}} << 2.0 << QList<QPoint>{{20, 5}, {20, 34}}
                              << QList<QPoint>{{19, 20}, {21, 20}}
                              << QList<QPoint>{{18, 20}, {22, 20}, {20, 4}, {20, 35}};
    QTest::newRow("along the last row") << QList<QPointF>{{5, 39.5}, {55, 39.5}} << 2.0 << QList<QPoint>{{30, 39}}
                                        << QList<QPoint>{{30, 38}} << QList<QPoint>{{30, 37}, {56, 39}};
    // Ink clipped at the right edge must not spill into the next row's start,
    // where the line's left leg blends the rows' first pixels.
    QTest::newRow("along the right edge")
        << QList<QPointF>{{20.5, 35}, {20.5, 5}, {58.25, 5}, {58.25, 35}} << 5.0 << QList<QPoint>{{56, 20}, {59, 20}}
        << QList<QPoint>{{55, 20}} << QList<QPoint>{{54, 20}, {0, 20}, {1, 20}, {2, 20}, {0, 21}, {0, 34}};
    QTest::newRow("in from beyond the left edge")
        << QList<QPointF>{{-30, 20.5}, {30, 20.5}} << 2.0 << QList<QPoint>{{0, 20}, {29, 20}}
        << QList<QPoint>{{0, 19}, {0, 21}} << QList<QPoint>{{30, 20}, {59, 19}, {59, 20}};
    // The bevel cuts the spike's tip off across, half a pixel past the point.
    QTest::newRow("a spike") << QList<QPointF>{{10, 35}, {12, 5}, {14, 35}} << 2.0 << QList<QPoint>{{11, 6}, {12, 6}}
                             << QList<QPoint>{{11, 4}, {12, 4}} << QList<QPoint>{{11, 3}, {12, 3}, {9, 6}, {14, 6}};
    QTest::newRow("a full turn back") << QList<QPointF>{{10, 20.5}, {40, 20.5}, {10, 20.5}} << 2.0
                                      << QList<QPoint>{{39, 20}} << QList<QPoint>{{40, 20}, {39, 19}}
                                      << QList<QPoint>{{41, 20}, {40, 18}, {9, 20}};
    // Left out with its segments, and no straight run goes through it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("a point not a number")
        << QList<QPointF>{{10, 20.5}, {30, 20.5}, {nan, nan}, {40, 30.5}, {55, 30.5}} << 2.0
        << QList<QPoint>{{20, 20}, {45, 30}} << QList<QPoint>{} << QList<QPoint>{{35, 26}, {35, 25}, {0, 0}, {59, 39}};
    QTest::newRow("all points the same") << QList<QPointF>{{30, 20}, {30, 20}, {30, 20}} << 2.0 << QList<QPoint>{}
                                         << QList<QPoint>{} << QList<QPoint>{{29, 19}, {30, 19}, {29, 20}, {30, 20}};
}

void TestWideLineRasteriser::inkAtEdgesAndSharpTurns()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(double, width);
    QFETCH(QList<QPoint>, full);
    QFETCH(QList<QPoint>, partial);
    QFETCH(QList<QPoint>, white);
    const QImage image = stroked({points.begin(), points.end()}, {kBlue, width});
    const auto at = [](QPoint p) { return qPrintable(QString("at %1, %2").arg(p.x()).arg(p.y())); };
    for (const QPoint p : full)
        QVERIFY2(image.pixel(p) == kBlue, at(p));
    for (const QPoint p : partial)
        QVERIFY2(image.pixel(p) != kBlue && image.pixel(p) != kWhite, at(p));
    for (const QPoint p : white)
        QVERIFY2(image.pixel(p) == kWhite, at(p));
}

void TestWideLineRasteriser::aShapeNeverBlendedLeavesNoInk()
{
    const std::vector<QPointF> forgottenLine{{10.5, 5}, {10.5, 35}};
    {
        QImage unused = whitePicture();
        WideLineRasteriser forgotten(unused);
        forgotten.add(forgottenLine.data(), 2, {kBlue, 3});
    }
    // The next rasteriser of that size on this thread shows only its own
    // line, also in the rows and columns the forgotten one touched.
    const QImage image = stroked({{20.5, 5}, {20.5, 35}}, {kBlue, 3});
    QCOMPARE(image.pixel(20, 20), kBlue);
    QCOMPARE(image.pixel(10, 20), kWhite);
}

void TestWideLineRasteriser::refusesAPictureItCannotDrawOn()
{
    for (QImage::Format format :
         {QImage::Format_RGB888, QImage::Format_Indexed8, QImage::Format_ARGB32_Premultiplied}) {
        QImage image(10, 10, format);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, WideLineRasteriser{image});
    }
}

QTEST_MAIN(TestWideLineRasteriser)
#include "tst_widelinerasteriser.moc"
