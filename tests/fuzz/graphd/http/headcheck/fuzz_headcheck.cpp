// A request head as the server reads it: Beast's parser, the line scanner
// beside it, then the checks the parser leaves to the server. A refusal is
// one of the statuses the checks give, and its words, which go into an
// answer and the log, carry no control byte but the closing line end.

#include "fuzztarget.h"
#include "headcheck.h"
#include "requesttarget.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http = boost::beast::http;

namespace {

constexpr std::uint32_t kHeadLimit = 16 * 1024 + 8 * 1024 + 1024; // the server's defaults
constexpr std::uint64_t kBodyLimit = 16 * 1024;

void checkRefusal(const graphd::Refusal &refusal)
{
    FUZZ_CHECK(refusal.status == 400 || refusal.status == 501 || refusal.status == 505);
    FUZZ_CHECK(refusal.reason.starts_with(std::to_string(refusal.status) + " "));
    FUZZ_CHECK(refusal.reason.ends_with("\n"));
    for (std::size_t i = 0; i + 1 < refusal.reason.size(); ++i)
        FUZZ_CHECK(static_cast<unsigned char>(refusal.reason[i]) >= 0x20 && refusal.reason[i] != 0x7f);
}

void checkHead(const http::request_header<> &head, bool folded)
{
    const auto refusal = graphd::checkRequestHead(head, folded);
    if (refusal) {
        checkRefusal(*refusal);
        return;
    }
    // Accepted: HTTP/1.x, unfolded, and on 1.1 one valid Host.
    FUZZ_CHECK(head.version() == 10 || head.version() == 11);
    FUZZ_CHECK(!folded);
    FUZZ_CHECK(head.version() == 10 || head.count(http::field::host) == 1);
    if (head.count(http::field::host) == 1)
        FUZZ_CHECK(graphd::isValidHostField(head[http::field::host]));
    if (const auto target = graphd::splitRequestTarget(head.target()))
        FUZZ_CHECK(target->path.size() + target->query.size() <= head.target().size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = fuzzing::asText(data, size);
    graphd::namesAnotherHttpVersion(bytes);
    graphd::isValidHostField(bytes);

    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(kBodyLimit);
    parser.eager(false);
    graphd::HeadLineScanner scanner;
    std::size_t used = 0;
    while (!parser.is_header_done() && used < bytes.size()) {
        boost::system::error_code error;
        const std::string_view rest = bytes.substr(used);
        const std::size_t taken = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
        scanner.feed(rest.substr(0, taken));
        used += taken;
        if (error || taken == 0)
            break;
    }
    FUZZ_CHECK(scanner.fieldBytes() <= used);
    if (parser.is_header_done())
        checkHead(parser.get().base(), scanner.folded());
    return 0;
}
