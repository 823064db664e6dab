#pragma once

#include "importprogress.h"
#include "progressbar.h"

#include <iosfwd>
#include <optional>

namespace graphd {

// The import's progress as a bar on a terminal: one bar a file, cleared
// before each message so that the message starts on a clean line.
class ProgressBarDisplay final : public ImportProgress
{
public:
    explicit ProgressBarDisplay(std::ostream &out) : m_out(out) {}

    void begin(const std::string &path, std::uint64_t fileBytes) override;
    void update(std::uint64_t fileBytesRead) override;
    void clear() override;

private:
    std::ostream &m_out;
    std::optional<ProgressBar> m_bar;
};

} // namespace graphd
