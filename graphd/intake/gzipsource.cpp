/*
 * Streams decompressed bytes from a gzip file through zlib's inflate, reading the file in 256 KiB
 * chunks. read() fills the caller's buffer and refills input as inflate drains it, stepping from
 * member to member. After a member ends, it resets inflate for the next member or accepts only
 * zero padding to the end. Each failure is thrown as an ImportError naming the path.
 */
#include "gzipsource.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace graphd {

namespace {

constexpr std::size_t kInputBytes = 256 << 10;
constexpr int kGzipWindowBits = 15 + 16; // a gzip wrapper, checked

// zlib's words for a damaged stream, in ours.
std::string damageOf(int code, const char *message)
{
    const std::string words = message ? message : "";
    if (code == Z_MEM_ERROR)
        return "out of memory";
    if (words == "incorrect data check")
        return "the gzip CRC-32 check fails: the file is damaged";
    if (words == "incorrect length check")
        return "the gzip length check fails: the file is damaged";
    // With a null message, Z_DATA_ERROR gives "the gzip data is damaged (zlib error -3)".
    return "the gzip data is damaged (" + (words.empty() ? "zlib error " + std::to_string(code) : words) + ")";
}

} // namespace

bool GzipSource::startsLikeGzip(const unsigned char *bytes, std::size_t size)
{
    return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

GzipSource::GzipSource(const std::string &path)
    : m_path(path), m_stream(std::make_unique<z_stream_s>()), m_input(kInputBytes)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        throw ImportError(path + ": cannot open: " + std::strerror(errno));
    // Null allocator fields make zlib use its own allocator.
    std::memset(m_stream.get(), 0, sizeof(z_stream_s));
    // A throwing constructor gets no destructor call, so the descriptor is closed here by hand.
    if (inflateInit2(m_stream.get(), kGzipWindowBits) != Z_OK) {
        ::close(m_fd);
        throw ImportError(path + ": cannot read: out of memory");
    }
    m_streamReady = true;
}

GzipSource::~GzipSource()
{
    if (m_streamReady)
        inflateEnd(m_stream.get());
    if (m_fd >= 0)
        ::close(m_fd);
}

void GzipSource::fail(const std::string &reason) const
{
    throw ImportError(m_path + ": cannot read: " + reason);
}

std::uint64_t GzipSource::fileBytesRead() const
{
    // Input handed to zlib but not yet consumed is not counted: with 262144 bytes read and 1000
    // left, it reports 261144.
    return m_fileOffset - m_stream->avail_in;
}

bool GzipSource::refill()
{
    if (m_inputEnded)
        return false;
    ssize_t got;
    do {
        got = ::read(m_fd, m_input.data(), m_input.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        fail(std::strerror(errno));
    // The end of the file is remembered, so later calls return false without reading again.
    if (got == 0) {
        m_inputEnded = true;
        return false;
    }
    m_fileOffset += static_cast<std::uint64_t>(got);
    m_stream->next_in = m_input.data();
    m_stream->avail_in = static_cast<uInt>(got);
    return true;
}

// Some tools pad a gzip file with zeros to a block size; anything else after
// the last member is not gzip data, and refused.
bool GzipSource::skipZeroPadding()
{
    for (;;) {
        const unsigned char *begin = m_stream->next_in;
        const unsigned char *end = begin + m_stream->avail_in;
        if (std::find_if(begin, end, [](unsigned char c) { return c != 0; }) != end)
            return false;
        m_stream->avail_in = 0;
        if (!refill())
            return true;
    }
}

std::size_t GzipSource::read(char *into, std::size_t room)
{
    z_stream_s &z = *m_stream;
    // avail_out is a uInt, and asking for at most 1 GiB keeps the cast exact; the caller gets the
    // rest on its next call.
    const uInt asked = static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
    z.next_out = reinterpret_cast<Bytef *>(into);
    z.avail_out = asked;
    while (z.avail_out > 0) {
        if (z.avail_in == 0 && !refill()) {
            // Input ended inside a member, or before any byte was read: the file is cut short or
            // empty.
            if (m_inMember || m_fileOffset == 0)
                fail("the compressed data ends early (a cut-short file?)");
            break;
        }
        if (!m_inMember) {
            // Between members: the next one, or padding to the end.
            if (m_membersDone > 0) {
                // After a member, only a byte that can begin another member, or zero padding to
                // the end, may follow.
                if (z.next_in[0] != 0x1f) {
                    if (skipZeroPadding())
                        break;
                    fail("bytes after the end of the gzip data that are not gzip data");
                }
                // Restarts header parsing for the next member and keeps zlib's allocated state.
                inflateReset(&z);
            }
            m_inMember = true;
        }
        const int code = inflate(&z, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            m_inMember = false; // the trailer's CRC-32 and length matched
            ++m_membersDone;
            continue;
        }
        if (code == Z_OK)
            continue;
        // Once input is exhausted, Z_BUF_ERROR only means no progress was possible, so the loop
        // refills; any other code is damage.
        if (code == Z_BUF_ERROR && z.avail_in == 0)
            continue; // wants more input
        fail(damageOf(code, z.msg));
    }
    // The count is less than asked only at the end of the data, and may be zero there.
    return asked - z.avail_out;
}

} // namespace graphd
