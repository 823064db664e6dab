/*
 * Owns one byte block from malloc or aligned_alloc, released with free, and can pass it to a
 * QImage that then frees it itself.
 */
#include "pixelblock.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <utility>

namespace viewer {

PixelBlock::PixelBlock(std::size_t bytes)
{
    // A zero-byte request still gets a real block, so a null data() means only that allocation
    // failed.
    if (bytes == 0)
        bytes = 1;
    void *memory = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (bytes >= 2 * kHugePage) {
        // aligned_alloc needs a size that is a multiple of the alignment: 5 MiB rounds up to 6
        // MiB.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        memory = std::aligned_alloc(kHugePage, rounded);
        if (memory)
            madvise(memory, rounded, MADV_HUGEPAGE); // only advice: fine if refused
    } else
#endif
    {
        memory = std::malloc(bytes);
    }
    if (memory) {
        m_data = static_cast<unsigned char *>(memory);
        m_size = bytes;
    }
}

PixelBlock::~PixelBlock()
{
    std::free(m_data);
}

PixelBlock::PixelBlock(PixelBlock &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{}

PixelBlock &PixelBlock::operator=(PixelBlock &&other) noexcept
{
    if (this != &other) {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

QImage PixelBlock::toBitmap(int width, int height)
{
    // Widened to size_t before multiplying, so width * 4 * height is not computed in int.
    if (!m_data || width <= 0 || height <= 0 || std::size_t(width) * 4 * std::size_t(height) > m_size)
        return {};
    QImage image(
        m_data, width, height, qsizetype(width) * 4, QImage::Format_RGB32, [](void *block) { std::free(block); },
        m_data);
    if (image.isNull())
        return {}; // a refused image does not call its cleanup: the block keeps its memory
    // The image's cleanup now frees the memory; clearing here keeps the destructor from freeing it
    // a second time.
    m_data = nullptr;
    m_size = 0;
    return image;
}

} // namespace viewer
