#include "graphhttpserver.h"

#include "homepage.h"
#include "day.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace graphd {

namespace {

using Clock = std::chrono::steady_clock;

// When the request being handled on this worker began; set before routing,
// read by the logger once the answer is written.
thread_local Clock::time_point tRequestStart{};

std::string queryOf(const std::string &target)
{
    const std::size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

const char *statusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return status >= 500 ? "Server Error" : "Error";
    }
}

// Header values carry printable ASCII only; user text may hold anything.
std::string headerSafe(const std::string &text)
{
    std::string safe = text;
    for (char &c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return safe;
}

} // namespace

GraphHttpServer::GraphHttpServer(GraphService &service, ServerSettings settings, RequestLogger logger)
    : m_service(service)
    , m_settings(std::move(settings))
    , m_logger(std::move(logger))
{
    const std::size_t threads = static_cast<std::size_t>(std::max(1, m_settings.threads));
    m_server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m_server.set_read_timeout(m_settings.readTimeoutSeconds, 0);
    m_server.set_write_timeout(m_settings.writeTimeoutSeconds, 0);
    m_server.set_keep_alive_max_count(m_settings.keepAliveMaxCount);
    m_server.set_keep_alive_timeout(m_settings.keepAliveTimeoutSeconds);
    // Only GET is served; a body has no business being large.
    m_server.set_payload_max_length(64 * 1024);
    // Headers and body go out in separate writes; without this a small
    // answer waits for the client's delayed ACK (about 40 ms each).
    m_server.set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which would let a second
    // service share the port silently instead of being told it is taken.
    m_server.set_socket_options([this](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        m_listenSocket = sock;
    });
    installRoutes();
}

GraphHttpServer::~GraphHttpServer()
{
    stop();
}

int GraphHttpServer::bind()
{
    errno = 0;
    if (m_settings.port == 0) {
        m_port = m_server.bind_to_any_port(m_settings.host);
    } else {
        m_port = m_server.bind_to_port(m_settings.host, m_settings.port) ? m_settings.port : -1;
    }
    if (m_port > 0 && m_listenSocket >= 0) {
        // The library listens with a backlog of 5: a burst of new clients
        // (64 at once from a load test) would see dropped connection attempts
        // and retry a second later. Listening again only enlarges the queue.
        ::listen(m_listenSocket, kListenBacklog);
    }
    if (m_port <= 0) {
        const int code = errno;
        const std::string reason = code != 0 ? std::strerror(code) : "unknown host or unusable address";
        throw ListenError("cannot listen on " + m_settings.host + ":" + std::to_string(m_settings.port) + ": "
                          + reason);
    }
    return m_port;
}

bool GraphHttpServer::run()
{
    return m_server.listen_after_bind();
}

void GraphHttpServer::stop()
{
    m_server.stop();
}

std::string GraphHttpServer::address() const
{
    return m_settings.host + ":" + std::to_string(m_port);
}

std::string GraphHttpServer::logLine(const std::string &method, const std::string &target, int status,
                                     std::size_t bytes, double milliseconds)
{
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.1f ms", milliseconds);
    return method + " " + target + " " + std::to_string(status) + " " + std::to_string(bytes) + " bytes " + timing;
}

void GraphHttpServer::installRoutes()
{
    m_server.set_pre_routing_handler([](const httplib::Request &, httplib::Response &) {
        tRequestStart = Clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });

    m_server.Get("/graph", [this](const httplib::Request &request, httplib::Response &response) {
        handleGraph(request, response);
    });
    m_server.Get("/", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(homePageHtml(), "text/html; charset=utf-8");
    });
    m_server.Get("/healthz", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("ok", "text/plain");
    });
    m_server.Get("/stats", [this](const httplib::Request &, httplib::Response &response) { handleStats(response); });

    // Errors the library finds itself (an address over its length limit, an
    // unknown path) get a body too; the viewer shows a too-long address as a picture.
    m_server.set_error_handler([this](const httplib::Request &, httplib::Response &response) {
        if (!response.body.empty())
            return;
        if (response.status == 414) {
            const GraphAnswer answer = m_service.problemAnswer(
                414, "request address is too long (at most " + std::to_string(kMaxQueryLength) + " characters)");
            response.set_content(answer.content->png, "image/png");
            return;
        }
        if (response.status == 400) {
            // The library refuses a target it cannot split, such as a domain
            // line holding a second "?": say so in a picture the viewer shows.
            const GraphAnswer answer = m_service.problemAnswer(400, "the request address cannot be read");
            response.set_content(answer.content->png, "image/png");
            return;
        }
        response.set_content(std::to_string(response.status) + " " + statusText(response.status) + "\n",
                             "text/plain");
    });

    m_server.set_exception_handler([this](const httplib::Request &, httplib::Response &response, std::exception_ptr ep) {
        std::string reason = "unexpected failure";
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception &error) {
            reason = error.what();
        } catch (...) {
        }
        response.status = 500;
        try {
            const GraphAnswer answer = m_service.problemAnswer(500, reason);
            response.set_content(answer.content->png, "image/png");
        } catch (...) {
            response.set_content("500 " + reason + "\n", "text/plain");
        }
    });

    m_server.set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        double milliseconds = 0;
        if (tRequestStart != Clock::time_point{})
            milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - tRequestStart).count();
        tRequestStart = Clock::time_point{};
        if (m_logger)
            m_logger(logLine(request.method, request.target, response.status, response.body.size(), milliseconds));
    });
}

void GraphHttpServer::handleGraph(const httplib::Request &request, httplib::Response &response)
{
    const GraphAnswer answer = m_service.answer(queryOf(request.target));
    response.status = answer.status;
    if (answer.status == 200) {
        const char *cache = answer.source == GraphAnswer::Source::Cache    ? "hit"
                            : answer.source == GraphAnswer::Source::Shared ? "shared"
                                                                           : "miss";
        response.set_header("X-Sitegauge-Cache", cache);
        response.set_header("X-Sitegauge-Newest-Day", isoDay(answer.content->lastDay));
    } else {
        response.set_header("X-Sitegauge-Problem", headerSafe(answer.problem));
    }
    // The chart changes when the store does; let clients ask again.
    response.set_header("Cache-Control", "no-cache");
    response.set_content(answer.content->png, "image/png");
}

void GraphHttpServer::handleStats(httplib::Response &response)
{
    const CacheCounters cache = m_service.cacheCounters();
    const RenderCounters render = m_service.renderCounters();
    std::ostringstream out;
    out << "cache_hits " << cache.hits << "\n"
        << "cache_misses " << cache.misses << "\n"
        << "cache_entries " << cache.entries << "\n"
        << "cache_bytes " << cache.bytes << "\n"
        << "cache_budget_bytes " << cache.budget << "\n"
        << "cache_evictions " << cache.evictions << "\n"
        << "cache_invalidations " << cache.invalidations << "\n"
        << "charts_drawn " << render.charts << "\n"
        << "charts_shared " << render.shared << "\n"
        << "problems_drawn " << render.problems << "\n"
        << "worker_threads " << m_settings.threads << "\n";
    response.set_content(out.str(), "text/plain");
}

} // namespace graphd
