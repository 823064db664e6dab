/*
 * A test-side TCP client to the loopback address that sends exactly the given bytes and reads
 * whatever comes back. The constructor connects, and a failed socket or connect leaves the
 * descriptor at -1, so every later call does nothing and isOpen is false. send loops over partial
 * writes, and receiveAtLeast polls with a wait per read and records when the server closed.
 * rawExchange joins these for one exchange, splitAnswers cuts the received stream into HTTP/1.1
 * answers, and statusesOf lists their codes.
 */
#include "rawconnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

RawConnection::RawConnection(int port)
{
    // SOCK_CLOEXEC keeps the descriptor out of any child process the test starts.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        close();
}

RawConnection::~RawConnection()
{
    close();
}

void RawConnection::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    // The descriptor is set to -1 after closing, so a later close or the destructor does not close
    // the same number a second time.
    m_socket = -1;
}

void RawConnection::shutDownSending()
{
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_WR);
}

void RawConnection::reset()
{
    if (m_socket < 0)
        return;
    // A linger of on with 0 seconds makes the close send a reset instead of an orderly end.
    const linger abort{1, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}

bool RawConnection::send(const std::string &bytes)
{
    std::size_t sent = 0;
    while (m_socket >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE in the test process.
        const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    // Returns false on a connection that never opened, even when there are no bytes to send.
    return m_socket >= 0;
}

std::string RawConnection::receiveAtLeast(std::size_t count, std::chrono::milliseconds patience)
{
    std::string received;
    char buffer[65536];
    // patience bounds each wait, not the whole call, so the total time can exceed patience while
    // bytes keep arriving; one read of up to 64 KiB can also overshoot `count`.
    while (m_socket >= 0 && received.size() < count) {
        pollfd ready{m_socket, POLLIN, 0};
        // A timeout or a poll error ends the loop with closedByServer still false.
        if (::poll(&ready, 1, static_cast<int>(patience.count())) <= 0)
            break;
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        // Both 0 (an orderly close) and an error are recorded as closed by the server.
        if (n <= 0) {
            m_closedByServer = true;
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

std::string RawConnection::receiveAll(std::chrono::milliseconds patience)
{
    // A count of npos is never reached, so reading goes on until the server closes or goes silent.
    return receiveAtLeast(std::string::npos, patience);
}

std::string rawExchange(int port, const std::string &request)
{
    RawConnection connection(port);
    if (!connection.send(request))
        return {};
    return connection.receiveAll();
}

std::string RawAnswer::header(const std::string &name) const
{
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        // The name matches, ignoring case, only at the start of a line after a CRLF and only when
        // directly followed by a colon; the size check keeps that colon index in range, and the
        // status line is never matched.
        if (head.size() > at + name.size() && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
            head[at + name.size()] == ':') {
            std::size_t start = at + name.size() + 1;
            // Only spaces are skipped before the value. The last header has no CRLF after it, so
            // find returns npos and substr takes the rest of the head.
            while (start < head.size() && head[start] == ' ')
                ++start;
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return {};
}

std::vector<RawAnswer> splitAnswers(const std::string &received, bool bodies)
{
    std::vector<RawAnswer> answers;
    std::size_t at = 0;
    while (at < received.size()) {
        const std::size_t headEnd = received.find("\r\n\r\n", at);
        // Parsing stops at the first part that lacks a complete head or does not begin with
        // "HTTP/1.1 ".
        if (headEnd == std::string::npos || received.compare(at, 9, "HTTP/1.1 ") != 0)
            break;
        RawAnswer answer;
        answer.head = received.substr(at, headEnd - at);
        // atoi reads the digits after the version: "HTTP/1.1 404 Not Found" gives 404.
        answer.status = std::atoi(answer.head.c_str() + 9);
        at = headEnd + 4;
        const std::string length = answer.header("Content-Length");
        // No body is taken after a 304, when `bodies` is false, or when there is no
        // Content-Length; substr keeps only what arrived if the stream is short.
        if (bodies && answer.status != 304 && !length.empty()) {
            const std::size_t size = std::stoul(length);
            answer.body = received.substr(at, size);
            at += size;
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}

std::string statusesOf(const std::vector<RawAnswer> &answers)
{
    std::string statuses;
    for (const RawAnswer &answer : answers)
        statuses += (statuses.empty() ? "" : " ") + std::to_string(answer.status);
    return statuses;
}
