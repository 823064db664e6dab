// The viewer's PNG decoder over any bytes: it decodes to an opaque RGB32
// picture of the sizes the header gives, or refuses with PngError and keeps
// the picture it held before.

#include "errors.h"
#include "fuzztarget.h"
#include "pngimage.h"

#include <QBuffer>
#include <QByteArray>

using namespace viewer;

namespace {

// A 1 x 1 grey PNG: the picture held before each input.
const unsigned char kOnePixel[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                   0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
                                   0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
                                   0x9c, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x77, 0xcd, 0x72, 0xb6, 0x00,
                                   0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Pictures the fuzzer may make, in pixels: a header can claim up to the
// decoder's 1 GiB, and allocating that for every such input would only slow
// the search (the limit itself is tested in tests/viewer/png).
constexpr std::uint64_t kMostPixels = 4u << 20;

std::uint32_t bigEndian32(const std::uint8_t *bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool claimsHugePicture(const std::uint8_t *data, std::size_t size)
{
    if (size < 24)
        return false;
    return std::uint64_t{bigEndian32(data + 16)} * bigEndian32(data + 20) > kMostPixels;
}

PngImage decoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    PngImage image;
    image.load(buffer, QStringLiteral("input.png"));
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (claimsHugePicture(data, size))
        return 0;
    static const PngImage kBefore = decoded(QByteArray(reinterpret_cast<const char *>(kOnePixel), sizeof kOnePixel));
    FUZZ_CHECK(kBefore.width() == 1 && kBefore.height() == 1);

    PngImage image = kBefore;
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    buffer.open(QIODevice::ReadOnly);
    try {
        image.load(buffer, QStringLiteral("input.png"));
    } catch (const PngError &) {
        FUZZ_CHECK(image.width() == 1 && image.height() == 1);
        return 0;
    }
    FUZZ_CHECK(size >= 24);
    FUZZ_CHECK(static_cast<std::uint32_t>(image.width()) == bigEndian32(data + 16));
    FUZZ_CHECK(static_cast<std::uint32_t>(image.height()) == bigEndian32(data + 20));
    const QImage bitmap = image.toBitmap();
    FUZZ_CHECK(bitmap.format() == QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(bitmap.constScanLine(y));
        for (int x = 0; x < bitmap.width(); ++x)
            FUZZ_CHECK(qAlpha(row[x]) == 0xff);
    }
    return 0;
}
