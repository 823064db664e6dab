#pragma once

#include <QPainter>

#include <functional>
#include <string>

namespace graphd {

// Paints one picture of the encoder's size onto whatever device it is given.
using Painting = std::function<void(QPainter &)>;

// The painting as an SVG document of width x height pixels, its text kept as
// text, its lines written compactly (see compactSvgLines) and a path stroked
// twice written once (see shareRepeatedSvgPaths). The same painting on a
// QImage gives the PNG: one layout for both.
std::string encodeSvg(const Painting &paint, int width, int height, const std::string &title);

// The document with the polylines of each group (one pen: one series) joined
// into one path of relative moves on a tenth-of-a-pixel grid, keeping in each
// pixel column of a run only its first, lowest, highest and last point and
// dropping points on a straight run: drawn, it shows the same picture in far
// fewer bytes. Everything else passes through unchanged.
std::string compactSvgLines(const std::string &svg);

// The document without groups that draw nothing and without group
// attributes that change nothing (the identity transform, font attributes of
// a group that holds no text), each tag on one line.
std::string compactSvgGroups(const std::string &svg);

} // namespace graphd
