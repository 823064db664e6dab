/*
 * Draws a one-line progress bar. update() turns a byte count into a percentage and redraws through
 * render() only when that percentage changes. finish() blanks the line and resets the state, so a
 * later update() draws again.
 */
#include "progressbar.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace graphd {

namespace {

constexpr int kBarWidth = 30;

int percentOf(std::uint64_t done, std::uint64_t total)
{
    // An empty total counts as done, so the bar shows full and nothing is divided by zero.
    if (total == 0)
        return 100;
    return static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
}

} // namespace

ProgressBar::ProgressBar(std::ostream &out, std::string label, std::uint64_t total)
    : m_out(out), m_label(std::move(label)), m_total(total)
{}

std::string ProgressBar::render(const std::string &label, std::uint64_t done, std::uint64_t total, int width)
{
    const int percent = percentOf(done, total);
    // With width 30 and 50 percent, the bar has 15 '#' and then 15 '-'.
    const int filled = width * percent / 100;
    std::string text = label + " [";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(width - filled), '-');
    char figures[64];
    std::snprintf(figures, sizeof figures, "] %3d%%  %.1f of %.1f MB", percent,
                  static_cast<double>(std::min(done, total)) / 1e6, static_cast<double>(total) / 1e6);
    return text + figures;
}

void ProgressBar::update(std::uint64_t done)
{
    const int percent = percentOf(done, m_total);
    if (percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    m_out << '\r' << render(m_label, done, m_total, kBarWidth) << std::flush;
    m_drawn = true;
}

void ProgressBar::finish()
{
    if (!m_drawn)
        return;
    // A done value equal to the total gives the longest text the bar can have, so spaces of that
    // length cover any earlier drawing.
    const std::size_t length = render(m_label, m_total, m_total, kBarWidth).size();
    m_out << '\r' << std::string(length, ' ') << '\r' << std::flush;
    m_drawn = false;
    m_shownPercent = -1;
}

} // namespace graphd
