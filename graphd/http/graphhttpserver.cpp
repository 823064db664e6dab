#include "graphhttpserver.h"

#include "day.h"
#include "headdeadlines.h"
#include "homepage.h"
#include "renderpool.h"
#include "requesttarget.h"
#include "text.h"

#include <microhttpd.h>

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace graphd {

namespace {

using Clock = std::chrono::steady_clock;

// Per-connection state outside any one request.
struct ConnectionState
{
    HeadDeadlines::Watch watch;
};

int coreCount()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int threadsFor(int asked)
{
    return asked <= 0 ? coreCount() : std::min(asked, coreCount());
}

// Raises the soft open-file limit so that `connections` sockets fit beside
// the store's files; returns how many connections the limit allows.
unsigned fitOpenFileLimit(unsigned connections)
{
    constexpr rlim_t kSpare = 64; // store, WAL, log, epoll, the listening socket
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return connections;
    const rlim_t wanted = connections + kSpare;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur >= wanted)
        return connections;
    return limit.rlim_cur > kSpare ? static_cast<unsigned>(limit.rlim_cur - kSpare) : 1;
}

// A client that closed its end (or reset it) will not read an answer: a
// peek at the socket sees the end of the stream without taking anything
// a pipelining client sent.
bool clientHasGone(int socket)
{
    char byte = 0;
    const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

const char *headerOf(MHD_Connection *connection, const char *name)
{
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// Every control byte, DEL and backslash as \xHH, so that a request can
// neither break nor forge lines of the log.
std::string logSafe(std::string_view text)
{
    return escapedControlBytes(text, true);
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

ConnectionState *stateOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionState *>(info->socket_context) : nullptr;
}

} // namespace

// One request from its first line to the end of its answer.
struct GraphHttpServer::Exchange
{
    enum class State { Head, Body, Drawing, Drawn, Abandoned, Answered };
    Clock::time_point start = Clock::now();
    std::string target; // raw, as the client sent it
    std::string method;
    State state = State::Head;
    int status = 0;
    std::size_t bytes = 0;
    int socket = -1;
    GraphLookup lookup;
    GraphAnswer answer;
};

// The library's C callbacks, each handing over to the server.
struct GraphHttpServer::Callbacks
{
    static void *uriArrived(void *cls, const char *uri, MHD_Connection *)
    {
        auto *exchange = new Exchange;
        exchange->target = uri ? uri : "";
        (void)cls;
        return exchange;
    }

    static MHD_Result request(void *cls, MHD_Connection *connection, const char *, const char *method,
                              const char *, const char *, size_t *uploadSize, void **requestContext)
    {
        auto &server = *static_cast<GraphHttpServer *>(cls);
        auto *exchange = static_cast<Exchange *>(*requestContext);
        if (!exchange) {
            exchange = new Exchange;
            *requestContext = exchange;
        }
        try {
            switch (exchange->state) {
            case Exchange::State::Head:
                exchange->method = method ? method : "";
                if (ConnectionState *state = stateOf(connection))
                    HeadDeadlines::headArrived(state->watch);
                // Only GET and HEAD are served; refuse others before any body is read.
                if (exchange->method != "GET" && exchange->method != "HEAD")
                    return server.queueText(connection, *exchange, 405,
                                            "405 Method Not Allowed: " + logSafe(exchange->method)
                                                + " is not served here; use GET or HEAD\n")
                               ? MHD_YES
                               : MHD_NO;
                if (const char *coding = headerOf(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING);
                    coding && std::string_view(coding) != "chunked")
                    return server.queueText(connection, *exchange, 501,
                                            "501 Not Implemented: transfer coding '" + logSafe(coding)
                                                + "' is not supported; only chunked is\n")
                               ? MHD_YES
                               : MHD_NO;
                exchange->state = Exchange::State::Body;
                return MHD_YES;
            case Exchange::State::Body:
                // A body on GET means nothing here; it is read and dropped.
                if (*uploadSize != 0) {
                    *uploadSize = 0;
                    return MHD_YES;
                }
                return server.route(connection, *exchange) ? MHD_YES : MHD_NO;
            case Exchange::State::Drawn:
                return server.queueAnswer(connection, *exchange) ? MHD_YES : MHD_NO;
            case Exchange::State::Abandoned:
                return MHD_NO;
            case Exchange::State::Drawing:
            case Exchange::State::Answered:
                return MHD_YES;
            }
        } catch (const std::exception &) {
            // Out of memory, most likely: drop this connection, keep the others.
        }
        return MHD_NO;
    }

    static void completed(void *cls, MHD_Connection *connection, void **requestContext,
                          MHD_RequestTerminationCode why)
    {
        auto &server = *static_cast<GraphHttpServer *>(cls);
        std::unique_ptr<Exchange> exchange(static_cast<Exchange *>(*requestContext));
        *requestContext = nullptr;
        if (ConnectionState *state = stateOf(connection))
            server.m_deadlines->awaitNextHead(state->watch);
        if (!exchange || !server.m_logger)
            return;
        int status = exchange->status;
        if (status == 0) {
            // Refused by the library itself (a malformed head, too large a head).
            const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
            status = info ? static_cast<int>(info->http_status) : 0;
        }
        // Heads still coming in when the service stops are not requests.
        if (status == 0 && why == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN)
            return;
        const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - exchange->start).count();
        try {
            server.m_logger(logLine(exchange->method.empty() ? "-" : exchange->method, exchange->target, status,
                                    exchange->bytes, milliseconds));
        } catch (...) {
        }
    }

    static void connectionEvent(void *cls, MHD_Connection *connection, void **socketContext,
                                MHD_ConnectionNotificationCode code)
    {
        auto &server = *static_cast<GraphHttpServer *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            ++server.m_connectionsAccepted;
            auto *state = new ConnectionState;
            const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            server.m_deadlines->opened(state->watch, info ? info->connect_fd : -1);
            *socketContext = state;
        } else if (auto *state = static_cast<ConnectionState *>(*socketContext)) {
            server.m_deadlines->closed(state->watch);
            delete state;
            *socketContext = nullptr;
        }
    }

    static void freeAnswer(void *cls) { delete static_cast<std::shared_ptr<const CachedAnswer> *>(cls); }

    static void libraryMessage(void *cls, const char *format, va_list arguments)
    {
        auto &server = *static_cast<GraphHttpServer *>(cls);
        if (server.m_daemon)
            return; // once serving, the library's notes about single connections are noise
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        server.m_startErrors += text;
    }
};

