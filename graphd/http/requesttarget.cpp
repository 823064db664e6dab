/*
 * Splits an HTTP request target into its path and raw query, and reads which chart format a /graph
 * target asks for. The target may be in origin form or in absolute http/https form. formatAskedBy
 * first calls splitRequestTarget, then scans the query's parameters. When it is told the target
 * may be cut, it ignores the last parameter.
 */
#include "requesttarget.h"

#include "text.h"

namespace graphd {

namespace {

// Only the text's letters are lowered, so the prefix must already be lowercase.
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

std::optional<AnswerFormat> formatAskedBy(std::string_view target, bool whole)
{
    const auto split = splitRequestTarget(target);
    // An empty default view has a null data pointer, but the view after a '?' does not, even when
    // the query is empty. So this is true exactly when a '?' was seen.
    const bool queryStarted = split && split->query.data() != nullptr;
    // A partial target with no '?' yet cannot tell the format, since its query may still be
    // coming.
    if (!split || split->path != "/graph" || (!whole && !queryStarted))
        return std::nullopt;
    std::string_view query = split->query;
    if (!whole) {
        // Everything after the last '&' may be cut short. For example, "w=1&format=sv" is read as
        // "w=1". With no '&', nothing is certain, so the query becomes empty.
        const std::size_t lastWhole = query.rfind('&');
        query = lastWhole == std::string_view::npos ? std::string_view() : query.substr(0, lastWhole);
    }
    for (const auto &[key, value] : splitQuery(query))
        if (key == "format") {
            // An unknown name gets PNG, as the chart's own problem says it.
            const FormatInfo *known = formatNamed(lowerAscii(value));
            return known ? known->format : AnswerFormat::Png;
        }
    // A whole /graph target that names no format gets PNG.
    if (whole)
        return AnswerFormat::Png;
    return std::nullopt;
}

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
    // An origin-form target must begin with '/'; "*" or a bare word is refused here.
    if (target.empty() || target.front() != '/')
        return std::nullopt;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos)
        return RequestTarget{target, {}};
    return RequestTarget{target.substr(0, mark), target.substr(mark + 1)};
}

} // namespace graphd
