#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace graphd {

// What a snapshot holds, read back from the copy itself.
struct SnapshotSummary
{
    std::size_t days = 0;
    std::optional<int> newestDay;
    std::uint64_t contentVersion = 0;
    std::uint64_t bytes = 0;
};

// A consistent one-file copy of a store that may be in use: readers and an
// import may go on while it is taken. The copy holds the source as one read
// transaction saw it (a whole number of commits, so every day whole), is in
// rollback-journal form (no -wal or -shm files belong to it, so a replica
// that may only read opens it as it is) and replaces `target` by rename only
// once it is complete and on disk.
class StoreSnapshot
{
public:
    StoreSnapshot(std::string source, std::string target);
    StoreSnapshot(const StoreSnapshot &) = delete;
    StoreSnapshot &operator=(const StoreSnapshot &) = delete;

    // Takes the copy. Throws StoreError naming the file and the reason; then
    // no temporary file is left and `target` is as it was.
    SnapshotSummary write();

    // From any thread (a signal watcher): a write() under way stops soon
    // after, and throws, leaving nothing behind; a later write() throws at once.
    void cancel();

private:
    void setCopying(sqlite3 *db);
    void throwIfCancelled() const;

    std::string m_source;
    std::string m_target;
    mutable std::mutex m_mutex;
    sqlite3 *m_copying = nullptr; // the connection reading the source, under m_mutex
    bool m_cancelled = false;     // under m_mutex
};

} // namespace graphd
