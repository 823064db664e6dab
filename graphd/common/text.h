#pragma once

// Small text helpers shared by every part of the service, so that blanks,
// numbers and quoted user text mean the same everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace graphd {

// The blanks trimmed from user text: space, tab, carriage return, line feed.
constexpr bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text without the blanks around it.
std::string_view trimmed(std::string_view text);

constexpr char toLowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
// ASCII letters lower-cased; other bytes (UTF-8 included) unchanged.
std::string lowerAscii(std::string_view text);

// Digits only: no sign, no blanks, not empty. A value too large for int64
// saturates at its maximum, so a range check after the call refuses it.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);
// The same, refused (nullopt) outside minimum..maximum.
std::optional<int> parseWholeNumber(std::string_view text, int minimum, int maximum);

// Control bytes and DEL shown as \xNN, and with `escapeBackslash` the
// backslash too, so that an escape in the text cannot pass for one of ours.
std::string escapedControlBytes(std::string_view text, bool escapeBackslash = false);

// A count and its noun for a message: "1 line", "3 lines".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

// User text in single quotes for a message: cut after 24 bytes (with "..."),
// control bytes and DEL shown as \xNN so a message never carries them raw.
std::string quoted(std::string_view text);

} // namespace graphd
