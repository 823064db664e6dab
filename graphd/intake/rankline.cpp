/*
 * Checks the lines of a daily list and turns each good one into a rank and the stored form of its
 * domain. parseRankLineInto runs the checks in a fixed order: the line end, the length, blank
 * lines, a lone CR, CSV splitting, the column count, the rank range, the domain's bytes, and then
 * the site-name rule. Each rejection goes through fail(), which records the reason and its
 * FaultWords kind for the file's closing count. checkHeader uses the same splitter on a list's
 * first line to decide whether it names columns, and which ones.
 */
#include "rankline.h"

#include "sitename.h"
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace graphd {

namespace lineFault {
// Each kind's singular and plural wording; RankLine::fault points at one of these objects.
const FaultWords kTooLong{"line longer than 1024 bytes", "lines longer than 1024 bytes"};
const FaultWords kBlank{"blank line", "blank lines"};
const FaultWords kBadQuoting{"line with a broken quote", "lines with a broken quote"};
const FaultWords kNoComma{"line without a comma", "lines without a comma"};
const FaultWords kSecondComma{"line with a second comma", "lines with a second comma"};
const FaultWords kTooFewColumns{"line short of the header's columns", "lines short of the header's columns"};
const FaultWords kRankMissing{"rank missing", "ranks missing"};
const FaultWords kRankNotNumber{"rank not a whole number", "ranks not whole numbers"};
const FaultWords kRankTooLarge{"rank too large", "ranks too large"};
const FaultWords kRankZero{"rank below 1", "ranks below 1"};
const FaultWords kControlCharacter{"name with a control character", "names with a control character"};
const FaultWords kLoneCr{"line with a CR alone inside", "lines with a CR alone inside"};
} // namespace lineFault

// The 1024 in kTooLong's words is written out, so changing the limit breaks the build until the
// wording follows.
static_assert(kMaxRankLineBytes == 1024, "lineFault::kTooLong states the length");

namespace {

// Splits a CSV line into fields. Quoted fields are unquoted into `storage`
// (reserved up front, so the views into it stay valid). "" on success, else
// what is wrong.
const char *splitFields(std::string_view line, std::vector<std::string_view> &fields, std::string &storage)
{
    fields.clear();
    storage.clear();
    // Unquoted text is never longer than the line, so this reserve means storage never
    // reallocates, and the views already pushed into `fields` stay valid.
    storage.reserve(line.size());
    std::size_t i = 0;
    for (;;) {
        // Blanks before an opening quote are allowed, as around plain fields.
        std::size_t j = i;
        while (j < line.size() && isBlank(line[j]))
            ++j;
        if (j < line.size() && line[j] == '"') {
            const std::size_t begin = storage.size();
            for (++j;; ++j) {
                if (j >= line.size())
                    return "a quoted field without its closing quote";
                if (line[j] == '"') {
                    // A doubled quote inside a quoted field stands for one quote, so "a ""b"""
                    // gives a "b".
                    if (j + 1 < line.size() && line[j + 1] == '"') {
                        storage += '"';
                        ++j;
                        continue;
                    }
                    break;
                }
                storage += line[j];
            }
            fields.emplace_back(storage.data() + begin, storage.size() - begin);
            ++j;
            while (j < line.size() && isBlank(line[j]))
                ++j;
            // Blanks after the closing quote are allowed; reaching the line's end here means this
            // field was the last.
            if (j == line.size())
                return "";
            if (line[j] != ',')
                return "text after a quoted field's closing quote";
            i = j + 1;
            continue;
        }
        // A plain field runs to the next comma with its blanks kept, since callers trim it. A
        // trailing comma gives an empty last field: "1," splits into "1" and "".
        const std::size_t comma = line.find(',', i);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(i));
            return "";
        }
        fields.push_back(line.substr(i, comma - i));
        i = comma + 1;
    }
}

// Clears rank and domain so that a reused RankLine keeps nothing of the previous good line; it
// returns false so callers can return it directly.
bool fail(RankLine &into, const FaultWords &fault, std::string reason)
{
    into.fault = &fault;
    into.error = std::move(reason);
    into.rank = 0;
    into.domain.clear();
    return false;
}

} // namespace

