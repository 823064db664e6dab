#pragma once

#include <string>
#include <string_view>

namespace graphd {

// The form a domain is stored and looked up in: surrounding blanks (text.h),
// a leading scheme ("http://", "https://", any "letters://"), a leading
// "www." and a trailing "/" are set aside, and ASCII letters are lower-cased.
// "  HTTPS://www.Example.com/ " becomes "example.com". Returns "" when nothing
// is left.
std::string normalizeDomain(std::string_view typed);

// The same, writing into `out` (reusing its buffer), for the importer's loop.
void normalizeDomainInto(std::string_view typed, std::string &out);

} // namespace graphd
