#pragma once

#include "foldprogress.h"
#include "migrationreport.h"
#include "storereader.h"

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

// The one connection that writes a store: what StoreReader reads, and the
// writing of names and days, the month folds and the conversion of older
// formats. Writes go inside a StoreTransaction for speed.
class StoreWriter : public StoreReader
{
public:
    // Creates the file and the tables when they are missing.
    static StoreWriter open(const std::string &path);

    // Brings a store written in an older format to the current one, in one
    // transaction (an interrupted migration leaves the old store); `converted`
    // hears of each day converted. Names are brought under the naming rule,
    // in a store of the current format too, and rows that cannot be carried
    // are skipped; the report counts both. Returns nullopt when the store
    // already is in the current format with every name under the rule.
    static std::optional<MigrationReport> migrate(const std::string &path,
                                                  const std::function<void(int day)> &converted = {});

    // --- Names and days -------------------------------------------------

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

    // --- Folding (write transactions of their own) ----------------------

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

private:
    explicit StoreWriter(std::unique_ptr<StoreParts> parts);
};

} // namespace graphd
