/*
 * Compares the PNG decoding of viewer::PngImage with Qt's QImage reader. runDecodeBench draws one
 * large chart-like picture and writes it to a temporary folder twice, as an RGB PNG and as a
 * palette PNG. benchOneFile times three loaders over one file and prints min, median, max and the
 * ratio of medians. It also checks that PngImage's bitmap has Qt's pixels. The result is 0 only
 * when both files decode to the same pixels.
 */
#include "decodebench.h"

#include "benchfigures.h"
#include "pngimage.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <cmath>

using namespace viewer;

namespace {

// A chart like the service draws, only large: white ground, a grid, axis
// labels and four antialiased rank lines of 3000 points each.
QImage graphLikePicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    // For 4000 x 3000 the plot starts at (120, 60) and is 3820 x 2840, leaving room for labels.
    const QRect plot(120, 60, width - 180, height - 160);
    painter.setPen(QPen(QColor(225, 225, 225), 1));
    for (int x = plot.left(); x <= plot.right(); x += 100)
        painter.drawLine(x, plot.top(), x, plot.bottom());
    for (int y = plot.top(); y <= plot.bottom(); y += 100)
        painter.drawLine(plot.left(), y, plot.right(), y);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRect(plot);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    painter.setFont(font);
    for (int i = 0; i <= 10; ++i) {
        // Eleven date and value labels sit at tenths of the plot; the date labels are moved 30 px
        // left.
        painter.drawText(QPoint(plot.left() + i * plot.width() / 10 - 30, plot.bottom() + 50),
                         QStringLiteral("2024-%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        painter.drawText(QPoint(20, plot.top() + i * plot.height() / 10 + 10), QString::number(i * 1000));
    }

    const QColor colours[] = {QColor(0, 80, 200), QColor(220, 40, 40), QColor(30, 160, 60), QColor(240, 150, 0)};
    for (int line = 0; line < 4; ++line) {
        QPainterPath path;
        const int points = 3000;
        for (int i = 0; i < points; ++i) {
            const double t = double(i) / (points - 1);
            // The value stays within 0.5 ± 0.38, so 0.12 to 0.88. Times 0.9, that is 0.108 to
            // 0.792 of the plot height, so every point lies inside the frame. The second sine adds
            // a fast ripple over the slow wave.
            const double value =
                0.5 + 0.3 * std::sin(t * (6 + line * 3) + line) + 0.08 * std::sin(t * 157.0 * (line + 1));
            const QPointF point(plot.left() + t * plot.width(), plot.top() + value * plot.height() * 0.9);
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        painter.setPen(QPen(colours[line], 4));
        painter.drawPath(path);
        // A legend swatch and a name for each line, 50 px apart.
        painter.fillRect(QRect(plot.right() - 500, plot.top() + 40 + line * 50, 40, 20), colours[line]);
        painter.drawText(QPoint(plot.right() - 440, plot.top() + 62 + line * 50),
                         QStringLiteral("site-%1.example").arg(line + 1));
    }
    return picture;
}

bool samePixels(const QImage &ours, const QImage &theirs)
{
    // Both sides are converted to RGB32 first, so an indexed image from Qt compares by its
    // colours, not by its format.
    return ours.size() == theirs.size() &&
           ours.convertToFormat(QImage::Format_RGB32) == theirs.convertToFormat(QImage::Format_RGB32);
}

int benchOneFile(const QString &label, const QString &path, int runs)
{
    // Ours, Qt's reader, and Qt's reader plus the conversion to the RGB32
    // bitmap the window shows (nothing to convert for an RGB file).
    Timings times[3];
    PngImage png;
    QImage qtImage;
    for (int run = 0; run < runs; ++run) {
        // Rotate which goes first, so none always meets a warm cache.
        for (int turn = 0; turn < 3; ++turn) {
            // Run 0 goes 0,1,2, run 1 goes 1,2,0 and run 2 goes 2,0,1, so each loader runs first a
            // third of the time.
            const int which = (run + turn) % 3;
            QElapsedTimer clock;
            clock.start();
            if (which == 0)
                png.loadFromFile(path);
            else if (which == 1)
                qtImage = QImage(path);
            else
                qtImage = QImage(path).convertToFormat(QImage::Format_RGB32);
            // nsecsElapsed divided by 1e6 gives milliseconds with sub-millisecond precision.
            times[which].milliseconds.append(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    // qtImage holds whichever Qt load came last. Both Qt loads give the same pixels once converted
    // to RGB32.
    const bool same = samePixels(png.toBitmap(), qtImage);

    printLine(QStringLiteral("%1 (%2 x %3, %4 KiB)")
                  .arg(label)
                  .arg(png.width())
                  .arg(png.height())
                  .arg(QFileInfo(path).size() / 1024));
    printLine(QStringLiteral("  PngImage::loadFromFile    %1").arg(times[0].summary()));
    printLine(QStringLiteral("  QImage(path)                %1").arg(times[1].summary()));
    printLine(QStringLiteral("  QImage(path) as RGB32       %1").arg(times[2].summary()));
    // A ratio below 1 means PngImage's median was the faster.
    printLine(QStringLiteral("  ratio of medians            %1 against QImage(path), %2 against it as RGB32")
                  .arg(times[0].median() / times[1].median(), 0, 'f', 2)
                  .arg(times[0].median() / times[2].median(), 0, 'f', 2));
    printLine(QStringLiteral("  same pixels                 %1").arg(same ? "yes" : "NO"));
    return same ? 0 : 1;
}

} // namespace

int runDecodeBench(int runs)
{
    // QTemporaryDir deletes the folder and both PNGs when it goes out of scope.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        printLine(QStringLiteral("cannot make a temporary folder: %1").arg(folder.errorString()));
        return 1;
    }
    const QImage picture = graphLikePicture(4000, 3000);

    const QString rgbPath = folder.filePath(QStringLiteral("graph-rgb.png"));
    const QString palettePath = folder.filePath(QStringLiteral("graph-palette.png"));
    QImageWriter rgbWriter(rgbPath, "png");
    QImageWriter paletteWriter(palettePath, "png");
    if (!rgbWriter.write(picture) ||
        !paletteWriter.write(picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither))) {
        printLine(QStringLiteral("cannot write the test pictures into %1").arg(folder.path()));
        return 1;
    }

    printLine(QStringLiteral("PNG decode of a 4000 x 3000 graph, %1 runs each").arg(runs));
    const int rgb = benchOneFile(QStringLiteral("8-bit RGB"), rgbPath, runs);
    const int palette = benchOneFile(QStringLiteral("8-bit palette"), palettePath, runs);
    // Bitwise OR of the two 0/1 results, so 1 if either file's pixels differ.
    return rgb | palette;
}
