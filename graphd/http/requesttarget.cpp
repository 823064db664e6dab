#include "requesttarget.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace graphd {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<RequestTarget> splitRequestTarget(std::string_view target)
{
    if (startsWithNoCase(target, "http://") || startsWithNoCase(target, "https://")) {
        const std::size_t authority = target.find("//") + 2;
        const std::size_t pathStart = target.find_first_of("/?", authority);
        if (pathStart == authority)
            return std::nullopt; // no host
        if (pathStart == std::string_view::npos)
            return RequestTarget{"/", {}};
        if (target[pathStart] == '?')
            return RequestTarget{"/", target.substr(pathStart + 1)};
        target.remove_prefix(pathStart);
    }
    if (target.empty() || target.front() != '/')
        return std::nullopt;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos)
        return RequestTarget{target, {}};
    return RequestTarget{target.substr(0, mark), target.substr(mark + 1)};
}

std::string httpDateOfDay(int day)
{
    const std::time_t seconds = static_cast<std::time_t>(day) * 86400;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text)
{
    const std::string copy(text);
    std::tm utc{};
    const char *end = ::strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    if (!end || *end != '\0')
        return std::nullopt;
    return ::timegm(&utc);
}

bool etagListMatches(std::string_view list, std::string_view etag)
{
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && (list[at] == ' ' || list[at] == '\t' || list[at] == ','))
            ++at;
        if (at >= list.size())
            break;
        if (list[at] == '*')
            return true;
        if (list.compare(at, 2, "W/") == 0)
            at += 2;
        if (at >= list.size() || list[at] != '"')
            return false;
        const std::size_t close = list.find('"', at + 1);
        if (close == std::string_view::npos)
            return false;
        if (list.substr(at, close + 1 - at) == etag)
            return true;
        at = close + 1;
    }
    return false;
}

} // namespace graphd
