#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace graphd {

// What the server answered: each route by status, and how long drawing took.
class ServerCounters
{
public:
    enum class Route : std::uint8_t { Graph, Home, Health, Stats, Metrics, Icon, Other, Refused };
    static constexpr std::size_t kRoutes = 8;
    // The statuses the server sends; any other is counted as the last.
    static constexpr std::array<int, 15> kStatuses = {100, 200, 304, 400, 404, 405, 408, 413,
                                                      414, 431, 500, 501, 503, 505, 0};
    // Upper bounds of the render-time histogram, in seconds.
    static constexpr std::array<double, 11> kRenderBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    static std::string_view routeName(Route route);

    void countAnswer(Route route, int status);
    void countDrawing(std::chrono::steady_clock::duration took);

    std::uint64_t answers(Route route, std::size_t statusIndex) const
    {
        return m_answers[static_cast<std::size_t>(route)][statusIndex].load(std::memory_order_relaxed);
    }
    std::uint64_t answersWithStatus(int status) const;
    // Cumulative: drawings that took at most kRenderBuckets[i].
    std::uint64_t drawingsWithin(std::size_t bucket) const;
    std::uint64_t drawings() const { return m_drawings.load(std::memory_order_relaxed); }
    double drawingSeconds() const { return m_drawingMicroseconds.load(std::memory_order_relaxed) / 1e6; }

    std::atomic<std::uint64_t> connectionsAccepted{0};
    std::atomic<std::uint64_t> refusedOverTotal{0};
    std::atomic<std::uint64_t> refusedOverAddress{0};
    std::atomic<std::uint64_t> abandoned{0};
    std::atomic<std::uint64_t> busyAnswers{0};
    std::atomic<std::uint64_t> notModified{0};
    // Exceptions caught while serving (each logged), and log lines whose
    // writing threw.
    std::atomic<std::uint64_t> exceptionsCaught{0};
    std::atomic<std::uint64_t> logFailures{0};

private:
    static std::size_t statusIndex(int status);

    std::array<std::array<std::atomic<std::uint64_t>, kStatuses.size()>, kRoutes> m_answers{};
    std::array<std::atomic<std::uint64_t>, kRenderBuckets.size()> m_renderBuckets{};
    std::atomic<std::uint64_t> m_drawings{0};
    std::atomic<std::uint64_t> m_drawingMicroseconds{0};
};

} // namespace graphd
