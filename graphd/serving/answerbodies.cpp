/*
 * Turns chart data, or a problem message, into a response body and content type in one of five
 * formats. CSV and JSON carry the data or message as text, and PNG encodes a drawn image. SVG and
 * PDF share one painting callback that is passed to their encoders with a title.
 */
#include "answerbodies.h"

#include "chartexport.h"
#include "chartpainter.h"
#include "day.h"
#include "pdfencoder.h"
#include "pngencoder.h"
#include "svgencoder.h"

namespace graphd {

namespace {

const std::string kChartTitle = "Sitegauge rank chart";
const std::string kProblemTitle = "Sitegauge cannot draw this graph";

} // namespace

std::string contentTypeOf(AnswerFormat format)
{
    return std::string(formatInfo(format).contentType);
}

void encodeChart(CachedAnswer &answer, const ChartData &data, const GraphRequest &request)
{
    answer.contentType = contentTypeOf(request.format);
    switch (request.format) {
    case AnswerFormat::Csv:
        answer.body = chartDataCsv(data);
        return;
    case AnswerFormat::Json:
        answer.body = chartDataJson(data);
        return;
    case AnswerFormat::Png:
        answer.body = encodePng(drawChart(data, request.width, request.height));
        return;
    case AnswerFormat::Svg:
    case AnswerFormat::Pdf: {
        // The layout is computed once and captured by reference in the painting, so the SVG or PDF
        // encoder paints with that geometry.
        const ChartGeometry geometry = layoutChart(data, request.width, request.height);
        const Painting paint = [&](QPainter &painter) { paintChart(painter, data, geometry); };
        // The PDF is stamped with answer.lastDay, so the caller must set it before this call; a
        // default CachedAnswer carries 0.
        answer.body = request.format == AnswerFormat::Svg
                          ? encodeSvg(paint, request.width, request.height, kChartTitle)
                          : encodePdf(paint, request.width, request.height, kChartTitle, answer.lastDay);
        return;
    }
    }
}

CachedAnswer problemBody(AnswerFormat format, int status, const std::string &message, int width, int height)
{
    CachedAnswer answer;
    answer.contentType = contentTypeOf(format);
    // The painting captures message, width and height by reference and is used only by the SVG and
    // PDF cases below, during this call.
    const Painting paint = [&](QPainter &painter) { paintProblem(painter, message, width, height); };
    switch (format) {
    case AnswerFormat::Csv:
        answer.body = problemCsv(message);
        break;
    case AnswerFormat::Json:
        answer.body = problemJson(status, message);
        break;
    case AnswerFormat::Png:
        answer.body = encodePng(drawProblem(message, width, height));
        break;
    case AnswerFormat::Svg:
        answer.body = encodeSvg(paint, width, height, kProblemTitle);
        break;
    case AnswerFormat::Pdf:
        // A problem has no snapshot day to stamp, so its PDF carries today's UTC day.
        answer.body = encodePdf(paint, width, height, kProblemTitle, todayUtc());
        break;
    }
    return answer;
}

} // namespace graphd
