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

struct ListLimits
{
    std::uint64_t maxBytes = kDefaultMaxListBytes;
    std::uint64_t maxLines = kDefaultMaxListLines;
};

// The sentence of `import --help` on ranks: "Ranks are whole numbers from 1 to 2147483647; ..."
std::string rankRangeHelp();

} // namespace graphd
