/*
 * Parses a byte array as a BMP file. It reads the fixed little-endian header fields at their
 * offsets, then rejects any file that is not an upright 24 or 32 bit picture, either uncompressed
 * or 32 bit with bit fields, whose rows end exactly at the end of the file. The rows that pass are
 * decoded into an RGB32 QImage with the top row first. On a failure it returns no value and puts
 * the reason in why, which must not be null.
 */
#pragma once

// An independent reader of uncompressed Windows BMP files, written from the
// file layout alone, to check what the viewer saves.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtEndian>

#include <optional>


struct BmpFile
{
    quint32 fileSize = 0;
    quint32 pixelOffset = 0;
    quint32 infoSize = 0;
    qint32 width = 0;
    qint32 height = 0; // positive: rows stored bottom first
    quint16 planes = 0;
    quint16 bitsPerPixel = 0;
    quint32 compression = 0; // 0: none; 3: bit fields (32 bpp)
    QImage pixels;           // decoded, top row first
};

inline std::optional<BmpFile> readBmp(const QByteArray &data, QString *why)
{
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(data.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(data.constData() + at); };
    const auto fail = [&](const QString &reason) {
        *why = reason;
        return std::nullopt;
    };

    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M')
        return fail("no BM signature");
    BmpFile bmp;
    bmp.fileSize = u32(2);
    bmp.pixelOffset = u32(10);
    bmp.infoSize = u32(14);
    bmp.width = qint32(u32(18));
    bmp.height = qint32(u32(22));
    bmp.planes = u16(26);
    bmp.bitsPerPixel = u16(28);
    bmp.compression = u32(30);
    if (bmp.fileSize != quint32(data.size()))
        return fail(QString("file size field %1, file has %2 bytes").arg(bmp.fileSize).arg(data.size()));
    if (bmp.infoSize < 40 || bmp.planes != 1 || bmp.width <= 0 || bmp.height <= 0)
        return fail("unexpected information header");
    if (bmp.bitsPerPixel != 24 && bmp.bitsPerPixel != 32)
        return fail(QString("%1 bits per pixel").arg(bmp.bitsPerPixel));
    if (!(bmp.compression == 0 || (bmp.compression == 3 && bmp.bitsPerPixel == 32)))
        return fail(QString("compression %1").arg(bmp.compression));

    const int bytesPerPixel = bmp.bitsPerPixel / 8;
    // Each row is padded to a multiple of 4 bytes. For example, width 3 at 24 bpp gives (72 + 31)
    // / 32 = 3 words, so 12 bytes: 9 of pixels and 3 of padding.
    const int stride = ((bmp.width * bmp.bitsPerPixel + 31) / 32) * 4;
    // The sum is taken in 64 bits so that a large offset or height cannot wrap. The check also
    // guarantees that every row read below lies inside data.
    if (quint64(bmp.pixelOffset) + quint64(stride) * bmp.height != quint64(data.size()))
        return fail("pixel rows do not end the file");

    bmp.pixels = QImage(bmp.width, bmp.height, QImage::Format_RGB32);
    for (int row = 0; row < bmp.height; ++row) {
        const auto *line = reinterpret_cast<const uchar *>(data.constData()) + bmp.pixelOffset + row * stride;
        const int y = bmp.height - 1 - row; // bottom row first
        for (int x = 0; x < bmp.width; ++x) {
            const uchar *p = line + x * bytesPerPixel;
            // Pixels are stored blue, green, red; at 32 bpp the fourth byte of each pixel is not
            // read.
            bmp.pixels.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    }
    return bmp;
}
