#include "graphhttpserver.h"

#include "connectioncontext.h"
#include "cpubudget.h"
#include "httpconnection.h"
#include "requestrouter.h"
#include "servicepages.h"
#include "text.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace graphd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Connections over a limit that are answered 503 and then given time to read
// it, at most; past them, each gets the same answer written at once, and is
// closed.
constexpr unsigned kMaxRefusing = 256;
// What a refused client may have sent already, read before the close so
// that the close does not reset the answer away.
constexpr std::size_t kRefusedReadBytes = 4096;
// Files beside the connections: store, WAL, log, epoll, the listening
// socket, each drawing thread's store, and the refusals above.
constexpr rlim_t kSpareFiles = 64 + kMaxRefusing;

// The CPUs the process may use (its affinity mask and cgroup quota), not the
// machine's: threads past them only take turns.
int coreCount()
{
    static const int cpus = readCpuBudget().usable();
    return cpus;
}

int threadsFor(int asked)
{
    return asked <= 0 ? coreCount() : std::min(asked, coreCount());
}

// Raises the soft open-file limit so that `connections` sockets fit beside
// the store's files; returns how many connections the limit allows.
unsigned fitOpenFileLimit(unsigned connections)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return connections;
    const rlim_t wanted = connections + kSpareFiles;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur >= wanted)
        return connections;
    return limit.rlim_cur > kSpareFiles ? static_cast<unsigned>(limit.rlim_cur - kSpareFiles) : 1;
}

// The answer written without waiting: it fits the socket's send buffer, and
// nothing is left to wait for.
void refuseAtOnce(tcp::socket &socket, const HttpAnswer &answer)
{
    const int fd = socket.native_handle();
    char received[kRefusedReadBytes];
    while (::recv(fd, received, sizeof received, MSG_DONTWAIT) > 0) {
    }
    const std::string bytes = writeAnswerHead(answer, {false, true, false}) + std::string(answer.body());
    [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

// The address to listen on, resolved; throws ListenError naming it.
tcp::endpoint resolveListenAddress(const ServerSettings &settings)
{
    const std::string where = settings.host + ":" + std::to_string(settings.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(settings.port);
    if (const int code = ::getaddrinfo(settings.host.c_str(), port.c_str(), &hints, &found); code != 0 || !found)
        throw ListenError("cannot listen on " + where + ": unknown host or unusable address (" +
                          (code != 0 ? ::gai_strerror(code) : "no address") + ")");
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), found->ai_addr, std::min<std::size_t>(found->ai_addrlen, endpoint.capacity()));
    endpoint.resize(found->ai_addrlen);
    ::freeaddrinfo(found);
    return endpoint;
}

HttpAnswer overLimitAnswer(std::string text)
{
    HttpAnswer answer = HttpAnswer::plainText(503, std::move(text));
    answer.addHeader("Retry-After", "5");
    answer.addHeader("Cache-Control", "no-store");
    return answer;
}

std::string reasonOf(const boost::system::error_code &error)
{
    if (error == asio::error::address_in_use)
        return "Address already in use"; // the system's own words, which operators search for
    if (error == asio::error::access_denied)
        return "permission denied (ports below 1024 need privileges)";
    if (error.value() == EADDRNOTAVAIL)
        return "the address is not one of this machine's";
    return error.message();
}

// The shortest deadline a connection has, over four: how often the
// deadlines are looked at.
std::chrono::milliseconds deadlineStep(const ServerSettings &settings)
{
    const auto shortest =
        std::min({std::chrono::duration_cast<std::chrono::milliseconds>(settings.headTimeout),
                  std::chrono::duration_cast<std::chrono::milliseconds>(settings.idleTimeout), settings.sendTimeout});
    return std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10),
                                                 std::chrono::milliseconds(250));
}

AnswerInEveryFormat tooLongAnswer(GraphService &service, const ServerSettings &settings)
{
    return AnswerInEveryFormat(service, 414,
                               "request address is too long (at most " + std::to_string(settings.maxTargetBytes) +
                                   " characters)");
}

} // namespace

