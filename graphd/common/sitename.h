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
    NulByte,          // a NUL byte anywhere in the text, even where it would be set aside
    NotWebScheme,     // a scheme other than http or https: "android-app://com.example.app"
    NumericTopLabel,  // a last label of digits only: "example.123", "123"
};

// What the fault says, for a line's message: "a label longer than 63 bytes".
const char *describe(SiteNameFault fault);
// Its words in a count of skipped lines: "3 names with an empty label".
const FaultWords &countWords(SiteNameFault fault);

// The ASCII form a name is stored in: ASCII names as they are, other names
// in their ACE form ("köln.de" -> "xn--kln-sna.de"), mapped and lower-cased
// as IDNA lookups do. On a fault `out` is left empty; `detail` (when given)
// then gets the IDNA library's words for it. A NUL byte is a fault.
SiteNameFault aceFormInto(std::string_view name, std::string &out, std::string *detail = nullptr);

// Whether a stored-form name is one: labels of ASCII letters, digits, '-'
// and '_' (lists of DNS names carry underscores), 1 to 63 bytes each, no
// hyphen at either end of a label, at most 253 bytes in all, a last label
// that is not all digits, and every "xn--" label the ACE form of a Unicode
// label that the same IDNA rules take (decoded and encoded again, it comes
// back as it was), so that both spellings of a name stand or fall together.
SiteNameFault checkSiteName(std::string_view storedName, std::string *detail = nullptr);

// The whole rule, typed text to stored name: a scheme other than http or
// https refused, normalizeDomain(), then the ACE form (its leading "www."
// labels and trailing dot set aside once more, as the mapping may make
// them), then the check. `out` holds the stored name when None comes back.
// It is a fixed point: the stored name of a stored name is that name.
SiteNameFault storedSiteNameInto(std::string_view typed, std::string &out, std::string *detail = nullptr);

// What a query looks up for a name in normalizeDomain() form: its ACE form
// ("bücher.de" -> "xn--bcher-kva.de"), with what the mapping makes of a
// "www." or a trailing dot set aside as storedSiteNameInto() does, so a
// query finds the name the importer stored. ASCII names come back as they
// are (the store holds no other); "" when a non-ASCII name has no ACE form.
std::string aceDomain(std::string_view normalizedDomain);

// True when libpsl counts `asciiName` (lower case, ACE form) as a public
// suffix: "com", "com.br", "github.io", and any single label.
bool isPublicSuffix(std::string_view asciiName);

bool isAscii(std::string_view text);

} // namespace graphd
