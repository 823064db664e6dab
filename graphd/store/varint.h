#pragma once

// LEB128-style unsigned varints, seven bits a byte, lowest first: the store's
// chunks and name blocks use them for counts, bitmaps and lengths.

#include <cstdint>
#include <string>
#include <string_view>

namespace graphd {

inline void putVarint(std::uint64_t value, std::string &out)
{
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Reads one varint from the front of `in` and drops it; false when `in` ends
// inside it or it runs past 64 bits.
inline bool takeVarint(std::string_view &in, std::uint64_t &value)
{
    value = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

} // namespace graphd
