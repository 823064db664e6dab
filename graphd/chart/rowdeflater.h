#pragma once

#include "rowtokeniser.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace graphd {

// A zlib stream (RFC 1950/1951) of a picture's scanlines, made for charts:
// wide areas of one colour with thin lines and text across them. Its matches
// (rowtokeniser.h) are the pixel to the left, the same place in the row above
// (what the PNG `Up` filter would find) and the last two places the next four
// bytes were seen; it looks for nothing inside a long match it has taken, so
// its time follows the picture's detail rather than its size, unlike a
// general deflater's, which walks every byte of the long runs. One block of
// dynamic Huffman codes.
//
// `rowBytes` is the distance from a byte to the one below it, at most
// kLongestRow; the stream decodes to exactly `size` bytes of `data`.
// Throws std::invalid_argument for rows out of reach.
std::string deflateRows(const unsigned char *data, std::size_t size, std::size_t rowBytes);

// The same while the rows are being written: each call to `written` lets it
// take the bytes so far, while they are still in the processor's caches.
class RowDeflater
{
public:
    // Throws std::invalid_argument for rows out of reach.
    RowDeflater(const unsigned char *data, std::size_t size, std::size_t rowBytes);

    // The first `bytes` bytes of the data are final.
    void written(std::size_t bytes);
    // All of the data is final: the zlib stream.
    std::string finish();

private:
    const unsigned char *m_data;
    std::size_t m_size;
    RowTokeniser m_tokeniser;
    std::uint32_t m_adler = 1; // of the bytes before m_checked
    std::size_t m_checked = 0;
};

// The longest row the matches above can reach back over (deflate's window).
inline constexpr std::size_t kLongestRow = 32768;

} // namespace graphd
