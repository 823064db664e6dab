/*
 * Decodes and checks UTF-8 one sequence at a time with decodeUtf8Front(), which both isValidUtf8()
 * and escapedText() walk along. quotedText() cuts a field near 24 bytes at the start of a
 * character and passes it through escapedText().
 */
#include "utf8.h"

namespace graphd {

Utf8Char decodeUtf8Front(std::string_view text)
{
    // The first byte is read at once, so the text must not be empty.
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char c = p[0];
    if (c < 0x80)
        return {c, 1};
    std::size_t length;
    std::uint32_t codePoint;
    // For example, "é" is c3 a9: c3 & 0x1f gives 3, and (3 << 6) | 0x29 then gives 0xe9.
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
        return {}; // a continuation byte first, an overlong lead (c0, c1) or beyond f4
    }
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return {};
        codePoint = (codePoint << 6) | (p[i] & 0x3f);
    }
    // Two-byte leads start at c2, so only the three- and four-byte forms need an overlong check
    // here.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10ffff)) ||
        (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return {};
    return {codePoint, length};
}

bool isValidUtf8(std::string_view text)
{
    while (!text.empty()) {
        const Utf8Char c = decodeUtf8Front(text);
        if (c.length == 0)
            return false;
        text.remove_prefix(c.length);
    }
    return true;
}

namespace {

void appendEscaped(std::string &out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

} // namespace

std::string escapedText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c < 0x20 || c == 0x7f || c == '\\') {
            appendEscaped(out, c);
            text.remove_prefix(1);
            continue;
        }
        const Utf8Char decoded = decodeUtf8Front(text);
        // A byte that starts no well-formed sequence is escaped alone, and decoding resumes at the
        // next byte, so the bytes e9 61 show as "\xe9a".
        if (decoded.length == 0) {
            appendEscaped(out, c);
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, decoded.length));
        text.remove_prefix(decoded.length);
    }
    return out;
}

std::string quotedText(std::string_view text)
{
    constexpr std::size_t kShown = 24;
    std::size_t cut = text.size();
    if (cut > kShown) {
        cut = kShown;
        // Back to the start of a character, when the bytes there are UTF-8.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80 && kShown - cut < 3)
            --cut;
    }
    // With 23 ASCII bytes followed by c3 a9, byte 24 is a continuation byte, so the cut moves back
    // to 23 and the quote ends with "...". The loop gives back at most three bytes.
    return "'" + escapedText(text.substr(0, cut)) + (cut < text.size() ? "...'" : "'");
}

} // namespace graphd
