#pragma once

#include "fnv1a.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

namespace graphd {

// A small seeded generator whose sequence is fixed by its own arithmetic (the
// standard library's distributions are not the same everywhere), so sample
// data comes out identical on every build.
class SplitMix64
{
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}

    // A seed derived from a name (FNV-1a), so each sample domain has its own stream.
    static std::uint64_t seedFromName(std::string_view name) { return fnv1a(name); }

    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1), 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Standard normal (Box-Muller; the second value is thrown away to keep
    // the sequence simple).
    double normal()
    {
        const double u1 = 1.0 - uniform(); // (0, 1], safe for log
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::uint64_t m_state;
};

} // namespace graphd
