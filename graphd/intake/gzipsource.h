#pragma once

#include "listsource.h"

#include <memory>
#include <string>
#include <vector>

struct z_stream_s;

namespace graphd {

// A gzip file read with zlib, every member of it (as gzip -d does), each
// member's CRC-32 and length checked against what it decompressed to: a
// flipped bit anywhere is refused, not read as other names.
class GzipSource final : public ListSource
{
public:
    explicit GzipSource(const std::string &path); // throws ImportError
    GzipSource(const GzipSource &) = delete;
    GzipSource &operator=(const GzipSource &) = delete;
    ~GzipSource() override;

    std::size_t read(char *into, std::size_t room) override;
    std::uint64_t fileBytesRead() const override;
    const char *containerName() const override { return "gzip file"; }
    bool isCompressed() const override { return true; }

    // True when the first bytes of a file are gzip's.
    static bool startsLikeGzip(const unsigned char *bytes, std::size_t size);

private:
    bool refill();          // false at the end of the file
    bool skipZeroPadding(); // after a member: false when other bytes follow
    [[noreturn]] void fail(const std::string &reason) const;

    std::string m_path;
    int m_fd = -1;
    std::unique_ptr<z_stream_s> m_stream;
    bool m_streamReady = false; // inflateInit2 done
    std::vector<unsigned char> m_input;
    std::uint64_t m_fileOffset = 0; // bytes read from the file into m_input so far
    bool m_inputEnded = false;
    bool m_inMember = false; // inside a member whose trailer has not been checked yet
    std::uint64_t m_membersDone = 0;
};

} // namespace graphd
