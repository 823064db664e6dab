#include "drawingqueue.h"

#include <exception>
#include <memory>
#include <variant>

namespace graphd {

namespace {

AnswerFormat formatOf(const GraphLookup &lookup)
{
    // A chart, or a problem drawn at the size asked for: either knows its format.
    return std::visit([](const auto &parsed) { return parsed.format; }, lookup.parsed);
}

} // namespace

DrawingQueue::DrawingQueue(GraphService &service, int threads, std::chrono::milliseconds waitLimit)
    : m_service(service), m_waitLimit(waitLimit),
      m_busy(service, 503, "the service is busy: try again in a few seconds"),
      m_stopping(service, 503, "the service is stopping: try again in a few seconds"), m_pool(threads)
{}

bool DrawingQueue::submit(GraphLookup lookup, int socket, Deliver deliver)
{
    const DrawingRegistry::Ticket ticket = m_registry.enter(socket);
    if (ticket == 0)
        return false;
    const AnswerFormat format = formatOf(lookup);
    auto shared = std::make_shared<Deliver>(std::move(deliver));
    const bool queued =
        m_pool.submit([this, ticket, lookup = std::move(lookup),
                       shared](RenderPool::Clock::duration waited) { draw(ticket, lookup, waited, *shared); },
                      // Dropped before it was drawn: the service is stopping.
                      [this, ticket, format, shared] {
                          if (m_registry.leave(ticket))
                              (*shared)({DrawingOutcome::Kind::Stopping, m_stopping.in(format), {}, {}});
                      });
    if (queued)
        return true;
    m_registry.leave(ticket);
    m_registry.answered(); // nothing will be delivered for it
    return false;
}

// On a drawing thread: nothing may leave it by exception, or the pool ends.
void DrawingQueue::draw(DrawingRegistry::Ticket ticket, const GraphLookup &lookup, Clock::duration waited,
                        const Deliver &deliver)
{
    DrawingOutcome outcome;
    try {
        if (waited > m_waitLimit) {
            outcome = {DrawingOutcome::Kind::Busy, m_busy.in(formatOf(lookup)), {}, {}};
        } else {
            switch (m_registry.lookAt(ticket)) {
            case DrawingRegistry::Client::Stopping:
                outcome = {DrawingOutcome::Kind::Stopping, m_stopping.in(formatOf(lookup)), {}, {}};
                break;
            case DrawingRegistry::Client::Gone:
                outcome.kind = DrawingOutcome::Kind::Gone;
                break;
            case DrawingRegistry::Client::Waiting: {
                const auto start = Clock::now();
                outcome.answer = m_service.answer(lookup);
                outcome.took = Clock::now() - start;
                break;
            }
            }
        }
    } catch (const std::exception &error) {
        outcome = {DrawingOutcome::Kind::Failed, {}, {}, error.what()};
    } catch (...) {
        outcome = {DrawingOutcome::Kind::Failed, {}, {}, "an exception of unknown type"};
    }
    try {
        if (m_registry.leave(ticket))
            deliver(std::move(outcome));
    } catch (const std::exception &) {
        // Not handed over (out of memory, most likely): counted; the
        // connection closes at the stop, which no longer waits for it.
        ++m_undelivered;
    }
}

void DrawingQueue::answered()
{
    m_registry.answered();
}

void DrawingQueue::beginStopping()
{
    m_registry.beginStopping();
    m_pool.dropWaiting();
}

bool DrawingQueue::waitUntilAnswered(Clock::time_point deadline)
{
    return m_registry.waitUntilAnswered(deadline);
}

void DrawingQueue::stopAll()
{
    m_registry.stopAll();
}

void DrawingQueue::stop()
{
    m_pool.stop();
}

} // namespace graphd
