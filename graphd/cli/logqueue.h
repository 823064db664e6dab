#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace graphd {

// The service's log, written by one thread of its own: a network thread
// only puts its line in a bounded queue and goes on, so a reader of stderr
// that stops reading (a stalled journal) or a full disk under --log never
// holds up an answer. What cannot be written is counted and said once
// writing works again:
// - lines that found the queue full are dropped ("N log lines dropped");
// - lines whose write failed are lost ("N log lines lost: REASON");
// - a message line (one starting "sitegauge-graphd:") that repeats within
//   the window is written once, then "... and N more like it in 10 s".
class LogQueue
{
public:
    struct Settings
    {
        int fd = STDERR_FILENO; // written as it is: stderr, or the --log file dup2'd onto it
        std::size_t capacityBytes = 1u << 20;
        std::chrono::milliseconds collapseWindow{10'000};
        // At the end, what is queued gets this long to be written.
        std::chrono::milliseconds drainTime{500};
    };
    struct Counts
    {
        std::uint64_t written = 0;
        std::uint64_t dropped = 0; // the queue was full
        std::uint64_t failed = 0;  // the write failed
        std::uint64_t collapsed = 0;
    };

    explicit LogQueue(Settings settings);
    ~LogQueue();
    LogQueue(const LogQueue &) = delete;
    LogQueue &operator=(const LogQueue &) = delete;

    // A line without its '\n'. Never waits for the writer.
    void add(std::string line);
    Counts counts() const;
    // Bytes waiting for the writer (each line with its '\n'), the lines it
    // is writing not included.
    std::size_t queuedBytes() const;

private:
    struct Run
    {
        std::chrono::steady_clock::time_point start;
        std::uint64_t more = 0;
    };
    void run();
    void writeBatch(std::deque<std::string> &batch);
    void tellWhatWasLost();
    void endRuns(bool all);
    enum class Write { Done, Failed, GaveUp }; // GaveUp: the end's deadline passed first
    bool writeLine(const std::string &line);
    Write writeAll(const char *data, std::size_t size);
    Write failed(int error);
    std::string summaryOf(const std::string &line, const Run &run) const;

    Settings m_settings;
    bool m_socket = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_stopping = false;
    // Steady-clock nanoseconds by which the end's writing gives up; 0 until the end.
    std::atomic<std::int64_t> m_giveUpAt{0};
    Counts m_counts;
    std::uint64_t m_droppedUntold = 0;
    std::uint64_t m_failedUntold = 0;
    int m_lastError = 0;
    std::map<std::string, Run> m_runs; // the writer's own
    std::thread m_writer;
};

// "4,678"
std::string withThousands(std::uint64_t value);

} // namespace graphd
