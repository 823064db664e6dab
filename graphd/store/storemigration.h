#pragma once

#include <functional>
#include <string>

namespace graphd {

class DayRanks;
class MonthFolder;
class StoreConnection;

// Brings a store written in an older format to the current one. The
// conversion is one transaction (a kill leaves the old store whole); the
// folds and the VACUUM after it are transactions of their own.
class StoreMigration
{
public:
    StoreMigration(StoreConnection &connection, DayRanks &dayRanks, MonthFolder &folder);

    // `format` is the store's mark, one of the older ones.
    void run(const std::string &format, const std::function<void(int day)> &converted);

private:
    // One row per (domain, day) into day chunks, a day at a time.
    void convertRowPerRank(const std::function<void(int day)> &converted);
    // The names from their rowid table into the one b-tree of today, with
    // the largest id kept beside it.
    void convertRowidNames();

    StoreConnection &m_connection;
    DayRanks &m_dayRanks;
    MonthFolder &m_folder;
};

} // namespace graphd
