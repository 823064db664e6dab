/*
 * Tables and helpers that turn a deflate match length or distance into its symbol and the extra
 * bits written after it. Lengths come from a table built once at compile time. Distances are
 * computed from the position of the highest set bit. Neither function checks its argument, so
 * callers keep lengths within 3 to 258 and distances within 1 to 32768.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace graphd {

// A length or distance as deflate writes it (RFC 1951, 3.2.5): a symbol of
// its code and `extraBits` bits of `extra` after it.
struct DeflateCode
{
    std::uint16_t symbol;
    std::uint8_t extraBits;
    std::uint16_t extra;
};

inline constexpr std::size_t kDeflateShortestMatch = 3;
inline constexpr std::size_t kDeflateLongestMatch = 258;
inline constexpr std::size_t kDeflateWindow = 32768;
inline constexpr int kDeflateLiteralSymbols = 286; // bytes, end of block, lengths
inline constexpr int kDeflateDistanceSymbols = 30;
inline constexpr int kDeflateEndOfBlock = 256;

namespace detail {
// Indexed by the match length itself, so entries 0 to 2 stay zeroed and only 3 to 258 are
// meaningful.
constexpr std::array<DeflateCode, kDeflateLongestMatch + 1> deflateLengthCodes()
{
    constexpr int kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<DeflateCode, kDeflateLongestMatch + 1> codes{};
    // Code 27 spans 227 to 258 with 5 extra bits, so it first fills length 258. Code 28 comes
    // later in the loop and overwrites that entry with symbol 285 and no extra bits. The loop
    // order is therefore what gives 258 its own symbol.
    for (int code = 0; code < 29; ++code)
        for (int length = kBase[code]; length < kBase[code] + (1 << kExtra[code]) && length <= 258; ++length)
            codes[static_cast<std::size_t>(length)] = {static_cast<std::uint16_t>(257 + code),
                                                       static_cast<std::uint8_t>(kExtra[code]),
                                                       static_cast<std::uint16_t>(length - kBase[code])};
    return codes;
}
inline constexpr std::array<DeflateCode, kDeflateLongestMatch + 1> kDeflateLengthCodes = deflateLengthCodes();
} // namespace detail

// Lengths 3 to 258: symbols 257 to 285.
inline DeflateCode deflateLengthCode(std::size_t length)
{
    // No bounds check: a length above 258 reads past the table.
    return detail::kDeflateLengthCodes[length];
}

// Distances 1 to 32768: symbols 0 to 29.
inline DeflateCode deflateDistanceCode(std::size_t distance)
{
    // Distances 1 to 4 have codes 0 to 3 and no extra bits.
    if (distance <= 4)
        return {static_cast<std::uint16_t>(distance - 1), 0, 0};
    const std::size_t d = distance - 1;
    // Example for distance 7: d is 6, top is 2, and bit 1 of d is 1, so code is 5. Then extraBits
    // is 1, base is (3 << 1) + 1 = 7 and extra is 0. For distance 5 the same steps give code 4,
    // base 5 and extra 0.
    const int top = 63 - __builtin_clzll(d);
    const int code = 2 * top + static_cast<int>((d >> (top - 1)) & 1);
    const int extraBits = code / 2 - 1;
    const std::size_t base = ((std::size_t{2} + (code & 1)) << extraBits) + 1;
    return {static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(extraBits),
            static_cast<std::uint16_t>(distance - base)};
}

} // namespace graphd
