#pragma once

// A plain TCP connection to 127.0.0.1 for tests that must send exactly the
// bytes they mean: pipelined, malformed, slow or abandoned requests.

#include <chrono>
#include <string>

class RawConnection
{
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isOpen() const { return m_socket >= 0; }
    bool send(const std::string &bytes);
    // Everything received until the server closes or `patience` passes
    // without a byte; `closedByServer` tells which.
    std::string receiveAll(std::chrono::milliseconds patience = std::chrono::seconds(20));
    // Waits up to `patience` for at least `count` bytes.
    std::string receiveAtLeast(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(20));
    bool closedByServer() const { return m_closedByServer; }
    // Ends the sending side only (shutdown(SHUT_WR), as `nc -N` does): the
    // answer can still be read.
    void shutDownSending();
    void close();
    // Closes with a reset (SO_LINGER of 0): a client that left for good.
    void reset();

private:
    int m_socket = -1;
    bool m_closedByServer = false;
};

// Sends one request (or several, pipelined) and returns all that came back
// before the server closed the connection.
std::string rawExchange(int port, const std::string &request);

#include <vector>

struct RawAnswer
{
    int status = 0;
    std::string head; // status line and headers
    std::string body;
    std::string header(const std::string &name) const; // "" when absent
};

// The answers in a received stream, in order, split by their Content-Length
// (none after a 304, or after HEAD when `bodies` is false).
std::vector<RawAnswer> splitAnswers(const std::string &received, bool bodies = true);
// "200 404 ...": their status codes.
std::string statusesOf(const std::vector<RawAnswer> &answers);
