#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace graphd {

// A one-line progress bar redrawn in place ("\r") on a terminal:
//   list-2024-05-01.csv.gz [##########----------]  50%  12.0 of 24.0 MB
// Redraws only when the shown percentage changes, so it costs nothing per line.
class ProgressBar
{
public:
    ProgressBar(std::ostream &out, std::string label, std::uint64_t total);
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    void update(std::uint64_t done);
    // Clears the bar's line so that the next message starts clean.
    void finish();

    // The bar's text for a given state, without "\r" (tests call this).
    static std::string render(const std::string &label, std::uint64_t done, std::uint64_t total, int width);

private:
    std::ostream &m_out;
    std::string m_label;
    std::uint64_t m_total;
    int m_shownPercent = -1;
    bool m_drawn = false;
};

} // namespace graphd
