// HTTP dates: whatever parses comes back as the same second when written in
// the preferred form and read again, and that form is always 29 bytes.

#include "fuzztarget.h"
#include "httpdate.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text = fuzzing::asText(data, size);
    if (const auto seconds = graphd::parseHttpDate(text)) {
        const std::string written = graphd::httpDate(*seconds);
        FUZZ_CHECK(written.size() == 29);
        FUZZ_CHECK(written.ends_with(" GMT"));
        FUZZ_CHECK(graphd::parseHttpDate(written) == seconds);
    }
    // Writing any second of years 0 to 9999 and reading it back.
    if (size >= sizeof(std::int64_t)) {
        std::int64_t raw;
        std::memcpy(&raw, data, sizeof raw);
        constexpr std::int64_t kYear0 = -62'167'219'200, kYear10000 = 253'402'300'800;
        const std::int64_t seconds =
            kYear0 + static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) %
                                               static_cast<std::uint64_t>(kYear10000 - kYear0));
        const std::string written = graphd::httpDate(static_cast<std::time_t>(seconds));
        FUZZ_CHECK(written.size() == 29);
        FUZZ_CHECK(graphd::parseHttpDate(written) == static_cast<std::time_t>(seconds));
    }
    return 0;
}
