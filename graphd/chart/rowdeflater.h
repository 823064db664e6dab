#pragma once

#include <cstddef>
#include <string>

namespace graphd {

// A zlib stream (RFC 1950/1951) of a picture's scanlines, made for charts:
// wide areas of one colour with thin lines and text across them. Its matches
// are the pixel to the left, the same place in the row above (what the PNG
// `Up` filter would find), and the last place the next four bytes were seen;
// it looks for nothing inside a match it has taken, so its time follows the
// picture's detail rather than its size, unlike a general deflater's, which
// walks every byte of the long runs. One block of dynamic Huffman codes.
//
// `rowBytes` is the distance from a byte to the one below it, at most
// kLongestRow; the stream decodes to exactly `size` bytes of `data`.
std::string deflateRows(const unsigned char *data, std::size_t size, std::size_t rowBytes);

// The longest row the matches above can reach back over (deflate's window).
inline constexpr std::size_t kLongestRow = 32768;

} // namespace graphd
