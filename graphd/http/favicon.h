#pragma once

#include <string>

namespace graphd {

// The program's icon as an ICO file (resources/sitegauge.ico), served at /favicon.ico.
const std::string &faviconIco();

} // namespace graphd
