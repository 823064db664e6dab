/*
 * Takes log writing off the threads that log. add() queues a line under the mutex and wakes a
 * writer thread, which swaps out the whole queue and writes it; the writing and collapsing methods
 * run on that thread, and m_runs is used without the lock. Lines starting with the message prefix
 * that repeat within the collapse window are counted instead of written, then summed up in one
 * line when the window ends. A full queue, a failed write or a write given up at shutdown is
 * counted, and the counts go out as a notice before the next line that can be written. The
 * destructor sets a deadline, stops the thread and joins it once the queue has drained.
 */
#include "logqueue.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace graphd {

namespace {

constexpr std::string_view kMessagePrefix = "sitegauge-graphd:";
// Caps the map of runs: once 256 distinct messages are being watched, a new message is still
// written but is not collapsed.
constexpr std::size_t kMaxRuns = 256;
// Each poll waits at most this long, so the shutdown deadline is checked at least every 100 ms
// while the descriptor stays unwritable.
constexpr int kPollMs = 100;

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string durationText(std::chrono::milliseconds window)
{
    // Whole seconds are shown in s: 5000 ms gives "5 s", while 1500 ms gives "1500 ms".
    if (window.count() % 1000 == 0)
        return std::to_string(window.count() / 1000) + " s";
    return std::to_string(window.count()) + " ms";
}

} // namespace

std::string withThousands(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    // Commas go in from the right every three digits: 1234567 becomes "1234,567" and then
    // "1,234,567"; numbers of up to three digits get none.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

LogQueue::LogQueue(Settings settings) : m_settings(settings)
{
    struct stat status
    {};
    // A socket is written with send and MSG_NOSIGNAL, so a closed reader does not raise SIGPIPE;
    // any other descriptor uses write.
    m_socket = ::fstat(m_settings.fd, &status) == 0 && S_ISSOCK(status.st_mode);
    // The thread starts last, once m_socket is set, since run() reads it.
    m_writer = std::thread([this] { run(); });
}

LogQueue::~LogQueue()
{
    // The deadline is set before stopping, so any write the drain waits on gives up at it instead
    // of holding shutdown back.
    m_giveUpAt = steadyNs() + std::chrono::nanoseconds(m_settings.drainTime).count();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void LogQueue::add(std::string line)
{
    {
        std::lock_guard lock(m_mutex);
        // Each line counts its bytes plus one for the newline it gets when written. A line that
        // would push the total past capacityBytes, or any line added during shutdown, is dropped
        // and counted rather than making the caller wait.
        if (m_stopping || m_queuedBytes + line.size() + 1 > m_settings.capacityBytes) {
            ++m_counts.dropped;
            ++m_droppedUntold;
            return;
        }
        m_queuedBytes += line.size() + 1;
        m_queue.push_back(std::move(line));
    }
    m_wake.notify_one();
}

LogQueue::Counts LogQueue::counts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}

std::size_t LogQueue::queuedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

void LogQueue::run()
{
    std::deque<std::string> batch;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(m_mutex);
            // Woken for lines, or now and then to end the runs of repeated lines.
            m_wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return m_stopping || !m_queue.empty(); });
            // Swapping takes the whole queue in constant time under the lock, so add() is not held
            // up by slow writes. m_queuedBytes is reset because those bytes now belong to the
            // batch.
            batch.swap(m_queue);
            m_queuedBytes = 0;
            stopping = m_stopping;
        }
        writeBatch(batch);
        batch.clear();
        endRuns(false);
        // The loop ends only once a stopping pass finds the queue empty, so lines queued before
        // m_stopping was set are still written.
        if (stopping) {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                break;
        }
    }
    // At the end every run is summed up whatever its window, and then the loss counts get a last
    // chance to be written.
    endRuns(true);
    tellWhatWasLost();
}

void LogQueue::writeBatch(std::deque<std::string> &batch)
{
    const auto now = std::chrono::steady_clock::now();
    for (std::string &line : batch) {
        // Only lines starting with the message prefix are collapsed; every other line is written
        // as it comes.
        if (line.compare(0, kMessagePrefix.size(), kMessagePrefix) == 0) {
            auto found = m_runs.find(line);
            // A repeat within the window from its run's start is only counted. With a 10 s window,
            // a message at 0 s and its copy at 3 s give one line, with more = 1.
            if (found != m_runs.end() && now - found->second.start < m_settings.collapseWindow) {
                ++found->second.more;
                std::lock_guard lock(m_mutex);
                ++m_counts.collapsed;
                continue;
            }
            // A repeat after the window closes the old run with its summary, if it kept any lines
            // back, and starts a new run; the line itself is written.
            if (found != m_runs.end()) {
                if (found->second.more > 0)
                    writeLine(summaryOf(found->first, found->second));
                found->second = Run{now, 0};
            } else if (m_runs.size() < kMaxRuns) {
                m_runs.emplace(line, Run{now, 0});
            }
        }
        writeLine(line);
    }
}

