#pragma once

#include <cstdint>
#include <string_view>

namespace graphd {

// FNV-1a, 64 bits, with its published offset basis and prime: a quick hash
// whose value is the same on every machine (tags, cache keys), not a
// cryptographic one. `hash` lets one hash go on over several pieces.
constexpr std::uint64_t kFnv1aOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnv1aPrime = 1099511628211ull;

constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = kFnv1aOffsetBasis)
{
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnv1aPrime;
    }
    return hash;
}

} // namespace graphd
