/*
 * Counts the server's answers and drawing times in atomics updated with relaxed ordering, so any
 * thread may add to them while /stats or /metrics reads them. Answers go into a route-by-status
 * grid, and statusIndex folds unlisted statuses into one last slot. Each drawing time goes into
 * exactly one histogram bucket. drawingsWithin adds buckets up on reading, which gives the
 * cumulative counts Prometheus expects.
 */
#include "servercounters.h"

namespace graphd {

// These strings are the route labels on /metrics.
std::string_view ServerCounters::routeName(Route route)
{
    switch (route) {
    case Route::Graph:
        return "graph";
    case Route::Home:
        return "home";
    case Route::Health:
        return "healthz";
    case Route::Stats:
        return "stats";
    case Route::Metrics:
        return "metrics";
    case Route::Icon:
        return "favicon";
    case Route::Other:
        return "other";
    case Route::Refused:
        return "refused";
    }
    // Reached only for a value outside the enum.
    return "other";
}

std::size_t ServerCounters::statusIndex(int status)
{
    // The loop stops before the final entry, so that entry (0) is the catch-all. For example, 418
    // matches nothing and maps to index 14.
    for (std::size_t i = 0; i + 1 < kStatuses.size(); ++i)
        if (kStatuses[i] == status)
            return i;
    return kStatuses.size() - 1;
}

void ServerCounters::countAnswer(Route route, int status)
{
    m_answers[static_cast<std::size_t>(route)][statusIndex(status)].fetch_add(1, std::memory_order_relaxed);
}

void ServerCounters::countDrawing(std::chrono::steady_clock::duration took)
{
    const double seconds = std::chrono::duration<double>(took).count();
    // The drawing goes into the first bucket whose bound is at least its time: 0.03 s lands in the
    // 0.05 bucket. Over 10 s it lands in none, but m_drawings still counts it.
    for (std::size_t i = 0; i < kRenderBuckets.size(); ++i)
        if (seconds <= kRenderBuckets[i]) {
            m_renderBuckets[i].fetch_add(1, std::memory_order_relaxed);
            break;
        }
    m_drawings.fetch_add(1, std::memory_order_relaxed);
    // The total is kept in whole microseconds, so any fraction of a microsecond is dropped.
    m_drawingMicroseconds.fetch_add(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()),
        std::memory_order_relaxed);
}

std::uint64_t ServerCounters::answersWithStatus(int status) const
{
    std::uint64_t sum = 0;
    const std::size_t index = statusIndex(status);
    for (std::size_t route = 0; route < kRoutes; ++route)
        sum += m_answers[route][index].load(std::memory_order_relaxed);
    return sum;
}

std::uint64_t ServerCounters::drawingsWithin(std::size_t bucket) const
{
    std::uint64_t sum = 0;
    // This sums buckets 0 through bucket. A bucket past the end gives the total of all buckets.
    for (std::size_t i = 0; i <= bucket && i < kRenderBuckets.size(); ++i)
        sum += m_renderBuckets[i].load(std::memory_order_relaxed);
    return sum;
}

} // namespace graphd