// Ends the runs whose window has passed (all of them at the end), telling
// how many lines each kept back.
void LogQueue::endRuns(bool all)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto run = m_runs.begin(); run != m_runs.end();) {
        if (!all && now - run->second.start < m_settings.collapseWindow) {
            ++run;
            continue;
        }
        if (run->second.more > 0)
            writeLine(summaryOf(run->first, run->second));
        run = m_runs.erase(run);
    }
}

std::string LogQueue::summaryOf(const std::string &line, const Run &run) const
{
    return line + " ... and " + withThousands(run.more) + " more like it in " + durationText(m_settings.collapseWindow);
}

// Once a write works again, what was lost before it is told first (the
// notice itself is no log line of the counts).
void LogQueue::tellWhatWasLost()
{
    std::uint64_t dropped = 0, failed = 0;
    int error = 0;
    {
        std::lock_guard lock(m_mutex);
        dropped = m_droppedUntold;
        failed = m_failedUntold;
        error = m_lastError;
    }
    // Each count is lowered only by the amount told, and only after the notice was written. Losses
    // that arrive meanwhile stay owed for the next notice, and a notice that fails is tried again
    // before the next line.
    const auto tell = [this](const std::string &text, std::uint64_t LogQueue::*untold, std::uint64_t count) {
        const std::string whole = text + "\n";
        if (writeAll(whole.data(), whole.size()) != Write::Done)
            return;
        std::lock_guard lock(m_mutex);
        this->*untold -= count;
    };
    if (dropped > 0)
        tell("sitegauge-graphd: " + withThousands(dropped) +
                 " log lines dropped: the log was not taken as fast as it was written",
             &LogQueue::m_droppedUntold, dropped);
    if (failed > 0)
        tell("sitegauge-graphd: " + withThousands(failed) + " log lines lost: writing the log failed (" +
                 std::strerror(error) + ")",
             &LogQueue::m_failedUntold, failed);
}

bool LogQueue::writeLine(const std::string &line)
{
    // The notices are told before the line, so they come ahead of the first line written after the
    // loss.
    tellWhatWasLost();
    const std::string whole = line + "\n";
    const Write result = writeAll(whole.data(), whole.size());
    std::lock_guard lock(m_mutex);
    switch (result) {
    case Write::Done:
        ++m_counts.written;
        break;
    case Write::Failed:
        ++m_counts.failed;
        ++m_failedUntold;
        break;
    case Write::GaveUp:
        ++m_counts.dropped;
        ++m_droppedUntold;
        break;
    }
    return result == Write::Done;
}

LogQueue::Write LogQueue::writeAll(const char *data, std::size_t size)
{
    while (size > 0) {
        // Waits for room for up to kPollMs. On a timeout it loops, giving up only once the
        // destructor has set a deadline and that deadline has passed; until then it keeps waiting.
        pollfd ready{m_settings.fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, kPollMs);
        if (polled < 0 && errno != EINTR)
            return failed(errno);
        if (polled <= 0) {
            const std::int64_t giveUpAt = m_giveUpAt.load();
            if (giveUpAt != 0 && steadyNs() >= giveUpAt)
                return Write::GaveUp;
            continue;
        }
        // At most PIPE_BUF at once: a pipe that polled writable takes that
        // much without blocking; a socket is never waited on.
        const std::size_t chunk = std::min<std::size_t>(size, PIPE_BUF);
        const ssize_t n = m_socket ? ::send(m_settings.fd, data, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : ::write(m_settings.fd, data, chunk);
        // Interrupted or would-block writes go back through poll; a write of zero bytes becomes
        // EIO, so it still ends as a failure.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return failed(n < 0 ? errno : EIO);
        // Short writes move the pointer on and loop, so a line longer than PIPE_BUF goes out in
        // pieces.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Write::Done;
}

LogQueue::Write LogQueue::failed(int error)
{
    std::lock_guard lock(m_mutex);
    // Only the latest errno is kept, for the failure notice.
    m_lastError = error;
    return Write::Failed;
}

} // namespace graphd
