#pragma once

#include <QImage>

#include <stdexcept>
#include <string>

namespace graphd {

class PngEncodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// How each row is filtered before deflate. Charts are long runs of one colour
// with thin lines across them: `Up` turns every row that repeats the one above
// into zeros, which deflate takes for almost nothing.
enum class PngRowFilter { None, Up };

// Which deflater packs the rows: the chart's own (rowdeflater.h), whose time
// follows the picture's detail, or libdeflate at `deflateLevel`, which walks
// every byte. Pictures wider than the own deflater's reach go to libdeflate.
enum class PngDeflater { Rows, Libdeflate };

// How the encoder works. The defaults are the fastest choice measured on
// real charts, whose files are also smaller than libdeflate's fast levels
// give (bench/render prints the comparison). The own deflater finds the row
// above by itself, so it takes the rows unfiltered.
struct PngSettings
{
    int deflateLevel = 4; // libdeflate's level, 1 (fastest) to 12
    PngRowFilter filter = PngRowFilter::None;
    PngDeflater deflater = PngDeflater::Rows;
};

// The image as a truecolour PNG file, in memory; the pixels decode to exactly
// the image's RGB values. Throws PngEncodeError.
std::string encodePng(const QImage &image, const PngSettings &settings = {});

} // namespace graphd
