#pragma once

#include "graphservice.h"

#include <array>
#include <string>

namespace graphd {

// One problem said in every answer format, made at start: the network
// threads never draw, and a client asking for CSV gets its problem as CSV.
class AnswerInEveryFormat
{
public:
    AnswerInEveryFormat() = default;
    AnswerInEveryFormat(GraphService &service, int status, const std::string &message);

    const GraphAnswer &in(AnswerFormat format) const;

private:
    std::array<GraphAnswer, static_cast<std::size_t>(AnswerFormat::Pdf) + 1> m_answers;
};

} // namespace graphd