GraphHttpServer::GraphHttpServer(GraphService &service, ServerSettings settings, RequestLogger logger)
    : m_service(service)
    , m_settings(std::move(settings))
    , m_logger(std::move(logger))
    , m_networkThreads(threadsFor(m_settings.threads))
{
    m_busy = m_service.problemAnswer(503, "the service is busy: try again in a few seconds");
    m_tooLong = m_service.problemAnswer(
        414, "request address is too long (at most " + std::to_string(m_settings.maxTargetBytes) + " characters)");
}

GraphHttpServer::~GraphHttpServer()
{
    stop();
    shutDown();
}

int GraphHttpServer::bind()
{
    const std::string where = m_settings.host + ":" + std::to_string(m_settings.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(m_settings.port);
    if (const int code = ::getaddrinfo(m_settings.host.c_str(), port.c_str(), &hints, &found); code != 0 || !found)
        throw ListenError("cannot listen on " + where + ": unknown host or unusable address ("
                          + ::gai_strerror(code) + ")");
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> address(found, ::freeaddrinfo);

    m_connectionLimit = fitOpenFileLimit(std::max(1u, m_settings.connectionLimit));
    m_deadlines = std::make_unique<HeadDeadlines>(m_settings.headTimeout);
    m_pool = std::make_unique<RenderPool>(threadsFor(m_settings.renderThreads));

    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_TURBO;
    if (found->ai_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    // The head (target and headers) must fit in a connection's memory with
    // room to spare, so the checks below see it and give their own statuses.
    const std::size_t connectionMemory = m_settings.maxHeaderBytes + m_settings.maxTargetBytes + 16 * 1024;
    MHD_OptionItem options[] = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Callbacks::libraryMessage), this},
        {MHD_OPTION_SOCK_ADDR, 0, found->ai_addr},
        {MHD_OPTION_THREAD_POOL_SIZE, m_networkThreads > 1 ? m_networkThreads : 0, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(m_connectionLimit), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(std::max<long long>(1, m_settings.idleTimeout.count())),
         nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(connectionMemory), nullptr},
        // A burst of new clients (64 at once from a load test) must not see
        // refused connection attempts.
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 512, nullptr},
        // Not SO_REUSEPORT: a second service on the port must be told it is taken.
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
        // Heads that break HTTP/1.1 (no Host, a space before a colon) are
        // refused with 400 rather than guessed at.
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Callbacks::uriArrived), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::completed), this},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::connectionEvent), this},
        {MHD_OPTION_END, 0, nullptr},
    };
    MHD_Daemon *daemon = MHD_start_daemon(flags, static_cast<uint16_t>(m_settings.port), nullptr, nullptr,
                                          &Callbacks::request, this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (!daemon) {
        // The library says "Failed to bind to port 8808: Address already in
        // use."; the address is named here already, the reason is its last part.
        std::string reason = m_startErrors;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ' || reason.back() == '.'))
            reason.pop_back();
        if (const std::size_t line = reason.rfind('\n'); line != std::string::npos)
            reason.erase(0, line + 1);
        if (const std::size_t colon = reason.rfind(": "); colon != std::string::npos)
            reason.erase(0, colon + 2);
        m_pool->stop();
        throw ListenError("cannot listen on " + where + ": " + (reason.empty() ? "the address cannot be used" : reason));
    }
    m_daemon = daemon;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : m_settings.port;
    return m_port;
}

