/*
 * Builds PNG files from PngPicture samples, chunk by chunk, for decoder tests. pattern fills a
 * picture with samples and a palette, and expectedColours gives the 8-bit colour each pixel should
 * decode to. file joins signature, IHDR, optional PLTE and tRNS, one IDAT and IEND. The IDAT body
 * is scanlines, filtered row by row by RowFilterer, Adam7-ordered when interlaced, then
 * zlib-compressed by deflate. plainGreyFile skips filtering and builds its rows directly.
 */
#include "pngfixture.h"

#include <QtEndian>

#include <zlib.h>

#include <stdexcept>

// Colour types 1, 5 and any value above 6 throw invalid_argument, so channels() throws for them
// too.
int PngPicture::channelsOf(int colourType)
{
    switch (colourType) {
    case 0:
        return 1;
    case 2:
        return 3;
    case 3:
        return 1;
    case 4:
        return 2;
    case 6:
        return 4;
    }
    throw std::invalid_argument("no such PNG colour type");
}

PngPicture PngPicture::pattern(int width, int height, int colourType, int bitDepth, bool interlaced)
{
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colourType = colourType;
    picture.bitDepth = bitDepth;
    picture.interlaced = interlaced;

    // limit is the number of sample values at this depth, for example 16 at depth 4 and 65536 at
    // depth 16.
    const quint32 limit = 1u << bitDepth;
    quint32 state = 12345u + quint32(colourType * 100 + bitDepth);
    const int count = width * height * picture.channels();
    picture.samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The first samples walk the range in order, so both ends appear in
        // every picture; the rest come from a small generator.
        state = state * 1103515245u + 12345u;
        // At depth 2 the first samples are 0, 1, 2, 3; at depth 8 they are 0 to 63. After that
        // each sample is the generator state shifted right by 8, taken modulo limit.
        const quint32 value = i < int(qMin<quint32>(limit, 64)) ? quint32(i) : (state >> 8);
        picture.samples.append(quint16(value % limit));
    }

    // One entry per possible index, for example 256 at depth 8, so every sample indexes an
    // existing entry.
    if (colourType == 3) {
        for (quint32 i = 0; i < limit; ++i)
            picture.palette.append(qRgb(int(i * 37 % 256), int(255 - i * 11 % 256), int(i * 101 % 256)));
    }
    return picture;
}

QVector<QRgb> PngPicture::expectedColours() const
{
    // Scales samples to 0..255: at depth 2 sample 3 becomes 3*85 = 255, and at depth 16 the high
    // byte is kept, so 0x1234 becomes 0x12.
    auto to8 = [this](quint16 sample) -> int {
        switch (bitDepth) {
        case 1:
            return sample * 255;
        case 2:
            return sample * 85;
        case 4:
            return sample * 17;
        case 8:
            return sample;
        default:
            return sample >> 8;
        }
    };
    QVector<QRgb> colours;
    const int n = channels();
    for (int pixel = 0; pixel < width * height; ++pixel) {
        const quint16 *s = samples.constData() + pixel * n;
        switch (colourType) {
        case 0:
        // Grey and grey-with-alpha both show the first sample; palette colours are forced opaque,
        // and tRNS is not applied. The default case covers types 2 and 6.
        case 4:
            colours.append(qRgb(to8(s[0]), to8(s[0]), to8(s[0])));
            break;
        case 3:
            colours.append(palette.at(s[0]) | 0xFF000000u);
            break;
        default:
            colours.append(qRgb(to8(s[0]), to8(s[1]), to8(s[2])));
            break;
        }
    }
    return colours;
}

namespace PngBytes {

QByteArray signature()
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8);
}

// The length counts the body only, while the CRC-32 covers the type and the body but not the
// length.
QByteArray chunk(const char type[4], const QByteArray &body)
{
    QByteArray out;
    char length[4];
    qToBigEndian<quint32>(quint32(body.size()), length);
    out.append(length, 4);
    const QByteArray typeAndBody = QByteArray(type, 4) + body;
    out.append(typeAndBody);
    char crc[4];
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef *>(typeAndBody.constData()), uInt(typeAndBody.size()))), crc);
    out.append(crc, 4);
    return out;
}

