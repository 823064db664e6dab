#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphd {

// One domain's rank on one day (day as in day.h).
struct RankPoint
{
    int day;
    int rank;
    friend bool operator==(const RankPoint &, const RankPoint &) = default;
};

// A store that cannot be opened, read or written. The message names the
// file and the reason, SQLite's own words included.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One SQLite connection to a Sitegauge store: daily rank lists keyed by
// domain and day. A Store belongs to one thread at a time; give each worker
// its own. Readers and one writer may use the same file at once (WAL).
// Domain names passed in are expected in normalizeDomain() form.
class Store
{
public:
    static Store openForReading(const std::string &path);
    // Creates the file and the tables when they are missing.
    static Store openForWriting(const std::string &path);

    Store(Store &&) noexcept;
    Store &operator=(Store &&) noexcept;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    ~Store();

    const std::string &path() const;
    // Opened with immutable=1, because even the WAL's files could not be made.
    bool isImmutable() const;

    // --- Reading --------------------------------------------------------

    std::optional<int> newestDay() const;
    std::optional<int> oldestDay() const;

    // nullopt when the store holds no rank at all for the domain; otherwise
    // its ranks on firstDay..lastDay in day order, days without a rank absent.
    std::optional<std::vector<RankPoint>> history(const std::string &normalizedDomain, int firstDay,
                                                  int lastDay) const;

    // The content came from the sample command, not from real lists.
    bool isSample() const;

    // SQLite's PRAGMA data_version: changes whenever another connection
    // commits to the file, so a reader can tell cheaply that it is stale.
    std::int64_t dataVersion() const;

    std::int64_t domainCount() const;
    // At least domainCount(), found at once where counting walks the table.
    std::int64_t largestDomainId() const;
    std::int64_t rankCount() const;
    std::int64_t rankCountOnDay(int day) const;
    std::vector<int> days() const;
    // Equal on two stores that hold the same content, whatever the import order.
    std::uint64_t contentVersion() const;

    // --- Transactions ---------------------------------------------------

    // A read transaction sees one snapshot of the file until it ends; a write
    // transaction takes the write lock at once (waiting for busy_timeout).
    void beginRead();
    void beginWrite();
    void commit();
    void rollback();
    bool inTransaction() const;

    // --- Writing (inside a write transaction for speed) -----------------

    std::optional<std::int64_t> findDomainId(const std::string &normalizedDomain) const;
    // Calls visit(name, id) for every domain, in id order.
    // The name is valid during the call only.
    void forEachDomain(const std::function<void(std::string_view, std::int64_t)> &visit) const;
    // The domain's id, adding the domain when it is new.
    std::int64_t domainId(const std::string &normalizedDomain);
    // Adds a domain known to be new and returns its id.
    std::int64_t addDomain(std::string_view normalizedDomain);
    // Adds domains known to be new, all at once; they get consecutive ids in
    // the given order, and the first id is returned.
    std::int64_t addDomains(const std::vector<std::string_view> &normalizedDomains);

    // Sets a rank, replacing any rank that domain already has on that day.
    void putRank(std::int64_t domainId, int day, int rank);
    // Adds a rank for a (domain, day) pair known to be free; faster than putRank.
    void insertRank(std::int64_t domainId, int day, int rank);
    // Adds a day's ranks for (domain id, rank) pairs whose (domain, day) is
    // free, many rows a statement. Fastest in domain id order.
    void insertRanks(int day, const std::vector<std::pair<std::int64_t, int>> &ranks);
    // Removes every rank of one day, before that day is imported again.
    void removeDay(int day);
    // Removes every domain and rank.
    void removeAll();

    void setSample(bool sample);

    // SQLite's page cache for this connection, in KiB (bulk writes want a lot).
    void setCacheSizeKiB(int kib);

private:
    class Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace graphd
