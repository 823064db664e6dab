/*
 * Reads and writes a listening address as a host and a port, with brackets marking an IPv6 host,
 * whose own colons would otherwise be ambiguous.
 */
#include "listenaddress.h"

#include "text.h"

#include <string_view>

namespace graphd {

bool parseListenAddress(const std::string &text, ListenAddress &address)
{
    // The last colon splits the text, so "[::1]:8080" gives host "::1" and port 8080, and ":80" is
    // refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']')
            return false;
        host = host.substr(1, host.size() - 2);
    }
    const auto port = parseWholeNumber(std::string_view(text).substr(colon + 1), 0, 65535);
    if (host.empty() || !port)
        return false;
    address.host = host;
    address.port = *port;
    return true;
}

std::string listenAddressText(const std::string &host, int port)
{
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shownHost + ":" + std::to_string(port);
}

} // namespace graphd
