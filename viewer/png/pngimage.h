#pragma once

// The window's PNG decoder: reads a PNG file with libspng and keeps the
// decoded picture as an opaque 32-bit RGB bitmap.

#include <QImage>
#include <QString>

#include <cstddef>

class PngImage
{
public:
    // Largest decoded picture accepted (4 bytes a pixel): a tiny file can
    // claim 100000 x 100000 pixels, which must be refused, not allocated.
    static constexpr std::size_t MaximumDecodedBytes = std::size_t(1) << 30;

    // Decodes the PNG file at `path` and, only when that succeeds, replaces
    // the picture held so far. Throws InOutError when the file cannot be
    // opened or read and PngError when it is not a valid PNG image.
    //
    // Every colour type, bit depth and interlace method is read. Transparency
    // is not applied: tRNS is ignored and an alpha channel dropped, so every
    // pixel keeps its stored colour. 16-bit samples keep their high byte.
    void loadFromFile(const QString &path);

    int width() const { return m_bitmap.width(); }
    int height() const { return m_bitmap.height(); }
    bool isEmpty() const { return m_bitmap.isNull(); }

    // The picture as QImage::Format_RGB32, alpha 0xFF; a null image before
    // the first successful load.
    QImage toBitmap() const { return m_bitmap; }

private:
    QImage m_bitmap;
};
