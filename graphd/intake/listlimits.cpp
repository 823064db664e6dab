/*
 * Tests the malformed-line limit and words the help sentence on ranks.
 */
#include "listlimits.h"

#include "rankline.h"

namespace graphd {

bool MalformedLimit::passedBy(std::uint64_t malformed, std::uint64_t totalLines) const
{
    // Both limits must be passed: with the defaults, 1500 malformed of 200000 lines is 0.75%, so
    // the file is kept.
    return malformed > lines && malformed * 100 > percent * totalLines;
}

std::string rankRangeHelp()
{
    return "Ranks are whole numbers from 1 to " + std::to_string(kMaxRank) +
           "; a line with a rank outside that range is skipped.\n";
}

} // namespace graphd
