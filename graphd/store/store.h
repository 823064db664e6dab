#pragma once

#include "foldprogress.h"
#include "migrationreport.h"
#include "rankpoint.h"
#include "storeerror.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphd {

class StoreConnection;

// One SQLite connection to a Sitegauge store: daily rank lists of domains.
// A Store belongs to one thread at a time; give each worker its own. Readers
// and one writer may use the same file at once (WAL). Domain names passed in
// are expected in normalizeDomain() form, international names in ACE form
// (history() converts a Unicode name itself).
//
// Layout: the days of the newest months are kept day-major, in chunks of
// 1024 domain ids (a new day is an append); complete months are folded into
// one compact chunk per (month, domain), so a domain's year is about a dozen
// reads. The days table says where each day is; see rankchunks.h.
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
    // The file's first 100 bytes (SQLite's header) as they are on disk now,
    // read through this connection's own descriptor: a second descriptor of
    // the file, once closed, would drop every POSIX lock the process holds
    // on it, SQLite's included. Zeros past the end of a shorter file.
    std::array<unsigned char, 100> fileHeader() const;

    // --- Reading --------------------------------------------------------

    std::optional<int> newestDay() const;
    std::optional<int> oldestDay() const;

    // nullopt when the store holds no rank at all for the domain; otherwise
    // its ranks on firstDay..lastDay in day order, days without a rank absent.
    std::optional<std::vector<RankPoint>> history(const std::string &normalizedDomain, int firstDay, int lastDay) const;

    // The content came from the sample command, not from real lists.
    bool isSample() const;

    // SQLite's PRAGMA data_version: changes whenever another connection
    // commits to the file, so a reader can tell cheaply that it is stale.
    std::int64_t dataVersion() const;

    // A digest of the content: changes whenever a day's ranks change, and is
    // the same on two stores holding the same days with the same ranks, in
    // whatever order they were imported.
    std::uint64_t contentVersion() const;
    // When contentVersion() last changed, in Unix seconds; nullopt in a store
    // written before the time was kept.
    std::optional<std::int64_t> contentChangedAt() const;

    std::int64_t domainCount() const;
    // At least domainCount(), found at once where counting walks the table.
    std::int64_t largestDomainId() const;
    std::int64_t rankCount() const;
    // The ranks the day holds; 0 when the store lacks the day.
    std::int64_t rankCountOfDay(int day) const;
    std::vector<int> days() const;

    // The day's (domain id, rank) pairs in id order; empty when the day is absent.
    std::vector<std::pair<std::int64_t, int>> dayRanks(int day) const;

    // --- Domain names -----------------------------------------------------

    std::optional<std::int64_t> findDomainId(const std::string &normalizedDomain) const;
    // Calls visit(name, id) for every domain, in name order (bytewise, as
    // std::string_view compares). The name is valid during the call only.
    void forEachDomainByName(const std::function<void(std::string_view, std::int64_t)> &visit) const;

    // --- Writing (inside a StoreTransaction for speed) -------------------

    // Adds a domain known to be new and returns its id.
    std::int64_t addDomain(std::string_view normalizedDomain);
    // Adds domains known to be new, all at once; they get consecutive ids in
    // the given order, and the first id is returned.
    std::int64_t addDomains(std::span<const std::string_view> normalizedDomains);

    // Replaces the whole day with `ranks`: (domain id, rank) pairs in
    // ascending id order, each id once (a StoreError otherwise), every rank
    // 1 or more. `digest` is the sum of digestOfRank() (contentdigest.h)
    // over the day's names and ranks.
    void writeDay(int day, std::span<const std::pair<std::int64_t, int>> ranks, std::uint64_t digest);
    // Removes every rank of one day, leaving a folded month's chunks as they
    // are (removeDays() folds them again).
    void removeDay(int day);
    // Takes the days out in one write transaction of its own (call it
    // outside a transaction): all or none. Months that were folded are folded
    // again without them, so the store ends as if it never had them. Throws
    // a StoreError naming every day it does not hold, and then removes none.
    void removeDays(std::span<const int> days);
    // Removes every domain and rank.
    void removeAll();
    void setSample(bool sample);

    // Copies the WAL into the store and truncates it (see
    // StoreConnection::checkpointWal); the writer calls it after each day.
    bool checkpointWal();

    // --- Folding and migrating (write transactions of their own) ---------

    // Folds every month that ends before the newest day's month and still
    // has day-major days into its month chunks, one write transaction a month
    // (call it outside a transaction). `progress` hears of each month folded
    // or sliced. Returns the number of months folded whole.
    //
    // Sliced, the month just before the newest one, when it folds for the
    // first time, gets only its next eighth of the domains folded: a daily
    // import then pays for an eighth of a fold on each of the next month's
    // first eight days instead of a whole fold on one. Older months and
    // months folded again (back-filled days) are folded whole.
    int foldCompleteMonths(FoldPace pace = FoldPace::Whole,
                           const std::function<void(const FoldProgress &)> &progress = {});
    // First days of the months foldCompleteMonths() would fold.
    std::vector<int> monthsToFold() const;

    // Brings a store written in an older format to the current one, in one
    // transaction (an interrupted migration leaves the old store); `converted`
    // hears of each day converted. Names are brought under the naming rule,
    // in a store of the current format too, and rows that cannot be carried
    // are skipped; the report counts both. Returns nullopt when the store
    // already is in the current format with every name under the rule.
    static std::optional<MigrationReport> migrate(const std::string &path,
                                                  const std::function<void(int day)> &converted = {});

private:
    friend class StoreTransaction;
    class Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    StoreConnection &connection();

    std::unique_ptr<Impl> m_impl;
};

} // namespace graphd
