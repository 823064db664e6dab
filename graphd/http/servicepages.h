#pragma once

#include "connectiondeadlines.h"
#include "connectionlimits.h"
#include "drawingqueue.h"
#include "graphservice.h"
#include "servercounters.h"
#include "serversettings.h"

#include <string>

namespace graphd {

// What /stats and /metrics print: the service's counters and the server's,
// the state of its connections and of its drawing.
struct ServiceReadings
{
    GraphService &service;          // its cache, drawing and store figures
    const ServerSettings &settings; // the store and log probes
    const ServerCounters &counters;
    const ConnectionDeadlines &deadlines;
    const ConnectionLimits &limits;
    const DrawingQueue &drawing;
    int networkThreads = 1;
};

// The service's own pages, read at each request.
class ServicePages
{
public:
    explicit ServicePages(ServiceReadings readings) : m_readings(readings) {}

    // "name value" lines for people and scripts: /stats.
    std::string statsText() const;
    // The same and more in the Prometheus text format (0.0.4): /metrics.
    std::string metricsText() const;

private:
    ServiceReadings m_readings;
};

} // namespace graphd
