// The /graph query: a request read is within every bound, a problem says
// what it is at a drawable size, and a request's canonical key, read as a
// query, is the same request again (one chart, one cache entry).

#include "fuzztarget.h"
#include "graphrequest.h"

namespace {

std::string percentEncoded(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

void checkRequest(const graphd::GraphRequest &request)
{
    // Data answers have no size; pictures always have one within the limits.
    if (graphd::formatInfo(request.format).picture) {
        FUZZ_CHECK(request.width >= graphd::kMinWidth && request.width <= graphd::kMaxWidth);
        FUZZ_CHECK(request.height >= graphd::kMinHeight && request.height <= graphd::kMaxHeight);
    }
    FUZZ_CHECK(!request.domains.empty() && request.domains.size() <= graphd::kMaxDomains);
    for (const auto &domain : request.domains)
        FUZZ_CHECK(!domain.empty() && domain.size() <= graphd::kMaxDomainLength);
    if (request.firstDay && request.lastDay)
        FUZZ_CHECK(!graphd::rangeProblem(*request.firstDay, *request.lastDay));
    if (!request.firstDay)
        FUZZ_CHECK(request.periodCount > 0);

    // The key without its domains is a query; the domains go after it, percent-encoded.
    graphd::GraphRequest withoutDomains = request;
    withoutDomains.domains.clear();
    std::string query = graphd::canonicalRequestKey(withoutDomains);
    // A data answer's key names no size ("text&..."): as a query it has none.
    if (query.rfind("text&", 0) == 0)
        query.erase(0, 5);
    for (const auto &domain : request.domains)
        query += "&u=" + percentEncoded(domain);
    const auto again = graphd::parseGraphQuery(query);
    const auto *same = std::get_if<graphd::GraphRequest>(&again);
    FUZZ_CHECK(same);
    FUZZ_CHECK(graphd::canonicalRequestKey(*same) == graphd::canonicalRequestKey(request));
    FUZZ_CHECK(same->domains == request.domains);
}

void checkProblem(const graphd::RequestProblem &problem)
{
    FUZZ_CHECK(problem.status >= 400 && problem.status < 500);
    FUZZ_CHECK(!problem.message.empty());
    FUZZ_CHECK(problem.width >= graphd::kMinWidth && problem.width <= graphd::kMaxWidth);
    FUZZ_CHECK(problem.height >= graphd::kMinHeight && problem.height <= graphd::kMaxHeight);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view query = fuzzing::asText(data, size);
    for (const auto &[key, value] : graphd::splitQuery(query))
        FUZZ_CHECK(key.size() + value.size() <= query.size());
    const auto parsed = graphd::parseGraphQuery(query);
    if (const auto *request = std::get_if<graphd::GraphRequest>(&parsed))
        checkRequest(*request);
    else
        checkProblem(std::get<graphd::RequestProblem>(parsed));
    return 0;
}