// What the connections of one server share, each part built whole here and
// handed to its users as what they need; it outlives every connection.
struct GraphHttpServer::Serving
{
    Serving(GraphService &service, const ServerSettings &settings, const RequestLogger &logger, int renderThreads,
            unsigned connectionLimit, int networkThreads)
        : drawing(service, renderThreads, settings.renderWaitLimit), deadlines(deadlineStep(settings)),
          limits(connectionLimit, settings.perAddressLimit),
          pages({service, settings, counters, deadlines, limits, drawing, networkThreads}),
          router(service, settings, counters, pages, tooLongAnswer(service, settings)),
          connection(ConnectionContext{settings, logger, router, drawing, deadlines, limits, counters})
    {}

    ServerCounters counters;
    DrawingQueue drawing;
    ConnectionDeadlines deadlines;
    ConnectionLimits limits;
    ServicePages pages;
    RequestRouter router;
    ConnectionContext connection;
};

// The network threads, each running an event loop of its own, and the
// listening socket on the first.
struct GraphHttpServer::Network
{
    // First: the refused connections in the event loops hold its slots.
    RefusalSlots m_refusals{kMaxRefusing};
    std::vector<std::unique_ptr<asio::io_context>> m_contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> m_keepRunning;
    std::vector<std::thread> m_threads;
    std::optional<tcp::acceptor> m_acceptor;
    std::optional<asio::steady_timer> m_retry;
    std::size_t m_next = 0;
    HttpAnswer m_overLimit;
    HttpAnswer m_overAddressLimit;
};

GraphHttpServer::GraphHttpServer(GraphService &service, ServerSettings settings, RequestLogger logger)
    : m_service(service), m_settings(std::move(settings)), m_logger(std::move(logger)),
      m_networkThreads(threadsFor(m_settings.threads))
{}

GraphHttpServer::~GraphHttpServer()
{
    stop();
    shutDown();
}

int GraphHttpServer::start()
{
    const tcp::endpoint endpoint = resolveListenAddress(m_settings);
    m_connectionLimit = fitOpenFileLimit(std::max(1u, m_settings.connectionLimit));
    auto serving = std::make_unique<Serving>(m_service, m_settings, m_logger, threadsFor(m_settings.renderThreads),
                                             m_connectionLimit, m_networkThreads);
    auto network = listen(endpoint);
    m_serving = std::move(serving);
    m_network = std::move(network);
    startThreads();
    return m_port;
}

// The network threads' event loops and the listening socket on the first;
// sets the port.
std::unique_ptr<GraphHttpServer::Network> GraphHttpServer::listen(const tcp::endpoint &endpoint)
{
    auto network = std::make_unique<Network>();
    for (int i = 0; i < m_networkThreads; ++i) {
        network->m_contexts.push_back(std::make_unique<asio::io_context>(1));
        network->m_keepRunning.push_back(asio::make_work_guard(*network->m_contexts.back()));
    }
    boost::system::error_code error;
    tcp::acceptor &acceptor = network->m_acceptor.emplace(*network->m_contexts.front());
    acceptor.open(endpoint.protocol(), error);
    // SO_REUSEADDR lets a restarted service listen while old connections
    // linger; never SO_REUSEPORT, which would share the port with a second
    // service and split the clients between two stores.
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw ListenError("cannot listen on " + m_settings.host + ":" + std::to_string(m_settings.port) + ": " +
                          reasonOf(error));
    m_port = acceptor.local_endpoint(error).port();
    network->m_retry.emplace(*network->m_contexts.front());
    network->m_overLimit = overLimitAnswer(
        "503 Service Unavailable: the service holds as many connections as it may; try again in a few seconds\n");
    network->m_overAddressLimit =
        overLimitAnswer("503 Service Unavailable: too many connections from your address at once; close some first\n");
    return network;
}

void GraphHttpServer::startThreads()
{
    for (auto &context : m_network->m_contexts)
        m_network->m_threads.emplace_back([this, context = context.get()] { runNetworkThread(*context); });
    asio::post(*m_network->m_contexts.front(), [this] { accept(); });
}

// An exception out of one handler (out of memory) must not end the thread:
// its other connections go on. What was caught is logged and counted.
void GraphHttpServer::runNetworkThread(asio::io_context &context)
{
    for (;;) {
        std::string what;
        try {
            context.run();
            return;
        } catch (const std::exception &error) {
            what = error.what();
        } catch (...) {
            what = "an exception of unknown type";
        }
        ++m_serving->counters.exceptionsCaught;
        try {
            if (m_logger)
                m_logger("sitegauge-graphd: a network thread caught " + what + "; it goes on");
        } catch (const std::exception &) {
            ++m_serving->counters.logFailures;
        }
    }
}

