/*
 * Reads one list file through libarchive and passes its unpacked bytes to the caller in pieces.
 * The constructor opens the file and positions the reader at the list's data. For a zip, it first
 * checks with a separate listing pass that the zip holds exactly one regular file. read then
 * streams the data until the end. fileBytesRead reports how much of the file on disk has been
 * consumed so far.
 */
#include "archivesource.h"

#include "text.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace graphd {

namespace {

// 256 KiB, the block size used for reading.
constexpr std::size_t kArchiveBlockBytes = 256 << 10;

// One reader for every container but gzip (GzipSource checks gzip's CRC,
// which libarchive's filter does not). Raw is the fallback for a file that
// is no archive: plain text, or text behind a compression filter.
::archive *newListArchive()
{
    ::archive *a = archive_read_new();
    if (!a)
        return nullptr;
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_format_zip(a);
    archive_read_support_format_raw(a);
    return a;
}

bool mentions(const std::string &text, const char *word)
{
    return text.find(word) != std::string::npos;
}

std::string reasonOf(::archive *a)
{
    const char *message = archive_error_string(a);
    const int code = archive_errno(a);
    // The library's message is used first, then the text for its errno, then a fixed fallback.
    const std::string words = message && *message ? message : code ? std::strerror(code) : "unknown error";
    // The first letter is left off each phrase so that either case matches, as in "Truncated" or
    // "truncated".
    if (mentions(words, "runcated") || mentions(words, "nexpected EOF") || mentions(words, "remature"))
        return "the compressed data ends early (a cut-short file?)";
    if (mentions(words, "bad CRC"))
        return "the zip's CRC-32 check fails: the file is damaged (" + words + ")";
    if (mentions(words, "ZIP decompression failed") || mentions(words, "ZIP bad") ||
        mentions(words, "Invalid central directory"))
        return "the zip's compressed data is damaged: it does not unpack (a broken or cut-short file?)";
    return words;
}

// The regular files of a zip, from its central directory (no data read).
std::vector<std::string> zipEntries(const std::string &path)
{
    std::vector<std::string> names;
    ::archive *a = newListArchive();
    // When the zip cannot be opened, the list comes back empty.
    if (!a || archive_read_open_filename(a, path.c_str(), kArchiveBlockBytes) != ARCHIVE_OK) {
        if (a)
            archive_read_free(a);
        return names;
    }
    archive_entry *entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) == AE_IFREG) {
            const char *name = archive_entry_pathname(entry);
            names.emplace_back(name ? name : "?");
        }
        // Skipping the data lets the next header be read from the central directory without
        // unpacking anything.
        archive_read_data_skip(a);
    }
    archive_read_free(a);
    return names;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

ArchiveSource::ArchiveSource(const std::string &path, std::uint64_t fileSize) : m_path(path), m_fileSize(fileSize)
{
    // A destructor does not run when a constructor throws, so an archive that open allocated
    // before failing is freed here.
    try {
        open();
    } catch (...) {
        if (m_archive)
            archive_read_free(m_archive);
        m_archive = nullptr;
        throw;
    }
}

ArchiveSource::~ArchiveSource()
{
    if (m_archive)
        archive_read_free(m_archive);
}

void ArchiveSource::open()
{
    m_archive = newListArchive();
    if (!m_archive)
        throw ImportError(m_path + ": cannot open: out of memory");
    if (archive_read_open_filename(m_archive, m_path.c_str(), kArchiveBlockBytes) != ARCHIVE_OK)
        throw ImportError(m_path + ": cannot open: " + reasonOf(m_archive));
    archive_entry *entry = nullptr;
    int code = archive_read_next_header(m_archive, &entry);
    // The format is known only once the first header has been read.
    const bool zip = (archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    if (code == ARCHIVE_EOF && zip)
        throw ImportError(m_path + ": a zip holding 0 files; give one list per zip");
    // An empty file that is not a zip is an empty list: read returns 0 from the start.
    if (code == ARCHIVE_EOF) {
        m_ended = true;
        return;
    }
    // Warnings pass; only real failures stop the open.
    if (code < ARCHIVE_WARN)
        throw ImportError(m_path + ": cannot read: " + reasonOf(m_archive));
    if (!zip) {
        // The filter name is left empty unless the filter is bzip2 or xz.
        m_compressed = archive_filter_count(m_archive) > 1; // the raw reader sits on a filter
        const int filter = archive_filter_code(m_archive, 0);
        m_containerName = filter == ARCHIVE_FILTER_BZIP2 ? "bzip2 file" : filter == ARCHIVE_FILTER_XZ ? "xz file" : "";
        return;
    }
    // A zip: exactly one file in it is the list.
    m_compressed = true;
    m_containerName = "zip";
    // A second reader counts the regular files, while m_archive stays at its first header. This
    // way the first header can still be used to find the list.
    const std::vector<std::string> files = zipEntries(m_path);
    if (files.size() != 1)
        throw ImportError(m_path + ": a zip holding " + counted(files.size(), "file", "files") +
                          (files.empty() ? "" : " (" + joined(files) + ")") + "; give one list per zip");
    // Headers that are not regular files, such as directories, are skipped until the single
    // regular file is found.
    while (archive_entry_filetype(entry) != AE_IFREG) {
        code = archive_read_next_header(m_archive, &entry);
        if (code == ARCHIVE_EOF || code < ARCHIVE_WARN)
            throw ImportError(m_path + ": cannot read: " + reasonOf(m_archive));
    }
}

void ArchiveSource::failRead() const
{
    throw ImportError(m_path + ": cannot read: " + reasonOf(m_archive));
}

std::size_t ArchiveSource::read(char *into, std::size_t room)
{
    if (m_ended)
        return 0;
    // archive_read_data returns a negative value on error and 0 at the end of the data.
    const la_ssize_t got = archive_read_data(m_archive, into, room);
    if (got < 0)
        failRead();
    if (got == 0)
        m_ended = true;
    return static_cast<std::size_t>(got);
}

std::uint64_t ArchiveSource::fileBytesRead() const
{
    // Filter -1 is the last filter, the one reading the file itself, so this counts compressed
    // bytes. A negative count becomes 0, and the result never goes above the file size.
    const la_int64_t bytes = m_archive ? archive_filter_bytes(m_archive, -1) : 0;
    return bytes < 0 ? 0 : std::min(static_cast<std::uint64_t>(bytes), m_fileSize);
}

} // namespace graphd
