#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace graphd {

// A request target split into its path and query, whether it came in origin
// form ("/graph?w=1") or absolute form ("http://host/graph?w=1", as sent to
// a proxy). The query is kept raw, exactly as the client wrote it.
struct RequestTarget
{
    std::string_view path;
    std::string_view query;
};

// nullopt when the target is neither form (an asterisk, a bare word).
std::optional<RequestTarget> splitRequestTarget(std::string_view target);

// "Sun, 30 Jun 2024 00:00:00 GMT": the start of a day (day.h) as HTTP writes dates.
std::string httpDateOfDay(int day);
// Seconds since 1970 of an HTTP date in its preferred form; nullopt otherwise.
std::optional<std::time_t> parseHttpDate(std::string_view text);

// Whether an If-None-Match value ("*", or a list of tags, weak or not) names `etag`.
bool etagListMatches(std::string_view list, std::string_view etag);

} // namespace graphd
