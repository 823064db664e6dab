#include "requesttarget.h"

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

} // namespace graphd
