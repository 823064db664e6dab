/*
 * Walks the chunks after IHDR: readToEnd takes each chunk's length and type, then gathers IDAT
 * data, reads PLTE, skips ancillary chunks or stops at IEND. Every read goes through readExactly
 * in slices, so cancellation is checked between slices and an early end of file becomes libspng's
 * end-of-file error. Image data accumulates in one PixelBlock, and m_imageDataBytes tracks its
 * used length apart from its capacity.
 */
#include "pngchunkreader.h"

#include "errors.h"

#include <QIODevice>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace viewer {

namespace {

constexpr uint32_t kMostChunkLength = 0x7FFFFFFF; // 2^31 - 1, the PNG standard's bound

uint32_t bigEndian(const unsigned char *bytes)
{
    // Lengths and CRCs are stored most significant byte first: 00 00 00 0D reads as 13.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

void putBigEndian(unsigned char *to, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

bool isType(const unsigned char type[4], const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// A chunk's CRC over its type and data. libdeflate takes a null buffer for
// "start afresh", so an empty chunk's data is not handed on.
uint32_t chunkCrc(const unsigned char type[4], const unsigned char *data, std::size_t length)
{
    const uint32_t crc = libdeflate_crc32(0, type, 4);
    return length > 0 ? libdeflate_crc32(crc, data, length) : crc;
}

// The header chunk's type and data as the file holds them, for its CRC.
uint32_t headerCrc(const spng_ihdr &header)
{
    // 17 bytes: the four of the type and the 13 of data, rebuilt from the parsed header.
    unsigned char bytes[17] = {'I', 'H', 'D', 'R'};
    putBigEndian(bytes + 4, header.width);
    putBigEndian(bytes + 8, header.height);
    bytes[12] = header.bit_depth;
    bytes[13] = header.color_type;
    bytes[14] = header.compression_method;
    bytes[15] = header.filter_method;
    bytes[16] = header.interlace_method;
    return libdeflate_crc32(0, bytes, sizeof bytes);
}

} // namespace

PngChunkReader::PngChunkReader(QIODevice &file, const QString &path, const std::atomic_bool *cancel)
    : m_file(file), m_path(path), m_cancel(cancel)
{}

void PngChunkReader::fail(int libraryCode) const
{
    throw PngError(m_path, QString::fromUtf8(spng_strerror(libraryCode)));
}

void PngChunkReader::checkCancel() const
{
    if (m_cancel && m_cancel->load(std::memory_order_relaxed))
        throw PngError(m_path, tr("decoding cancelled"));
}

void PngChunkReader::readExactly(unsigned char *to, std::size_t bytes)
{
    while (bytes > 0) {
        checkCancel();
        // At most kReadSlice bytes per call, so a cancel is noticed within one slice even during a
        // huge chunk.
        const qint64 got = m_file.read(reinterpret_cast<char *>(to), qint64(std::min(bytes, kReadSlice)));
        if (got < 0)
            throw InOutError(FileOperation::Read, m_path, m_file.errorString());
        if (got == 0)
            fail(SPNG_IO_EOF);
        to += got;
        bytes -= std::size_t(got);
    }
}

PngChunkReader::ChunkHead PngChunkReader::readChunkHead()
{
    unsigned char bytes[8];
    readExactly(bytes, sizeof bytes);
    ChunkHead chunk;
    chunk.length = bigEndian(bytes);
    std::memcpy(chunk.type, bytes + 4, 4);
    // A length above the bound is rejected before any allocation or skip relies on it.
    if (chunk.length > kMostChunkLength)
        fail(SPNG_ECHUNK_STDLEN);
    return chunk;
}

void PngChunkReader::checkCrc(uint32_t computed)
{
    unsigned char stored[4];
    readExactly(stored, sizeof stored);
    if (bigEndian(stored) != computed)
        fail(SPNG_ECHUNK_CRC);
}

// Reads past the chunk's data and its CRC: an ancillary chunk's CRC only
// decides whether the chunk is used, and none is.
void PngChunkReader::skipChunk(const ChunkHead &chunk)
{
    unsigned char slice[kReadSlice];
    // The +4 covers the CRC, which is read along with the data and never compared.
    for (std::size_t left = std::size_t(chunk.length) + 4; left > 0;) {
        const std::size_t part = std::min(left, sizeof slice);
        readExactly(slice, part);
        left -= part;
    }
}

void PngChunkReader::readPalette(const ChunkHead &chunk, const spng_ihdr &header, bool keep)
{
    // libspng's rules: 1 to 256 entries of 3 bytes, no more than the bit
    // depth can index in a palette image.
    const uint32_t entries = chunk.length / 3;
    const bool indexed = header.color_type == SPNG_COLOR_TYPE_INDEXED;
    // With a bit depth of 2, an indexed image allows at most 4 entries, so a 5-entry palette (15
    // bytes) fails.
    if (chunk.length == 0 || chunk.length % 3 != 0 || entries > 256 || (indexed && entries > (1u << header.bit_depth)))
        fail(SPNG_ECHUNK_SIZE);
    unsigned char bytes[768];
    readExactly(bytes, chunk.length);
    checkCrc(chunkCrc(chunk.type, bytes, chunk.length));
    // A palette after the image data is still checked for size and CRC but not kept.
    if (!keep)
        return;
    m_palette.n_entries = entries;
    for (uint32_t i = 0; i < entries; ++i)
        m_palette.entries[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2], 255};
}

void PngChunkReader::appendImageData(const ChunkHead &chunk, std::size_t mostImageDataBytes)
{
    // Written as a subtraction so the sum cannot overflow; every earlier call kept
    // m_imageDataBytes within the bound, so the difference cannot wrap.
    if (chunk.length > mostImageDataBytes - m_imageDataBytes) {
        throw PngError(m_path, tr("the image data is larger than an image of its size can need (over %1 bytes)")
                                   .arg(quint64(mostImageDataBytes)));
    }
    const std::size_t needed = m_imageDataBytes + chunk.length;
    // From a stream, a 100000-byte block grows to 150000 unless the chunk needs more.
    if (needed > m_imageData.size()) {
        // A file's own size bounds what it can hold; a stream grows by halves.
        std::size_t capacity = std::max(needed, m_imageData.size() + m_imageData.size() / 2);
        // A seekable file reserves all the bytes left in it, at least what is needed, and counts
        // zero if the position is past the size.
        if (!m_file.isSequential())
            capacity = std::max(needed, std::size_t(std::max<qint64>(0, m_file.size() - m_file.pos())));
        PixelBlock grown(std::min(capacity, mostImageDataBytes));
        if (!grown.data())
            throw PngError(m_path, tr("out of memory for the image data"));
        if (m_imageDataBytes > 0)
            std::memcpy(grown.data(), m_imageData.data(), m_imageDataBytes);
        m_imageData = std::move(grown);
    }
    unsigned char *to = m_imageData.data() + m_imageDataBytes;
    readExactly(to, chunk.length);
    m_imageDataBytes = needed;
    checkCrc(chunkCrc(chunk.type, to, chunk.length));
}

void PngChunkReader::readToEnd(const spng_ihdr &header, std::size_t mostImageDataBytes)
{
    // The header's stored CRC comes first here, right after the header's data.
    checkCrc(headerCrc(header));
    // Tracks where the walk is, so IDAT chunks must form one consecutive run and PLTE and IEND are
    // judged by their position.
    enum class Place { BeforeImageData, InImageData, AfterImageData } place = Place::BeforeImageData;
    for (;;) {
        const ChunkHead chunk = readChunkHead();
        // Bit 5 of the first type letter is clear for an upper-case letter, which marks a critical
        // chunk: "IDAT" is critical, "tEXt" is not.
        const bool critical = (chunk.type[0] & 0x20) == 0;
        if (isType(chunk.type, "IDAT")) {
            if (place == Place::AfterImageData)
                fail(SPNG_ECHUNK_POS); // image data in two runs
            // An indexed image needs its palette before the first IDAT; a palette after it does
            // not count.
            if (place == Place::BeforeImageData && header.color_type == SPNG_COLOR_TYPE_INDEXED &&
                m_palette.n_entries == 0)
                fail(SPNG_ENOPLTE);
            place = Place::InImageData;
            appendImageData(chunk, mostImageDataBytes);
            continue;
        }
        // Any other chunk after IDAT closes the run, so a later IDAT fails.
        if (place == Place::InImageData)
            place = Place::AfterImageData;
        if (isType(chunk.type, "PLTE")) {
            readPalette(chunk, header, place == Place::BeforeImageData);
        } else if (isType(chunk.type, "IEND")) {
            if (place == Place::BeforeImageData)
                fail(SPNG_ECHUNK_POS);
            if (chunk.length != 0)
                fail(SPNG_ECHUNK_SIZE);
            checkCrc(chunkCrc(chunk.type, nullptr, 0));
            return;
        } else if (isType(chunk.type, "IHDR")) {
            fail(SPNG_ECHUNK_POS);
        } else if (critical) {
            // An unknown critical chunk cannot be passed over; only ancillary ones can.
            fail(SPNG_ECHUNK_UNKNOWN_CRITICAL);
        } else {
            skipChunk(chunk);
        }
    }
}

} // namespace viewer
