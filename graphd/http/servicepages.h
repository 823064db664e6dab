#pragma once

#include <string>

namespace graphd {

struct ServerParts;

// "name value" lines for people and scripts: /stats.
std::string statsText(ServerParts &parts);
// The same and more in the Prometheus text format (0.0.4): /metrics.
std::string metricsText(ServerParts &parts);

} // namespace graphd
