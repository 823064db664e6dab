#pragma once

#include "faulttally.h"
#include "rankpoint.h"
#include "utf8.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace graphd {

// Lines longer than this are not rank lines (a domain name is at most 253
// bytes); the reader skips them without keeping them.
constexpr std::size_t kMaxRankLineBytes = 1024;

// The kinds of skipped line in the words of a file's closing count; the
// domain's own faults have theirs in sitename.h.
namespace lineFault {
extern const FaultWords kTooLong;
extern const FaultWords kBlank;
extern const FaultWords kBadQuoting;
extern const FaultWords kNoComma;
extern const FaultWords kSecondComma;
extern const FaultWords kTooFewColumns;
extern const FaultWords kRankMissing;
extern const FaultWords kRankNotNumber;
extern const FaultWords kRankTooLarge;
extern const FaultWords kRankZero;
extern const FaultWords kControlCharacter;
extern const FaultWords kLoneCr;
} // namespace lineFault

// One "rank,domain" line of a daily list, checked.
struct RankLine
{
    int rank = 0;
    std::string domain;                // the stored form (sitename.h)
    std::string error;                 // why the line was rejected; empty for a good line
    const FaultWords *fault = nullptr; // its kind, for the closing count
    // Reused between lines: the fields, and room for unquoted ones.
    std::vector<std::string_view> fields;
    std::string unquoted;

    bool ok() const { return error.empty(); }
};

// Where a list line's rank and domain are: the plain "rank,domain" form, or
// the columns a header line names (other columns are then allowed).
struct ListColumns
{
    std::size_t rank = 0;
    std::size_t domain = 1;
    bool named = false;
};

// What a list's first line is.
struct HeaderCheck
{
    bool isHeader = false; // its cells are column names, not a rank and a domain
    ListColumns columns;   // when it is a header that names both columns
    std::string error;     // a header without them: says what it found
};

// A first line is a header when no cell is a number and its cells are column
// names: `rank` or `globalrank`, `domain`, `site` or `origin` (any case), or
// other words without a dot. "GlobalRank,TldRank,Domain,TLD" is one.
HeaderCheck checkHeader(std::string_view firstLine);

// Parses a line without its "\n" (a trailing "\r" is tolerated). Fields may
// be quoted as in CSV ("a ""b""" is a "b"). The rank must be a whole number
// from 1 to kMaxRank, the domain valid UTF-8 without control characters, and
// a site's name under the rule of sitename.h, which gives its stored form.
// A blank line is refused like any malformed one.
RankLine parseRankLine(std::string_view line, const ListColumns &columns = {});

// The same, reusing `into`'s buffers: the importer's loop calls this a
// million times a file. Returns into.ok().
bool parseRankLineInto(std::string_view line, RankLine &into, const ListColumns &columns = {});

} // namespace graphd
