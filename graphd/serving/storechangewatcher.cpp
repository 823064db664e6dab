#include "storechangewatcher.h"

#include "storetransaction.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace graphd {

namespace {

// The reason for a client's eyes: the server's file path becomes "the store".
std::string withoutPath(std::string text, const std::string &path)
{
    for (std::size_t at = text.find(path); !path.empty() && at != std::string::npos; at = text.find(path, at))
        text.replace(at, path.size(), "the store");
    return text;
}

// SQLite in WAL mode trusts its shared index over the file, so a file
// overwritten in place may go unnoticed by the connection until it reads an
// uncached page: look at the file's own first bytes too.
bool startsLikeSqlite(const std::string &path)
{
    static constexpr char kMagic[] = "SQLite format 3";
    char head[sizeof kMagic] = {};
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

} // namespace

std::optional<std::int64_t> lastModifiedOf(std::optional<std::int64_t> contentChangedAt, std::optional<int> newestDay)
{
    if (contentChangedAt)
        return contentChangedAt;
    if (newestDay)
        return std::int64_t{*newestDay} * 86400;
    return std::nullopt;
}

FileIdentity fileIdentityOf(const std::string &path)
{
    struct stat status
    {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

StoreChangeWatcher::StoreChangeWatcher(const std::string &path, std::chrono::milliseconds interval)
    : m_path(path), m_interval(interval), m_lastLook(std::chrono::steady_clock::now()),
      m_store(Store::openForReading(path))
{
    m_state.file = fileIdentityOf(path);
    m_state.immutable = m_store.isImmutable();
    m_lastVersion = m_store.dataVersion();
    readContent();
}

StoreState StoreChangeWatcher::current()
{
    std::lock_guard lock(m_mutex);
    return lookLocked();
}

std::optional<std::string> StoreChangeWatcher::problem()
{
    std::lock_guard lock(m_mutex);
    if (fileIdentityOf(m_path) == FileIdentity{})
        return "the store file is missing";
    if (!startsLikeSqlite(m_path))
        return "the store file is not an SQLite database (changed in place?)";
    try {
        lookLocked();
        // A file changed in place may read as a store with no tables, or as
        // no database at all: read what every answer needs, and keep none
        // of it (the state changes only with a change seen by lookLocked()).
        StoreTransaction snapshot(m_store, StoreTransaction::Kind::Read);
        m_store.contentVersion();
        m_store.newestDay();
        snapshot.commit();
        return std::nullopt;
    } catch (const std::exception &error) {
        return withoutPath(error.what(), m_path);
    }
}

StoreState StoreChangeWatcher::lookLocked()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastLook < m_interval)
        return m_state;
    m_lastLook = now;
    reopenIfReplaced();
    const std::int64_t version = m_store.dataVersion();
    if (version != m_lastVersion) {
        m_lastVersion = version;
        ++m_state.generation;
        readContent();
    }
    return m_state;
}

void StoreChangeWatcher::reopenIfReplaced()
{
    const FileIdentity now = fileIdentityOf(m_path);
    if (now == m_state.file || now == FileIdentity{})
        return;
    try {
        Store replacement = Store::openForReading(m_path);
        m_store = std::move(replacement);
    } catch (const StoreError &) {
        return; // not a readable store yet: keep serving the old one, look again next time
    }
    m_state.file = now;
    m_state.immutable = m_store.isImmutable();
    m_lastVersion = m_store.dataVersion();
    ++m_state.generation;
    readContent();
}

void StoreChangeWatcher::readContent()
{
    StoreTransaction snapshot(m_store, StoreTransaction::Kind::Read);
    m_state.contentVersion = m_store.contentVersion();
    m_state.newestDay = m_store.newestDay();
    m_state.contentChangedAt = m_store.contentChangedAt();
    snapshot.commit();
}

} // namespace graphd
