#pragma once

#include <string>

namespace graphd {

// The page served at "/": what Sitegauge is and how to ask for a graph.
const std::string &homePageHtml();

} // namespace graphd
