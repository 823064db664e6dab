#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace graphd {

// Lines longer than this are not rank lines (a domain name is at most 253
// bytes); the reader skips them without keeping them.
constexpr std::size_t maxRankLineBytes = 1024;

// One "rank,domain" line of a daily list, checked.
struct RankLine
{
    int rank = 0;
    std::string domain; // in normalizeDomain() form
    std::string error;  // why the line was rejected; empty for a good line

    bool ok() const { return error.empty(); }
};

// Parses a line without its "\n" (a trailing "\r" is tolerated). The rank
// must be a positive whole number, the domain non-empty, valid UTF-8, free of
// control characters, spaces and further commas.
RankLine parseRankLine(std::string_view line);

// The same, reusing `into`'s buffers: the importer's loop calls this a
// million times a file. Returns into.ok().
bool parseRankLineInto(std::string_view line, RankLine &into);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace graphd
