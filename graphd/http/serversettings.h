#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace graphd {

// The lines the server writes about each request.
using RequestLogger = std::function<void(const std::string &line)>;

// What became of the log lines that were not written, for /metrics.
struct LogLineCounts
{
    std::uint64_t dropped = 0;   // the log's queue was full
    std::uint64_t failed = 0;    // writing them failed
    std::uint64_t collapsed = 0; // repeats of a message, told as a count
};

struct ServerSettings
{
    std::string host = "127.0.0.1";
    int port = 8808; // 0: any free port
    // Threads that read and write connections (each holds thousands); 0 or
    // more than the cores: the core count.
    int threads = 0;
    // Threads that draw; 0 or more than the cores: the core count.
    int renderThreads = 0;
    // The whole request, head and body, must arrive within this, counted
    // from the connection or from the end of the previous answer on it.
    std::chrono::milliseconds headTimeout{10'000};
    // A connection that says nothing this long is closed (whole seconds).
    std::chrono::seconds idleTimeout{5};
    std::size_t maxHeaderBytes = 16 * 1024; // the header fields, in bytes; beyond: 431
    std::size_t maxTargetBytes = 8 * 1024;  // beyond: 414
    // Connections open at once; the open-file limit is raised to fit. One
    // more is answered 503 and closed.
    unsigned connectionLimit = 16'384;
    // A chart that has waited this long for a thread to draw it is answered
    // "busy" (503, Retry-After) instead.
    std::chrono::milliseconds renderWaitLimit{10'000};
    // How long caches may keep a chart: until the next import is expected.
    int maxAgeSeconds = 3600;
    // A body on GET or HEAD means nothing here: up to this it is read and
    // dropped, a longer one is refused (413) before it is sent.
    std::size_t maxBodyBytes = 16 * 1024;
    // Connections from one client address at once; 0: no such limit. Off
    // by default: behind a caching front every request comes from the
    // front's own address, and one address may hold thousands.
    unsigned perAddressLimit = 0;
    // An answer the client has not taken within this is dropped with its
    // connection.
    std::chrono::milliseconds sendTimeout{30'000};
    // At a stop, charts being drawn have this long to be finished and sent
    // (those still waiting are answered 503 at once); then every connection
    // closes.
    std::chrono::milliseconds stopDeadline{1'500};
    // Asked by /healthz: why the store cannot be read now, or nullopt when
    // it can. Unset: the store is taken to be readable.
    std::function<std::optional<std::string>()> storeProblem{};
    // Asked by /metrics; unset: no log lines are counted.
    std::function<LogLineCounts()> logLineCounts{};
};

} // namespace graphd
