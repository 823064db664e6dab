#pragma once

#include <string>
#include <sys/types.h>

// rrdtool running in its pipe mode ("rrdtool -"): commands go to its stdin
// one a line, and each answer ends with an "OK ..." or "ERROR: ..." line, so
// the process is started once and not counted in the timings.
class RrdtoolPipe
{
public:
    RrdtoolPipe();
    ~RrdtoolPipe();
    RrdtoolPipe(const RrdtoolPipe &) = delete;
    RrdtoolPipe &operator=(const RrdtoolPipe &) = delete;

    // Runs one command; throws std::runtime_error on "ERROR". Returns the answer's text.
    std::string run(const std::string &command);

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_pending;
};
