/*
 * Decides whether a GET or HEAD may be answered 304 from the client's validators. etagListMatches
 * walks an If-None-Match list member by member, comparing opaque tags so that a W/ prefix on
 * either side is ignored. evaluateConditions lets that result decide alone whenever the header is
 * present, and looks at If-Modified-Since only when it is absent.
 */
#include "conditionalrequest.h"

#include "httpdate.h"

namespace graphd {

namespace {

bool isListSpace(char c)
{
    return c == ' ' || c == '\t';
}

// The opaque part of a tag: W/"x" and "x" compare equal under weak comparison.
std::string_view opaqueOf(std::string_view tag)
{
    if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/')
        tag.remove_prefix(2);
    return tag;
}

} // namespace

bool etagListMatches(std::string_view list, std::string_view etag)
{
    const std::string_view wanted = opaqueOf(etag);
    std::size_t at = 0;
    while (at < list.size()) {
        // One member: up to the next comma outside quotes.
        while (at < list.size() && (isListSpace(list[at]) || list[at] == ','))
            ++at;
        if (at >= list.size())
            break;
        std::size_t end = at;
        bool quoted = false;
        // A comma inside quotes belongs to the tag, so "a,b" stays one member; an unclosed quote
        // runs the member to the end of the list.
        while (end < list.size() && (quoted || list[end] != ',')) {
            if (list[end] == '"')
                quoted = !quoted;
            ++end;
        }
        std::string_view member = list.substr(at, end - at);
        while (!member.empty() && isListSpace(member.back()))
            member.remove_suffix(1);
        at = end;
        // A wildcard matches any answer that has a tag; with an empty etag it returns false at
        // once.
        if (member == "*")
            return !wanted.empty();
        // Example: the member W/"v1" and the etag "v1" both reduce to "v1" and match, while "v1"x
        // fails the closing-quote test.
        const std::string_view tag = opaqueOf(member);
        // A tag is one quoted string with nothing around it.
        if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"' && tag.find('"', 1) == tag.size() - 1 &&
            tag == wanted)
            return true;
    }
    return false;
}

ConditionOutcome evaluateConditions(const RequestConditions &conditions, const CurrentValidators &current)
{
    if (conditions.ifNoneMatch)
        return etagListMatches(*conditions.ifNoneMatch, current.etag) ? ConditionOutcome::NotModified
                                                                      : ConditionOutcome::SendAnswer;
    // Reached only without If-None-Match; an unknown last-modified time or an unparsable date
    // falls through to a full answer.
    if (conditions.ifModifiedSince && current.lastModified) {
        const auto since = parseHttpDate(*conditions.ifModifiedSince);
        // Content changed at or before the given time counts as unchanged, so equal times give
        // 304.
        if (since && *current.lastModified <= *since)
            return ConditionOutcome::NotModified;
    }
    return ConditionOutcome::SendAnswer;
}

} // namespace graphd
