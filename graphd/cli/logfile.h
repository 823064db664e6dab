#pragma once

#include <string>

namespace graphd {

// The service's log as a file in place of stderr: everything written to
// stderr (the request lines and the messages) is appended to it. reopen()
// opens the path again, for a file that logrotate has moved away; the new
// file takes stderr's descriptor at once (dup2), so no writer ever sees a
// closed descriptor.
class LogFile
{
public:
    // Throws std::runtime_error naming the file and the reason.
    explicit LogFile(std::string path);

    // An error text naming the file, empty on success; the old file stays
    // in use on failure.
    std::string reopen();
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace graphd
