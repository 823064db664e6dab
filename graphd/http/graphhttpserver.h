#pragma once

#include "graphservice.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>

namespace graphd {

class ListenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ServerSettings
{
    std::string host = "127.0.0.1";
    int port = 8808; // 0: any free port
    // Each kept-alive connection holds a worker for as long as it stays open,
    // so the pool is sized for connections, not cores: 64 keep-alive clients
    // and a few more are all served at once.
    int threads = 72;
    std::time_t readTimeoutSeconds = 5;
    std::time_t writeTimeoutSeconds = 5;
    // A connection gives its worker up after this many requests or this long
    // idle, so that clients beyond the pool size get their turn. Closing
    // busy connections often is costly: with 100 the cache-hit rate measured
    // a quarter of what it is with 10000 (bench/load).
    std::size_t keepAliveMaxCount = 10000;
    std::time_t keepAliveTimeoutSeconds = 5;
};

// The lines the server writes about each request.
using RequestLogger = std::function<void(const std::string &line)>;

// The HTTP face of the service: /graph, the home page, /healthz and /stats.
class GraphHttpServer
{
public:
    GraphHttpServer(GraphService &service, ServerSettings settings, RequestLogger logger);
    ~GraphHttpServer();
    GraphHttpServer(const GraphHttpServer &) = delete;
    GraphHttpServer &operator=(const GraphHttpServer &) = delete;

    // Binds the listening socket and returns its port. Throws ListenError
    // naming the address and the reason.
    int bind();
    // Serves until stop(); returns false when the server failed.
    bool run();
    // Safe from any thread, before, during or after run().
    void stop();
    bool isRunning() const { return m_server.is_running(); }
    int port() const { return m_port; }
    std::string address() const;

    // "GET /graph?... 200 12345 bytes 4.2 ms": one line per request.
    static std::string logLine(const std::string &method, const std::string &target, int status, std::size_t bytes,
                               double milliseconds);

private:
    void installRoutes();
    void handleGraph(const httplib::Request &request, httplib::Response &response);
    void handleStats(httplib::Response &response);

    GraphService &m_service;
    ServerSettings m_settings;
    RequestLogger m_logger;
    httplib::Server m_server;
    int m_port = -1;
    int m_listenSocket = -1;
    static constexpr int kListenBacklog = 512;
};

} // namespace graphd
