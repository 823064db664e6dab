#pragma once

// Reverses the PNG filters (None, Sub, Up, Average, Paeth) row after row: each
// row is rebuilt from its filtered bytes and the row before it.

#include <cstddef>
#include <vector>

namespace viewer {

class RowUnfilter
{
public:
    // Rows of `rowBytes` bytes of `bytesPerPixel` bytes a pixel (1 for
    // depths below 8); the row before the first is all zeros.
    RowUnfilter(std::size_t rowBytes, int bytesPerPixel);

    // The next row from `filtered` (its filter type byte, then rowBytes
    // bytes): the rebuilt bytes, valid until the next call, or null for a
    // filter type that does not exist.
    const unsigned char *next(const unsigned char *filtered);

private:
    std::size_t m_rowBytes;
    int m_bytesPerPixel;
    std::vector<unsigned char> m_previous;
    std::vector<unsigned char> m_current;
};

} // namespace viewer
