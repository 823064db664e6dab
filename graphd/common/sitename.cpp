/*
 * Turns typed site names into their stored ASCII form and judges them. storedSiteNameInto()
 * refuses NUL bytes and non-web schemes, normalises the text, converts non-ASCII names to ACE
 * through aceFormInto() with libidn2, and ends with checkSiteName(). The last step of
 * checkSiteName() decodes each "xn--" label and encodes it again. aceDomain() gives queries the
 * same ACE form, and libpsl answers public-suffix questions from a list loaded once.
 */
#include "sitename.h"

#include "domain.h"
#include "utf8.h"

#include <idn2.h>
#include <libpsl.h>

#include <cstdlib>
#include <memory>

#ifndef SITEGAUGE_PUBLIC_SUFFIX_LIST
#define SITEGAUGE_PUBLIC_SUFFIX_LIST "/usr/share/publicsuffix/public_suffix_list.dafsa"
#endif

namespace graphd {

namespace {

struct PslFree
{
    void operator()(psl_ctx_t *psl) const { psl_free(psl); }
};

// Debian's list (the compiled form, else the text it is made from); the copy
// built into libpsl when neither is there. Loaded once, on first use.
const psl_ctx_t *suffixList()
{
    // This is a function-local static, built on the first call. A list that failed to load is held
    // as null, so the load is never tried again.
    static const std::unique_ptr<psl_ctx_t, PslFree> loaded = [] {
        const std::string compiled = SITEGAUGE_PUBLIC_SUFFIX_LIST;
        psl_ctx_t *psl = psl_load_file(compiled.c_str());
        // The length check keeps at least one byte before ".dafsa" when that extension is swapped
        // for ".dat".
        if (!psl && compiled.size() > 6 && compiled.ends_with(".dafsa"))
            psl = psl_load_file((compiled.substr(0, compiled.size() - 6) + ".dat").c_str());
        return std::unique_ptr<psl_ctx_t, PslFree>(psl);
    }();
    return loaded ? loaded.get() : psl_builtin();
}

bool isLabelByte(char c)
{
    // Upper-case letters are not in this set, so a name that was not lower-cased fails with
    // BadCharacter.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isAllDigits(std::string_view label)
{
    for (const char c : label)
        if (c < '0' || c > '9')
            return false;
    return !label.empty();
}

// An "xn--" label decoded and encoded again by the rules Unicode input goes
// through: it stands only when it comes back as it was, so that a label no
// Unicode label encodes to ("xn--zz"), or one the rules refuse in Unicode
// ("xn--ls8h", an emoji), is refused in either spelling.
SiteNameFault checkAceLabel(std::string_view label, std::string *detail)
{
    const std::string ace(label);
    char *unicode = nullptr;
    // libidn2 allocates the decoded text. It is freed below on every path, before the result is
    // chosen.
    int code = idn2_to_unicode_8z8z(ace.c_str(), &unicode, 0);
    std::string again;
    SiteNameFault fault = SiteNameFault::NotInternational;
    if (code == IDN2_OK && unicode) {
        if (isAscii(unicode))
            code = IDN2_PUNYCODE_BAD_INPUT; // decodes to plain ASCII: no Unicode label has this form
        else
            fault = aceFormInto(unicode, again, detail);
    }
    std::free(unicode);
    if (code != IDN2_OK) {
        if (detail)
            *detail = idn2_strerror(code);
        return SiteNameFault::NotInternational;
    }
    // Re-encoding a single label can only be too long as a label, so NameTooLong is reported as
    // LabelTooLong.
    if (fault != SiteNameFault::None)
        return fault == SiteNameFault::NameTooLong ? SiteNameFault::LabelTooLong : fault;
    // A label that decodes but comes back spelled another way is refused, and detail then shows
    // the spelling the rules give.
    if (again != label) {
        if (detail)
            *detail = "its Unicode form is written " + again;
        return SiteNameFault::NotInternational;
    }
    return SiteNameFault::None;
}

SiteNameFault checkAceLabels(std::string_view name, std::string *detail)
{
    std::size_t start = 0;
    // Labels are cut at each dot. After the last label, start passes the end and the loop stops.
    // Only "xn--" labels are decoded, and the first fault found is returned.
    while (start < name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view label = name.substr(start, end - start);
        if (label.starts_with("xn--"))
            if (const SiteNameFault fault = checkAceLabel(label, detail); fault != SiteNameFault::None)
                return fault;
        start = end + 1;
    }
    return SiteNameFault::None;
}

} // namespace

const char *describe(SiteNameFault fault)
{
    switch (fault) {
    case SiteNameFault::None:
        return "a valid name";
    case SiteNameFault::Empty:
        return "nothing is left once scheme, port and path are set aside";
    case SiteNameFault::NotUtf8:
        return "not valid UTF-8";
    case SiteNameFault::NotInternational:
        return "not a valid international name";
    case SiteNameFault::BadCharacter:
        return "a character other than letters, digits, '-', '_' and '.'";
    case SiteNameFault::EmptyLabel:
        return "an empty label (two dots in a row, or a dot first)";
    case SiteNameFault::LabelTooLong:
        return "a label longer than 63 bytes";
    case SiteNameFault::HyphenAtLabelEnd:
        return "a label that starts or ends with '-'";
    case SiteNameFault::NameTooLong:
        return "longer than 253 bytes";
    case SiteNameFault::NulByte:
        return "it holds a NUL byte";
    case SiteNameFault::NotWebScheme:
        return "a scheme other than http or https: not a web site";
    case SiteNameFault::NumericTopLabel:
        return "a top-level label of digits only";
    }
    return "not valid";
}

const FaultWords &countWords(SiteNameFault fault)
{
    // These are static, so each kind has one lasting address. FaultTally tells kinds apart by
    // address, so every call for a fault must return the same object.
    static const FaultWords valid{"valid name", "valid names"};
    static const FaultWords empty{"name empty", "names empty"};
    static const FaultWords notUtf8{"name not UTF-8", "names not UTF-8"};
    static const FaultWords notInternational{"name not a valid international name",
                                             "names not valid international names"};
    static const FaultWords badCharacter{"name with a character not allowed", "names with a character not allowed"};
    static const FaultWords emptyLabel{"name with an empty label", "names with an empty label"};
    static const FaultWords labelTooLong{"name with a label over 63 bytes", "names with a label over 63 bytes"};
    static const FaultWords hyphen{"name with a hyphen at a label's end", "names with a hyphen at a label's end"};
    static const FaultWords nameTooLong{"name over 253 bytes", "names over 253 bytes"};
    static const FaultWords nulByte{"name with a NUL byte", "names with a NUL byte"};
    static const FaultWords notWeb{"name with a scheme not http or https", "names with a scheme not http or https"};
    static const FaultWords numericTop{"name with a top-level label of digits",
                                       "names with a top-level label of digits"};
    switch (fault) {
    case SiteNameFault::None:
        return valid;
    case SiteNameFault::Empty:
        return empty;
    case SiteNameFault::NotUtf8:
        return notUtf8;
    case SiteNameFault::NotInternational:
        return notInternational;
    case SiteNameFault::BadCharacter:
        return badCharacter;
    case SiteNameFault::EmptyLabel:
        return emptyLabel;
    case SiteNameFault::LabelTooLong:
        return labelTooLong;
    case SiteNameFault::HyphenAtLabelEnd:
        return hyphen;
    case SiteNameFault::NameTooLong:
        return nameTooLong;
    case SiteNameFault::NulByte:
        return nulByte;
    case SiteNameFault::NotWebScheme:
        return notWeb;
    case SiteNameFault::NumericTopLabel:
        return numericTop;
    }
    return badCharacter;
}

bool isAscii(std::string_view text)
{
    // The bytes are read as unsigned, so any byte of a multi-byte UTF-8 sequence (0x80 and up)
    // makes the text non-ASCII.
    for (const unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

SiteNameFault aceFormInto(std::string_view name, std::string &out, std::string *detail)
{
    // Cleared first, so out is empty on every fault return.
    out.clear();
    // The library reads up to the first NUL: what follows would be ignored.
    if (name.find('\0') != std::string_view::npos)
        return SiteNameFault::NulByte;
    // ASCII text is copied as it is, case included. In storedSiteNameInto(), normalizeDomainInto()
    // has already lower-cased it.
    if (isAscii(name)) {
        out.assign(name);
        return SiteNameFault::None;
    }
    if (!isValidUtf8(name))
        return SiteNameFault::NotUtf8;
    // Far past any name's length in any form: not worth converting.
    if (name.size() > 4 * kMaxSiteNameBytes)
        return SiteNameFault::NameTooLong;
    const std::string text(name); // NUL-terminated for the library
    char *ace = nullptr;
    // The NFC flag gives composed and decomposed spellings of a character one ACE form.
    // Nontransitional processing keeps characters such as the German sharp s instead of mapping
    // them away.
    const int code = idn2_to_ascii_8z(text.c_str(), &ace, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (code != IDN2_OK) {
        if (detail)
            *detail = idn2_strerror(code);
        std::free(ace);
        // The library's two size errors keep faults of their own, and any other refusal is
        // NotInternational.
        return code == IDN2_TOO_BIG_DOMAIN  ? SiteNameFault::NameTooLong
               : code == IDN2_TOO_BIG_LABEL ? SiteNameFault::LabelTooLong
                                            : SiteNameFault::NotInternational;
    }
    out = ace;
    std::free(ace);
    return SiteNameFault::None;
}

SiteNameFault checkSiteName(std::string_view name, std::string *detail)
{
    if (name.empty())
        return SiteNameFault::Empty;
    std::size_t labelStart = 0;
    // The loop runs one step past the end, so the end of the text closes the last label as a dot
    // does. In "a..b", the dot at 1 closes "a", and the dot at 2 finds length 0 and returns
    // EmptyLabel. A trailing dot fails the same way.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            if (!isLabelByte(name[i]))
                return SiteNameFault::BadCharacter;
            continue;
        }
        const std::size_t length = i - labelStart;
        if (length == 0)
            return SiteNameFault::EmptyLabel;
        if (length > kMaxLabelBytes)
            return SiteNameFault::LabelTooLong;
        if (name[labelStart] == '-' || name[i - 1] == '-')
            return SiteNameFault::HyphenAtLabelEnd;
        labelStart = i + 1;
    }
    // This is checked after the labels, so an overlong name that also holds a bad byte is reported
    // as BadCharacter.
    if (name.size() > kMaxSiteNameBytes)
        return SiteNameFault::NameTooLong;
    // With no dot, rfind gives npos and npos + 1 wraps to 0, so "123" is tested whole. For
    // "example.123", only "123" is tested.
    if (isAllDigits(name.substr(name.rfind('.') + 1)))
        return SiteNameFault::NumericTopLabel;
    // ACE labels are decoded last, and only once the name is known to be well-formed ASCII.
    return checkAceLabels(name, detail);
}

SiteNameFault storedSiteNameInto(std::string_view typed, std::string &out, std::string *detail)
{
    out.clear();
    // Checked on the raw text, before normalising could set aside the part that holds the NUL.
    if (typed.find('\0') != std::string_view::npos)
        return SiteNameFault::NulByte;
    if (hasNonWebScheme(typed))
        return SiteNameFault::NotWebScheme;
    normalizeDomainInto(typed, out);
    if (out.empty())
        return SiteNameFault::Empty;
    if (!isAscii(out)) {
        // aceFormInto() clears out first, so the shown form is moved aside to serve as its input.
        const std::string shown = std::move(out);
        if (const SiteNameFault fault = aceFormInto(shown, out, detail); fault != SiteNameFault::None)
            return fault;
        // The mapping may make a "www." or a trailing dot ("www\u3002a.de"):
        // set aside as the ASCII spelling's are.
        if (!out.empty() && out.back() == '.')
            out.pop_back();
        // removeLeadingWww() expects a lower-case name, and the ACE form comes back lower-cased.
        removeLeadingWww(out);
        if (out.empty())
            return SiteNameFault::Empty;
    }
    // ASCII names skip the conversion and come straight to the check.
    return checkSiteName(out, detail);
}

std::string aceDomain(std::string_view normalizedDomain)
{
    std::string ace;
    // The fault is ignored here: on a fault, ace stays empty, which is the "" the function returns
    // for a name with no ACE form.
    aceFormInto(normalizedDomain, ace);
    if (!isAscii(normalizedDomain)) {
        if (!ace.empty() && ace.back() == '.')
            ace.pop_back();
        removeLeadingWww(ace);
    }
    return ace;
}

bool isPublicSuffix(std::string_view asciiName)
{
    const psl_ctx_t *psl = suffixList();
    if (!psl) // no list at all: only a single label is surely a suffix
        return asciiName.find('.') == std::string_view::npos;
    const std::string name(asciiName);
    // PSL_TYPE_ANY counts both ICANN entries and private entries such as "github.io".
    return psl_is_public_suffix2(psl, name.c_str(), PSL_TYPE_ANY) != 0;
}

} // namespace graphd
