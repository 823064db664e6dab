/*
 * Checks an HTTP/1.x request head and turns each problem into a Refusal carrying a status and its
 * text. HeadLineScanner watches the raw bytes for folded field lines. checkRequestHead takes that
 * flag together with the parsed head and tests the version, the Host field and the framing
 * headers. namesAnotherHttpVersion and readMinorVersionAs11 work on the raw request line: the
 * first spots a major version other than 1, and the second rewrites minors 2 to 9 as 1.1.
 */
#include "headcheck.h"

#include "text.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace graphd {

namespace http = boost::beast::http;

namespace {

bool isUnreservedOrSubDelim(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~': // unreserved
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': // sub-delims
        return true;
    default:
        return false;
    }
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// More than five characters is refused before the loop, so value cannot overflow; an empty port
// gives 0 and passes, as in "host:".
bool isValidPort(std::string_view port)
{
    if (port.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

bool isValidRegName(std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            // A percent sign needs two hex digits after it, which the loop then skips, so "%4" or
            // a trailing "%" fails.
            if (i + 2 >= name.size() || !isHexDigit(name[i + 1]) || !isHexDigit(name[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreservedOrSubDelim(name[i])) {
            return false;
        }
    }
    return true;
}

bool isValidIpLiteral(std::string_view inside)
{
    if (inside.empty())
        return false;
    if (inside.front() == 'v' || inside.front() == 'V') { // IPvFuture: "v" HEXDIG "." ...
        const std::size_t dot = inside.find('.');
        // dot < 2 demands at least one hex digit after the v, and dot + 1 == size refuses an empty
        // tail: "v1.x" passes, while "v.x" and "v1." fail.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == inside.size())
            return false;
        for (std::size_t i = 1; i < dot; ++i)
            if (!isHexDigit(inside[i]))
                return false;
        for (std::size_t i = dot + 1; i < inside.size(); ++i)
            if (!isUnreservedOrSubDelim(inside[i]) && inside[i] != ':')
                return false;
        return true;
    }
    bool colon = false;
    for (char c : inside) {
        if (c == ':')
            colon = true;
        else if (!isHexDigit(c) && c != '.')
            return false;
    }
    return colon;
}

Refusal badRequest(std::string why)
{
    return {400, "400 Bad Request: " + std::move(why) + "\n"};
}

} // namespace

bool namesAnotherHttpVersion(std::string_view head)
{
    const std::size_t end = head.find("\r\n");
    if (end == std::string_view::npos)
        return false;
    const std::string_view line = head.substr(0, end);
    constexpr std::string_view kPrefix = " HTTP/";
    // Needs room for " HTTP/x.y" and at least two spaces, so that a method and a target precede
    // the version.
    if (line.size() < kPrefix.size() + 3 || line.find(' ') == line.rfind(' '))
        return false;
    const std::string_view version = line.substr(line.size() - kPrefix.size() - 3);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Example: "GET / HTTP/2.0" gives version " HTTP/2.0" with major 2, so true; "HTTP/1.1" and
    // non-digit versions give false.
    return version.substr(0, kPrefix.size()) == kPrefix && digit(version[6]) && version[7] == '.' &&
           digit(version[8]) && version[6] != '1';
}

void readMinorVersionAs11(std::string &head)
{
    const std::size_t end = head.find("\r\n");
    constexpr std::string_view kPrefix = " HTTP/1.";
    // end must leave room for " HTTP/1." plus the minor digit before the CRLF.
    if (end == std::string::npos || end < kPrefix.size() + 1)
        return;
    // version is where " HTTP/1." would start; "HTTP/1.5" becomes "HTTP/1.1", while 1.0 and 1.1
    // stay as they are.
    const std::size_t version = end - kPrefix.size() - 1;
    const char minor = head[end - 1];
    if (std::string_view(head).substr(version, kPrefix.size()) == kPrefix && minor >= '2' && minor <= '9')
        head[end - 1] = '1';
}

bool isValidHostField(std::string_view value)
{
    // An empty Host value is accepted as valid.
    if (value.empty())
        return true;
    std::string_view host = value;
    std::string_view port;
    if (value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos || !isValidIpLiteral(value.substr(1, close - 1)))
            return false;
        host = value.substr(0, close + 1);
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
        }
        // After a bracketed literal only ":port" may follow, and an empty port is accepted, as in
        // "[::1]:".
        return isValidPort(port);
    }
    // The first colon splits host from port, so any second colon ends up in the port and fails its
    // digit check.
    if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        if (!isValidPort(port))
            return false;
    }
    return isValidRegName(host);
}

void HeadLineScanner::feed(std::string_view bytes)
{
    for (const char c : bytes) {
        // Everything through the first newline is the request line and is neither counted nor
        // checked; its newline starts the first field line.
        if (!m_requestLineSeen) {
            m_requestLineSeen = c == '\n';
            m_atLineStart = m_requestLineSeen;
            continue;
        }
        ++m_fieldBytes;
        // A field line starting with a space or tab is a folded continuation; feed never clears
        // the flag once it is raised.
        if (m_atLineStart && (c == ' ' || c == '\t'))
            m_folded = true;
        m_atLineStart = c == '\n';
    }
}

std::optional<Refusal> checkRequestHead(const http::request_header<> &head, bool foldedLine)
{
    // Beast encodes the version as ten times the major plus the minor, so 10 and 11 pass, while 20
    // or 9 get 505.
    if (head.version() / 10 != 1)
        return Refusal{505, "505 HTTP Version Not Supported: the version is not supported; use HTTP/1.1\n"};
    if (foldedLine)
        return badRequest("a header line starts with whitespace (folded lines are not accepted)");

    std::size_t hosts = 0;
    std::string_view host;
    std::string codings;
    bool contentLength = false;
    for (const auto &field : head) {
        switch (field.name()) {
        case http::field::host:
            ++hosts;
            host = field.value();
            break;
        case http::field::content_length:
            contentLength = true;
            break;
        case http::field::transfer_encoding:
            codings += (codings.empty() ? "" : ", ") + std::string(field.value());
            break;
        default:
            break;
        }
    }
    // Host is required only for 1.1 and later; an HTTP/1.0 request may omit it.
    if (hosts == 0 && head.version() >= 11)
        return badRequest("an HTTP/1.1 request needs a Host header");
    if (hosts > 1)
        return badRequest("the request has more than one Host header");
    if (hosts == 1 && !isValidHostField(host))
        return badRequest("the Host header '" + escapedControlBytes(host, true) + "' is not a host name or address");

    // The count test catches a Transfer-Encoding field whose value is empty, which leaves codings
    // empty; that case then fails the chunked check below.
    if (!codings.empty() || head.count(http::field::transfer_encoding)) {
        if (contentLength)
            return badRequest("the request has both Content-Length and Transfer-Encoding");
        std::size_t chunked = 0;
        std::string last;
        std::string unknown;
        for (const auto coding : http::token_list{codings}) {
            last = std::string(coding);
            if (boost::beast::iequals(coding, "chunked"))
                ++chunked;
            else if (unknown.empty())
                unknown = last;
        }
        // Example: "chunked, chunked" counts two and gets 400, while "gzip, chunked" passes this
        // test but gets 501 below for gzip.
        if (!boost::beast::iequals(last, "chunked") || chunked != 1)
            return badRequest("Transfer-Encoding must end in chunked, once: the body's length is unknown");
        if (!unknown.empty())
            return Refusal{501, "501 Not Implemented: transfer coding '" + escapedControlBytes(unknown, true) +
                                    "' is not supported; only chunked is\n"};
    }
    return std::nullopt;
}

} // namespace graphd
