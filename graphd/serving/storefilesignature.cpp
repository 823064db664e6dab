/*
 * Describes a store file through stat: its device and inode alone, or those with its size,
 * modification time in nanoseconds and the header read through the store's connection.
 */
#include "storefilesignature.h"

#include "storereader.h"

#include <sys/stat.h>

#include <cstring>

namespace graphd {

FileIdentity fileIdentityOf(const std::string &path)
{
    struct stat status
    {};
    // A path stat cannot read yields the default identity, which callers treat as a missing file.
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

FileSignature fileSignatureOf(const std::string &path, const StoreReader &store)
{
    FileSignature signature;
    struct stat status
    {};
    if (::stat(path.c_str(), &status) == 0) {
        signature.file = {status.st_dev, status.st_ino};
        signature.size = status.st_size;
        signature.modifiedNs = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
    }
    signature.header = store.fileHeader();
    return signature;
}

bool looksLikeSqlite(const FileSignature &signature)
{
    // sizeof counts the terminating NUL, so sixteen bytes are compared, NUL included.
    static constexpr char kMagic[] = "SQLite format 3"; // with its NUL, as in the file
    return std::memcmp(signature.header.data(), kMagic, sizeof kMagic) == 0;
}

} // namespace graphd
