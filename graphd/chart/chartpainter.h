#pragma once

#include "chartdata.h"
#include "chartgeometry.h"

#include <QImage>
#include <QPainter>

#include <string>

namespace graphd {

// Draws the rank chart of `data` at the given size. Safe to call from any
// thread once a QGuiApplication exists.
QImage drawChart(const ChartData &data, int width, int height);
QImage drawChart(const ChartData &data, const ChartGeometry &geometry);

// A picture that states why no chart could be drawn, in words that fit it.
QImage drawProblem(const std::string &message, int width, int height);

// The same drawings on any paint device of the geometry's size: a picture,
// an SVG document or a PDF page, so that every format shows one layout.
void paintChart(QPainter &painter, const ChartData &data, const ChartGeometry &geometry);
void paintProblem(QPainter &painter, const std::string &message, int width, int height);

} // namespace graphd
