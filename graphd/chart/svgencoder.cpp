#include "svgencoder.h"

#include <QBuffer>
#include <QSvgGenerator>

namespace graphd {

std::string encodeSvg(const Painting &paint, int width, int height, const std::string &title)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setTitle(QString::fromStdString(title));
    QPainter painter(&generator);
    paint(painter);
    painter.end();
    std::string svg = buffer.data().toStdString();
    // The generator gives the size in millimetres; a picture's is in pixels.
    const std::size_t open = svg.find("<svg width=\"");
    const std::size_t lineEnd = open == std::string::npos ? open : svg.find('\n', open);
    if (lineEnd != std::string::npos)
        svg.replace(open, lineEnd - open,
                    "<svg width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"");
    return svg;
}

} // namespace graphd
