#pragma once

#include "sitename.h"

#include <string>
#include <string_view>

namespace graphd {

// A normalised domain in the ASCII form the store keeps (sitename.h): an
// international name becomes its ACE form, "bücher.de" -> "xn--bcher-kva.de".
// ASCII names come back as they are; "" when a non-ASCII name has no ACE form.
std::string aceDomain(std::string_view normalizedDomain);

} // namespace graphd
