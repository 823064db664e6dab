#pragma once

// A real HTTP server on 127.0.0.1 for tests: cpp-httplib in a thread of its
// own, on an ephemeral port, recording every request line it receives in the
// order the requests arrived.

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer
{
public:
    struct SeenRequest
    {
        std::string method;
        std::string target; // the request target exactly as it came on the wire
        std::string userAgent;
        std::string acceptEncoding; // empty when the request sent none
        std::string cookie{};       // the Cookie header; empty when the request sent none
    };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    // Register before or after start; handlers run on the server's threads.
    void get(const std::string &pathPattern, Handler handler);

    int port() const { return m_port; }
    // "127.0.0.1:PORT", the form the viewer's host setting takes.
    std::string hostAndPort() const;
    std::string url(const std::string &pathAndQuery) const;

    std::vector<SeenRequest> requests() const;
    // Forgets every request that has arrived so far, also one whose answer
    // is still being written.
    void clearRequests();

    httplib::Server &server() { return m_server; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_requests;   // in the order the requests arrived
    std::vector<std::uint64_t> m_arrivals; // each request's arrival number, ascending
    std::atomic<std::uint64_t> m_nextArrival{0};
    std::uint64_t m_firstKept = 0; // requests that arrived earlier were cleared
    static thread_local std::optional<std::uint64_t> t_arrival;
};
