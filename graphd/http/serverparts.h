#pragma once

#include "answerineveryformat.h"
#include "connectiondeadlines.h"
#include "connectionlimits.h"
#include "drawingqueue.h"
#include "graphservice.h"
#include "servercounters.h"
#include "serversettings.h"
#include "servicepages.h"

#include <functional>
#include <string>

namespace graphd {

// What every connection of one server shares: the service, the settings,
// the drawing queue, the deadlines, the limits and the counters.
struct ServerParts
{
    ServerParts(GraphService &service, const ServerSettings &settings, RequestLogger logger, int renderThreads,
                unsigned connectionLimit, std::chrono::milliseconds deadlineStep, int networkThreads)
        : service(service), settings(settings), logger(std::move(logger)),
          drawing(service, renderThreads, settings.renderWaitLimit), deadlines(deadlineStep),
          limits(connectionLimit, settings.perAddressLimit),
          pages({service, settings, counters, deadlines, limits, drawing, networkThreads})
    {}

    GraphService &service;
    const ServerSettings &settings;
    RequestLogger logger;
    DrawingQueue drawing;
    ConnectionDeadlines deadlines;
    ConnectionLimits limits;
    ServerCounters counters;
    ServicePages pages;
};

} // namespace graphd