bool GraphHttpServer::run()
{
    if (!m_daemon)
        return false;
    {
        std::unique_lock lock(m_stopMutex);
        m_stopWake.wait(lock, [this] { return m_stopRequested; });
    }
    shutDown();
    return true;
}

void GraphHttpServer::stop()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_stopRequested = true;
    }
    m_stopWake.notify_all();
}

bool GraphHttpServer::isRunning() const
{
    std::lock_guard lock(const_cast<std::mutex &>(m_stopMutex));
    return m_daemon && !m_stopRequested;
}

int GraphHttpServer::renderThreads() const
{
    return m_pool ? m_pool->threads() : threadsFor(m_settings.renderThreads);
}

void GraphHttpServer::shutDown()
{
    std::lock_guard lock(m_stopMutex);
    if (m_shutDown || !m_daemon)
        return;
    m_shutDown = true;
    // Every connection closes at once, whatever its client does, suspended
    // ones too; a drawing under way is finished and thrown away, waiting
    // ones are dropped.
    {
        // The library refuses to stop while a connection is suspended.
        std::lock_guard resumeLock(m_resumeMutex);
        m_stopping = true;
        for (const auto &[exchange, connection] : m_suspended) {
            exchange->state = Exchange::State::Abandoned;
            MHD_resume_connection(connection);
        }
        m_suspended.clear();
    }
    MHD_stop_daemon(m_daemon);
    m_pool->stop();
}

std::string GraphHttpServer::logLine(const std::string &method, const std::string &target, int status,
                                     std::size_t bytes, double milliseconds)
{
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.1f ms", milliseconds);
    return logSafe(method) + " " + logSafe(target) + " " + std::to_string(status) + " "
           + std::to_string(bytes) + " bytes " + timing;
}

