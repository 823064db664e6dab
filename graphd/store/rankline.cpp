/*
 * Checks one line of a daily list, as CSV, and turns it into a RankLine. The line is split into
 * fields, with quoted fields unquoted. The rank and domain are taken from the columns that
 * ListColumns names, the rank is range-checked and the domain's characters are screened. The
 * domain is then normalized, and a non-ASCII name is converted with aceDomain. checkHeader reads a
 * list's first line: it decides whether that line is a header and finds the ListColumns that later
 * calls to parseRankLineInto use. Every rejection goes through fail(), so a reused RankLine never
 * keeps an earlier line's rank or domain.
 */
#include "rankline.h"

#include "acedomain.h"
#include "domain.h"
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace graphd {

namespace {

// Splits a CSV line into fields. Quoted fields are unquoted into `storage`
// (reserved up front, so the views into it stay valid). "" on success, else
// what is wrong.
const char *splitFields(std::string_view line, std::vector<std::string_view> &fields, std::string &storage)
{
    fields.clear();
    storage.clear();
    // Unquoting only drops characters, so storage never grows past line.size(). With the room
    // reserved here, no later append reallocates, and the views already pushed into `fields` stay
    // valid.
    storage.reserve(line.size());
    std::size_t i = 0;
    for (;;) {
        // Blanks before an opening quote are allowed, as around plain fields.
        std::size_t j = i;
        while (j < line.size() && isBlank(line[j]))
            ++j;
        // A doubled quote inside a quoted field stands for one quote. For example, `1, "a""b" ,x`
        // splits into "1", `a"b` and "x".
        if (j < line.size() && line[j] == '"') {
            const std::size_t begin = storage.size();
            for (++j;; ++j) {
                if (j >= line.size())
                    return "a quoted field without its closing quote";
                if (line[j] == '"') {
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
            // A quoted field that ends the line is the last field. After a comma the loop goes on,
            // so a trailing comma yields a final empty field.
            if (j == line.size())
                return "";
            if (line[j] != ',')
                return "text after a quoted field's closing quote";
            i = j + 1;
            continue;
        }
        // A plain field runs to the next comma and keeps its surrounding blanks; a quote inside it
        // is literal. An empty line yields one empty field.
        const std::size_t comma = line.find(',', i);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(i));
            return "";
        }
        fields.push_back(line.substr(i, comma - i));
        i = comma + 1;
    }
}

bool fail(RankLine &into, std::string reason)
{
    into.error = std::move(reason);
    into.rank = 0;
    into.domain.clear();
    return false;
}

} // namespace

bool parseRankLineInto(std::string_view line, RankLine &into, const ListColumns &columns)
{
    // The error is cleared first because `into` is reused from one line to the next, and ok()
    // reads the error.
    into.error.clear();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > kMaxRankLineBytes)
        return fail(into, "line longer than " + std::to_string(kMaxRankLineBytes) + " bytes");

    if (const char *problem = splitFields(line, into.fields, into.unquoted); *problem)
        return fail(into, problem);
    const std::vector<std::string_view> &fields = into.fields;
    if (columns.named) {
        // With a header, extra columns are allowed, as long as both named columns exist. Without
        // one, the line must hold exactly two fields.
        const std::size_t needed = std::max(columns.rank, columns.domain) + 1;
        if (fields.size() < needed)
            return fail(into, std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields")
                                  + ", but the header puts the rank and domain in column "
                                  + std::to_string(columns.rank + 1) + " and " + std::to_string(columns.domain + 1));
    } else if (fields.size() < 2) {
        return fail(into, "no comma between rank and domain");
    } else if (fields.size() > 2) {
        return fail(into, "more than two fields (a second comma)");
    }

    // Only the rank is trimmed here. Blanks that are left in the domain after normalization are
    // rejected by the space check further down.
    const std::string_view rankField = trimmed(fields[columns.rank]);
    if (rankField.empty())
        return fail(into, "rank is missing");
    const auto parsedRank = parseWholeNumber(rankField);
    if (!parsedRank)
        return fail(into, "rank " + quoted(rankField) + " is not a positive whole number");
    const std::int64_t rank = *parsedRank;
    // Anything above 2^31-1 is refused, so the cast to int at the end cannot overflow. For
    // example, "3000000000" gets "rank is too large".
    if (rank > 2'147'483'647)
        return fail(into, "rank is too large");
    if (rank == 0)
        return fail(into, "rank must be 1 or more");

    const std::string_view domainField = fields[columns.domain];
    bool ascii = true;
    // A comma can only reach the domain inside a quoted field. A tab passes this check but is
    // rejected later as a space.
    for (unsigned char c : domainField) {
        if (c == ',')
            return fail(into, "domain holds a comma");
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return fail(into, "domain holds a control character");
        ascii = ascii && c < 0x80;
    }
    if (!ascii && !isValidUtf8(domainField))
        return fail(into, "domain is not valid UTF-8");

    normalizeDomainInto(domainField, into.domain);
    if (into.domain.empty())
        return fail(into, "domain is empty");
    for (char c : into.domain)
        if (c == ' ' || c == '\t')
            return fail(into, "domain holds a space");
    // The ascii flag, set in the loop above, decides both the UTF-8 check and the conversion. A
    // name that aceDomain cannot convert comes back empty and is rejected.
    if (!ascii) {
        into.domain = aceDomain(into.domain);
        if (into.domain.empty())
            return fail(into, "domain is not a valid international name");
    }

    into.rank = static_cast<int>(rank);
    return true;
}

HeaderCheck checkHeader(std::string_view firstLine)
{
    HeaderCheck check;
    if (!firstLine.empty() && firstLine.back() == '\r')
        firstLine.remove_suffix(1);
    std::vector<std::string_view> cells;
    std::string storage;
    // A line that cannot be split is treated as a list line, and the default HeaderCheck is
    // returned.
    if (*splitFields(firstLine, cells, storage))
        return check;
    std::optional<std::size_t> rank, domain;
    bool allWords = true;
    std::string found;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string_view cell = trimmed(cells[i]);
        const std::string name = lowerAscii(cell);
        bool digitsOnly = !cell.empty(), letter = false;
        for (unsigned char c : cell) {
            const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool isDigit = c >= '0' && c <= '9';
            letter = letter || isLetter;
            digitsOnly = digitsOnly && isDigit;
            if (!isLetter && !isDigit && c != '_' && c != '-' && c != ' ' && c != '#')
                allWords = false;
        }
        // A cell of digits alone is a rank. For example, "1,example.com" returns at its first
        // cell, so that line is not a header.
        if (digitsOnly)
            return check; // a rank: this is a list line
        // allWords stays true only while every cell holds letters, digits, '_', '-', ' ' or '#',
        // and has a letter or is empty.
        allWords = allWords && (letter || cell.empty());
        // When a column name repeats, the first match wins.
        if (!rank && (name == "rank" || name == "globalrank"))
            rank = i;
        if (!domain && (name == "domain" || name == "site" || name == "origin"))
            domain = i;
        found += (i ? ", " : "") + (cell.empty() ? std::string("(empty)") : std::string(cell));
    }
    // A line counts as a header when it names a known column or is made of words alone.
    if (!rank && !domain && !allWords)
        return check;
    check.isHeader = true;
    if (rank && domain && *rank != *domain) {
        check.columns = ListColumns{*rank, *domain, true};
        return check;
    }
    // For example, "pos,name" is a header with neither column, and its error reads "the header
    // names no rank column (rank or globalrank) and no domain column (domain, site or origin); its
    // columns: pos, name".
    check.error = std::string("the header names ") + (rank ? "" : "no rank column (rank or globalrank)")
                  + (!rank && !domain ? " and " : "") + (domain ? "" : "no domain column (domain, site or origin)")
                  + "; its columns: " + found;
    return check;
}

RankLine parseRankLine(std::string_view line, const ListColumns &columns)
{
    RankLine result;
    // The bool result is dropped; result.error carries the outcome.
    parseRankLineInto(line, result, columns);
    return result;
}

} // namespace graphd
