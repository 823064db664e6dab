/*
 * Points the process's stderr at a log file opened for appending, once at construction and again
 * on each reopen().
 */
#include "logfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace graphd {

LogFile::LogFile(std::string path) : m_path(std::move(path))
{
    const std::string problem = reopen();
    if (!problem.empty())
        throw std::runtime_error(problem);
}

std::string LogFile::reopen()
{
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return "cannot open the log " + m_path + ": " + std::strerror(errno);
    int replaced = -1;
    do {
        replaced = ::dup2(fd, STDERR_FILENO);
    } while (replaced < 0 && errno == EINTR);
    // errno is saved before close, which may change it, so that the message names the dup2
    // failure.
    const int error = errno;
    ::close(fd);
    if (replaced < 0)
        return "cannot write the log to " + m_path + ": " + std::strerror(error);
    return {};
}

} // namespace graphd
