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

// A domain name as people read it: an international name's ACE labels
// ("xn--kln-sna.de") decoded to Unicode ("köln.de") when the decoding is
// valid IDNA and encodes back to the same ACE form; otherwise, so that a
// look-alike never hides behind letters, the ACE form. ASCII names are
// returned as they are.
std::string displayedDomainName(std::string_view name);

} // namespace graphd
