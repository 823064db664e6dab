#pragma once

#include "svgencoder.h"

#include <string>

namespace graphd {

// The painting as a one-page PDF of width x height points, its text kept as
// text (with the fonts' subsets embedded). One point is one unit of the
// painting, as one pixel is in a picture. The document says it was made on
// `creationDay`, so that one painting always gives the same bytes.
std::string encodePdf(const Painting &paint, int width, int height, const std::string &title, int creationDay);

} // namespace graphd
