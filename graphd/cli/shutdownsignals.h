#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace graphd {

// Turns SIGINT and SIGTERM into a call on a thread of its own: the handler
// only writes a byte to a pipe, and the watcher thread runs the callback, so
// nothing unsafe ever runs inside the signal handler. One at a time per process.
// Given `onHangUp`, SIGHUP is caught too and calls it, each time, without
// stopping anything (a log rotated wants its file reopened).
class ShutdownSignals
{
public:
    explicit ShutdownSignals(std::function<void(int signal)> onSignal, std::function<void()> onHangUp = {});
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals &) = delete;
    ShutdownSignals &operator=(const ShutdownSignals &) = delete;

    // The signal that arrived, or 0.
    int received() const { return m_received.load(); }

private:
    void watch();

    std::function<void(int)> m_onSignal;
    std::function<void()> m_onHangUp;
    std::atomic<int> m_received{0};
    std::thread m_thread;
};

} // namespace graphd
