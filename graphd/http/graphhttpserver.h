#pragma once

#include "graphservice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

struct MHD_Daemon;
struct MHD_Connection;

namespace graphd {

class HeadDeadlines;
class RenderPool;

class ListenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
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
    // The whole request head must arrive within this, counted from the
    // connection or from the end of the previous answer on it.
    std::chrono::milliseconds headTimeout{10'000};
    // A connection that says nothing this long is closed (whole seconds).
    std::chrono::seconds idleTimeout{5};
    std::size_t maxHeaderBytes = 16 * 1024; // beyond: 431
    std::size_t maxTargetBytes = 8 * 1024;  // beyond: 414
    // Connections open at once; the open-file limit is raised to fit.
    unsigned connectionLimit = 16'384;
    // A chart that has waited this long for a thread to draw it is answered
    // "busy" (503, Retry-After) instead.
    std::chrono::milliseconds renderWaitLimit{10'000};
    // How long caches may keep a chart: until the next import is expected.
    int maxAgeSeconds = 3600;
};

// The lines the server writes about each request.
using RequestLogger = std::function<void(const std::string &line)>;

// The HTTP face of the service: /graph, the home page, /healthz and /stats.
// Connections are served by a few event-driven network threads, which answer
// from the cache and never draw; charts are drawn on a pool of at most the
// core count while their connection is suspended.
class GraphHttpServer
{
public:
    GraphHttpServer(GraphService &service, ServerSettings settings, RequestLogger logger);
    ~GraphHttpServer();
    GraphHttpServer(const GraphHttpServer &) = delete;
    GraphHttpServer &operator=(const GraphHttpServer &) = delete;

    // Listens, starts serving and returns the port. Throws ListenError
    // naming the address and the reason.
    int bind();
    // Waits until stop(), then closes every connection; returns false when
    // the server never started.
    bool run();
    // Safe from any thread, before, during or after run().
    void stop();
    bool isRunning() const;
    int port() const { return m_port; }
    // What the settings came to on this machine.
    int networkThreads() const { return m_networkThreads; }
    int renderThreads() const;
    unsigned connectionLimit() const { return m_connectionLimit; }

    // "GET /graph?... 200 12345 bytes 4.2 ms": one line per request, the
    // target's control bytes escaped.
    static std::string logLine(const std::string &method, const std::string &target, int status, std::size_t bytes,
                               double milliseconds);

    struct Exchange;
    struct Callbacks;

private:
    friend struct Callbacks;
    bool route(MHD_Connection *connection, Exchange &exchange);
    bool answerGraph(MHD_Connection *connection, Exchange &exchange, std::string_view query);
    bool drawLater(MHD_Connection *connection, Exchange &exchange);
    bool queueAnswer(MHD_Connection *connection, Exchange &exchange);
    bool queueText(MHD_Connection *connection, Exchange &exchange, int status, const std::string &text,
                   const char *contentType = "text/plain; charset=utf-8");
    bool queueNotModified(MHD_Connection *connection, Exchange &exchange, const GraphLookup &lookup);
    std::string statsText() const;
    void shutDown();

    GraphService &m_service;
    ServerSettings m_settings;
    RequestLogger m_logger;
    int m_networkThreads = 1;
    unsigned m_connectionLimit = 0;
    GraphAnswer m_busy;        // drawn once: the network threads never draw
    GraphAnswer m_tooLong;
    std::unique_ptr<RenderPool> m_pool;
    std::unique_ptr<HeadDeadlines> m_deadlines;
    MHD_Daemon *m_daemon = nullptr;
    int m_port = -1;
    std::string m_startErrors;

    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_stopRequested = false;
    bool m_shutDown = false;
    std::mutex m_resumeMutex;
    bool m_stopping = false; // under m_resumeMutex: suspended exchanges are no more
    std::unordered_map<Exchange *, MHD_Connection *> m_suspended; // under m_resumeMutex

    std::atomic<std::uint64_t> m_connectionsAccepted{0};
    std::atomic<std::uint64_t> m_abandoned{0};
    std::atomic<std::uint64_t> m_busyAnswers{0};
    std::atomic<std::uint64_t> m_notModified{0};
};

} // namespace graphd
