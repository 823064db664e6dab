#pragma once

#include "graphservice.h"
#include "serversettings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace graphd {

class ListenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The HTTP face of the service: /graph, the home page, /healthz, /stats,
// /metrics and /favicon.ico. Connections are served by a few event-driven
// network threads, which answer from the cache and never draw; charts are
// handed to the drawing queue (graphd/serving), drawn on a pool of at most
// the core count while their connection waits.
// This class is the daemon's life: listening, the threads, the stop.
class GraphHttpServer
{
public:
    GraphHttpServer(GraphService &service, ServerSettings settings, RequestLogger logger);
    ~GraphHttpServer();
    GraphHttpServer(const GraphHttpServer &) = delete;
    GraphHttpServer &operator=(const GraphHttpServer &) = delete;

    // Listens, starts serving and returns the port. Throws ListenError
    // naming the address and the reason ("Address already in use" when another
    // server has it: the port is never shared).
    int start();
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

private:
    struct Serving;
    struct Network;
    std::unique_ptr<Network> listen(const boost::asio::ip::tcp::endpoint &endpoint);
    void startThreads();
    void runNetworkThread(boost::asio::io_context &context);
    void accept();
    void admit(boost::asio::ip::tcp::socket socket, boost::asio::io_context &target);
    void shutDown();

    GraphService &m_service;
    ServerSettings m_settings;
    RequestLogger m_logger;
    int m_networkThreads = 1;
    unsigned m_connectionLimit = 0;
    int m_port = -1;
    // Declared in this order so that connections (in m_network) go before
    // the parts they use.
    std::unique_ptr<Serving> m_serving;
    std::unique_ptr<Network> m_network;

    mutable std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_stopRequested = false;
    bool m_shutDown = false;
};

} // namespace graphd