QByteArray header(quint32 width, quint32 height, int bitDepth, int colourType, int interlace)
{
    // The 13-byte IHDR body holds big-endian width and height, then depth, colour type,
    // compression, filter method and interlace flag.
    QByteArray body(13, '\0');
    qToBigEndian<quint32>(width, body.data());
    qToBigEndian<quint32>(height, body.data() + 4);
    body[8] = char(bitDepth);
    body[9] = char(colourType);
    body[10] = 0; // deflate
    body[11] = 0; // adaptive filtering
    body[12] = char(interlace);
    return body;
}

QByteArray paletteBody(const QVector<QRgb> &palette)
{
    QByteArray body;
    for (QRgb colour : palette) {
        body.append(char(qRed(colour)));
        body.append(char(qGreen(colour)));
        body.append(char(qBlue(colour)));
    }
    return body;
}

namespace {

// Picks the neighbour closest to left + above - aboveLeft, with ties going to left, then above.
// For left 10, above 20 and aboveLeft 15, p is 15, the distances are 5, 5 and 0, and aboveLeft
// wins.
int paethPredictor(int left, int above, int aboveLeft)
{
    const int p = left + above - aboveLeft;
    const int toLeft = qAbs(p - left);
    const int toAbove = qAbs(p - above);
    const int toAboveLeft = qAbs(p - aboveLeft);
    if (toLeft <= toAbove && toLeft <= toAboveLeft)
        return left;
    return toAbove <= toAboveLeft ? above : aboveLeft;
}

// Appends `row` filtered with `filter` against `previous` (the row above,
// unfiltered; empty for the first row of a pass).
void appendFiltered(QByteArray &out, const QByteArray &row, const QByteArray &previous, int filter, int bpp)
{
    out.append(char(filter));
    // Bytes before the row start, or in a missing row above, read as 0.
    auto at = [](const QByteArray &bytes, qsizetype i) { return i >= 0 && i < bytes.size() ? quint8(bytes[i]) : 0; };
    for (qsizetype i = 0; i < row.size(); ++i) {
        const int left = at(row, i - bpp);
        const int above = at(previous, i);
        const int aboveLeft = at(previous, i - bpp);
        int predictor = 0;
        // Filter 0, and any number outside 1 to 4, writes the bytes unchanged after that filter
        // byte.
        switch (filter) {
        case 1:
            predictor = left;
            break;
        case 2:
            predictor = above;
            break;
        case 3:
            // The average rounds down, for example (3 + 4) / 2 = 3.
            predictor = (left + above) / 2;
            break;
        case 4:
            predictor = paethPredictor(left, above, aboveLeft);
            break;
        }
        // The difference wraps modulo 256 through the char conversion.
        out.append(char(quint8(row[i]) - predictor));
    }
}

// One scanline of the given pixels, unfiltered (samples packed most
// significant bit first, 16-bit samples big-endian).
QByteArray rowBytes(const PngPicture &picture, const QVector<int> &pixels)
{
    QByteArray out;
    const int n = picture.channels();
    if (picture.bitDepth >= 8) {
        for (int pixel : pixels) {
            for (int c = 0; c < n; ++c) {
                const quint16 sample = picture.samples.at(pixel * n + c);
                if (picture.bitDepth == 16)
                    out.append(char(sample >> 8));
                out.append(char(sample & 0xFF));
            }
        }
        return out;
    }
    // Below depth 8 only the first sample of each pixel is packed, so this path fits one-channel
    // types. At depth 2, samples 1, 2, 3 give 011011, padded to 01101100.
    quint32 bits = 0;
    int bitCount = 0;
    for (int pixel : pixels) {
        bits = (bits << picture.bitDepth) | picture.samples.at(pixel * n);
        bitCount += picture.bitDepth;
        if (bitCount == 8) {
            out.append(char(bits));
            bits = 0;
            bitCount = 0;
        }
    }
    if (bitCount > 0)
        out.append(char(bits << (8 - bitCount)));
    return out;
}

// Filters the rows of one pass (or of the whole picture) in turn.
class RowFilterer
{
public:
    // m_bpp is the number of bytes in a whole pixel, at least 1: RGBA at depth 16 gives 8, and
    // grey at depth 1 gives 1.
    explicit RowFilterer(const PngPicture &picture)
        : m_picture(picture), m_bpp(qMax(1, picture.channels() * picture.bitDepth / 8))
    {}
    // The first row of each pass filters against zeros. m_rows is not reset here, so rowFilters
    // keep cycling across passes.
    void startPass() { m_previous.clear(); }
    void append(QByteArray &out, const QVector<int> &pixels)
    {
        const QByteArray row = rowBytes(m_picture, pixels);
        const QList<int> &filters = m_picture.rowFilters;
        // With rowFilters {1, 4}, rows alternate Sub and Paeth.
        const int filter = filters.isEmpty() ? 0 : filters.at(m_rows++ % filters.size());
        appendFiltered(out, row, m_previous, filter, m_bpp);
        m_previous = row;
    }

private:
    const PngPicture &m_picture;
    const int m_bpp;
    QByteArray m_previous;
    int m_rows = 0;
};

} // namespace

