#include "pngimage.h"

#include "errors.h"

#include <QFile>

#include <spng.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif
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
#include <cstdlib>
#include <iterator>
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

// An RGB32 bitmap of `bytes` bytes (width * 4 a row, no padding). A large one
// is asked for in huge pages where the system offers them: touching tens of
// megabytes of fresh small pages costs more than decoding into them, most of
// all in a virtual machine.
QImage allocateBitmap(int width, int height, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t(2) << 20;
    if (bytes >= 2 * kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void *memory = std::aligned_alloc(kHugePage, rounded);
        if (!memory)
            return {};
        madvise(memory, rounded, MADV_HUGEPAGE); // only advice: fine if refused
        QImage image(
            static_cast<uchar *>(memory), width, height, qsizetype(width) * 4, QImage::Format_RGB32,
            [](void *block) { std::free(block); }, memory);
        if (image.isNull())
            std::free(memory); // a refused image does not call its cleanup
        return image;
    }
#endif
    Q_UNUSED(bytes);
    return QImage(width, height, QImage::Format_RGB32);
}

// Whether Qt's images can hold a picture of these sizes at all: their row
// arithmetic is in int, so a picture well within the memory limit can still
// be too wide. Asked of Qt itself, over memory it is never given to touch.
bool toolkitCanHold(int width, int height)
{
    static uchar probe[4];
    return !QImage(probe, width, height, qsizetype(width) * 4, QImage::Format_RGB32).isNull();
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

// Turns one scanline in the file's own format (libspng's SPNG_FMT_PNG:
// packed low-depth samples, 16-bit samples in host order) into opaque RGB32
// pixels, the stored colour of each, alpha dropped. Doing this ourselves is
// several times faster than libspng's general conversion for palette and
// grey images.
class ScanlineConverter
{
public:
    ScanlineConverter(const spng_ihdr &header, const spng_plte &palette)
        : m_width(header.width), m_depth(header.bit_depth), m_colourType(header.color_type)
    {
        std::fill(std::begin(m_table), std::end(m_table), qRgb(0, 0, 0));
        if (m_colourType == SPNG_COLOR_TYPE_INDEXED) {
            for (uint32_t i = 0; i < palette.n_entries && i < 256; ++i)
                m_table[i] = qRgb(palette.entries[i].red, palette.entries[i].green, palette.entries[i].blue);
        } else if (m_depth < 8) {
            const int top = (1 << m_depth) - 1;
            for (int level = 0; level <= top; ++level)
                m_table[level] = qRgb(level * 255 / top, level * 255 / top, level * 255 / top);
        } else {
            for (int level = 0; level < 256; ++level)
                m_table[level] = qRgb(level, level, level);
        }
    }

    void convert(const uchar *in, QRgb *out) const
    {
        const auto *wide = reinterpret_cast<const quint16 *>(in); // 16-bit rows
        switch (m_colourType) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
        case SPNG_COLOR_TYPE_INDEXED:
            if (m_depth < 8)
                convertPacked(in, out);
            else if (m_depth == 8)
                for (uint32_t x = 0; x < m_width; ++x)
                    out[x] = m_table[in[x]];
            else
                for (uint32_t x = 0; x < m_width; ++x)
                    out[x] = m_table[wide[x] >> 8];
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            if (m_depth == 8)
                for (uint32_t x = 0; x < m_width; ++x)
                    out[x] = m_table[in[2 * x]];
            else
                for (uint32_t x = 0; x < m_width; ++x)
                    out[x] = m_table[wide[2 * x] >> 8];
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            convertColour(in, wide, 3, out);
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            convertColour(in, wide, 4, out);
            break;
        }
    }

private:
    void convertPacked(const uchar *in, QRgb *out) const
    {
        const int perByte = 8 / m_depth;
        const uint32_t mask = (1u << m_depth) - 1;
        for (uint32_t x = 0; x < m_width; ++x) {
            const int shift = 8 - m_depth * int(x % uint32_t(perByte) + 1);
            out[x] = m_table[(in[x / uint32_t(perByte)] >> shift) & mask];
        }
    }

    void convertColour(const uchar *in, const quint16 *wide, int channels, QRgb *out) const
    {
        if (m_depth == 8) {
            for (uint32_t x = 0; x < m_width; ++x, in += channels)
                out[x] = qRgb(in[0], in[1], in[2]);
        } else {
            for (uint32_t x = 0; x < m_width; ++x, wide += channels)
                out[x] = qRgb(wide[0] >> 8, wide[1] >> 8, wide[2] >> 8);
        }
    }

    uint32_t m_width;
    int m_depth;
    int m_colourType;
    QRgb m_table[256];
};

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

    FileSource source{&file};
    auto check = [&](int code) {
        if (code == 0)
            return;
        if (source.readFailed)
            throw InOutError(FileOperation::Read, path, file.errorString());
        throw PngError(path, libraryMessage(code));
    };

    check(spng_set_png_stream(context.get(), &FileSource::read, &source));
    check(spng_set_chunk_limits(context.get(), kAncillaryChunkLimit, kAncillaryChunkLimit));

    // A header whose sizes overflow libspng's own arithmetic is one more
    // picture too large to hold.
    spng_ihdr header{};
    const int headerResult = spng_get_ihdr(context.get(), &header);
    if (headerResult == SPNG_EOVERFLOW && !source.readFailed) {
        throw PngError(path, tr("the image is too large: larger than the %1 MiB allowed (%2)")
                                 .arg(quint64(kMostDecodedBytes) >> 20)
                                 .arg(libraryMessage(headerResult)));
    }
    check(headerResult);

    // Refused before any pixel memory is taken. libspng reports an overflow
    // when even its own row arithmetic cannot hold the size.
    size_t decodedBytes = 0;
    const int sizeResult = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &decodedBytes);
    if (sizeResult == SPNG_EOVERFLOW || (sizeResult == 0 && decodedBytes > kMostDecodedBytes)) {
        throw PngError(path, tr("the image of %1 x %2 pixels is too large: larger than the %3 MiB allowed")
                                 .arg(header.width)
                                 .arg(header.height)
                                 .arg(quint64(kMostDecodedBytes) >> 20));
    }
    check(sizeResult);
    // libspng keeps both sizes below 2^31, so they fit in an int.
    if (!toolkitCanHold(int(header.width), int(header.height))) {
        throw PngError(path, tr("the image of %1 x %2 pixels is larger than this program can show")
                                 .arg(header.width)
                                 .arg(header.height));
    }

    QImage bitmap = allocateBitmap(int(header.width), int(header.height), decodedBytes);
    if (bitmap.isNull() || size_t(bitmap.sizeInBytes()) != decodedBytes)
        throw PngError(path, tr("out of memory for an image of %1 x %2 pixels").arg(header.width).arg(header.height));

    // Flags 0 below: neither tRNS nor gamma applied, the stored colours as
    // they are.
    if (header.interlace_method == SPNG_INTERLACE_NONE) {
        // Row by row in the file's own format, each row converted into the
        // bitmap as it comes: one pass over the pixels, no second buffer.
        size_t rawBytes = 0;
        check(spng_decoded_image_size(context.get(), SPNG_FMT_PNG, &rawBytes));
        std::vector<uchar> row(rawBytes / header.height);
        check(spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE));

        spng_plte palette{};
        if (header.color_type == SPNG_COLOR_TYPE_INDEXED)
            check(spng_get_plte(context.get(), &palette));
        const ScanlineConverter converter(header, palette);

        for (;;) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                throw PngError(path, tr("decoding cancelled"));
            spng_row_info rowInfo{};
            check(spng_get_row_info(context.get(), &rowInfo));
            const int result = spng_decode_row(context.get(), row.data(), row.size());
            if (result != 0 && result != SPNG_EOI)
                check(result);
            converter.convert(row.data(), reinterpret_cast<QRgb *>(bitmap.scanLine(int(rowInfo.row_num))));
            if (result == SPNG_EOI)
                break;
        }
    } else {
        // Adam7 spreads each row over seven passes: libspng puts each pass's
        // pixels of a row at their places in that row of the bitmap (RGB32
        // rows of width * 4 bytes have no padding, so its RGBA8 fits
        // exactly), then the whole is made opaque in place.
        const size_t rowBytes = decodedBytes / header.height;
        check(spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE));
        for (;;) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                throw PngError(path, tr("decoding cancelled"));
            spng_row_info rowInfo{};
            const int infoResult = spng_get_row_info(context.get(), &rowInfo);
            if (infoResult == SPNG_EOI)
                break; // the passes after the last row's were empty
            check(infoResult);
            const int result = spng_decode_row(context.get(), bitmap.scanLine(int(rowInfo.row_num)), rowBytes);
            if (result == SPNG_EOI)
                break;
            check(result);
        }
        makeOpaqueRgb32(bitmap);
    }

    // Read on to IEND: only then is the last image data chunk's CRC checked,
    // and a file cut off after its image data is found out.
    check(spng_decode_chunks(context.get()));

    m_bitmap = std::move(bitmap);
}

} // namespace viewer
