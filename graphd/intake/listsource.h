#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace graphd {

// A list file that cannot be opened or read, or is refused; the message
// names the file and the reason.
class ImportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a list file once decompressed, as they stream out of it.
class ListSource
{
public:
    virtual ~ListSource() = default;

    // Up to `room` (more than 0) bytes into `into`; 0 at the end. Throws
    // ImportError naming the fault when the file is damaged or cut short.
    virtual std::size_t read(char *into, std::size_t room) = 0;
    // Bytes of the file on disk consumed so far, for progress.
    virtual std::uint64_t fileBytesRead() const = 0;
    virtual bool isCompressed() const = 0;
    // What the file is, for messages: "zip", "gzip file", "xz file"...; ""
    // for plain text.
    virtual const char *containerName() const { return isCompressed() ? "compressed file" : ""; }
};

} // namespace graphd
