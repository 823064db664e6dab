#pragma once

// The window's PNG decoder: reads a PNG file and keeps the decoded picture as
// an opaque 32-bit RGB bitmap. The header is read with libspng; interlaced and
// 16-bit pictures are decoded with it row by row, all others here: the image
// data inflated whole with libdeflate, then unfiltered row by row.

#include <QCoreApplication>
#include <QImage>
#include <QString>

class QIODevice;

#include <atomic>
#include <cstddef>

namespace viewer {

class PngImage
{
    Q_DECLARE_TR_FUNCTIONS(PngImage)

public:
    // Largest decoded picture accepted (4 bytes a pixel): a tiny file can
    // claim 100000 x 100000 pixels, which must be refused, not allocated.
    static constexpr std::size_t kMostDecodedBytes = std::size_t(1) << 30;

    // The most image data (all IDAT chunks together) taken for a picture
    // whose filtered rows come to `rawBytes`: no sound encoder needs more
    // than their own size and a little, so a small picture claiming hundreds
    // of megabytes of data is refused before they are held.
    static constexpr std::size_t mostImageDataBytes(std::size_t rawBytes)
    {
        return rawBytes + rawBytes / 4 + (std::size_t(1) << 20);
    }

    // Decodes the PNG file at `path` and, only when that succeeds, replaces
    // the picture held so far. Throws InOutError when the file cannot be
    // opened or read (anything but a regular file is refused, and opening
    // never waits) and PngError when it is not a valid PNG image.
    //
    // Every colour type, bit depth and interlace method is read. Transparency
    // is not applied: tRNS is ignored and an alpha channel dropped, so every
    // pixel keeps its stored colour. 16-bit samples keep their high byte.
    //
    // A picture over kMostDecodedBytes is refused as "too large", and one
    // whose sizes Qt's images cannot hold as "larger than this program can
    // show", before any pixel memory is taken. When `cancel` is given and
    // becomes true, the decoding stops between two reads or two rows with a
    // PngError and nothing replaced (not inside the one inflating step).
    void loadFromFile(const QString &path, const std::atomic_bool *cancel = nullptr);
    // The same from a device open for reading; `path` names it in errors.
    void load(QIODevice &source, const QString &path, const std::atomic_bool *cancel = nullptr);

    int width() const { return m_bitmap.width(); }
    int height() const { return m_bitmap.height(); }
    bool isEmpty() const { return m_bitmap.isNull(); }

    // The picture as QImage::Format_RGB32, alpha 0xFF; a null image before
    // the first successful load.
    QImage toBitmap() const { return m_bitmap; }

private:
    QImage m_bitmap;
};

} // namespace viewer
