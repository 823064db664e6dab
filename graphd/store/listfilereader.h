#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace graphd {

// A list file that cannot be opened or read; the message names the file.
class ImportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads a list file line by line: plain, compressed (gzip, bzip2, xz) or a
// zip holding one file, all through libarchive, streamed without unpacking
// anything to disk. A zip holding several files is refused with their names.
// Lines longer than maxLineBytes are skipped as they stream past and reported
// as too long, never held in memory.
class ListFileReader
{
public:
    struct Line
    {
        std::string_view text; // without "\n"; valid until the next call
        std::uint64_t number = 0; // 1-based
        bool tooLong = false; // text is empty then
    };

    ListFileReader(const std::string &path, std::size_t maxLineBytes);
    ListFileReader(const ListFileReader &) = delete;
    ListFileReader &operator=(const ListFileReader &) = delete;
    ~ListFileReader();

    // The next line; false at the end of the file. Throws ImportError when
    // the file cannot be read or a compressed file is cut short.
    bool next(Line &line);

    // Compressed or in a zip, rather than plain text.
    bool isCompressed() const { return m_compressed; }
    // Progress: bytes of the file on disk read so far, and its size.
    std::uint64_t bytesRead() const;
    std::uint64_t fileSize() const { return m_fileSize; }

private:
    void open();
    bool fill(); // reads more; false at the end
    [[noreturn]] void failRead(const char *what);

    std::string m_path;
    ::archive *m_archive = nullptr;
    std::size_t m_maxLineBytes;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0; // unread data is m_buffer[m_begin, m_end)
    std::size_t m_end = 0;
    bool m_eof = false;
    bool m_compressed = false;
    bool m_firstLine = true;
    std::uint64_t m_lineNumber = 0;
    std::uint64_t m_fileSize = 0;
};

} // namespace graphd
