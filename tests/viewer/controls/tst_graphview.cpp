/*
 * Checks where GraphView places its picture. centredPictureRect is tested on its own against a
 * table of sizes; then a view filling a GraphArea is grabbed and single pixels are compared. The
 * pictures come from coordinatePicture, so a grabbed pixel names the picture pixel drawn there,
 * and a pixel equal to Background shows the area behind the view. Further tests check that the
 * view never brings up scroll bars and that setPicture keeps the picture as an RGB32 bitmap.
 */
#include "graphview.h"
#include "paintcounter.h"
#include "testwindows.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace viewer;

namespace {

constexpr QRgb Background = 0xff336699;

// Each pixel tells where it lies in the picture, so a grabbed pixel shows
// which part of the picture ended up there.
QImage coordinatePicture(int width, int height)
{
    // qRgb keeps only the low eight bits of each channel. The pictures here are at most 256 pixels
    // each way, so every pixel holds its own coordinates exactly.
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x, y, 200));
    return picture;
}

// The graph area: a coloured background, the "Sitegauge Viewer" caption beneath, the image over it.
struct GraphArea
{
    explicit GraphArea(QSize size)
    {
        // The palette fill is what shows wherever the picture does not cover the area. The label
        // is created before the view, so the later sibling, the view, lies above it.
        area.setAutoFillBackground(true);
        QPalette palette = area.palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(Background));
        area.setPalette(palette);
        label = new QLabel(QStringLiteral("Sitegauge Viewer"), &area);
        label->setGeometry(8, 8, 91, 13);
        image = new GraphView(&area);
        auto *fill = new QVBoxLayout(&area);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(image);
        // With no layout margins and a fixed size, the view takes exactly the area's size, which
        // the geometry check in withoutPictureTheAreaShows expects.
        area.setFixedSize(size);
    }

    bool show() { return showExposed(area); }

    QWidget area;
    QLabel *label = nullptr;
    GraphView *image = nullptr;
};

} // namespace

class GraphViewTest : public QObject
{
    Q_OBJECT

private slots:
    void centredRect_data();
    void centredRect();

    void withoutPictureTheAreaShows();
    void smallerPictureStandsCentred();
    void largerPictureIsCutEvenly();
    void neverMakesScrollBars();
    void pictureIsKeptAsBitmap();
};

// Every row matches (area - picture) / 2 on each axis in C++ integer division, which truncates
// toward zero. For example, (20 - 11) / 2 gives 4, (10 - 13) / 2 gives -1 and (100 - 101) / 2
// gives 0. The picture's own size is kept in every row.
void GraphViewTest::centredRect_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QRect>("expected");

    QTest::newRow("smaller") << QSize(100, 50) << QSize(200, 100) << QRect(50, 25, 100, 50);
    QTest::newRow("same size") << QSize(200, 100) << QSize(200, 100) << QRect(0, 0, 200, 100);
    QTest::newRow("larger") << QSize(300, 200) << QSize(200, 100) << QRect(-50, -50, 300, 200);
    QTest::newRow("wider, lower") << QSize(300, 50) << QSize(200, 100) << QRect(-50, 25, 300, 50);
    // Odd differences: the odd pixel goes to the right and bottom.
    QTest::newRow("smaller by odd") << QSize(11, 10) << QSize(20, 21) << QRect(4, 5, 11, 10);
    QTest::newRow("larger by odd") << QSize(13, 12) << QSize(10, 9) << QRect(-1, -1, 13, 12);
    QTest::newRow("larger by one") << QSize(101, 101) << QSize(100, 100) << QRect(0, 0, 101, 101);
    QTest::newRow("empty area") << QSize(10, 10) << QSize(0, 0) << QRect(-5, -5, 10, 10);
}

void GraphViewTest::centredRect()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, area);
    QFETCH(QRect, expected);
    QCOMPARE(centredPictureRect(picture, area), expected);
}

void GraphViewTest::withoutPictureTheAreaShows()
{
    GraphArea ui(QSize(300, 200));
    QVERIFY(ui.show());
    QVERIFY(!ui.image->hasPicture());
    QVERIFY(ui.image->pictureRect().isEmpty());
    QCOMPARE(ui.image->geometry(), QRect(0, 0, 300, 200));

    // With no picture set, both the background and the label beneath the view must show in the
    // grab.
    const QImage shown = ui.area.grab().toImage();
    QCOMPARE(shown.pixel(150, 100), Background);
    QCOMPARE(shown.pixel(299, 199), Background);
    // The label's text shows through where it lies.
    bool labelDrawn = false;
    // Scans the label's rectangle, 91 by 13 from (8, 8), for any pixel that is not Background.
    for (int y = 8; y < 21 && !labelDrawn; ++y)
        for (int x = 8; x < 99 && !labelDrawn; ++x)
            labelDrawn = shown.pixel(x, y) != Background;
    QVERIFY(labelDrawn);
}

