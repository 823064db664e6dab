#include "pngencoder.h"

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace graphd {

namespace {

struct ContextDeleter
{
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

void check(int code, const char *what)
{
    if (code != 0 && code != SPNG_EOI)
        throw PngEncodeError(std::string("PNG encoding failed at ") + what + ": " + spng_strerror(code));
}

} // namespace

std::string encodePng(const QImage &image, const PngSettings &settings)
{
    if (image.isNull())
        throw PngEncodeError("PNG encoding failed: the image is empty");
    // Opaque 32-bit pixels are packed to RGB a row at a time, which spares a
    // second full-size picture; anything else is converted first.
    const bool packRows = image.format() == QImage::Format_RGB32;
    const QImage rgb =
        packRows || image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);

    std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        throw PngEncodeError("PNG encoding failed: out of memory");
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "output buffer");
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, settings.zlibLevel), "compression level");
    const int filter = settings.filter != 0 ? settings.filter : SPNG_FILTER_CHOICE_NONE;
    check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filter), "filter choice");
    const int strategy = settings.strategy >= 0 ? settings.strategy : Z_DEFAULT_STRATEGY;
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, strategy), "compression strategy");

    spng_ihdr header{};
    header.width = static_cast<uint32_t>(rgb.width());
    header.height = static_cast<uint32_t>(rgb.height());
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    check(spng_set_ihdr(ctx.get(), &header), "header");

    // Row by row, because QImage pads its rows to four bytes.
    check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
          "image start");
    const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * 3;
    std::vector<unsigned char> packed(packRows ? rowBytes : 0);
    for (int y = 0; y < rgb.height(); ++y) {
        const unsigned char *row = rgb.constScanLine(y);
        if (packRows) {
            const QRgb *pixels = reinterpret_cast<const QRgb *>(row);
            unsigned char *out = packed.data();
            for (int x = 0; x < rgb.width(); ++x, out += 3) {
                out[0] = static_cast<unsigned char>(qRed(pixels[x]));
                out[1] = static_cast<unsigned char>(qGreen(pixels[x]));
                out[2] = static_cast<unsigned char>(qBlue(pixels[x]));
            }
            row = packed.data();
        }
        const int code = spng_encode_row(ctx.get(), row, rowBytes);
        if (code == SPNG_EOI)
            break;
        check(code, "row");
    }

    std::size_t size = 0;
    int error = 0;
    void *buffer = spng_get_png_buffer(ctx.get(), &size, &error);
    if (!buffer)
        throw PngEncodeError(std::string("PNG encoding failed at output: ") + spng_strerror(error));
    std::string png(static_cast<const char *>(buffer), size);
    std::free(buffer);
    return png;
}

} // namespace graphd
