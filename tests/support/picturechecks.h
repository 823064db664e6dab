#pragma once

// Looking for a line's colour in a rendered chart. Lines are anti-aliased,
// so a pixel on a line is the colour blended over the background; these
// checks accept a strong, consistent blend and nothing else (a grey grid
// line or another colour is not a faint blue).

#include <QColor>
#include <QImage>
#include <QRectF>

#include <algorithm>
#include <cmath>

inline bool showsColour(QRgb pixel, const QColor &colour, double minimumCover = 0.45)
{
    const int channels[3][2] = {
        {qRed(pixel), colour.red()}, {qGreen(pixel), colour.green()}, {qBlue(pixel), colour.blue()}};
    double low = 1, high = 0, spread = 0;
    for (const auto &channel : channels) {
        const int pixelValue = channel[0], colourValue = channel[1];
        const int room = 255 - colourValue;
        if (room < 40) {
            // A channel the colour keeps near full: the blend must keep it too.
            spread = std::max(spread, std::abs(255.0 - pixelValue) / 255.0);
            continue;
        }
        const double cover = (255.0 - pixelValue) / room;
        low = std::min(low, cover);
        high = std::max(high, cover);
    }
    return low >= minimumCover && high - low <= 0.3 && spread <= 0.3;
}

inline bool colourAround(const QImage &image, double x, double y, const QColor &colour, int radius = 2)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = static_cast<int>(std::floor(x)) + dx, py = static_cast<int>(std::floor(y)) + dy;
            if (image.rect().contains(px, py) && showsColour(image.pixel(px, py), colour))
                return true;
        }
    return false;
}

inline bool colourInColumn(const QImage &image, int x, const QRectF &plot, const QColor &colour)
{
    for (int y = static_cast<int>(plot.top()); y <= static_cast<int>(plot.bottom()); ++y)
        if (showsColour(image.pixel(x, y), colour, 0.3))
            return true;
    return false;
}
