#pragma once

// The one rule for a site's name, shared by the importer and the query side:
//   typed text --normalizeDomain()--> the name as shown (domain.h)
//              --aceFormInto()------> the name as stored (international
//                                     names in ACE form)
//              --checkSiteName()----> kept, or refused with its reason.

#include "faulttally.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace graphd {

inline constexpr std::size_t kMaxLabelBytes = 63;
inline constexpr std::size_t kMaxSiteNameBytes = 253;

// Why a name is not a site's name.
enum class SiteNameFault {
    None,
    Empty,            // nothing left once scheme, port, path and the like are set aside
    NotUtf8,          // bytes that are not well-formed UTF-8
    NotInternational, // not ASCII, and no ACE form (a disallowed character, a bad hyphen...)
    BadCharacter,     // a byte other than a letter, digit, '-', '_' or '.'
    EmptyLabel,       // "a..b", ".a"
    LabelTooLong,     // a label of more than 63 bytes
    HyphenAtLabelEnd, // "-a.example", "a-.example"
    NameTooLong,      // more than 253 bytes in all
};

// What the fault says, for a line's message: "a label longer than 63 bytes".
const char *describe(SiteNameFault fault);
// Its words in a count of skipped lines: "3 names with an empty label".
const FaultWords &countWords(SiteNameFault fault);

// The ASCII form a name is stored in: ASCII names as they are, other names
// in their ACE form ("köln.de" -> "xn--kln-sna.de"), mapped and lower-cased
// as IDNA lookups do. On a fault `out` is left empty; `detail` (when given)
// then gets the IDNA library's words for it.
SiteNameFault aceFormInto(std::string_view name, std::string &out, std::string *detail = nullptr);

// Whether a stored-form name is one: labels of ASCII letters, digits, '-'
// and '_' (lists of DNS names carry underscores), 1 to 63 bytes each, no
// hyphen at either end of a label, at most 253 bytes in all.
SiteNameFault checkSiteName(std::string_view storedName);

// The whole rule, typed text to stored name: normalizeDomain(), then the
// ACE form, then the check. `out` holds the stored name when None comes back.
SiteNameFault storedSiteNameInto(std::string_view typed, std::string &out, std::string *detail = nullptr);

// True when libpsl counts `asciiName` (lower case, ACE form) as a public
// suffix: "com", "com.br", "github.io", and any single label.
bool isPublicSuffix(std::string_view asciiName);

bool isAscii(std::string_view text);

} // namespace graphd
