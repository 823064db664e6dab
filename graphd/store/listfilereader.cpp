/*
 * Streams the lines of a list file through libarchive, whether it is plain text, compressed, or a
 * zip holding one file. The constructor checks the path with stat, and open() readies the archive
 * at the list's data, refusing a zip that holds other than one file. next() looks for newlines in
 * a buffer and calls fill() when no whole line is there; fill() slides the unread tail to the
 * front and appends more decompressed bytes. Over-long lines are dropped as they pass. Read
 * failures throw ImportError through failRead().
 */
#include "listfilereader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace graphd {

namespace {

// Each fill() asks for up to this many bytes. The buffer adds maxLineBytes + 1 on top, so a kept
// partial line never leaves less room than this.
constexpr std::size_t kReadChunkBytes = 1 << 20;
constexpr std::size_t kArchiveBlockBytes = 256 << 10;

// One reader for every container a list comes in. Raw is the fallback for a
// file that is no archive: plain text, or text behind a compression filter.
::archive *newListArchive()
{
    ::archive *a = archive_read_new();
    if (!a)
        return nullptr;
    // Filters and formats are picked by content, not by file name. Raw takes any stream the zip
    // reader does not claim, so plain text reads as a single entry.
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_format_zip(a);
    archive_read_support_format_raw(a);
    return a;
}

// Prefers libarchive's message, then the errno text, so the reason is never empty.
std::string reasonOf(::archive *a)
{
    const char *message = archive_error_string(a);
    const int code = archive_errno(a);
    if (message && *message)
        return message;
    return code ? std::strerror(code) : "unknown error";
}

// The regular files of a zip, from its central directory (no data read).
std::vector<std::string> zipEntries(const std::string &path)
{
    std::vector<std::string> names;
    ::archive *a = newListArchive();
    // Returns an empty list when the zip cannot be opened, which open() then reports as a zip
    // holding 0 files.
    if (!a || archive_read_open_filename(a, path.c_str(), kArchiveBlockBytes) != ARCHIVE_OK) {
        if (a)
            archive_read_free(a);
        return names;
    }
    archive_entry *entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        // Only regular files count, so the directories in a zip do not make it refused.
        if (archive_entry_filetype(entry) == AE_IFREG) {
            const char *name = archive_entry_pathname(entry);
            names.emplace_back(name ? name : "?");
        }
        archive_read_data_skip(a);
    }
    archive_read_free(a);
    return names;
}

// Builds the list for the refusal message: {"a.csv", "b.csv"} gives "a.csv, b.csv".
std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

ListFileReader::ListFileReader(const std::string &path, std::size_t maxLineBytes)
    : m_path(path), m_maxLineBytes(maxLineBytes), m_buffer(kReadChunkBytes + maxLineBytes + 1)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        throw ImportError(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw ImportError(path + ": cannot open: it is a directory");
    m_fileSize = static_cast<std::uint64_t>(info.st_size);
    // The destructor never runs for a constructor that throws, so the archive opened so far is
    // freed here before rethrowing.
    try {
        open();
    } catch (...) {
        if (m_archive)
            archive_read_free(m_archive);
        m_archive = nullptr;
        throw;
    }
}

void ListFileReader::open()
{
    m_archive = newListArchive();
    if (!m_archive)
        throw ImportError(m_path + ": cannot open: out of memory");
    if (archive_read_open_filename(m_archive, m_path.c_str(), kArchiveBlockBytes) != ARCHIVE_OK)
        throw ImportError(m_path + ": cannot open: " + reasonOf(m_archive));
    if (m_fileSize == 0) {
        m_eof = true; // nothing to read; libarchive would not guess a format
        return;
    }
    archive_entry *entry = nullptr;
    int code = archive_read_next_header(m_archive, &entry);
    // The format is only known after the first header has been read.
    const bool zip = (archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    if (code == ARCHIVE_EOF && zip)
        throw ImportError(m_path + ": a zip holding 0 files; give one list per zip");
    if (code == ARCHIVE_EOF) {
        m_eof = true;
        return;
    }
    // ARCHIVE_WARN is let through; only worse codes fail.
    if (code < ARCHIVE_WARN)
        throw ImportError(m_path + ": cannot read: " + reasonOf(m_archive));
    if (!zip) {
        m_compressed = archive_filter_count(m_archive) > 1; // the raw reader sits on a filter
        return;
    }
    // A zip: exactly one file in it is the list.
    m_compressed = true;
    // A second reader counts the entries, because the streaming reader only goes forward and has
    // to stay at the first entry.
    const std::vector<std::string> files = zipEntries(m_path);
    if (files.size() != 1)
        throw ImportError(m_path + ": a zip holding " + std::to_string(files.size())
                          + (files.size() == 1 ? " file" : " files") + (files.empty() ? "" : " (" + joined(files) + ")")
                          + "; give one list per zip");
    // The first header may be a directory, so this moves on to the regular file that zipEntries
    // counted.
    while (archive_entry_filetype(entry) != AE_IFREG) {
        code = archive_read_next_header(m_archive, &entry);
        if (code == ARCHIVE_EOF || code < ARCHIVE_WARN)
            throw ImportError(m_path + ": cannot read: " + reasonOf(m_archive));
    }
}

ListFileReader::~ListFileReader()
{
    if (m_archive)
        archive_read_free(m_archive);
}

std::uint64_t ListFileReader::bytesRead() const
{
    // The -1 selects the filter nearest the file, so progress counts compressed bytes from disk.
    // The clamp keeps the count from passing the size.
    const la_int64_t bytes = m_archive ? archive_filter_bytes(m_archive, -1) : 0;
    return bytes < 0 ? 0 : std::min(static_cast<std::uint64_t>(bytes), m_fileSize);
}

void ListFileReader::failRead(const char *what)
{
    std::string reason = reasonOf(m_archive);
    // The search for "runcated" matches both "Truncated" and "truncated".
    if (reason.find("runcated") != std::string::npos || reason.find("nexpected EOF") != std::string::npos
        || reason.find("Premature") != std::string::npos || reason.find("premature") != std::string::npos)
        reason = "the compressed data ends early (a cut-short file?)";
    throw ImportError(m_path + ": " + what + ": " + reason);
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
    // This is at least kReadChunkBytes + 1, because next() never keeps more than maxLineBytes
    // unread.
    const std::size_t room = m_buffer.size() - m_end;
    const la_ssize_t got = archive_read_data(m_archive, m_buffer.data() + m_end, room);
    if (got < 0)
        failRead("cannot read");
    if (got == 0) {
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
        // An unterminated last line is returned at the end. So is a too-long last line with no
        // newline, as an empty tooLong line, so it is still reported.
        if (newline || (m_eof && available > 0) || (m_eof && skipping)) {
            const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : available;
            // The newline is consumed as well. An unterminated last line takes everything, so the
            // next call finds nothing and returns false.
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
        // With maxLineBytes 500, 600 bytes with no newline are dropped and skipping stays set. The
        // line then ends at the next newline found and is reported as too long.
        if (available > m_maxLineBytes) {
            // Far past any rank line's length: drop what is there and look for the end.
            skipping = true;
            m_begin = m_end;
        }
        // When fill() returns false at the end, the next pass sees it through m_eof.
        fill();
    }
}

} // namespace graphd
