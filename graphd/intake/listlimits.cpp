#include "listlimits.h"

#include "rankline.h"

namespace graphd {

std::string rankRangeHelp()
{
    return "Ranks are whole numbers from 1 to " + std::to_string(kMaxRank) +
           "; a line with a rank outside that range is skipped.\n";
}

} // namespace graphd