void GraphHttpServer::accept()
{
    Network &network = *m_network;
    asio::io_context &target = *network.m_contexts[network.m_next];
    network.m_next = (network.m_next + 1) % network.m_contexts.size();
    network.m_acceptor->async_accept(
        target, [this, &target](const boost::system::error_code &error, tcp::socket socket) {
            Network &network = *m_network;
            if (error == asio::error::operation_aborted || !network.m_acceptor->is_open())
                return;
            if (error) {
                // Out of files, most likely: try again shortly instead of spinning.
                network.m_retry->expires_after(std::chrono::milliseconds(50));
                network.m_retry->async_wait([this](const boost::system::error_code &waited) {
                    if (!waited)
                        accept();
                });
                return;
            }
            admit(std::move(socket), target);
            accept();
        });
}

// Serves an accepted connection on `target`'s thread, or tells it that it
// is over a limit.
void GraphHttpServer::admit(tcp::socket socket, asio::io_context &target)
{
    Network &network = *m_network;
    Serving &serving = *m_serving;
    ++serving.counters.connectionsAccepted;
    std::string address;
    if (serving.limits.perAddress() != 0) {
        boost::system::error_code ignored;
        address = socket.remote_endpoint(ignored).address().to_string(ignored);
    }
    const auto admission = serving.limits.admit(address);
    if (admission == ConnectionLimits::Admission::Admitted) {
        auto connection =
            std::make_shared<HttpConnection>(std::move(socket), serving.connection, address, std::nullopt);
        asio::post(target, [connection] { connection->start(); });
        return;
    }
    const bool overTotal = admission == ConnectionLimits::Admission::OverTotal;
    ++(overTotal ? serving.counters.refusedOverTotal : serving.counters.refusedOverAddress);
    const HttpAnswer &answer = overTotal ? network.m_overLimit : network.m_overAddressLimit;
    if (auto slot = network.m_refusals.tryTake()) {
        auto connection =
            std::make_shared<HttpConnection>(std::move(socket), serving.connection, address, std::move(slot));
        asio::post(target, [connection, answer]() mutable { connection->refuse(std::move(answer)); });
    } else {
        refuseAtOnce(socket, answer);
        serving.counters.countAnswer(ServerCounters::Route::Refused, 503);
    }
}

bool GraphHttpServer::run()
{
    if (!m_network)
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
    std::lock_guard lock(m_stopMutex);
    return m_network && !m_stopRequested;
}

int GraphHttpServer::renderThreads() const
{
    return m_serving ? m_serving->drawing.threads() : threadsFor(m_settings.renderThreads);
}

void GraphHttpServer::shutDown()
{
    std::lock_guard lock(m_stopMutex);
    if (m_shutDown || !m_network)
        return;
    m_shutDown = true;
    // No new connection, and no new drawing; a chart being drawn is
    // finished and sent, one still waiting is answered 503 (Retry-After),
    // each with its connection closed after it.
    asio::post(*m_network->m_contexts.front(), [network = m_network.get()] {
        boost::system::error_code ignored;
        network->m_acceptor->close(ignored);
        network->m_retry->cancel();
    });
    m_serving->drawing.beginStopping();
    m_serving->drawing.waitUntilAnswered(std::chrono::steady_clock::now() + m_settings.stopDeadline);
    // Past the deadline, whatever is left closes unanswered.
    m_serving->drawing.stopAll();
    for (auto &context : m_network->m_contexts)
        context->stop();
    for (std::thread &thread : m_network->m_threads)
        thread.join();
    m_serving->drawing.stop();
    m_network.reset();
}

std::string GraphHttpServer::logLine(const std::string &method, const std::string &target, int status,
                                     std::size_t bytes, double milliseconds)
{
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.1f ms", milliseconds);
    return escapedControlBytes(method, true) + " " + escapedControlBytes(target, true) + " " + std::to_string(status) +
           " " + std::to_string(bytes) + " bytes " + timing;
}

} // namespace graphd
