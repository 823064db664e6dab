#pragma once

// Reads a PNG file's chunks after its header, as the direct decoder needs
// them: every critical chunk's CRC checked and its place in the file, the
// palette kept, the image data gathered into one block of bounded size,
// ancillary chunks passed over (the decoder uses none of them; one whose CRC
// does not match is dropped, as libspng drops it).

#include "pixelblock.h"

#include <QCoreApplication>
#include <QString>

#include <spng.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

class QIODevice;

namespace viewer {

class PngChunkReader
{
    Q_DECLARE_TR_FUNCTIONS(PngChunkReader)

public:
    // Bytes read at a time: the cancel flag is looked at between two reads.
    static constexpr std::size_t kReadSlice = 16 * 1024;

    // `file` stands just after the header chunk's 13 bytes of data, which
    // `header` holds; `path` names it in errors.
    PngChunkReader(QIODevice &file, const QString &path, const std::atomic_bool *cancel);

    // Reads on to the end of the IEND chunk. Throws PngError with libspng's
    // wording for a damaged or misplaced chunk, when the file ends early, or
    // when the image data is over `mostImageDataBytes`; InOutError when the
    // file cannot be read.
    void readToEnd(const spng_ihdr &header, std::size_t mostImageDataBytes);

    const unsigned char *imageData() const { return m_imageData.data(); }
    std::size_t imageDataBytes() const { return m_imageDataBytes; }
    const spng_plte &palette() const { return m_palette; }

private:
    struct ChunkHead
    {
        uint32_t length = 0;
        unsigned char type[4] = {};
    };

    [[noreturn]] void fail(int libraryCode) const;
    void checkCancel() const;
    void readExactly(unsigned char *to, std::size_t bytes);
    ChunkHead readChunkHead();
    void checkCrc(uint32_t computed);
    void skipChunk(const ChunkHead &chunk);
    void readPalette(const ChunkHead &chunk, const spng_ihdr &header, bool keep);
    void appendImageData(const ChunkHead &chunk, std::size_t mostImageDataBytes);

    QIODevice &m_file;
    const QString m_path;
    const std::atomic_bool *m_cancel;
    PixelBlock m_imageData;
    std::size_t m_imageDataBytes = 0;
    spng_plte m_palette{};
};

} // namespace viewer
