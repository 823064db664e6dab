#include "listfilereader.h"

#include "archivesource.h"
#include "gzipsource.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace graphd {

namespace {

constexpr std::size_t kReadChunkBytes = 1 << 20;

// The file's first bytes, to pick the reader: gzip goes to zlib.
bool fileStartsLikeGzip(const std::string &path)
{
    unsigned char magic[2] = {0, 0};
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw ImportError(path + ": cannot open: " + std::strerror(errno));
    const std::size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    return GzipSource::startsLikeGzip(magic, got);
}

bool isAsciiText(unsigned char c)
{
    return c >= 0x20 && c < 0x7f;
}

// UTF-16 without a byte-order mark: ASCII text with a NUL beside every byte.
bool looksLikeBareUtf16(std::string_view start)
{
    if (start.size() < 4)
        return false;
    const std::size_t pairs = std::min<std::size_t>(start.size() / 2, 16);
    bool littleEndian = true, bigEndian = true;
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto a = static_cast<unsigned char>(start[2 * i]), b = static_cast<unsigned char>(start[2 * i + 1]);
        littleEndian = littleEndian && b == 0 && (isAsciiText(a) || a == '\n' || a == '\r');
        bigEndian = bigEndian && a == 0 && (isAsciiText(b) || b == '\n' || b == '\r');
    }
    return littleEndian || bigEndian;
}

// The first bytes of codings and archives, named for messages.
struct Magic
{
    std::string_view bytes;
    std::size_t offset;
    const char *name;
};

constexpr Magic kForeignCodings[] = {
    {std::string_view("\x28\xB5\x2F\xFD", 4), 0, "zstd-compressed: decompress it first"},
    {std::string_view("\x04\x22\x4D\x18", 4), 0, "lz4-compressed: decompress it first"},
    {std::string_view("7z\xBC\xAF\x27\x1C", 6), 0, "a 7z archive: take the list out of it first"},
    {std::string_view("Rar!\x1A\x07", 6), 0, "a RAR archive: take the list out of it first"},
    {std::string_view("ustar", 5), 257, "a tar archive: take the list out of it first (tar -xf)"},
};

// What a compressed file or a zip may not hold inside: another one.
constexpr Magic kNestedContainers[] = {
    {std::string_view("PK\x03\x04", 4), 0, "a zip"},
    {std::string_view("\x1F\x8B", 2), 0, "a gzip file"},
    {std::string_view("BZh", 3), 0, "a bzip2 file"},
    {std::string_view("\xFD"
                      "7zXZ\0",
                      6),
     0, "an xz file"},
};

bool startsWith(std::string_view text, const Magic &magic)
{
    return text.size() >= magic.offset + magic.bytes.size() &&
           text.substr(magic.offset, magic.bytes.size()) == magic.bytes;
}

} // namespace

ListFileReader::ListFileReader(const std::string &path, std::size_t maxLineBytes, ListLimits limits)
    : m_path(path), m_maxLineBytes(maxLineBytes), m_limits(limits)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        throw ImportError(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw ImportError(path + ": cannot open: it is a directory");
    m_fileSize = static_cast<std::uint64_t>(info.st_size);
    if (m_fileSize == 0 && S_ISREG(info.st_mode))
        throw ImportError(path + ": empty file");
    if (fileStartsLikeGzip(path))
        m_source = std::make_unique<GzipSource>(path);
    else
        m_source = std::make_unique<ArchiveSource>(path, m_fileSize);
    m_buffer.resize(kReadChunkBytes + maxLineBytes + 1);
}

ListFileReader::~ListFileReader() = default;

bool ListFileReader::isCompressed() const
{
    return m_source->isCompressed();
}

std::uint64_t ListFileReader::bytesRead() const
{
    return std::min(m_source->fileBytesRead(), m_fileSize);
}

void ListFileReader::refuse(const std::string &reason) const
{
    throw ImportError(m_path + ": " + reason);
}

void ListFileReader::checkEncoding(std::string_view start) const
{
    if (start.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4) ||
        start.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4))
        refuse("UTF-32 text: convert it to UTF-8");
    if (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF" || looksLikeBareUtf16(start))
        refuse("UTF-16 text: convert it to UTF-8");
}

// Codings this reader does not take, tars, and a container inside a container
// (a zip inside a zip) are named; read as text, they would be taken for text
// with odd line ends.
void ListFileReader::checkContainer(std::string_view start) const
{
    for (const Magic &magic : kForeignCodings)
        if (startsWith(start, magic))
            refuse(magic.name);
    if (!m_source->isCompressed())
        return;
    for (const Magic &magic : kNestedContainers)
        if (startsWith(start, magic))
            refuse(std::string(magic.name) + " inside " +
                   (std::string_view(m_source->containerName()) == "zip"
                        ? "a zip"
                        : std::string("a ") + m_source->containerName()) +
                   ": give the list itself, compressed once");
}

// Lines that end in CR alone show up as one long first line with CRs inside.
void ListFileReader::checkFirstLineEnds(std::string_view bytes) const
{
    if (bytes.size() > 1 && std::memchr(bytes.data(), '\r', bytes.size() - 1))
        refuse("its lines end in CR alone, not LF or CR LF: convert the line ends to LF");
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
    // Never more than one byte past the limit: enough to know it is passed.
    const std::uint64_t allowed = m_limits.maxBytes - std::min(m_textBytes, m_limits.maxBytes);
    std::size_t room = m_buffer.size() - m_end;
    if (allowed < std::numeric_limits<std::uint64_t>::max())
        room = static_cast<std::size_t>(std::min<std::uint64_t>(room, allowed + 1));
    const std::size_t got = m_source->read(m_buffer.data() + m_end, room);
    if (got == 0) {
        m_eof = true;
        if (m_textBytes == 0)
            refuse(m_source->isCompressed() ? "empty once decompressed" : "empty file");
        return false;
    }
    if (m_textBytes == 0) {
        checkContainer(std::string_view(m_buffer.data() + m_end, got));
        checkEncoding(std::string_view(m_buffer.data() + m_end, got));
    }
    m_textBytes += got;
    m_end += got;
    if (m_textBytes > m_limits.maxBytes)
        refuse("more than " + std::to_string(m_limits.maxBytes) + " bytes once decompressed, the limit " +
               kMaxBytesOption + " sets; refused whole");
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
            if (++m_lineNumber > m_limits.maxLines)
                refuse("more than " + std::to_string(m_limits.maxLines) + " lines, the limit " + kMaxLinesOption +
                       " sets; refused whole");
            m_begin += newline ? length + 1 : length;
            line.number = m_lineNumber;
            line.tooLong = skipping || length > m_maxLineBytes;
            line.unterminated = !newline;
            line.text = line.tooLong ? std::string_view() : std::string_view(start, length);
            if (m_firstLine) {
                m_firstLine = false;
                if (!line.tooLong)
                    checkFirstLineEnds(line.text);
                if (line.text.substr(0, 3) == "\xEF\xBB\xBF")
                    line.text.remove_prefix(3); // a byte-order mark some tools write
            }
            return true;
        }
        if (m_eof)
            return false;
        if (available > m_maxLineBytes) {
            // Far past any rank line's length: drop what is there and look for the end.
            if (m_firstLine)
                checkFirstLineEnds(std::string_view(start, available));
            skipping = true;
            m_begin = m_end;
        }
        fill();
    }
}

} // namespace graphd
