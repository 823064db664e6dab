#include "pngimage.h"

#include "errors.h"
#include "imagedatainflater.h"
#include "pixelblock.h"
#include "pngchunkreader.h"
#include "rowunfilter.h"
#include "scanlineconverter.h"

#include <QFile>

#include <spng.h>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include "windowsfile.h"

#include <QDir>

#include <windows.h>
#endif

#include <algorithm>
#include <memory>
#include <vector>

namespace viewer {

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
    QIODevice *file = nullptr;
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
constexpr size_t kAncillaryChunkLimit = size_t(16) << 20;

QString libraryMessage(int code)
{
    return QString::fromUtf8(spng_strerror(code));
}

// One decoding's file and the way its failures are told: a failed read is
// the file's error, any other libspng result the PNG's.
struct Decoding
{
    QIODevice &file;
    const QString &path;
    const std::atomic_bool *cancel;
    FileSource source{&file};

    void check(int code) const
    {
        if (code == 0)
            return;
        if (source.readFailed)
            throw InOutError(FileOperation::Read, path, file.errorString());
        throw PngError(path, libraryMessage(code));
    }
    void checkCancel() const
    {
        if (cancel && cancel->load(std::memory_order_relaxed))
            throw PngError(path, PngImage::tr("decoding cancelled"));
    }
    [[noreturn]] void outOfMemory(const spng_ihdr &header) const
    {
        throw PngError(
            path, PngImage::tr("out of memory for an image of %1 x %2 pixels").arg(header.width).arg(header.height));
    }
};

// Whether Qt's images can hold a picture of these sizes at all: their row
// arithmetic is in int, so a picture well within the memory limit can still
// be too wide. Asked of Qt itself, over memory it is never given to touch.
bool toolkitCanHold(int width, int height)
{
    static uchar probe[4];
    return !QImage(probe, width, height, qsizetype(width) * 4, QImage::Format_RGB32).isNull();
}

// Reads the header with libspng and refuses, before any pixel memory is
// taken, a picture too large to hold.
spng_ihdr readHeader(spng_ctx *context, const Decoding &decoding)
{
    // A header whose sizes overflow libspng's own arithmetic is one more
    // picture too large to hold.
    spng_ihdr header{};
    const int headerResult = spng_get_ihdr(context, &header);
    if (headerResult == SPNG_EOVERFLOW && !decoding.source.readFailed) {
        throw PngError(decoding.path, PngImage::tr("the image is too large: larger than the %1 MiB allowed (%2)")
                                          .arg(quint64(PngImage::kMostDecodedBytes) >> 20)
                                          .arg(libraryMessage(headerResult)));
    }
    decoding.check(headerResult);

    size_t decodedBytes = 0;
    const int sizeResult = spng_decoded_image_size(context, SPNG_FMT_RGBA8, &decodedBytes);
    if (sizeResult == SPNG_EOVERFLOW || (sizeResult == 0 && decodedBytes > PngImage::kMostDecodedBytes)) {
        throw PngError(decoding.path,
                       PngImage::tr("the image of %1 x %2 pixels is too large: larger than the %3 MiB allowed")
                           .arg(header.width)
                           .arg(header.height)
                           .arg(quint64(PngImage::kMostDecodedBytes) >> 20));
    }
    decoding.check(sizeResult);
    // libspng keeps both sizes below 2^31, so they fit in an int.
    if (!toolkitCanHold(int(header.width), int(header.height))) {
        throw PngError(decoding.path, PngImage::tr("the image of %1 x %2 pixels is larger than this program can show")
                                          .arg(header.width)
                                          .arg(header.height));
    }
    return header;
}

size_t bitmapBytes(const spng_ihdr &header)
{
    return size_t(header.width) * 4 * header.height;
}

QImage allocateBitmap(const spng_ihdr &header, const Decoding &decoding)
{
    QImage bitmap = PixelBlock(bitmapBytes(header)).toBitmap(int(header.width), int(header.height));
    if (bitmap.isNull())
        decoding.outOfMemory(header);
    return bitmap;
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

// 16-bit rows with libspng, row by row in the file's own format, each row
// converted into the bitmap as it comes: one pass over the pixels, no second
// buffer. Flags 0: neither tRNS nor gamma applied, the stored colours as
// they are.
QImage decodeRowsWithLibrary(spng_ctx *context, const spng_ihdr &header, const Decoding &decoding)
{
    QImage bitmap = allocateBitmap(header, decoding);
    size_t rawBytes = 0;
    decoding.check(spng_decoded_image_size(context, SPNG_FMT_PNG, &rawBytes));
    std::vector<uchar> row(rawBytes / header.height);
    decoding.check(spng_decode_image(context, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE));
    const ScanlineConverter converter(header, spng_plte{});
    for (;;) {
        decoding.checkCancel();
        spng_row_info rowInfo{};
        decoding.check(spng_get_row_info(context, &rowInfo));
        const int result = spng_decode_row(context, row.data(), row.size());
        if (result != 0 && result != SPNG_EOI)
            decoding.check(result);
        converter.convert(row.data(), reinterpret_cast<QRgb *>(bitmap.scanLine(int(rowInfo.row_num))));
        if (result == SPNG_EOI)
            break;
    }
    // Read on to IEND: only then is the last image data chunk's CRC checked,
    // and a file cut off after its image data is found out.
    decoding.check(spng_decode_chunks(context));
    return bitmap;
}

// Adam7 spreads each row over seven passes: libspng puts each pass's pixels
// of a row at their places in that row of the bitmap (RGB32 rows of width * 4
// bytes have no padding, so its RGBA8 fits exactly), then the whole is made
// opaque in place.
QImage decodeAdam7WithLibrary(spng_ctx *context, const spng_ihdr &header, const Decoding &decoding)
{
    QImage bitmap = allocateBitmap(header, decoding);
    const size_t rowBytes = bitmapBytes(header) / header.height;
    decoding.check(spng_decode_image(context, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE));
    for (;;) {
        decoding.checkCancel();
        spng_row_info rowInfo{};
        const int infoResult = spng_get_row_info(context, &rowInfo);
        if (infoResult == SPNG_EOI)
            break; // the passes after the last row's were empty
        decoding.check(infoResult);
        const int result = spng_decode_row(context, bitmap.scanLine(int(rowInfo.row_num)), rowBytes);
        if (result == SPNG_EOI)
            break;
        decoding.check(result);
    }
    makeOpaqueRgb32(bitmap);
    // Read on to IEND: only then is the last image data chunk's CRC checked,
    // and a file cut off after its image data is found out.
    decoding.check(spng_decode_chunks(context));
    return bitmap;
}

// The shape of a picture's filtered rows as the file holds them.
struct RawLayout
{
    size_t rowBytes;   // without the filter type byte
    int bytesPerPixel; // 1 below 8 bits
    size_t totalBytes; // every row with its filter type byte

    explicit RawLayout(const spng_ihdr &header)
    {
        const int channels = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                             : header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                             : header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                    : 1;
        rowBytes = (size_t(header.width) * size_t(channels) * header.bit_depth + 7) / 8;
        bytesPerPixel = std::max(1, channels * header.bit_depth / 8);
        totalBytes = (rowBytes + 1) * header.height;
    }
};

// Reads the chunks after the header, inflates the image data into the end
// of `block` and returns the palette. The block holds the bitmap to be and
// at least the raw rows: its rows are written from the top while the raw
// rows are read, and the bitmap's row y never reaches the raw row y + 1.
spng_plte inflateIntoBlock(const spng_ihdr &header, const RawLayout &raw, PixelBlock &block, const Decoding &decoding)
{
    PngChunkReader chunks(decoding.file, decoding.path, decoding.cancel);
    chunks.readToEnd(header, PngImage::mostImageDataBytes(raw.totalBytes));
    block = PixelBlock(std::max(bitmapBytes(header), raw.totalBytes));
    if (!block.data())
        decoding.outOfMemory(header);
    unsigned char *rawRows = block.data() + block.size() - raw.totalBytes;
    decoding.checkCancel();
    const int result = ImageDataInflater::inflate(chunks.imageData(), chunks.imageDataBytes(), rawRows, raw.totalBytes);
    if (result != 0)
        throw PngError(decoding.path, libraryMessage(result));
    return chunks.palette();
}

// Non-interlaced pictures of 8 bits or fewer: the image data inflated whole
// with libdeflate, then each row unfiltered and converted into the bitmap.
QImage decodeDirectly(const spng_ihdr &header, const Decoding &decoding)
{
    const RawLayout raw(header);
    PixelBlock block;
    const spng_plte palette = inflateIntoBlock(header, raw, block, decoding);
    const unsigned char *rawRows = block.data() + block.size() - raw.totalBytes;
    const ScanlineConverter converter(header, palette);
    RowUnfilter unfilter(raw.rowBytes, raw.bytesPerPixel);
    for (size_t y = 0; y < header.height; ++y) {
        decoding.checkCancel();
        const unsigned char *row = unfilter.next(rawRows + y * (raw.rowBytes + 1));
        if (!row)
            throw PngError(decoding.path, libraryMessage(SPNG_EFILTER));
        converter.convert(row, reinterpret_cast<QRgb *>(block.data() + y * size_t(header.width) * 4));
    }
    QImage bitmap = block.toBitmap(int(header.width), int(header.height));
    if (bitmap.isNull())
        decoding.outOfMemory(header);
    return bitmap;
}

} // namespace

#if defined(Q_OS_UNIX)

void PngImage::loadFromFile(const QString &path, const std::atomic_bool *cancel)
{
    QFile file(path);
    // Without waiting: opening a pipe for reading would wait for a writer.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw InOutError(FileOperation::Open, path, qt_error_string(errno));
    struct stat standing
    {};
    const int error = ::fstat(descriptor, &standing) != 0 ? errno
                      : S_ISDIR(standing.st_mode)         ? EISDIR
                      : !S_ISREG(standing.st_mode)        ? EINVAL
                                                          : 0;
    if (error != 0) {
        ::close(descriptor);
        throw InOutError(FileOperation::Open, path,
                         error == EINVAL ? tr("not a regular file") : qt_error_string(error));
    }
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        throw InOutError(FileOperation::Open, path, file.errorString());
    }
    load(file, path, cancel);
}

