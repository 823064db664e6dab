#pragma once

#include <cstdint>

namespace graphd {

// What a migration carried over and what it could not.
struct MigrationReport
{
    bool formatConverted = true;          // false: the store was in the current format, only its names changed
    std::uint64_t days = 0;               // days kept
    std::uint64_t ranks = 0;              // ranks carried, after merging
    std::uint64_t ranksOutOfRange = 0;    // stored ranks outside 1 to 2147483647, skipped
    std::uint64_t ranksWithoutDomain = 0; // ranks of an id no name has, skipped
    std::uint64_t namesRenamed = 0;       // names stored otherwise than the naming rule writes them
    std::uint64_t namesMerged = 0;        // names that now mean a site another name means too
    std::uint64_t namesDropped = 0;       // names that fail the rule, with their ranks
    std::int64_t firstOutOfRange = 0;     // one skipped rank as it was stored, to show
};

} // namespace graphd
