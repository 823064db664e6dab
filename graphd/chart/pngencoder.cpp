#include "pngencoder.h"

#include "hugepageallocator.h"
#include "rowdeflater.h"

#include <libdeflate.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace graphd {

namespace {

constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr unsigned char kFilterNone = 0;
constexpr unsigned char kFilterUp = 2;

struct CompressorDeleter
{
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// One compressor per drawing thread and level: making one allocates its
// match-finder tables, which costs more than compressing a small chart.
void checkLevel(int level)
{
    if (level < 1 || level > 12)
        throw PngEncodeError("PNG encoding failed: deflate level " + std::to_string(level) + " is not 1 to 12");
}

libdeflate_compressor &compressorFor(int level)
{
    thread_local std::array<Compressor, 13> compressors;
    checkLevel(level);
    Compressor &compressor = compressors[static_cast<std::size_t>(level)];
    if (!compressor)
        compressor.reset(libdeflate_alloc_compressor(level));
    if (!compressor)
        throw PngEncodeError("PNG encoding failed: out of memory");
    return *compressor;
}

void appendBigEndian(std::string &out, std::uint32_t value)
{
    const char bytes[] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                          static_cast<char>(value)};
    out.append(bytes, sizeof bytes);
}

void appendChunk(std::string &out, const char type[4], const void *data, std::size_t size)
{
    appendBigEndian(out, static_cast<std::uint32_t>(size));
    const std::size_t typeAt = out.size();
    out.append(type, 4);
    out.append(static_cast<const char *>(data), size);
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + typeAt, size + 4);
    appendBigEndian(out, crc);
}

// Pixels 0xffRRGGBB as bytes R, G, B: each pixel's bytes reversed and
// shifted, written four bytes at a time, the fourth overwritten by the next.
void packPixels(const QRgb *pixels, std::size_t count, unsigned char *out)
{
    if (count == 0)
        return;
    for (const QRgb *last = pixels + count - 1; pixels != last; ++pixels, out += 3) {
        const std::uint32_t rgb = __builtin_bswap32(*pixels) >> 8;
        std::memcpy(out, &rgb, 4);
    }
    out[0] = static_cast<unsigned char>(*pixels >> 16);
    out[1] = static_cast<unsigned char>(*pixels >> 8);
    out[2] = static_cast<unsigned char>(*pixels);
}

#if defined(__x86_64__) || defined(__i386__)
// The same four pixels at a time with one byte shuffle, where the processor
// has it (SSSE3); each store's last four bytes are the next one's first.
[[gnu::target("ssse3")]] void packPixelsShuffled(const QRgb *pixels, std::size_t count, unsigned char *out)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t x = 0;
    for (; x + 6 <= count; x += 4, out += 12) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(four, order));
    }
    packPixels(pixels + x, count - x, out);
}

const bool kHasShuffle = __builtin_cpu_supports("ssse3");
#endif

// Writes one image row as packed RGB bytes.
void packRow(const QImage &image, int y, unsigned char *out)
{
    const auto width = static_cast<std::size_t>(image.width());
    if (image.format() == QImage::Format_RGB888) {
        std::memcpy(out, image.constScanLine(y), width * 3);
        return;
    }
    const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
#if defined(__x86_64__) || defined(__i386__)
    if (kHasShuffle)
        return packPixelsShuffled(pixels, width, out);
#endif
    packPixels(pixels, width, out);
}

// A byte buffer left as the allocator gives it: the encoder writes every byte
// it reads. Large ones are backed by huge pages, so that filling a big
// chart's rows costs one page fault per 2 MiB instead of one per 4 KiB, which
// would otherwise cost more than compressing them.
class Bytes
{
public:
    explicit Bytes(std::size_t size) : m_data(HugePageAllocator<unsigned char>().allocate(size)), m_size(size) {}
    ~Bytes() { HugePageAllocator<unsigned char>().deallocate(m_data, m_size); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;

    unsigned char *data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    unsigned char *m_data;
    std::size_t m_size;
};

// The filtered scanlines PNG deflates: a filter byte, then the row's bytes
// (for `Up`, each byte minus the one above it). A deflater `following` the
// rows is told of every 16 KiB or so written, which it takes while they are
// still in the processor's caches.
void fillFilteredRows(const QImage &image, PngRowFilter filter, Bytes &rows, RowDeflater *following)
{
    constexpr std::size_t kChunk = 16 * 1024;
    std::size_t told = 0;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 3;
    const std::size_t stride = rowBytes + 1;
    std::unique_ptr<unsigned char[]> above(new unsigned char[rowBytes]), current(new unsigned char[rowBytes]);
    for (int y = 0; y < image.height(); ++y) {
        const std::size_t done = stride * static_cast<std::size_t>(y);
        if (following && done - told >= kChunk)
            following->written(told = done);
        unsigned char *out = rows.data() + done;
        if (filter == PngRowFilter::None || y == 0) {
            out[0] = kFilterNone;
            packRow(image, y, out + 1);
            if (filter == PngRowFilter::Up)
                std::memcpy(above.get(), out + 1, rowBytes);
            continue;
        }
        out[0] = kFilterUp;
        packRow(image, y, current.get());
        for (std::size_t i = 0; i < rowBytes; ++i)
            out[1 + i] = static_cast<unsigned char>(current[i] - above[i]);
        above.swap(current);
    }
}

// The image's rows, filtered and compressed.
std::string compressedRows(const QImage &image, const PngSettings &settings)
{
    // The level is checked whichever deflater runs, so that a setting is
    // refused the same way on every picture.
    checkLevel(settings.deflateLevel);
    const std::size_t stride = static_cast<std::size_t>(image.width()) * 3 + 1;
    Bytes rows(stride * static_cast<std::size_t>(image.height()));
    if (settings.deflater == PngDeflater::Rows && stride <= kLongestRow) {
        RowDeflater deflater(rows.data(), rows.size(), stride);
        fillFilteredRows(image, settings.filter, rows, &deflater);
        return deflater.finish();
    }
    fillFilteredRows(image, settings.filter, rows, nullptr);
    libdeflate_compressor &compressor = compressorFor(settings.deflateLevel);
    Bytes out(libdeflate_zlib_compress_bound(&compressor, rows.size()));
    const std::size_t size = libdeflate_zlib_compress(&compressor, rows.data(), rows.size(), out.data(), out.size());
    if (size == 0)
        throw PngEncodeError("PNG encoding failed: the compressed picture did not fit its bound");
    return std::string(reinterpret_cast<const char *>(out.data()), size);
}

} // namespace

std::string encodePng(const QImage &image, const PngSettings &settings)
{
    if (image.isNull())
        throw PngEncodeError("PNG encoding failed: the image is empty");
    const bool packable = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_RGB888;
    const QImage rgb = packable ? image : image.convertToFormat(QImage::Format_RGB888);
    const std::string data = compressedRows(rgb, settings);

    std::string png(reinterpret_cast<const char *>(kSignature), sizeof kSignature);
    png.reserve(png.size() + data.size() + 64);
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(rgb.width()));
    appendBigEndian(header, static_cast<std::uint32_t>(rgb.height()));
    header.append({8, 2, 0, 0, 0}); // 8 bits, truecolour, deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", header.data(), header.size());
    appendChunk(png, "IDAT", data.data(), data.size());
    appendChunk(png, "IEND", "", 0);
    return png;
}

} // namespace graphd
