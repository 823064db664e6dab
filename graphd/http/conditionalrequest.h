#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace graphd {

// What a GET or HEAD asked about the copy it already has.
struct RequestConditions
{
    // Every If-None-Match line, joined with ", " into one list.
    std::optional<std::string> ifNoneMatch;
    std::optional<std::string> ifModifiedSince;
};

// What the server knows of the answer it would send.
struct CurrentValidators
{
    std::string_view etag; // quoted, as sent in ETag
    // When the content last changed; nullopt when unknown.
    std::optional<std::time_t> lastModified;
};

enum class ConditionOutcome { SendAnswer, NotModified };

// The decision of RFC 9110 (13.2.2) for GET and HEAD: If-None-Match, when
// present, alone decides (weak comparison, "*" matches any answer);
// otherwise If-Modified-Since, when it is a valid HTTP date, says 304 for
// content not changed since then.
ConditionOutcome evaluateConditions(const RequestConditions &conditions, const CurrentValidators &current);

// Whether an If-None-Match list ("*", or tags, weak or not) names `etag`
// under weak comparison. Unreadable members match nothing.
bool etagListMatches(std::string_view list, std::string_view etag);

} // namespace graphd
