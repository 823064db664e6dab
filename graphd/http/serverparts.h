#pragma once

#include "answerineveryformat.h"
#include "connectiondeadlines.h"
#include "connectionlimits.h"
#include "drawingqueue.h"
#include "graphservice.h"
#include "servercounters.h"
#include "serversettings.h"

#include <functional>
#include <string>

namespace graphd {

// What every connection of one server shares: the service, the settings,
// the drawing queue, the deadlines, the limits and the counters.
struct ServerParts
{
    ServerParts(GraphService &service, const ServerSettings &settings, RequestLogger logger, int renderThreads,
                unsigned connectionLimit, std::chrono::milliseconds deadlineStep)
        : service(service), settings(settings), logger(std::move(logger)),
          drawing(service, renderThreads, settings.renderWaitLimit), pool(drawing.pool()), deadlines(deadlineStep),
          limits(connectionLimit, settings.perAddressLimit)
    {}

    GraphService &service;
    const ServerSettings &settings;
    RequestLogger logger;
    AnswerInEveryFormat tooLong; // a /graph target over the limit
    DrawingQueue drawing;
    const RenderPool &pool; // the drawing queue's, for the service pages
    ConnectionDeadlines deadlines;
    ConnectionLimits limits;
    ServerCounters counters;
    int networkThreads = 1;
};

} // namespace graphd
