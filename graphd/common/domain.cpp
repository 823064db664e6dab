#include "domain.h"

#include "text.h"

namespace graphd {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A scheme is a letter followed by letters, digits, '+', '-' or '.', then "://".
std::string_view withoutScheme(std::string_view s)
{
    if (s.empty() || !isAsciiLetter(s.front()))
        return s;
    std::size_t i = 1;
    while (i < s.size() && (isAsciiLetter(s[i]) || isAsciiDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    if (s.substr(i, 3) == "://")
        return s.substr(i + 3);
    return s;
}

bool startsWithWww(std::string_view s)
{
    return s.size() >= 4 && toLowerAscii(s[0]) == 'w' && toLowerAscii(s[1]) == 'w' && toLowerAscii(s[2]) == 'w'
           && s[3] == '.';
}

} // namespace

void normalizeDomainInto(std::string_view typed, std::string &out)
{
    std::string_view s = withoutScheme(trimmed(typed));
    if (startsWithWww(s))
        s.remove_prefix(4);
    if (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    s = trimmed(s);

    out.resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        out[i] = toLowerAscii(s[i]);
}

std::string normalizeDomain(std::string_view typed)
{
    std::string out;
    normalizeDomainInto(typed, out);
    return out;
}

} // namespace graphd
