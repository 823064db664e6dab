#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace graphd {

// The first UTF-8 sequence of `text` (not empty): its code point and length,
// or length 0 when the bytes there are not well-formed UTF-8 (overlong
// forms, surrogates, beyond U+10FFFF, cut short).
struct Utf8Char
{
    std::uint32_t codePoint = 0;
    std::size_t length = 0;
};
Utf8Char decodeUtf8Front(std::string_view text);

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// Text from a file made safe for a message: control bytes, DEL, '\\' and
// every byte that is not part of well-formed UTF-8 shown as \xNN, so that
// what reaches a terminal is always text, and never an escape of its own.
std::string escapedText(std::string_view text);

// The same in single quotes, cut after about 24 bytes (never inside a
// character) with "...": for a field quoted in a line's message.
std::string quotedText(std::string_view text);

} // namespace graphd