void GraphViewTest::smallerPictureStandsCentred()
{
    // The odd height of 201 gives (201 - 50) / 2 = 75 for the top, which leaves the odd pixel
    // below the picture.
    GraphArea ui(QSize(300, 201));
    QVERIFY(ui.show());
    // Events queued by showing are handled before paints start being counted.
    QCoreApplication::processEvents();
    PaintCounter counter(ui.image);
    ui.image->setPicture(coordinatePicture(100, 50));
    // Waits for a paint after the new picture was set, so the grab below shows it.
    QTRY_VERIFY(counter.paints > 0);
    QCOMPARE(ui.image->pictureRect(), QRect(100, 75, 100, 50));

    const QImage shown = ui.area.grab().toImage();
    // The picture's first and last pixels land on the rect's corners. The pixels just outside each
    // edge must show the area.
    QCOMPARE(shown.pixel(100, 75), qRgb(0, 0, 200));
    QCOMPARE(shown.pixel(199, 124), qRgb(99, 49, 200));
    QCOMPARE(shown.pixel(99, 75), Background);
    QCOMPARE(shown.pixel(200, 124), Background);
    QCOMPARE(shown.pixel(150, 74), Background);
    QCOMPARE(shown.pixel(150, 125), Background);
}

void GraphViewTest::largerPictureIsCutEvenly()
{
    GraphArea ui(QSize(120, 80));
    QVERIFY(ui.show());
    // 81 and 71 pixels too many: 40 and 35 cut at the left and top.
    ui.image->setPicture(coordinatePicture(201, 151));
    // pictureRect keeps the full, uncut size and only moves the origin to negative offsets.
    QCOMPARE(ui.image->pictureRect(), QRect(-40, -35, 201, 151));

    const QImage shown = ui.area.grab().toImage();
    QCOMPARE(shown.size(), QSize(120, 80));
    // Area pixel (0, 0) shows picture pixel (40, 35), and (119, 79) shows (40 + 119, 35 + 79) =
    // (159, 114).
    QCOMPARE(shown.pixel(0, 0), qRgb(40, 35, 200));
    QCOMPARE(shown.pixel(119, 79), qRgb(159, 114, 200));
    QCOMPARE(ui.area.size(), QSize(120, 80));
}

void GraphViewTest::neverMakesScrollBars()
{
    QScrollArea box;
    box.setWidgetResizable(true);
    auto *area = new QWidget;
    auto *image = new GraphView(area);
    auto *fill = new QVBoxLayout(area);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(image);
    box.setWidget(area);
    box.resize(300, 200);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    // A 900 by 700 picture is far larger than the 300 by 200 box. The view must still stay the
    // viewport's size, with both scroll bars hidden.
    image->setPicture(coordinatePicture(250, 250).scaled(900, 700));
    QCoreApplication::processEvents();

    QVERIFY(!box.horizontalScrollBar()->isVisible());
    QVERIFY(!box.verticalScrollBar()->isVisible());
    QCOMPARE(image->size(), box.viewport()->size());
}

void GraphViewTest::pictureIsKeptAsBitmap()
{
    GraphView image;
    // An opaque ARGB32 image. setPicture must keep it as RGB32 with the same size and colours.
    QImage translucent(4, 3, QImage::Format_ARGB32);
    translucent.fill(qRgba(255, 0, 0, 255));
    image.setPicture(translucent);
    QVERIFY(image.hasPicture());
    QCOMPARE(image.picture().format(), QImage::Format_RGB32);
    QCOMPARE(image.picture().size(), QSize(4, 3));
    QCOMPARE(image.picture().pixel(1, 1), qRgb(255, 0, 0));

    // A null image clears the picture, so pictureRect becomes empty again.
    image.setPicture(QImage());
    QVERIFY(!image.hasPicture());
    QVERIFY(image.pictureRect().isEmpty());
}

QTEST_MAIN(GraphViewTest)
#include "tst_graphview.moc"
