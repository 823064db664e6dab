#include "domain.h"

#include "sitename.h"
#include "text.h"

namespace graphd {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.', then
// "://"; its length without the "://", 0 when there is none.
std::size_t schemeLength(std::string_view s)
{
    if (s.empty() || !isAsciiLetter(s.front()))
        return 0;
    std::size_t i = 1;
    while (i < s.size() && (isAsciiLetter(s[i]) || isAsciiDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    return s.substr(i, 3) == "://" ? i : 0;
}

std::string_view withoutScheme(std::string_view s)
{
    const std::size_t length = schemeLength(s);
    return length ? s.substr(length + 3) : s;
}

// The host of "user@host:port/path?query#fragment".
std::string_view hostOf(std::string_view s)
{
    s = s.substr(0, s.find_first_of("/?#"));
    if (const std::size_t at = s.rfind('@'); at != std::string_view::npos)
        s.remove_prefix(at + 1);
    if (const std::size_t colon = s.rfind(':'); colon != std::string_view::npos) {
        const std::string_view after = s.substr(colon + 1);
        bool port = !after.empty();
        for (const char c : after)
            port = port && isAsciiDigit(c);
        if (port)
            s = s.substr(0, colon); // a name holds no ':', so anything else stays to be refused
    }
    return s;
}

// libpsl is asked about the ACE form, as its list holds both forms.
bool remainderIsPublicSuffix(std::string_view rest)
{
    if (isAscii(rest))
        return isPublicSuffix(rest);
    std::string ace;
    if (aceFormInto(rest, ace) != SiteNameFault::None)
        return false; // refused later as it is
    return isPublicSuffix(ace);
}

} // namespace

void normalizeDomainInto(std::string_view typed, std::string &out)
{
    std::string_view s = trimmed(hostOf(withoutScheme(trimmed(typed))));
    const bool wwwAndNothing = s.size() == 4 && lowerAscii(s) == "www.";
    if (!s.empty() && s.back() == '.')
        s.remove_suffix(1);

    out.resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        out[i] = toLowerAscii(s[i]);
    if (wwwAndNothing)
        out.clear();
    else
        removeLeadingWww(out);
}

// Every leading "www." goes, so that the stored form of a stored name is the
// name itself: removing one at a time would leave a name that the next pass
// changes again.
void removeLeadingWww(std::string &name)
{
    std::size_t cut = 0;
    while (name.size() > cut + 4 && std::string_view(name).substr(cut, 4) == "www." &&
           !remainderIsPublicSuffix(std::string_view(name).substr(cut + 4)))
        cut += 4;
    name.erase(0, cut);
}

bool hasNonWebScheme(std::string_view typed)
{
    const std::string_view s = trimmed(typed);
    const std::size_t length = schemeLength(s);
    if (length == 0)
        return false;
    const std::string scheme = lowerAscii(s.substr(0, length));
    return scheme != "http" && scheme != "https";
}

std::string normalizeDomain(std::string_view typed)
{
    std::string out;
    normalizeDomainInto(typed, out);
    return out;
}

} // namespace graphd
