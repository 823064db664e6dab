#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace graphd {

// SHA-256 (FIPS 180-4) of `bytes`, and its base64 form (RFC 4648, padded),
// as a Content-Security-Policy hash source wants it.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string base64(const std::uint8_t *bytes, std::size_t size);

} // namespace graphd
