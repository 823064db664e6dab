#pragma once

// Writes PNG files byte by byte for the decoder tests: chunks with their CRC,
// image data deflated with zlib, every colour type, bit depth and Adam7, so
// the tests know exactly what each file holds, faults included.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QRgb>
#include <QVector>

// A picture as PNG samples: `channels` samples a pixel, row by row, each
// below 2^bitDepth (for colour type 3 the sample is the palette index).
struct PngPicture
{
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    int colourType = 2;
    bool interlaced = false;
    QVector<quint16> samples;
    QVector<QRgb> palette;   // colour type 3 only
    QByteArray transparency; // tRNS body, empty for none
    // Filter types the rows take in turn (in Adam7, counted over all passes'
    // rows); empty: every row unfiltered.
    QList<int> rowFilters;

    static int channelsOf(int colourType);
    int channels() const { return channelsOf(colourType); }

    // A picture whose samples run through the whole range of the depth.
    static PngPicture pattern(int width, int height, int colourType, int bitDepth, bool interlaced);

    // The colour every pixel must show: the stored colour, 16-bit samples
    // by their high byte, lower depths scaled to 0..255, alpha dropped.
    QVector<QRgb> expectedColours() const;
};

Q_DECLARE_METATYPE(PngPicture)

namespace PngBytes {

QByteArray signature();
QByteArray chunk(const char type[4], const QByteArray &body);
QByteArray header(quint32 width, quint32 height, int bitDepth, int colourType, int interlace);
QByteArray paletteBody(const QVector<QRgb> &palette);
// The filtered scanlines (the picture's rowFilters), in Adam7 pass order if
// interlaced.
QByteArray scanlines(const PngPicture &picture);
QByteArray deflate(const QByteArray &raw);

// A complete, valid file.
QByteArray file(const PngPicture &picture);

// A valid 8-bit grey file of one level throughout: small on disk however
// large it decodes, for pictures that take the decoder a while.
QByteArray plainGreyFile(quint32 width, quint32 height, quint8 level);

} // namespace PngBytes
