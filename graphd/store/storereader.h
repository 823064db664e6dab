#pragma once

#include "rankpoint.h"
#include "storeerror.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphd {

class StoreParts;

// One SQLite connection to a Sitegauge store, for reading its daily rank
// lists of domains; StoreWriter adds the writing. A connection belongs to one
// thread at a time; give each worker its own. Readers and one writer may use
// the same file at once (WAL). Domain names passed in are expected in
// normalizeDomain() form, international names in ACE form (history()
// converts a Unicode name itself).
//
// Layout: the days of the newest months are kept day-major, in chunks of
// 1024 domain ids (a new day is an append); complete months are folded into
// one compact row per month and group of consecutive domain ids, so a
// domain's year is about a dozen reads. The days table says where each day
// is; see rankchunks.h and monthgroup.h. Names are
// kept in front-coded blocks of sorted names with their ids, the newest in a
// small b-tree until they are packed; see domainnames.h and nameblock.h.
class StoreReader
{
public:
    // Read-only; immutable where the WAL's files cannot be made. Refuses
    // anything but a store in the current format.
    static StoreReader open(const std::string &path);

    StoreReader(StoreReader &&) noexcept;
    StoreReader &operator=(StoreReader &&) noexcept;
    StoreReader(const StoreReader &) = delete;
    StoreReader &operator=(const StoreReader &) = delete;
    ~StoreReader();

    const std::string &path() const;
    // Opened with immutable=1, because even the WAL's files could not be made.
    bool isImmutable() const;
    // The file's first 100 bytes (SQLite's header) as they are on disk now,
    // read through this connection's own descriptor: a second descriptor of
    // the file, once closed, would drop every POSIX lock the process holds
    // on it, SQLite's included. Zeros past the end of a shorter file.
    std::array<unsigned char, 100> fileHeader() const;
    // SQLite's PRAGMA data_version: changes whenever another connection
    // commits to the file, so a reader can tell cheaply that it is stale.
    std::int64_t dataVersion() const;

    // --- Days and ranks -------------------------------------------------

    std::optional<int> newestDay() const;
    std::optional<int> oldestDay() const;
    std::vector<int> days() const;

    // nullopt when the store holds no rank at all for the domain; otherwise
    // its ranks on firstDay..lastDay in day order, days without a rank absent.
    std::optional<std::vector<RankPoint>> history(const std::string &normalizedDomain, int firstDay, int lastDay) const;

    std::int64_t rankCount() const;
    // The ranks the day holds; 0 when the store lacks the day.
    std::int64_t rankCountOfDay(int day) const;

    // The content came from the sample command, not from real lists.
    bool isSample() const;

    // A digest of the content: changes whenever a day's ranks change, and is
    // the same on two stores holding the same days with the same ranks, in
    // whatever order they were imported.
    std::uint64_t contentVersion() const;
    // When contentVersion() last changed, in Unix seconds; nullopt in a store
    // written before the time was kept.
    std::optional<std::int64_t> contentChangedAt() const;

    // --- Domain names -----------------------------------------------------

    std::int64_t domainCount() const;
    // At least domainCount(), found at once where counting walks the table.
    std::int64_t largestDomainId() const;
    std::optional<std::int64_t> findDomainId(const std::string &normalizedDomain) const;
    // Calls visit(name, id) for every domain, in name order (bytewise, as
    // std::string_view compares). The name is valid during the call only.
    void forEachDomainByName(const std::function<void(std::string_view, std::int64_t)> &visit) const;

protected:
    explicit StoreReader(std::unique_ptr<StoreParts> parts);

private:
    friend StoreParts &partsOf(const StoreReader &store);

    std::unique_ptr<StoreParts> m_parts;
};

} // namespace graphd