QByteArray scanlines(const PngPicture &picture)
{
    QByteArray out;
    RowFilterer filterer(picture);
    if (!picture.interlaced) {
        for (int y = 0; y < picture.height; ++y) {
            QVector<int> pixels;
            for (int x = 0; x < picture.width; ++x)
                pixels.append(y * picture.width + x);
            filterer.append(out, pixels);
        }
        return out;
    }
    // Adam7: seven passes, each a reduced image; an empty pass has no rows.
    static const int startX[] = {0, 4, 0, 2, 0, 1, 0};
    static const int startY[] = {0, 0, 4, 0, 2, 0, 1};
    static const int stepX[] = {8, 8, 4, 4, 2, 2, 1};
    static const int stepY[] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
        filterer.startPass();
        for (int y = startY[pass]; y < picture.height; y += stepY[pass]) {
            QVector<int> pixels;
            for (int x = startX[pass]; x < picture.width; x += stepX[pass])
                pixels.append(y * picture.width + x);
            // A pass row that starts beyond the width has no pixels and is skipped. A 1×1 picture
            // therefore holds a single row, the one from the first pass.
            if (!pixels.isEmpty())
                filterer.append(out, pixels);
        }
    }
    return out;
}

QByteArray deflate(const QByteArray &raw)
{
    // compressBound is the worst-case size, so compress2 fits. Its output is the zlib format that
    // IDAT holds.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
                  uLong(raw.size()), 6) != Z_OK)
        throw std::runtime_error("zlib compress2 failed");
    out.resize(qsizetype(size));
    return out;
}

QByteArray file(const PngPicture &picture)
{
    // tRNS is written whenever transparency is set, whatever the colour type.
    QByteArray out = signature();
    out += chunk("IHDR", header(quint32(picture.width), quint32(picture.height), picture.bitDepth, picture.colourType,
                                picture.interlaced ? 1 : 0));
    if (picture.colourType == 3)
        out += chunk("PLTE", paletteBody(picture.palette));
    if (!picture.transparency.isEmpty())
        out += chunk("tRNS", picture.transparency);
    out += chunk("IDAT", deflate(scanlines(picture)));
    out += chunk("IEND", QByteArray());
    return out;
}

QByteArray plainGreyFile(quint32 width, quint32 height, quint8 level)
{
    // Each row is filter byte 0 followed by width bytes of the level; width 3 and level 7 give 00
    // 07 07 07. The repeated rows compress to very little.
    QByteArray row(qsizetype(width) + 1, char(level));
    row[0] = 0; // filter type 0
    QByteArray raw;
    raw.reserve(row.size() * qsizetype(height));
    for (quint32 y = 0; y < height; ++y)
        raw += row;
    QByteArray out = signature();
    out += chunk("IHDR", header(width, height, 8, 0, 0));
    out += chunk("IDAT", deflate(raw));
    out += chunk("IEND", QByteArray());
    return out;
}

} // namespace PngBytes
