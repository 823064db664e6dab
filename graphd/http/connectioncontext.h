#pragma once

#include "connectiondeadlines.h"
#include "connectionlimits.h"
#include "drawingqueue.h"
#include "servercounters.h"
#include "serversettings.h"

namespace graphd {

class RequestRouter;

// What every connection of one server uses: built whole by the server,
// and outliving each of its connections.
struct ConnectionContext
{
    const ServerSettings &settings;
    const RequestLogger &logger; // empty: nothing is logged
    RequestRouter &router;
    DrawingQueue &drawing;
    ConnectionDeadlines &deadlines;
    ConnectionLimits &limits;
    ServerCounters &counters;
};

} // namespace graphd
