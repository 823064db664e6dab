#pragma once

#include "graphrequest.h"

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

// The format a /graph target asks for (png when a whole one names none),
// read from the whole target or, when `whole` is false, from its start,
// whose last parameter may be cut. nullopt: not /graph, or what was read
// does not tell.
std::optional<AnswerFormat> formatAskedBy(std::string_view target, bool whole);

} // namespace graphd
