#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

namespace graphd {

class StoreReader;

// Which file a path names now: a store replaced by rename is another file.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// {0, 0} when the path names nothing.
FileIdentity fileIdentityOf(const std::string &path);

// What the bytes of a store file looked like at one moment: which file, its
// size and modification time (stat), and SQLite's 100-byte header with its
// file change counter (read through the store's own connection, never a
// descriptor of our own). Any write to the file changes it: a checkpoint
// of commits SQLite knows of, or a copy over the file it does not.
struct FileSignature
{
    FileIdentity file;
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    std::array<unsigned char, 100> header{};
    friend bool operator==(const FileSignature &, const FileSignature &) = default;
};

// Throws StoreError when the header cannot be read.
FileSignature fileSignatureOf(const std::string &path, const StoreReader &store);

// The header starts with SQLite's magic string.
bool looksLikeSqlite(const FileSignature &signature);

} // namespace graphd
