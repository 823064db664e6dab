#pragma once

#include <string>
#include <string_view>

namespace graphd {

// False for a requested name that cannot be a domain name: it holds control
// characters, bidirectional formatting characters (which could make a legend
// read as something else), spaces, or bytes that are not UTF-8.
bool looksLikeDomainName(std::string_view name);

// The name with those characters written out as \uXXXX (bytes that are not
// UTF-8 as \xNN), spaces kept, so that a legend shows what was asked for.
std::string escapedForDisplay(std::string_view name);

} // namespace graphd
