/*
 * Text helpers for input and messages: trimming blanks, lower-casing ASCII, and parsing unsigned
 * decimals that saturate. They also escape control bytes as \xNN and build short quoted excerpts
 * on top of that escaping.
 */
#include "text.h"

#include <limits>

namespace graphd {

std::string_view trimmed(std::string_view text)
{
    // Only the four blanks of isBlank() are removed, so other whitespace such as a form feed
    // stays.
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = toLowerAscii(c);
    return out;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // The test value > (most - digit) / 10 means value * 10 + digit > most, checked without
        // overflowing. Once the value reaches most it stays there, so "9223372036854775808" gives
        // most.
        value = value > (most - digit) / 10 ? most : value * 10 + digit;
    }
    return value;
}

std::optional<int> parseWholeNumber(std::string_view text, int minimum, int maximum)
{
    const auto value = parseWholeNumber(text);
    // A saturated value is above any int maximum, so it is refused here too.
    if (!value || *value < minimum || *value > maximum)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::string escapedControlBytes(std::string_view text, bool escapeBackslash)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || (escapeBackslash && c == '\\')) {
            out += "\\x";
            // The high nibble comes first and then the low one, so ESC (0x1b) becomes "\x1b".
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string quoted(std::string_view text)
{
    constexpr std::size_t kShown = 24;
    const bool cut = text.size() > kShown;
    // The cut counts bytes, not characters, and backslashes are left as they are.
    return "'" + escapedControlBytes(cut ? text.substr(0, kShown) : text) + (cut ? "...'" : "'");
}

std::string counted(std::uint64_t count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace graphd
