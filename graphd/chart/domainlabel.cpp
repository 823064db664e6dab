#include "domainlabel.h"

#include "sitename.h"
#include "utf8.h"

#include <idn2.h>

#include <cstdint>
#include <cstdio>

namespace graphd {

namespace {

bool isSpace(std::uint32_t c)
{
    return c == ' ' || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
           c == 0x202f || c == 0x205f || c == 0x3000;
}

// Characters that must not reach a legend as themselves: C0 and C1 controls,
// and the invisible formatting characters that reorder or hide text.
bool mustBeEscaped(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x61c || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2069) || c == 0xfeff;
}

} // namespace

bool looksLikeDomainName(std::string_view name)
{
    while (!name.empty()) {
        const Utf8Char d = decodeUtf8Front(name);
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
        const Utf8Char d = decodeUtf8Front(name);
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

std::string displayedDomainName(std::string_view name)
{
    std::string ace;
    if (aceFormInto(name, ace) != SiteNameFault::None || ace.find("xn--") == std::string::npos)
        return std::string(name);
    char *decoded = nullptr;
    if (idn2_to_unicode_8z8z(ace.c_str(), &decoded, 0) != IDN2_OK || decoded == nullptr)
        return ace;
    std::string unicode(decoded);
    idn2_free(decoded);
    // Shown as letters only when they lead back to the very same name, and
    // carry nothing that could reorder or hide text.
    std::string again;
    if (aceFormInto(unicode, again) != SiteNameFault::None || again != ace || !looksLikeDomainName(unicode))
        return ace;
    return unicode;
}

} // namespace graphd
