/*
 * Keeps at most one ProgressBar: begin replaces it for each file, while update and clear do
 * nothing before the first begin.
 */
#include "progressbardisplay.h"

namespace graphd {

void ProgressBarDisplay::begin(const std::string &path, std::uint64_t fileBytes)
{
    m_bar.emplace(m_out, path, fileBytes);
}

void ProgressBarDisplay::update(std::uint64_t fileBytesRead)
{
    if (m_bar)
        m_bar->update(fileBytesRead);
}

void ProgressBarDisplay::clear()
{
    if (m_bar)
        m_bar->finish();
}

} // namespace graphd