#elif defined(Q_OS_WIN)

void PngImage::loadFromFile(const QString &path, const std::atomic_bool *cancel)
{
    // Others may go on writing, renaming or deleting the file: this reading
    // keeps what it opened. A device name (NUL, CON, COM1) or a pipe opens
    // without waiting and is refused as not a file on disk.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw InOutError(FileOperation::Open, path, windowsErrorMessage(GetLastError()));
    BY_HANDLE_FILE_INFORMATION standing{};
    QString refusal;
    if (GetFileType(handle) != FILE_TYPE_DISK)
        refusal = tr("not a regular file");
    else if (!GetFileInformationByHandle(handle, &standing))
        refusal = windowsErrorMessage(GetLastError());
    else if (standing.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = tr("a folder, not a file");
    if (!refusal.isEmpty()) {
        CloseHandle(handle);
        throw InOutError(FileOperation::Open, path, refusal);
    }
    const std::unique_ptr<QFile> file = readingFileOverHandle(handle, path);
    if (!file)
        throw InOutError(FileOperation::Open, path, tr("cannot read through the open file"));
    load(*file, path, cancel);
}

#endif

void PngImage::load(QIODevice &file, const QString &path, const std::atomic_bool *cancel)
{
    SpngContext context(spng_ctx_new(0));
    if (!context)
        throw PngError(path, tr("cannot start the PNG decoder"));
    Decoding decoding{file, path, cancel};
    decoding.check(spng_set_png_stream(context.get(), &FileSource::read, &decoding.source));
    decoding.check(spng_set_chunk_limits(context.get(), kAncillaryChunkLimit, kAncillaryChunkLimit));

    const spng_ihdr header = readHeader(context.get(), decoding);
    // libspng has read the signature and the header's data, no more: the
    // common pictures are read on and decoded here, the rarer ones by libspng.
    QImage bitmap = header.interlace_method != SPNG_INTERLACE_NONE
                        ? decodeAdam7WithLibrary(context.get(), header, decoding)
                    : header.bit_depth > 8 ? decodeRowsWithLibrary(context.get(), header, decoding)
                                           : decodeDirectly(header, decoding);
    m_bitmap = std::move(bitmap);
}

} // namespace viewer
