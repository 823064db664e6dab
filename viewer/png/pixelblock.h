#pragma once

// One block of memory for a decoded picture or its compressed data. A large
// block is asked for in huge pages where the system offers them: touching
// tens of megabytes of fresh small pages costs more than decoding into them,
// most of all in a virtual machine.

#include <QImage>

#include <cstddef>

namespace viewer {

class PixelBlock
{
public:
    PixelBlock() = default;
    // A block of `bytes` bytes, or an empty one (data() null) when the memory
    // cannot be had.
    explicit PixelBlock(std::size_t bytes);
    ~PixelBlock();
    PixelBlock(PixelBlock &&other) noexcept;
    PixelBlock &operator=(PixelBlock &&other) noexcept;
    PixelBlock(const PixelBlock &) = delete;
    PixelBlock &operator=(const PixelBlock &) = delete;

    unsigned char *data() const { return m_data; }
    std::size_t size() const { return m_size; }

    // An RGB32 bitmap of width x height (width * 4 bytes a row, no padding)
    // over the block's first bytes, which from then on owns the memory; a
    // null image, the block kept, when the block is too small or Qt refuses.
    QImage toBitmap(int width, int height);

private:
    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace viewer
