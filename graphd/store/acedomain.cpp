/*
 * Returns the ACE form that aceFormInto() writes into a fresh string.
 */
#include "acedomain.h"

namespace graphd {

std::string aceDomain(std::string_view normalizedDomain)
{
    std::string ace;
    aceFormInto(normalizedDomain, ace);
    return ace;
}

} // namespace graphd
