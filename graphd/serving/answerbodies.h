#pragma once

#include "answercache.h"
#include "chartdata.h"
#include "graphrequest.h"

#include <string>

namespace graphd {

// The content type that goes with each format's body.
std::string contentTypeOf(AnswerFormat format);

// The chart in the format the request asked for: the picture (PNG, SVG or
// PDF) or the data behind it (CSV, JSON). Sets body and contentType.
// Throws PngEncodeError.
void encodeChart(CachedAnswer &answer, const ChartData &data, const GraphRequest &request);

// Why there is no chart, in the format asked for: a picture of the words in
// the picture formats, the words as CSV or JSON text in those.
CachedAnswer problemBody(AnswerFormat format, int status, const std::string &message, int width, int height);

} // namespace graphd
