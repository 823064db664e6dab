#include "imagedatainflater.h"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace viewer {

namespace {

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *decompressor) const { libdeflate_free_decompressor(decompressor); }
};

} // namespace

int ImageDataInflater::inflate(const unsigned char *in, std::size_t inBytes, unsigned char *out, std::size_t outBytes)
{
    // libdeflate at its fastest: the whole stream into the whole buffer, its
    // size exact. Anything else it reports (data too short, damaged, longer
    // than the picture, a wrong checksum) is looked at again by zlib, which
    // tells those apart the way a row-by-row decoder meets them.
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (decompressor &&
        libdeflate_zlib_decompress(decompressor.get(), in, inBytes, out, outBytes, nullptr) == LIBDEFLATE_SUCCESS)
        return 0;
    return inflateStreaming(in, inBytes, out, outBytes);
}

int ImageDataInflater::inflateStreaming(const unsigned char *in, std::size_t inBytes, unsigned char *out,
                                        std::size_t outBytes)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return SPNG_EZLIB_INIT;
    constexpr std::size_t kMostAtOnce = std::numeric_limits<uInt>::max();
    int result = Z_OK;
    while (result == Z_OK && (inBytes > 0 || stream.avail_in > 0) && (outBytes > 0 || stream.avail_out > 0)) {
        if (stream.avail_in == 0) {
            stream.next_in = const_cast<Bytef *>(in);
            stream.avail_in = uInt(std::min(inBytes, kMostAtOnce));
            in += stream.avail_in;
            inBytes -= stream.avail_in;
        }
        if (stream.avail_out == 0) {
            stream.next_out = out;
            stream.avail_out = uInt(std::min(outBytes, kMostAtOnce));
            out += stream.avail_out;
            outBytes -= stream.avail_out;
        }
        result = ::inflate(&stream, Z_NO_FLUSH);
    }
    const bool filled = outBytes == 0 && stream.avail_out == 0;
    inflateEnd(&stream);
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
        return SPNG_EIDAT_STREAM;
    return filled ? 0 : SPNG_EIDAT_TOO_SHORT;
}

} // namespace viewer
