#pragma once

#include <cstdint>
#include <vector>

namespace graphd {

// A length-limited, canonical prefix code as deflate writes it (RFC 1951,
// 3.2.2): each symbol's length and its bits, reversed for writing from the
// lowest bit up. Every code has at least two symbols with a length, so that
// it is complete even when the data uses one symbol or none.
struct HuffmanCode
{
    std::vector<std::uint8_t> lengths; // 0: the symbol is not used
    std::vector<std::uint16_t> bits;

    // Throws std::invalid_argument for fewer than two symbols or a limit the
    // symbols cannot fit in.
    static HuffmanCode forFrequencies(std::vector<std::uint32_t> frequencies, int longest);
};

} // namespace graphd
