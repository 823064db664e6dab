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

// How hard the encoder works. Charts are mostly flat colour: zlib level 1
// without row filters was the fastest choice measured (bench/render) and
// its files are about as small as the slow settings give.
struct PngSettings
{
    int zlibLevel = 1;
    int filter = 0;    // SPNG_FILTER_CHOICE_* bits; 0 means the service's default
    int strategy = -1; // zlib strategy (Z_RLE, Z_FILTERED, ...); -1 means the default
};

// The image as a truecolour PNG file, in memory. Throws PngEncodeError.
std::string encodePng(const QImage &image, const PngSettings &settings = {});

} // namespace graphd
