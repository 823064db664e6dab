#pragma once

// Pictures the test servers answer with, made with Qt's own PNG writer so the
// viewer's decoder is checked against an independent encoder.

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <string>


// A picture whose every pixel differs from its neighbours, so that a shift,
// a flip or a lost row shows.
inline QImage patternedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xff, (x * 5 + y * 53) & 0xff, (x ^ y) * 7 & 0xff));
    return picture;
}

inline std::string pngBytes(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes.toStdString();
}
