#include "storesnapshot.h"

#include "replacementfile.h"
#include "storereader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

namespace graphd {

namespace {

constexpr int kBusyTimeoutMs = 10000;

// One SQLite connection, closed on every way out.
class Connection
{
public:
    Connection(const std::string &path, int flags)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close_v2(m_db);
            throw StoreError(path + ": cannot open the store: " + reason);
        }
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *db() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

StoreSnapshot::StoreSnapshot(std::string source, std::string target)
    : m_source(std::move(source)), m_target(std::move(target))
{}

void StoreSnapshot::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_copying)
        sqlite3_interrupt(m_copying);
}

void StoreSnapshot::setCopying(sqlite3 *db)
{
    std::lock_guard lock(m_mutex);
    m_copying = db;
}

void StoreSnapshot::throwIfCancelled() const
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
        throw StoreError(m_target + ": the copy of " + m_source + " was interrupted");
}

SnapshotSummary StoreSnapshot::write()
{
    throwIfCancelled();
    // The source must be a store this program reads; its own errors say why not.
    StoreReader::open(m_source);

    ReplacementFile file(m_target);
    {
        Connection source(m_source, SQLITE_OPEN_READONLY);
        // VACUUM INTO reads the source in one read transaction, so the copy
        // is the store as of one commit, whatever an import does meanwhile.
        // It walks every table and index, so a damaged source fails here
        // rather than being copied on, and writes the pages afresh: no free
        // pages, rollback-journal form. (The backup API copies pages as they
        // are, about a fifth faster, and keeps the source's WAL mark.)
        sqlite3_stmt *copy = nullptr;
        int code = sqlite3_prepare_v2(source.db(), "VACUUM INTO ?1", -1, &copy, nullptr);
        if (code == SQLITE_OK)
            code = sqlite3_bind_text(copy, 1, file.temporaryPath().c_str(), -1, SQLITE_TRANSIENT);
        // A cancel() from here on interrupts the copy; one just before the
        // step is seen right after it.
        setCopying(source.db());
        if (code == SQLITE_OK)
            code = sqlite3_step(copy);
        setCopying(nullptr);
        const std::string reason = sqlite3_errmsg(source.db());
        sqlite3_finalize(copy);
        throwIfCancelled();
        if (code != SQLITE_DONE)
            throw StoreError(m_target + ": cannot copy " + m_source + " into " + file.temporaryPath() + ": " + reason);
    }
    throwIfCancelled();

    SnapshotSummary summary;
    {
        const StoreReader copy = StoreReader::open(file.temporaryPath());
        summary.days = copy.days().size();
        summary.newestDay = copy.newestDay();
        summary.contentVersion = copy.contentVersion();
    }
    struct stat status
    {};
    if (::stat(file.temporaryPath().c_str(), &status) == 0)
        summary.bytes = static_cast<std::uint64_t>(status.st_size);
    file.commit();
    return summary;
}

} // namespace graphd
