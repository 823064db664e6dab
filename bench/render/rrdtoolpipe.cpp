/*
 * Starts one rrdtool child in pipe mode and talks to it over two pipes. run writes one command
 * line to the child's stdin, then reads its stdout until a status line. m_pending keeps any bytes
 * read past that line for the next call.
 */
#include "rrdtoolpipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

RrdtoolPipe::RrdtoolPipe()
{
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        throw std::runtime_error(std::string("rrdtool: pipe: ") + std::strerror(errno));
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error(std::string("rrdtool: fork: ") + std::strerror(errno));
    // The child points stdin and stdout at the pipes, then closes all four original descriptors.
    // If it kept the write end of `in`, its stdin would never reach end of file.
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("rrdtool", "rrdtool", "-", static_cast<char *>(nullptr));
        // Reached only if execlp fails. _Exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent closes the child's ends, so a read returns 0 once rrdtool exits.
    m_toChild = in[1];
    m_fromChild = out[0];
}

RrdtoolPipe::~RrdtoolPipe()
{
    // Closing stdin first lets rrdtool see end of file and exit. Waiting before that would block
    // forever.
    if (m_toChild >= 0)
        ::close(m_toChild);
    if (m_fromChild >= 0)
        ::close(m_fromChild);
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string RrdtoolPipe::run(const std::string &command)
{
    const std::string line = command + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // Loops because write may accept only part of the line.
        const ssize_t n = ::write(m_toChild, line.data() + sent, line.size() - sent);
        if (n <= 0)
            throw std::runtime_error("rrdtool: cannot send a command (is rrdtool installed?)");
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    for (;;) {
        // Whole buffered lines are handled before reading more.
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            const std::string got = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            // rfind at position 0 is a prefix test.
            if (got.rfind("OK", 0) == 0)
                return answer;
            if (got.rfind("ERROR", 0) == 0)
                throw std::runtime_error("rrdtool: " + got);
            answer += got + "\n";
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_fromChild, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("rrdtool: ended without an answer");
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}
