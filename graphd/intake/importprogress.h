#pragma once

#include <cstdint>
#include <string>

namespace graphd {

// How the importer shows how far it has read a file; the command that runs it
// picks the display (a bar on a terminal, or none), the importer only reports.
class ImportProgress
{
public:
    virtual ~ImportProgress() = default;

    // A file of `fileBytes` bytes on disk is about to be read.
    virtual void begin(const std::string &path, std::uint64_t fileBytes) = 0;
    // Bytes of the file on disk read so far.
    virtual void update(std::uint64_t fileBytesRead) = 0;
    // Clears what is shown, before a message line and at the file's end; the
    // next update() shows it again.
    virtual void clear() = 0;
};

} // namespace graphd
