#include "testhttpserver.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

thread_local std::optional<std::uint64_t> TestHttpServer::t_arrival;

TestHttpServer::TestHttpServer()
{
    // httplib logs a request after its answer is written, so a client quick
    // to follow a redirect can be logged before the request that sent it.
    // The arrival number is taken before routing, on the connection's own
    // thread, and the list is kept in arrival order; a request refused before
    // routing gets its number when it is logged.
    m_server.set_pre_routing_handler([this](const httplib::Request &, httplib::Response &) {
        t_arrival = m_nextArrival++;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server.set_logger([this](const httplib::Request &req, const httplib::Response &) {
        const std::uint64_t arrival = t_arrival ? *t_arrival : m_nextArrival++;
        t_arrival.reset();
        std::lock_guard lock(m_mutex);
        if (arrival < m_firstKept)
            return; // arrived before clearRequests(), answered after it
        SeenRequest seen{req.method, req.target, req.get_header_value("User-Agent"),
                         req.get_header_value("Accept-Encoding"), req.get_header_value("Cookie")};
        const auto place = std::upper_bound(m_arrivals.begin(), m_arrivals.end(), arrival);
        m_requests.insert(m_requests.begin() + (place - m_arrivals.begin()), std::move(seen));
        m_arrivals.insert(place, arrival);
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server: cannot bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // The socket already listens; wait for the loop so that stop() cannot
    // race ahead of it and leave the thread running.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer()
{
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

void TestHttpServer::get(const std::string &pathPattern, Handler handler)
{
    m_server.Get(pathPattern, std::move(handler));
}

std::string TestHttpServer::hostAndPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string TestHttpServer::url(const std::string &pathAndQuery) const
{
    return "http://" + hostAndPort() + pathAndQuery;
}

std::vector<TestHttpServer::SeenRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void TestHttpServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_arrivals.clear();
    m_firstKept = m_nextArrival;
}
