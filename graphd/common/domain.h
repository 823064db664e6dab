#pragma once

#include <string>
#include <string_view>

namespace graphd {

// The form a typed domain is shown and looked up in (the first step of the
// rule in sitename.h). Set aside: the blanks around it (text.h), a scheme
// ("https://", any "letters://"), user info ("user:pw@"), a port (":443"),
// a path, query or fragment, and one trailing dot; ASCII letters are
// lower-cased; leading "www." labels go, every one of them, as long as what
// remains is not a public suffix, so "www.www.example.com" is "example.com"
// and "www.com" stays as it is. "  HTTPS://www.Example.com:443/a?b "
// becomes "example.com". International names stay as typed (their ACE form
// is the stored one: sitename.h). Returns "" when nothing is left; a name
// that breaks the rule comes back normalised as far as it goes.
std::string normalizeDomain(std::string_view typed);

// The same, writing into `out` (reusing its buffer), for the importer's loop.
void normalizeDomainInto(std::string_view typed, std::string &out);

// Removes the leading "www." labels of a lower-case name as normalizeDomain()
// does: each one while what follows is not a public suffix.
void removeLeadingWww(std::string &name);

// True when `typed` starts with a scheme ("letters://") that is not http or
// https: "android-app://com.example.app" names an app, not a site.
bool hasNonWebScheme(std::string_view typed);

} // namespace graphd
