#pragma once

#include "storefilesignature.h"
#include "storereader.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace graphd {

// When the content last changed, for Last-Modified: as the store keeps it,
// or, in a store without the time, the start of its newest day.
std::optional<std::int64_t> lastModifiedOf(std::optional<std::int64_t> contentChangedAt, std::optional<int> newestDay);

// What the service knows of its store at one moment.
struct StoreState
{
    std::uint64_t generation = 1;     // grows by one with each change seen
    std::uint64_t contentVersion = 0; // StoreReader::contentVersion() of this generation
    std::optional<int> newestDay;
    std::optional<std::int64_t> contentChangedAt; // StoreReader::contentChangedAt() of this generation
    FileIdentity file;
    // Grows whenever the file's bytes changed (a checkpoint, most often):
    // read connections opened before are opened again, with no page cached.
    std::uint64_t fileEpoch = 0;
    bool immutable = false;
    // Set when the file was written outside SQLite (copied over in place):
    // nothing is served from it until a file is renamed in. Names no path.
    std::optional<std::string> changedInPlace;
};

// Tells when the store has changed since the last look: committed to (SQLite's
// data_version, only comparable on one connection, so one connection of its
// own is asked under a lock), replaced by another file at the same path
// (a rename; the old connection would go on reading the old file for ever),
// or written in place behind SQLite's back (`cp other.sqlite store.sqlite`),
// which SQLite's connections do not notice: their cached pages and the
// file's new ones would be mixed. The file is only ever looked at with stat
// and through SQLite's own connections.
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
    // Why the store cannot be read now (missing, truncated, not a store,
    // changed in place), without the server's paths; nullopt when a read of
    // it succeeds.
    std::optional<std::string> problem();
    // Whether a reader that saw the file as `seen` read the file the
    // service knows: looks at once when `seen` is news.
    bool vouchesFor(const FileSignature &seen);

private:
    StoreState lookLocked(bool now = false);
    void reopenIfReplaced();
    void readContent();
    void checkFileBytes();
    // Whether a connection of its own, with nothing cached, reads the
    // content this generation says; nullopt when a commit came meanwhile.
    // `reading` receives why it could not read the file, if so.
    std::optional<bool> contentStillMatches(std::string &reading);

    std::mutex m_mutex;
    std::string m_path;
    std::chrono::steady_clock::duration m_interval;
    std::chrono::steady_clock::time_point m_lastLook;
    StoreReader m_store;
    std::int64_t m_lastVersion = 0;
    FileSignature m_signature;
    StoreState m_state;
};

} // namespace graphd
