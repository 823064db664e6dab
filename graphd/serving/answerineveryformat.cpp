/*
 * Draws one problem answer per format at construction, indexed by the format's enum value. This
 * means in() only reads, and at() throws for a value past Pdf.
 */
#include "answerineveryformat.h"

namespace graphd {

AnswerInEveryFormat::AnswerInEveryFormat(GraphService &service, int status, const std::string &message)
{
    for (std::size_t i = 0; i < m_answers.size(); ++i)
        m_answers[i] =
            service.problemAnswer(status, message, kProblemWidth, kProblemHeight, static_cast<AnswerFormat>(i));
}

const GraphAnswer &AnswerInEveryFormat::in(AnswerFormat format) const
{
    return m_answers.at(static_cast<std::size_t>(format));
}

} // namespace graphd
