#pragma once

#include "listlimits.h"
#include "listsource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace graphd {

// Reads a list file line by line: plain, compressed (gzip, bzip2, xz) or a
// zip holding one file, streamed without unpacking anything to disk, every
// check the container carries verified (gzip through GzipSource, the rest
// through ArchiveSource). Lines longer than maxLineBytes are skipped as they
// stream past and reported as too long, never held in memory.
//
// A file is refused whole (ImportError, naming the fault) when it is empty,
// UTF-16 or UTF-32 text, has line ends of CR alone, is damaged or cut short,
// holds more than the limits' bytes or lines once decompressed, is in a
// coding it does not read (zstd, lz4, 7z, RAR) or a tar archive, or holds
// a compressed file or archive inside its own (a zip inside a zip); no more
// than a limit is ever read.
class ListFileReader
{
public:
    struct Line
    {
        std::string_view text;     // without "\n"; valid until the next call
        std::uint64_t number = 0;  // 1-based
        bool tooLong = false;      // text is empty then
        bool unterminated = false; // the file's last line, without a line end
    };

    ListFileReader(const std::string &path, std::size_t maxLineBytes, ListLimits limits = {});
    ListFileReader(const ListFileReader &) = delete;
    ListFileReader &operator=(const ListFileReader &) = delete;
    ~ListFileReader();

    // The next line; false at the end of the file. Throws ImportError when
    // the file is refused (see above).
    bool next(Line &line);

    // Compressed or in a zip, rather than plain text.
    bool isCompressed() const;
    // Progress: bytes of the file on disk read so far, and its size.
    std::uint64_t bytesRead() const;
    std::uint64_t fileSize() const { return m_fileSize; }
    // Bytes decompressed so far.
    std::uint64_t textBytesRead() const { return m_textBytes; }

private:
    bool fill(); // reads more; false at the end
    void checkEncoding(std::string_view start) const;
    void checkContainer(std::string_view start) const;
    void checkFirstLineEnds(std::string_view bytes) const;
    [[noreturn]] void refuse(const std::string &reason) const;

    std::string m_path;
    std::unique_ptr<ListSource> m_source;
    std::size_t m_maxLineBytes;
    ListLimits m_limits;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0; // unread data is m_buffer[m_begin, m_end)
    std::size_t m_end = 0;
    bool m_eof = false;
    bool m_firstLine = true;
    std::uint64_t m_lineNumber = 0;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_textBytes = 0;
};

} // namespace graphd
