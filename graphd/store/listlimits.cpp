/*
 * Builds help text for the list size and line limits and the rank range from the shared constants,
 * so the text follows the defaults.
 */
#include "listlimits.h"

#include "rankline.h"

namespace graphd {

std::string listLimitsHelp()
{
    return std::string("  ") + kMaxBytesOption + " N        refuse a file holding more than N bytes once\n" +
           "                       decompressed (default " + std::to_string(kDefaultMaxListBytes) + ", 1 GiB)\n" +
           "  " + kMaxLinesOption + " N        refuse a file of more than N lines (default " +
           std::to_string(kDefaultMaxListLines) + ")\n";
}

std::string rankRangeHelp()
{
    return "Ranks are whole numbers from 1 to " + std::to_string(kMaxRank) +
           "; a line with a rank outside that range is skipped.\n";
}

} // namespace graphd
