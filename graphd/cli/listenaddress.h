#pragma once

#include <string>

namespace graphd {

struct ListenAddress
{
    std::string host;
    int port = 0;
};

// "HOST:PORT" or "[IPv6]:PORT", port 0 to 65535. Leaves `address` as it was
// and returns false when the text does not parse.
bool parseListenAddress(const std::string &text, ListenAddress &address);
// The address as it is written: brackets around an IPv6 host.
std::string listenAddressText(const std::string &host, int port);

} // namespace graphd
