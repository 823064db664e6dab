#pragma once

#include <string>
#include <vector>

namespace graphd {

// `sitegauge-graphd serve --db PATH [--listen HOST:PORT] [--cache-mb N] [--max-age SECONDS] [LIMITS...]`.
// `args` are the words after "serve". Needs a QGuiApplication (for drawing).
// Returns 0 after a clean shutdown, 2 for a usage error, 1 when the store or
// the address cannot be used.
int runServeCommand(const std::vector<std::string> &args);

} // namespace graphd
