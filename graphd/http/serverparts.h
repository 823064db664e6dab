#pragma once

#include "connectiondeadlines.h"
#include "connectionlimits.h"
#include "drawingregistry.h"
#include "graphservice.h"
#include "renderpool.h"
#include "servercounters.h"
#include "serversettings.h"

#include <array>
#include <functional>
#include <string>

namespace graphd {

// One problem said in every answer format, made at start: the network
// threads never draw, and a client asking for CSV gets its problem as CSV.
class AnswerInEveryFormat
{
public:
    AnswerInEveryFormat() = default;
    AnswerInEveryFormat(GraphService &service, int status, const std::string &message)
    {
        for (std::size_t i = 0; i < m_answers.size(); ++i)
            m_answers[i] =
                service.problemAnswer(status, message, kProblemWidth, kProblemHeight, static_cast<AnswerFormat>(i));
    }
    const GraphAnswer &in(AnswerFormat format) const { return m_answers.at(static_cast<std::size_t>(format)); }

private:
    std::array<GraphAnswer, static_cast<std::size_t>(AnswerFormat::Pdf) + 1> m_answers;
};

// What every connection of one server shares: the service, the settings,
// the pool that draws, the deadlines, the limits and the counters.
struct ServerParts
{
    ServerParts(GraphService &service, const ServerSettings &settings, RequestLogger logger, int renderThreads,
                unsigned connectionLimit, std::chrono::milliseconds deadlineStep)
        : service(service), settings(settings), logger(std::move(logger)), pool(renderThreads), deadlines(deadlineStep),
          limits(connectionLimit, settings.perAddressLimit)
    {}

    GraphService &service;
    const ServerSettings &settings;
    RequestLogger logger;
    AnswerInEveryFormat busy;
    AnswerInEveryFormat stopping; // a chart not drawn because the server stops
    GraphAnswer tooLong;
    RenderPool pool;
    ConnectionDeadlines deadlines;
    ConnectionLimits limits;
    DrawingRegistry drawings;
    ServerCounters counters;
    int networkThreads = 1;
    // Connections over a limit still being told so; bounded, so that a
    // flood of them cannot take the files the store needs.
    std::atomic<unsigned> refusing{0};
};

} // namespace graphd