bool GraphHttpServer::route(MHD_Connection *connection, Exchange &exchange)
{
    const MHD_ConnectionInfo *head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (head && head->header_size > m_settings.maxHeaderBytes + exchange.target.size())
        return queueText(connection, exchange, 431,
                         "431 Request Header Fields Too Large: the header block is "
                             + std::to_string(head->header_size - exchange.target.size()) + " bytes, at most "
                             + std::to_string(m_settings.maxHeaderBytes) + "\n");
    if (exchange.target.size() > m_settings.maxTargetBytes) {
        exchange.answer = m_tooLong;
        return queueAnswer(connection, exchange);
    }
    const auto target = splitRequestTarget(exchange.target);
    if (!target)
        return queueText(connection, exchange, 400,
                         "400 Bad Request: the target must be a path such as /graph?... or an http:// address\n");
    if (target->path == "/graph")
        return answerGraph(connection, exchange, target->query);
    if (target->path == "/")
        return queueText(connection, exchange, 200, homePageHtml(), "text/html; charset=utf-8");
    if (target->path == "/healthz")
        return queueText(connection, exchange, 200, "ok", "text/plain");
    if (target->path == "/stats")
        return queueText(connection, exchange, 200, statsText(), "text/plain");
    return queueText(connection, exchange, 404, "404 Not Found\n");
}

bool GraphHttpServer::answerGraph(MHD_Connection *connection, Exchange &exchange, std::string_view query)
{
    exchange.lookup = m_service.lookUp(query);
    if (!exchange.lookup.request())
        return drawLater(connection, exchange); // a picture of the problem
    if (const char *tags = headerOf(connection, MHD_HTTP_HEADER_IF_NONE_MATCH)) {
        if (etagListMatches(tags, exchange.lookup.etag))
            return queueNotModified(connection, exchange, exchange.lookup);
    } else if (const char *since = headerOf(connection, MHD_HTTP_HEADER_IF_MODIFIED_SINCE)) {
        const auto sinceSeconds = parseHttpDate(since);
        const auto &newest = exchange.lookup.store.newestDay;
        if (sinceSeconds && newest && static_cast<std::time_t>(*newest) * 86400 <= *sinceSeconds)
            return queueNotModified(connection, exchange, exchange.lookup);
    }
    if (exchange.lookup.cached) {
        exchange.answer = m_service.answer(exchange.lookup); // from the cache: no drawing
        return queueAnswer(connection, exchange);
    }
    return drawLater(connection, exchange);
}

bool GraphHttpServer::drawLater(MHD_Connection *connection, Exchange &exchange)
{
    const MHD_ConnectionInfo *fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    exchange.socket = fd ? fd->connect_fd : -1;
    exchange.state = Exchange::State::Drawing;
    Exchange *pending = &exchange;
    {
        std::lock_guard lock(m_resumeMutex);
        MHD_suspend_connection(connection);
        m_suspended.emplace(pending, connection);
    }
    // The exchange lives while its connection is suspended, and that lasts
    // until it is resumed here or the server stops: so every touch of it
    // is under m_resumeMutex, after a look at m_stopping.
    const bool queued = m_pool->submit(
        [this, connection, pending](Clock::duration waited) {
            GraphLookup lookup;
            int socket = -1;
            {
                std::lock_guard lock(m_resumeMutex);
                if (m_stopping)
                    return;
                lookup = pending->lookup;
                socket = pending->socket;
            }
            GraphAnswer answer;
            Exchange::State state = Exchange::State::Drawn;
            if (waited > m_settings.renderWaitLimit) {
                answer = m_busy;
                ++m_busyAnswers;
            } else if (socket >= 0 && clientHasGone(socket)) {
                ++m_abandoned;
                state = Exchange::State::Abandoned;
            } else {
                try {
                    answer = m_service.answer(lookup);
                } catch (...) {
                    state = Exchange::State::Abandoned;
                }
            }
            std::lock_guard lock(m_resumeMutex);
            if (m_stopping)
                return;
            pending->answer = std::move(answer);
            pending->state = state;
            m_suspended.erase(pending);
            MHD_resume_connection(connection);
        },
        [this, connection, pending] {
            std::lock_guard lock(m_resumeMutex);
            if (m_stopping)
                return;
            pending->state = Exchange::State::Abandoned;
            m_suspended.erase(pending);
            MHD_resume_connection(connection);
        });
    if (!queued) {
        std::lock_guard lock(m_resumeMutex);
        exchange.state = Exchange::State::Abandoned;
        m_suspended.erase(pending);
        MHD_resume_connection(connection);
    }
    return true;
}

