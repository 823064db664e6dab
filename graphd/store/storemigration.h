#pragma once

#include "migrationreport.h"

#include <cstdint>
#include <functional>
#include <string>

namespace graphd {

class DayRanks;
class MonthFolder;
class StoreConnection;

// Brings a store written in an older format to the current one, and the
// names of any store under the naming rule. The conversion is one
// transaction (a kill leaves the old store whole); the folds and the VACUUM
// after it are transactions of their own.
class StoreMigration
{
public:
    StoreMigration(StoreConnection &connection, DayRanks &dayRanks, MonthFolder &folder);

    // `format` is the store's mark: one of the older ones, or the current
    // one when namesUnderRule() said no.
    MigrationReport run(const std::string &format, const std::function<void(int day)> &converted);

    // True when every stored name already is as the naming rule writes it:
    // one read of the names, nothing written.
    static bool namesUnderRule(StoreConnection &connection);

private:
    // One row per (domain, day) into day chunks, a day at a time.
    // Names are brought under the naming rule on the way: names meaning one
    // site merge, keeping the best rank of each day; rows that cannot be
    // carried are skipped and counted.
    void convertRowPerRank(const std::function<void(int day)> &converted, MigrationReport &report);
    // The names of a store with day chunks (the second format's or today's)
    // under the naming rule: every day whose ranks or names change is
    // written again with the new ids and its digest, and the names with
    // their largest id. Does nothing when no name changes.
    void bringNamesUnderRule(const std::function<void(int day)> &converted, MigrationReport &report);
    // The older formats' month rows, one per (month, domain), as today's
    // month groups.
    void groupMonthRows();
    // Takes the month's ranks of ids `from` and above out of its groups.
    void removeMonthRanksFrom(int monthIndex, std::int64_t from);
    // Every day chunk of the older formats in the smaller of today's two forms.
    void reencodeDayChunks();
    // The names from their rowid table into the one b-tree of today, with
    // the largest id kept beside it.
    void convertRowidNames();

    StoreConnection &m_connection;
    DayRanks &m_dayRanks;
    MonthFolder &m_folder;
};

} // namespace graphd
