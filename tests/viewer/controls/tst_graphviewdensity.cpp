// GraphView on a screen of twice the usual density (QT_SCALE_FACTOR=2, set
// before the application starts): the picture is drawn one pixel on one
// device pixel, centred and cut in device pixels, neither doubled nor
// smoothed, so the screen shows exactly what a save writes.

#include "graphview.h"
#include "testwindows.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

using namespace viewer;

namespace {

QImage coordinatePicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + 100));
    return picture;
}

} // namespace

class GraphViewDensityTest : public QObject
{
    Q_OBJECT

private slots:
    void pictureIsShownPixelForPixel_data();
    void pictureIsShownPixelForPixel();
};

void GraphViewDensityTest::pictureIsShownPixelForPixel_data()
{
    QTest::addColumn<QSize>("area");    // in the widget's own (logical) pixels
    QTest::addColumn<QSize>("picture"); // in picture pixels

    QTest::newRow("smaller, even margins") << QSize(300, 200) << QSize(100, 50);
    QTest::newRow("smaller, odd picture") << QSize(300, 201) << QSize(101, 51);
    QTest::newRow("exactly the area's device pixels") << QSize(160, 120) << QSize(320, 240);
    QTest::newRow("one device pixel larger") << QSize(160, 120) << QSize(321, 241);
    QTest::newRow("larger, cut evenly") << QSize(120, 80) << QSize(640, 480);
}

void GraphViewDensityTest::pictureIsShownPixelForPixel()
{
    QFETCH(QSize, area);
    QFETCH(QSize, picture);

    QWidget window;
    auto *view = new GraphView(&window);
    auto *fill = new QVBoxLayout(&window);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(view);
    window.setFixedSize(area);
    QVERIFY(showExposed(window));
    QCOMPARE(view->devicePixelRatioF(), 2.0);

    const QImage shownPicture = coordinatePicture(picture.width(), picture.height());
    view->setPicture(shownPicture);
    const QImage shown = view->grab().toImage();
    QCOMPARE(shown.size(), area * 2); // device pixels

    const QRect onDevice = centredPictureRect(picture, area * 2);
    const QRect visible = onDevice.intersected(QRect(QPoint(0, 0), area * 2));
    int wrong = 0;
    for (int y = visible.top(); y <= visible.bottom(); ++y)
        for (int x = visible.left(); x <= visible.right(); ++x)
            if (shown.pixel(x, y) != shownPicture.pixel(x - onDevice.left(), y - onDevice.top()))
                ++wrong;
    QCOMPARE(wrong, 0);
    QCOMPARE(view->picture().size(), picture); // what a save writes
}

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    GraphViewDensityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_graphviewdensity.moc"
