#pragma once

#include <cstdint>
#include <string>

namespace graphd {

// What one list file may hold once decompressed. A file past either limit
// is refused whole after reading no more than the limit, so that memory
// stays bounded whatever a small compressed file inflates to. The defaults
// take in the largest published lists (a few million lines, some hundreds of
// MB) with room to spare, and keep an import within about 1 GiB of memory.
inline constexpr std::uint64_t kDefaultMaxListBytes = std::uint64_t{1} << 30; // 1 GiB
inline constexpr std::uint64_t kDefaultMaxListLines = 10'000'000;

// The options of `import` that set them.
inline constexpr const char *kMaxBytesOption = "--max-bytes";
inline constexpr const char *kMaxLinesOption = "--max-lines";

// A file is refused whole when its malformed lines (blank ones included) are
// more than both of these: a list that is mostly not a list (a wrong file, a
// wrong format) must not replace a day with the few lines that happen to parse.
inline constexpr std::uint64_t kDefaultMaxMalformedLines = 1000;
inline constexpr std::uint64_t kDefaultMaxMalformedPercent = 1;
inline constexpr const char *kMaxMalformedOption = "--max-malformed";
inline constexpr const char *kMaxMalformedPercentOption = "--max-malformed-percent";

// A day imported again must keep at least this share of the ranks it holds
// (a list cut short would otherwise empty it), unless --replace is given.
inline constexpr std::uint64_t kDefaultMinKeptPercent = 50;
inline constexpr const char *kMinKeptPercentOption = "--min-kept-percent";
inline constexpr const char *kReplaceOption = "--replace";

struct ListLimits
{
    std::uint64_t maxBytes = kDefaultMaxListBytes;
    std::uint64_t maxLines = kDefaultMaxListLines;
};

struct MalformedLimit
{
    std::uint64_t lines = kDefaultMaxMalformedLines;
    std::uint64_t percent = kDefaultMaxMalformedPercent;

    // True when `malformed` of `lines` lines is past both limits.
    bool passedBy(std::uint64_t malformed, std::uint64_t lines) const;
};

// The sentence of `import --help` on ranks: "Ranks are whole numbers from 1 to 2147483647; ..."
std::string rankRangeHelp();

} // namespace graphd
