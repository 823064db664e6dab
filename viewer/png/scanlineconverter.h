#pragma once

// Turns one scanline in the file's own format (packed low-depth samples,
// 16-bit samples in host order) into opaque RGB32 pixels, the stored colour
// of each, alpha dropped. Doing this ourselves is several times faster than
// libspng's general conversion for palette and grey images.

#include <QRgb>

#include <spng.h>

#include <cstdint>

namespace viewer {

class ScanlineConverter
{
public:
    ScanlineConverter(const spng_ihdr &header, const spng_plte &palette);

    // `in`: one row of the picture's width; `out`: as many RGB32 pixels.
    void convert(const unsigned char *in, QRgb *out) const;

private:
    void convertPacked(const unsigned char *in, QRgb *out) const;
    void convertColour(const unsigned char *in, const quint16 *wide, int channels, QRgb *out) const;

    uint32_t m_width;
    int m_depth;
    int m_colourType;
    bool m_shuffles; // the processor has SSSE3's byte shuffle
    QRgb m_table[256];
};

} // namespace viewer
