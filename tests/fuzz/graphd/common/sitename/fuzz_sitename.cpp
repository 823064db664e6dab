// The site-name rule: a name it keeps passes its own check, and the rule is
// a fixed point, so applying it to a stored name gives that name again (a
// stored name that changed when read back would be a second site).

#include "fuzztarget.h"
#include "sitename.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view typed = fuzzing::asText(data, size);
    std::string ace;
    if (graphd::aceFormInto(typed, ace) != graphd::SiteNameFault::None)
        FUZZ_CHECK(ace.empty());
    graphd::checkSiteName(typed);

    std::string stored;
    std::string detail;
    const graphd::SiteNameFault fault = graphd::storedSiteNameInto(typed, stored, &detail);
    if (fault != graphd::SiteNameFault::None)
        return 0;
    FUZZ_CHECK(!stored.empty() && stored.size() <= graphd::kMaxSiteNameBytes);
    FUZZ_CHECK(graphd::isAscii(stored));
    FUZZ_CHECK(graphd::checkSiteName(stored) == graphd::SiteNameFault::None);

    std::string again;
    FUZZ_CHECK(graphd::storedSiteNameInto(stored, again) == graphd::SiteNameFault::None);
    if (again != stored)
        std::fprintf(stderr, "'%s' is stored as '%s', and that as '%s'\n", std::string(typed).c_str(), stored.c_str(),
                     again.c_str());
    FUZZ_CHECK(again == stored);
    return 0;
}
