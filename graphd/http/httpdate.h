#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace graphd {

// "Sun, 06 Nov 1994 08:49:37 GMT": the form HTTP writes dates in.
std::string httpDate(std::time_t seconds);
// The start of a day (day.h) as an HTTP date.
std::string httpDateOfDay(int day);

// Seconds since 1970 of an HTTP date in any of its three forms: the
// preferred one above, RFC 850's "Sunday, 06-Nov-94 08:49:37 GMT" and C's
// asctime "Sun Nov  6 08:49:37 1994". nullopt for anything else, and for
// dates that cannot be (31 Feb, 25:00), which a client may not have meant.
std::optional<std::time_t> parseHttpDate(std::string_view text);

} // namespace graphd
