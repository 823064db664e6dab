#pragma once

#include <QPainter>

#include <functional>
#include <string>

namespace graphd {

// Paints one picture of the encoder's size onto whatever device it is given.
using Painting = std::function<void(QPainter &)>;

// The painting as an SVG document of width x height pixels, its text kept as
// text. The same painting on a QImage gives the PNG: one layout for both.
std::string encodeSvg(const Painting &paint, int width, int height, const std::string &title);

} // namespace graphd
