/*
 * Encodes an RGB32 QImage as an 8-bit truecolour PNG in memory with libspng and returns the bytes
 * as a std::string. It feeds the progressive encoder one packed RGB row at a time. Every libspng
 * result goes through check, which turns a nonzero code other than SPNG_EOI into
 * std::runtime_error. The unique_ptr frees the context on every exit, thrown or returned.
 */
#include "spngreference.h"

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct ContextDeleter
{
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

void check(int code, const char *what)
{
    // SPNG_EOI is let through because libspng returns it once the image is complete.
    if (code != 0 && code != SPNG_EOI)
        throw std::runtime_error(std::string("spng reference failed at ") + what + ": " + spng_strerror(code));
}

} // namespace

std::string encodePngWithSpng(const QImage &rgb32, const SpngReferenceSettings &settings)
{
    std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "output buffer");
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, settings.zlibLevel), "level");
    // A filter setting of 0 becomes SPNG_FILTER_CHOICE_NONE.
    check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, settings.filter ? settings.filter : SPNG_FILTER_CHOICE_NONE),
          "filter");
    // A negative strategy falls back to zlib's default strategy.
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY,
                          settings.strategy >= 0 ? settings.strategy : Z_DEFAULT_STRATEGY),
          "strategy");
    spng_ihdr header{};
    header.width = static_cast<uint32_t>(rgb32.width());
    header.height = static_cast<uint32_t>(rgb32.height());
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    check(spng_set_ihdr(ctx.get(), &header), "header");
    // A null buffer with SPNG_ENCODE_PROGRESSIVE only starts the image; the rows follow through
    // spng_encode_row. SPNG_ENCODE_FINALIZE writes the end of the file after the last row.
    check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
          "start");
    // Three bytes per pixel, for example 2400 for a width of 800.
    const std::size_t rowBytes = static_cast<std::size_t>(rgb32.width()) * 3;
    std::vector<unsigned char> packed(rowBytes);
    for (int y = 0; y < rgb32.height(); ++y) {
        // Each QRgb is 0xAARRGGBB, and the alpha byte is dropped.
        const QRgb *pixels = reinterpret_cast<const QRgb *>(rgb32.constScanLine(y));
        for (int x = 0; x < rgb32.width(); ++x) {
            packed[3 * x] = static_cast<unsigned char>(qRed(pixels[x]));
            packed[3 * x + 1] = static_cast<unsigned char>(qGreen(pixels[x]));
            packed[3 * x + 2] = static_cast<unsigned char>(qBlue(pixels[x]));
        }
        const int code = spng_encode_row(ctx.get(), packed.data(), rowBytes);
        // The last row answers SPNG_EOI instead of 0.
        if (code == SPNG_EOI)
            break;
        check(code, "row");
    }
    std::size_t size = 0;
    int error = 0;
    void *buffer = spng_get_png_buffer(ctx.get(), &size, &error);
    check(buffer ? 0 : error, "output");
    std::string png(static_cast<const char *>(buffer), size);
    // The caller owns the buffer that spng_get_png_buffer returns. It is freed with std::free once
    // it has been copied.
    std::free(buffer);
    return png;
}
