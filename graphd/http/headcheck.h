#pragma once

#include <boost/beast/http/message.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace graphd {

// Why a request is refused: the status and the words of the answer. Every
// refusal closes the connection afterwards: once a head is in doubt, where
// the next request starts is in doubt too.
struct Refusal
{
    int status = 400;
    std::string reason;
};

// The checks the parser leaves to the server (RFC 9112, RFC 9110): exactly
// one valid Host on HTTP/1.1, no Content-Length beside Transfer-Encoding,
// chunked last and once, no folded lines (`foldedLine`, from the scanner
// below), HTTP/1.x only. nullopt: the head is fine.
std::optional<Refusal> checkRequestHead(const boost::beast::http::request_header<> &head, bool foldedLine);

// Whether the request line at the start of `head` is well formed but names
// an HTTP version other than 1.x ("HTTP/2.0"): answered 505, not 400.
bool namesAnotherHttpVersion(std::string_view head);

// A request line naming HTTP/1.2 to HTTP/1.9 is rewritten in place, in
// `head`, to HTTP/1.1: a later minor version is answered as the highest this
// server speaks (RFC 9110, section 2.5), which the parser alone refuses.
// Nothing changes until the line is complete.
void readMinorVersionAs11(std::string &head);

// Whether a Host field value is uri-host [":" port] (RFC 3986): a name, an
// IPv4 address or a bracketed IPv6 one, and a port of at most 65535. Empty
// is valid: it stands for a target without an authority.
bool isValidHostField(std::string_view value);

} // namespace graphd

namespace graphd {

// Follows a request head as its bytes are taken by the parser, in pieces:
// where the request line ends, how many bytes the header fields take, and
// whether a line is folded (starts with a space or a tab), which RFC 9112
// lets a server refuse and which parsers read differently from each other.
class HeadLineScanner
{
public:
    void feed(std::string_view bytes);
    bool requestLineSeen() const { return m_requestLineSeen; }
    // The header field lines with their line ends, not the empty line that
    // ends the head: what the header limit counts.
    std::size_t fieldBytes() const { return m_fieldBytes >= 2 ? m_fieldBytes - 2 : 0; }
    bool folded() const { return m_folded; }

private:
    bool m_requestLineSeen = false;
    bool m_atLineStart = false;
    bool m_folded = false;
    std::size_t m_fieldBytes = 0;
};

} // namespace graphd
