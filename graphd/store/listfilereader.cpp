#include "listfilereader.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace graphd {

namespace {

constexpr std::size_t readChunkBytes = 1 << 20;
constexpr unsigned zlibBufferBytes = 256 << 10;

gzFile asGz(void *file) { return static_cast<gzFile>(file); }

} // namespace

ListFileReader::ListFileReader(const std::string &path, std::size_t maxLineBytes)
    : m_path(path), m_maxLineBytes(maxLineBytes), m_buffer(readChunkBytes + maxLineBytes + 1)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        throw ImportError(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw ImportError(path + ": cannot open: it is a directory");
    m_fileSize = static_cast<std::uint64_t>(info.st_size);

    errno = 0;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        throw ImportError(path + ": cannot open: " + (errno ? std::strerror(errno) : "out of memory"));
    m_file = file;
    gzbuffer(file, zlibBufferBytes);
    try {
        fill(); // gzdirect() knows only after the first read whether the data is compressed
    } catch (...) {
        gzclose_r(file);
        throw;
    }
    m_compressed = gzdirect(file) == 0;
}

ListFileReader::~ListFileReader()
{
    if (m_file)
        gzclose_r(asGz(m_file));
}

std::uint64_t ListFileReader::bytesRead() const
{
    const z_off_t offset = gzoffset(asGz(m_file));
    return offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
}

void ListFileReader::failRead()
{
    int code = Z_OK;
    const char *message = gzerror(asGz(m_file), &code);
    std::string reason = code == Z_ERRNO ? std::strerror(errno) : message;
    if (code == Z_BUF_ERROR)
        reason = "the compressed data ends early (a cut-short file?)";
    throw ImportError(m_path + ": cannot read: " + reason);
}

bool ListFileReader::fill()
{
    if (m_eof)
        return false;
    // Keep the unread tail, move it to the front, read after it.
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    const std::size_t room = m_buffer.size() - m_end;
    const int got = gzread(asGz(m_file), m_buffer.data() + m_end, static_cast<unsigned>(room));
    if (got < 0)
        failRead();
    if (got == 0) {
        int code = Z_OK;
        gzerror(asGz(m_file), &code);
        if (code != Z_OK)
            failRead();
        m_eof = true;
        return false;
    }
    m_end += static_cast<std::size_t>(got);
    return true;
}

bool ListFileReader::next(Line &line)
{
    bool skipping = false; // inside a line that is already too long
    for (;;) {
        const char *start = m_buffer.data() + m_begin;
        const std::size_t available = m_end - m_begin;
        const auto *newline = static_cast<const char *>(std::memchr(start, '\n', available));
        if (newline || (m_eof && available > 0) || (m_eof && skipping)) {
            const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : available;
            m_begin += newline ? length + 1 : length;
            line.number = ++m_lineNumber;
            line.tooLong = skipping || length > m_maxLineBytes;
            line.text = line.tooLong ? std::string_view() : std::string_view(start, length);
            if (m_firstLine) {
                m_firstLine = false;
                if (line.text.substr(0, 3) == "\xEF\xBB\xBF")
                    line.text.remove_prefix(3); // a byte-order mark some tools write
            }
            return true;
        }
        if (m_eof)
            return false;
        if (available > m_maxLineBytes) {
            // Far past any rank line's length: drop what is there and look for the end.
            skipping = true;
            m_begin = m_end;
        }
        fill();
    }
}

} // namespace graphd