bool parseRankLineInto(std::string_view line, RankLine &into, const ListColumns &columns)
{
    // `into` is reused between lines, and ok() reads only `error`, so both markers must be reset
    // first.
    into.error.clear();
    into.fault = nullptr;
    // Only one trailing CR is removed; in "x\r\r" the other CR is left and is reported below as a
    // CR alone.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // The length is checked after the CR is removed, so a 1024-byte line ending in CRLF still
    // passes.
    if (line.size() > kMaxRankLineBytes)
        return fail(into, lineFault::kTooLong, "line longer than " + std::to_string(kMaxRankLineBytes) + " bytes");
    if (trimmed(line).empty())
        return fail(into, lineFault::kBlank, "blank line");
    // Two lines run together where one ended in CR alone: named as such, not
    // as the second comma it makes.
    if (const std::size_t cr = line.find('\r'); cr != std::string_view::npos)
        return fail(into, lineFault::kLoneCr,
                    "a CR alone at byte " + std::to_string(cr + 1) + " (a line end of CR alone, without LF?)");

    // An empty string means success, so a non-empty problem is tested by its first character.
    if (const char *problem = splitFields(line, into.fields, into.unquoted); *problem)
        return fail(into, lineFault::kBadQuoting, problem);
    const std::vector<std::string_view> &fields = into.fields;
    if (columns.named) {
        // With a header, extra columns are allowed: rank in column 0 and domain in column 2 need
        // at least 3 fields.
        const std::size_t needed = std::max(columns.rank, columns.domain) + 1;
        if (fields.size() < needed)
            return fail(into, lineFault::kTooFewColumns,
                        counted(fields.size(), "field", "fields") +
                            ", but the header puts the rank and domain in column " + std::to_string(columns.rank + 1) +
                            " and " + std::to_string(columns.domain + 1));
    } else if (fields.size() < 2) {
        return fail(into, lineFault::kNoComma, "no comma between rank and domain");
    } else if (fields.size() > 2) {
        return fail(into, lineFault::kSecondComma, "more than two fields (a second comma)");
    }

    // Only the rank is trimmed here; the domain field goes untrimmed to storedSiteNameInto.
    const std::string_view rankField = trimmed(fields[columns.rank]);
    if (rankField.empty())
        return fail(into, lineFault::kRankMissing, "rank is missing");
    const auto parsedRank = parseWholeNumber(rankField);
    if (!parsedRank)
        return fail(into, lineFault::kRankNotNumber,
                    "rank " + quotedText(rankField) + " is not a positive whole number");
    const std::int64_t rank = *parsedRank;
    // Zero and too large get different kinds, so the closing count can tell them apart.
    if (rank > kMaxRank || rank == 0)
        return fail(into, rank == 0 ? lineFault::kRankZero : lineFault::kRankTooLarge,
                    "rank " + quotedText(rankField) + " is out of range: ranks run from 1 to " +
                        std::to_string(kMaxRank));

    const std::string_view domainField = fields[columns.domain];
    for (const unsigned char c : domainField) {
        // A comma can reach the domain only through a quoted field such as "a,b.com"; it is
        // counted as a site name's bad character.
        if (c == ',')
            return fail(into, countWords(SiteNameFault::BadCharacter), "domain holds a comma");
        // A tab is not treated as a control character here; it is left to the site-name rule
        // below.
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return fail(into, lineFault::kControlCharacter,
                        "domain " + quotedText(domainField) + " holds a control character");
    }

    std::string idnaWords; // empty unless the name fails as an international one
    const SiteNameFault fault = storedSiteNameInto(domainField, into.domain, &idnaWords);
    if (fault != SiteNameFault::None) {
        if (fault == SiteNameFault::Empty)
            return fail(into, countWords(fault), "domain is empty");
        const std::string_view name = trimmed(domainField);
        // A space or a tab inside a name gets its own plain message rather than the generic one.
        if (fault == SiteNameFault::BadCharacter && name.find_first_of(" \t") != std::string_view::npos)
            return fail(into, countWords(fault), "domain holds a space");
        if (fault == SiteNameFault::NotUtf8)
            return fail(into, countWords(fault), "domain " + quotedText(name) + " is not valid UTF-8");
        const std::string detail = idnaWords.empty() ? "" : " (" + idnaWords + ")";
        return fail(into, countWords(fault),
                    "domain " + quotedText(name) + " is not valid: " + describe(fault) + detail);
    }

    // The checks above bound rank to 1..kMaxRank before it is narrowed to int.
    into.rank = static_cast<int>(rank);
    return true;
}

// The default HeaderCheck, with isHeader false, means "a list line"; a line whose quoting breaks
// is taken as one.
HeaderCheck checkHeader(std::string_view firstLine)
{
    HeaderCheck check;
    if (!firstLine.empty() && firstLine.back() == '\r')
        firstLine.remove_suffix(1);
    std::vector<std::string_view> cells;
    std::string storage;
    if (*splitFields(firstLine, cells, storage))
        return check;
    std::optional<std::size_t> rank, domain;
    bool allWords = true;
    std::string found;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string_view cell = trimmed(cells[i]);
        const std::string name = lowerAscii(cell);
        // An empty cell starts as not-digits, so it is never taken for a rank.
        bool digitsOnly = !cell.empty(), letter = false;
        for (unsigned char c : cell) {
            const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool isDigit = c >= '0' && c <= '9';
            letter = letter || isLetter;
            digitsOnly = digitsOnly && isDigit;
            if (!isLetter && !isDigit && c != '_' && c != '-' && c != ' ' && c != '#')
                allWords = false;
        }
        // A single digits-only cell, as in "1,google.com", makes the line data.
        if (digitsOnly)
            return check; // a rank: this is a list line
        // A non-empty cell counts as a word only with a letter and no other characters than
        // letters, digits, _, -, space and #; "x.com" fails this, so it is not a word.
        allWords = allWords && (letter || cell.empty());
        // The first matching cell wins; a later duplicate column name is ignored.
        if (!rank && (name == "rank" || name == "globalrank"))
            rank = i;
        if (!domain && (name == "domain" || name == "site" || name == "origin"))
            domain = i;
        found += (i ? ", " : "") + (cell.empty() ? std::string("(empty)") : escapedText(cell));
    }
    // A line is a header if it names either known column or if all its cells are word-like.
    // "GlobalRank,TldRank,Domain,TLD" gives rank 0 and domain 2.
    if (!rank && !domain && !allWords)
        return check;
    check.isHeader = true;
    if (rank && domain && *rank != *domain) {
        check.columns = ListColumns{*rank, *domain, true};
        return check;
    }
    // The line is a header without usable columns: isHeader stays true with default columns, and
    // the error names what is missing. "Rank,Name" gives "the header names no domain column ...;
    // its columns: Rank, Name".
    check.error = std::string("the header names ") + (rank ? "" : "no rank column (rank or globalrank)") +
                  (!rank && !domain ? " and " : "") + (domain ? "" : "no domain column (domain, site or origin)") +
                  "; its columns: " + found;
    return check;
}

// A convenience form that builds fresh buffers on each call, unlike parseRankLineInto.
RankLine parseRankLine(std::string_view line, const ListColumns &columns)
{
    RankLine result;
    parseRankLineInto(line, result, columns);
    return result;
}

} // namespace graphd
