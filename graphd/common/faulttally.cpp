/*
 * Counts faults by kind, keeping the kinds in the order first seen. It finds a kind by a linear
 * search on its address, so each kind must be one lasting object, as countWords() gives.
 */
#include "faulttally.h"

namespace graphd {

void FaultTally::add(const FaultWords &kind)
{
    ++m_total;
    for (auto &[words, count] : m_counts) {
        if (words == &kind) {
            ++count;
            return;
        }
    }
    m_counts.emplace_back(&kind, 1);
}

std::string FaultTally::summary() const
{
    std::string text;
    for (const auto &[words, count] : m_counts) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(count) + ' ' + (count == 1 ? words->one : words->many);
    }
    return text;
}

} // namespace graphd
