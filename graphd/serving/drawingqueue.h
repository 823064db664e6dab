#pragma once

#include "answerineveryformat.h"
#include "drawingregistry.h"
#include "graphservice.h"
#include "renderpool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace graphd {

// How a chart handed to the queue ended, told once to whoever submitted it.
struct DrawingOutcome
{
    enum class Kind {
        Drawn,    // `answer` is the chart or its problem; `took` the drawing time
        Busy,     // waited past the limit: `answer` is 503 "busy" in the format asked
        Stopping, // the service stops before it was drawn: 503 "stopping"
        Gone,     // the client reset its connection before its turn: nothing to send
        Failed,   // drawing threw: `caught` says what; nothing to send
    };
    Kind kind = Kind::Drawn;
    GraphAnswer answer;
    std::chrono::steady_clock::duration took{};
    std::string caught;
};

// The one place charts are drawn: a queue in front of the drawing threads
// (the render pool), the registry of exchanges waiting for their chart, and
// the busy and stopping answers. The transport hands a lookup over with the
// socket its client waits on and a `deliver` that takes the outcome to that
// connection's own thread; it never draws itself.
class DrawingQueue
{
public:
    using Clock = std::chrono::steady_clock;
    using Deliver = std::function<void(DrawingOutcome outcome)>;

    // `threads`: the drawing threads; `waitLimit`: longer in the queue is
    // answered busy instead of drawn.
    DrawingQueue(GraphService &service, int threads, std::chrono::milliseconds waitLimit);
    DrawingQueue(const DrawingQueue &) = delete;
    DrawingQueue &operator=(const DrawingQueue &) = delete;

    // Queues the lookup; `deliver` is called once, from a drawing thread,
    // unless stopAll() came first. False when the service is stopping: then
    // nothing is queued and the caller answers stoppingAnswer().
    bool submit(GraphLookup lookup, int socket, Deliver deliver);
    // The submitter has written the answer it was delivered, or closed.
    void answered();
    const GraphAnswer &stoppingAnswer(AnswerFormat format) const { return m_stopping.in(format); }

    // No new drawing from now on; those waiting are answered "stopping",
    // the ones being drawn are finished and delivered.
    void beginStopping();
    bool isStopping() const { return m_registry.isStopping(); }
    // Waits until every delivered answer is written, or `deadline`.
    bool waitUntilAnswered(Clock::time_point deadline);
    // From now on nothing is delivered.
    void stopAll();
    // Lets the drawings under way end, and ends the threads; idempotent.
    void stop();

    int threads() const { return m_pool.threads(); }
    std::size_t waiting() const { return m_pool.waiting(); }
    std::size_t running() const { return m_pool.running(); }
    const RenderPool &pool() const { return m_pool; }
    // Outcomes that could not be handed to their connection.
    std::uint64_t undelivered() const { return m_undelivered.load(); }

private:
    void draw(DrawingRegistry::Ticket ticket, const GraphLookup &lookup, Clock::duration waited,
              const Deliver &deliver);

    GraphService &m_service;
    const std::chrono::milliseconds m_waitLimit;
    AnswerInEveryFormat m_busy;
    AnswerInEveryFormat m_stopping;
    DrawingRegistry m_registry;
    std::atomic<std::uint64_t> m_undelivered{0};
    // Last: its threads end before the parts they use.
    RenderPool m_pool;
};

} // namespace graphd