bool GraphHttpServer::queueAnswer(MHD_Connection *connection, Exchange &exchange)
{
    const GraphAnswer &answer = exchange.answer;
    const std::shared_ptr<const CachedAnswer> content = answer.content;
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        content->body.size(), const_cast<char *>(content->body.data()), &Callbacks::freeAnswer,
        new std::shared_ptr<const CachedAnswer>(content));
    if (!response)
        return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content->contentType.c_str());
    if (answer.status == 200) {
        const char *cache = answer.source == GraphAnswer::Source::Cache    ? "hit"
                            : answer.source == GraphAnswer::Source::Shared ? "shared"
                                                                           : "miss";
        MHD_add_response_header(response, "X-Sitegauge-Cache", cache);
        MHD_add_response_header(response, "X-Sitegauge-Newest-Day", isoDay(content->lastDay).c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, content->etag.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, httpDateOfDay(content->lastDay).c_str());
        const std::string control = "public, max-age=" + std::to_string(m_settings.maxAgeSeconds);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, control.c_str());
    } else {
        MHD_add_response_header(response, "X-Sitegauge-Problem", headerSafe(answer.problem).c_str());
        // A problem is about this moment or this request: no cache keeps it.
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        if (answer.status == 503)
            MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "5");
    }
    exchange.status = answer.status;
    exchange.bytes = content->body.size();
    exchange.state = Exchange::State::Answered;
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    exchange.answer = {};
    return queued == MHD_YES;
}

bool GraphHttpServer::queueNotModified(MHD_Connection *connection, Exchange &exchange, const GraphLookup &lookup)
{
    MHD_Response *response = MHD_create_response_from_buffer(0, const_cast<char *>(""), MHD_RESPMEM_PERSISTENT);
    if (!response)
        return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, lookup.etag.c_str());
    if (lookup.store.newestDay)
        MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, httpDateOfDay(*lookup.store.newestDay).c_str());
    const std::string control = "public, max-age=" + std::to_string(m_settings.maxAgeSeconds);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, control.c_str());
    ++m_notModified;
    exchange.status = 304;
    exchange.state = Exchange::State::Answered;
    const MHD_Result queued = MHD_queue_response(connection, 304, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

bool GraphHttpServer::queueText(MHD_Connection *connection, Exchange &exchange, int status, const std::string &text,
                                const char *contentType)
{
    MHD_Response *response = MHD_create_response_from_buffer(text.size(), const_cast<char *>(text.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response)
        return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    if (status == 405)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (status != 200)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    exchange.status = status;
    exchange.bytes = text.size();
    exchange.state = Exchange::State::Answered;
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

std::string GraphHttpServer::statsText() const
{
    const CacheCounters cache = m_service.cacheCounters();
    const RenderCounters render = m_service.renderCounters();
    const MHD_DaemonInfo *open = m_daemon ? MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS) : nullptr;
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
        << "not_modified " << m_notModified.load() << "\n"
        << "requests_abandoned " << m_abandoned.load() << "\n"
        << "busy_answers " << m_busyAnswers.load() << "\n"
        << "heads_cut " << (m_deadlines ? m_deadlines->cuts() : 0) << "\n"
        << "connections_accepted " << m_connectionsAccepted.load() << "\n"
        << "connections_open " << (open ? open->num_connections : 0) << "\n"
        << "connection_limit " << m_connectionLimit << "\n"
        << "render_queue " << (m_pool ? m_pool->waiting() : 0) << "\n"
        << "renders_running " << (m_pool ? m_pool->running() : 0) << "\n"
        << "network_threads " << m_networkThreads << "\n"
        << "render_threads " << renderThreads() << "\n";
    return out.str();
}

} // namespace graphd
