// A whole HTTP exchange with the real server: the input goes as the bytes of
// one connection to a server on 127.0.0.1 that serves a sample store, and
// whatever comes back is read to the end.
// An answer, when one comes, starts with an HTTP/1.1 status line, and no
// answer is a 500: the store is whole, so nothing may fail reading it. The
// server itself runs under the sanitizers of the build.

#include "fuzztarget.h"
#include "graphhttpserver.h"
#include "graphservice.h"
#include "samplecommand.h"

#include <QGuiApplication>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Long enough for any chart of the sample; an input that keeps the server
// waiting (a body it announces and never sends) ends at the head deadline.
constexpr int kAnswerWaitMs = 5000;
constexpr std::size_t kMostRequestBytes = 64 * 1024;

// The server for every input, started once and stopped at exit.
class Server
{
public:
    Server()
    {
        char folder[] = "/tmp/sitegauge-fuzz-XXXXXX";
        FUZZ_CHECK(::mkdtemp(folder) != nullptr);
        m_folder = folder;
        const std::string store = m_folder + "/store.sqlite";
        std::ostringstream out, err;
        FUZZ_CHECK(graphd::runSampleCommand({"--db", store, "--end", "2024-06-30"}, out, err) == 0);
        m_service = std::make_unique<graphd::GraphService>(graphd::ServiceSettings{store, 4u << 20});
        graphd::ServerSettings settings;
        settings.host = "127.0.0.1";
        settings.port = 0;
        settings.threads = 1;
        settings.renderThreads = 1;
        settings.headTimeout = std::chrono::milliseconds(500);
        settings.idleTimeout = std::chrono::seconds(1);
        settings.sendTimeout = std::chrono::milliseconds(2000);
        settings.renderWaitLimit = std::chrono::milliseconds(2000);
        m_http = std::make_unique<graphd::GraphHttpServer>(*m_service, settings, [](const std::string &) {});
        m_port = m_http->start();
        m_thread = std::thread([this] { m_http->run(); });
    }
    ~Server()
    {
        m_http->stop();
        m_thread.join();
        std::filesystem::remove_all(m_folder);
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    int port() const { return m_port; }

private:
    std::string m_folder;
    std::unique_ptr<graphd::GraphService> m_service;
    std::unique_ptr<graphd::GraphHttpServer> m_http;
    std::thread m_thread;
    int m_port = -1;
};

Server &server()
{
    static Server running;
    return running;
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    return fd;
}

// Sends what the server takes (it may close early, after a refusal).
void sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string receiveAll(int fd)
{
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[16384];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

bool isStatusLine(std::string_view answer)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return answer.size() >= 13 && answer.starts_with("HTTP/1.1 ") && digit(answer[9]) && digit(answer[10]) &&
           digit(answer[11]) && answer[12] == ' ';
}

} // namespace

// Drawing text loads fontconfig, whose own caches live until the process
// ends; LeakSanitizer would report them after an input as this program's.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication application(*argc, *argv);
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view request = fuzzing::asText(data, std::min(size, kMostRequestBytes));
    const int fd = connectTo(server().port());
    sendAll(fd, request);
    // A client that asked for the connection's close waits for it; any other
    // closes its sending side once it has sent all (as small scripts do).
    if (request.find("Connection: close") == std::string_view::npos)
        ::shutdown(fd, SHUT_WR);
    const std::string answer = receiveAll(fd);
    ::close(fd);
    if (std::getenv("SITEGAUGE_FUZZ_SHOW"))
        std::fprintf(stderr, "%zu bytes back: %.60s\n", answer.size(), answer.c_str());
    if (answer.empty())
        return 0;
    FUZZ_CHECK(isStatusLine(answer));
    // Every answer on the connection: none says the whole store failed.
    for (std::size_t at = answer.find("HTTP/1.1 "); at != std::string::npos; at = answer.find("HTTP/1.1 ", at + 1))
        FUZZ_CHECK(!isStatusLine(answer.substr(at)) || answer.compare(at + 9, 3, "500") != 0);
    return 0;
}
