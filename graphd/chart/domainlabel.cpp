#include "domainlabel.h"

#include <cstdint>
#include <cstdio>

namespace graphd {

namespace {

// One UTF-8 sequence at the front of `text`: its code point and length, or
// length 0 when the bytes are not well-formed UTF-8.
struct Decoded
{
    std::uint32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded decodeFront(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char c = p[0];
    if (c < 0x80)
        return {c, 1};
    std::size_t length;
    std::uint32_t codePoint;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
        codePoint = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        codePoint = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        codePoint = c & 0x07;
    } else {
        return {};
    }
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return {};
        codePoint = (codePoint << 6) | (p[i] & 0x3f);
    }
    if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10ffff))
        || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return {};
    return {codePoint, length};
}

bool isSpace(std::uint32_t c)
{
    return c == ' ' || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029
           || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Characters that must not reach a legend as themselves: C0 and C1 controls,
// and the invisible formatting characters that reorder or hide text.
bool mustBeEscaped(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x61c || (c >= 0x200b && c <= 0x200f)
           || (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2069) || c == 0xfeff;
}

} // namespace

bool looksLikeDomainName(std::string_view name)
{
    while (!name.empty()) {
        const Decoded d = decodeFront(name);
        if (d.length == 0 || mustBeEscaped(d.codePoint) || isSpace(d.codePoint))
            return false;
        name.remove_prefix(d.length);
    }
    return true;
}

std::string escapedForDisplay(std::string_view name)
{
    std::string out;
    char code[16];
    while (!name.empty()) {
        const Decoded d = decodeFront(name);
        if (d.length == 0) {
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(name.front()));
            out += code;
            name.remove_prefix(1);
            continue;
        }
        if (mustBeEscaped(d.codePoint) || (isSpace(d.codePoint) && d.codePoint != ' ')) {
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(d.codePoint));
            out += code;
        } else {
            out.append(name.substr(0, d.length));
        }
        name.remove_prefix(d.length);
    }
    return out;
}

} // namespace graphd
