#pragma once

#include "store.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace graphd {

// When the content last changed, for Last-Modified: as the store keeps it,
// or, in a store without the time, the start of its newest day.
std::optional<std::int64_t> lastModifiedOf(std::optional<std::int64_t> contentChangedAt, std::optional<int> newestDay);

// Which file a path names now: a store replaced by rename is another file.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// {0, 0} when the path names nothing.
FileIdentity fileIdentityOf(const std::string &path);

// What the service knows of its store at one moment.
struct StoreState
{
    std::uint64_t generation = 1;     // grows by one with each change seen
    std::uint64_t contentVersion = 0; // Store::contentVersion() of this generation
    std::optional<int> newestDay;
    std::optional<std::int64_t> contentChangedAt; // Store::contentChangedAt() of this generation
    FileIdentity file;
    bool immutable = false;
};

// Tells when the store has changed since the last look: committed to (SQLite's
// data_version, only comparable on one connection, so one connection of its
// own is asked under a lock) or replaced by another file at the same path
// (a rename; the old connection would go on reading the old file for ever).
class StoreChangeWatcher
{
public:
    // Throws StoreError when the store cannot be opened.
    // Looks at the file at most once per `interval`: each look costs a stat
    // and SQLite's file locks, too much for every answer from the cache.
    explicit StoreChangeWatcher(const std::string &path,
                                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

    StoreState current();
    std::uint64_t generation() { return current().generation; }
    // Why the store cannot be read now (missing, truncated, not a store),
    // without the server's paths; nullopt when a read of it succeeds.
    std::optional<std::string> problem();

private:
    StoreState lookLocked();
    void reopenIfReplaced();
    void readContent();

    std::mutex m_mutex;
    std::string m_path;
    std::chrono::steady_clock::duration m_interval;
    std::chrono::steady_clock::time_point m_lastLook;
    Store m_store;
    std::int64_t m_lastVersion = 0;
    StoreState m_state;
};

} // namespace graphd
