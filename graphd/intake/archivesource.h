#pragma once

#include "listsource.h"

#include <string>

struct archive;

namespace graphd {

// A list read through libarchive: plain text, bzip2 or xz (whose own checks
// libarchive's decoders make), or a zip holding exactly one file, its CRC-32
// checked; a zip holding several files is refused with their names. Nothing
// is unpacked to disk.
class ArchiveSource final : public ListSource
{
public:
    ArchiveSource(const std::string &path, std::uint64_t fileSize); // throws ImportError
    ArchiveSource(const ArchiveSource &) = delete;
    ArchiveSource &operator=(const ArchiveSource &) = delete;
    ~ArchiveSource() override;

    std::size_t read(char *into, std::size_t room) override;
    std::uint64_t fileBytesRead() const override;
    bool isCompressed() const override { return m_compressed; }
    const char *containerName() const override { return m_containerName; }

private:
    void open();
    [[noreturn]] void failRead() const;

    std::string m_path;
    std::uint64_t m_fileSize = 0;
    ::archive *m_archive = nullptr;
    bool m_compressed = false;
    const char *m_containerName = "";
    bool m_ended = false;
};

} // namespace graphd
