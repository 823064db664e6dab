/*
 * Implements ShutdownSignals with a self-pipe. The handler writes the signal number as one byte
 * into a pipe, and a watcher thread reads the bytes and runs the callbacks in ordinary code. The
 * pipe and the replaced handlers are globals because a handler cannot reach the object.
 */
#include "shutdownsignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace graphd {

namespace {

int gPipe[2] = {-1, -1};
struct sigaction gPreviousInt
{};
struct sigaction gPreviousTerm
{};
struct sigaction gPreviousHangUp
{};

void onSignalArrived(int signal)
{
    // write may change errno, and the interrupted code may be about to read it, so it is put back.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> onSignal, std::function<void()> onHangUp)
    : m_onSignal(std::move(onSignal)), m_onHangUp(std::move(onHangUp))
{
    // O_CLOEXEC keeps the pipe out of any program the process executes.
    if (::pipe2(gPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot watch for signals: pipe: ") + std::strerror(errno));
    struct sigaction action
    {};
    action.sa_handler = onSignalArrived;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets most system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &gPreviousInt);
    ::sigaction(SIGTERM, &action, &gPreviousTerm);
    if (m_onHangUp)
        ::sigaction(SIGHUP, &action, &gPreviousHangUp);
    m_thread = std::thread([this] { watch(); });
}

ShutdownSignals::~ShutdownSignals()
{
    ::sigaction(SIGINT, &gPreviousInt, nullptr);
    ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
    if (m_onHangUp)
        ::sigaction(SIGHUP, &gPreviousHangUp, nullptr);
    // Handlers are restored first, so no signal byte can follow this zero, which tells the watcher
    // to return before the join.
    const char quit = 0;
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &quit, 1);
    if (m_thread.joinable())
        m_thread.join();
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void ShutdownSignals::watch()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(gPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // No signal number is 0, so a zero byte can only be the destructor's quit. End of file or
        // a read error ends the thread too.
        if (got <= 0 || byte == 0)
            return;
        if (byte == SIGHUP) {
            m_onHangUp();
            continue;
        }
        // Only the first signal counts; a second one finds the server stopping.
        int expected = 0;
        if (m_received.compare_exchange_strong(expected, byte) && m_onSignal)
            m_onSignal(byte);
    }
}

} // namespace graphd
