#include "pngimage.h"

#include "errors.h"

#include <QFile>

#include <spng.h>

#include <memory>

namespace {

struct SpngContextDeleter
{
    void operator()(spng_ctx *context) const { spng_ctx_free(context); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngContextDeleter>;

// Feeds libspng from an open file and remembers whether a read failed for a
// reason of the file system rather than the end of the data.
struct FileSource
{
    QFile *file = nullptr;
    bool readFailed = false;

    static int read(spng_ctx *, void *user, void *destination, size_t length)
    {
        auto *source = static_cast<FileSource *>(user);
        char *out = static_cast<char *>(destination);
        size_t filled = 0;
        while (filled < length) {
            const qint64 got = source->file->read(out + filled, qint64(length - filled));
            if (got < 0) {
                source->readFailed = true;
                return SPNG_IO_ERROR;
            }
            if (got == 0)
                return SPNG_IO_EOF;
            filled += size_t(got);
        }
        return 0;
    }
};

// Chunks other than the image data are kept small: the decoder reads but
// never uses text or other ancillary chunks, and a compressed text chunk
// must not be able to inflate without bound.
constexpr size_t AncillaryChunkLimit = size_t(16) << 20;

QString libraryMessage(int code)
{
    return QString::fromUtf8(spng_strerror(code));
}

// RGBA bytes in memory, as libspng writes them, to 0xFFRRGGBB in place.
void makeOpaqueRgb32(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *pixel = reinterpret_cast<uchar *>(image.scanLine(y));
        auto *out = reinterpret_cast<QRgb *>(pixel);
        for (int x = 0; x < image.width(); ++x, pixel += 4)
            out[x] = qRgb(pixel[0], pixel[1], pixel[2]);
    }
}

} // namespace

void TPNGObject::LoadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw InOutError(QStringLiteral("open"), path, file.errorString());

    SpngContext context(spng_ctx_new(0));
    if (!context)
        throw PngError(path, QStringLiteral("cannot start the PNG decoder"));

    FileSource source{&file};
    auto check = [&](int code) {
        if (code == 0)
            return;
        if (source.readFailed)
            throw InOutError(QStringLiteral("read"), path, file.errorString());
        throw PngError(path, libraryMessage(code));
    };

    check(spng_set_png_stream(context.get(), &FileSource::read, &source));
    check(spng_set_chunk_limits(context.get(), AncillaryChunkLimit, AncillaryChunkLimit));

    // A header whose sizes overflow libspng's own arithmetic is one more
    // picture too large to hold.
    spng_ihdr header{};
    const int headerResult = spng_get_ihdr(context.get(), &header);
    if (headerResult == SPNG_EOVERFLOW && !source.readFailed) {
        throw PngError(path, QStringLiteral("the image is larger than the %1 MiB allowed (%2)")
                                     .arg(quint64(MaximumDecodedBytes) >> 20)
                                     .arg(libraryMessage(headerResult)));
    }
    check(headerResult);

    // Refused before any pixel memory is taken. libspng reports an overflow
    // when even its own row arithmetic cannot hold the size.
    size_t decodedBytes = 0;
    const int sizeResult = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &decodedBytes);
    if (sizeResult == SPNG_EOVERFLOW || (sizeResult == 0 && decodedBytes > MaximumDecodedBytes)) {
        throw PngError(path, QStringLiteral("the image of %1 x %2 pixels is larger than the %3 MiB allowed")
                                     .arg(header.width)
                                     .arg(header.height)
                                     .arg(quint64(MaximumDecodedBytes) >> 20));
    }
    check(sizeResult);

    // Decode straight into the bitmap's memory: RGB32 rows of width * 4 bytes
    // have no padding, so the RGBA8 output fits exactly.
    QImage bitmap(int(header.width), int(header.height), QImage::Format_RGB32);
    if (bitmap.isNull() || size_t(bitmap.sizeInBytes()) != decodedBytes)
        throw PngError(path, QStringLiteral("out of memory for an image of %1 x %2 pixels")
                                     .arg(header.width)
                                     .arg(header.height));

    // Flags 0: neither tRNS nor gamma applied, the stored colours as they are.
    check(spng_decode_image(context.get(), bitmap.bits(), decodedBytes, SPNG_FMT_RGBA8, 0));
    // Read on to IEND: only then is the last image data chunk's CRC checked,
    // and a file cut off after its image data is found out.
    check(spng_decode_chunks(context.get()));

    makeOpaqueRgb32(bitmap);
    m_bitmap = std::move(bitmap);
}
