#pragma once

// Made-up day lists and checks shared by the tests of the store's layout and
// of the commands that write it: lists written the way the importer writes
// them, every history of a store, and a store's integrity.

#include "contentdigest.h"
#include "day.h"
#include "storeerror.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storewriter.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace storetest {

using History = std::optional<std::vector<graphd::RankPoint>>;
using DayList = std::vector<std::pair<std::string, int>>; // (domain, rank)

inline int day(const char *iso)
{
    return *graphd::parseIsoDay(iso);
}

// A made-up list for day `index`: 60 domains, some missing on some days
// (gaps), ranks moving from day to day, one far-away rank.
inline DayList madeUpList(int index)
{
    DayList list;
    for (int i = 0; i < 60; ++i) {
        if ((i * 7 + index) % 5 == 0)
            continue; // a gap
        const int rank = 1 + i * 1000 + ((i * 31 + index * 17) % 900);
        list.emplace_back("site" + std::to_string(i) + ".example", i == 59 ? 2'000'000'000 - index : rank);
    }
    return list;
}

inline QByteArray csvOf(const DayList &list)
{
    QByteArray csv;
    for (const auto &[domain, rank] : list)
        csv += QByteArray::number(rank) + ',' + QByteArray::fromStdString(domain) + '\n';
    return csv;
}

// Writes one day the way the importer does: new names first, then the day.
inline void writeList(graphd::StoreWriter &store, int dayNumber, const DayList &list)
{
    std::vector<std::pair<std::int64_t, int>> ranks;
    std::uint64_t digest = 0;
    for (const auto &[domain, rank] : list) {
        ranks.emplace_back(findOrAddDomain(store, domain), rank);
        digest += graphd::digestOfRank(domain, rank);
    }
    std::sort(ranks.begin(), ranks.end());
    store.writeDay(dayNumber, ranks, digest);
}

// Every domain's whole history, for comparing two stores or two moments.
inline std::map<std::string, History> allHistories(const graphd::StoreReader &store, int domains = 60)
{
    std::map<std::string, History> histories;
    for (int i = 0; i < domains; ++i) {
        const std::string name = "site" + std::to_string(i) + ".example";
        histories[name] = store.history(name, day("1990-01-01"), day("2100-12-31"));
    }
    return histories;
}

// A store of an older format is never read as if it were current: opened
// either way, it is refused with a message naming the conversion.
inline void expectRefusalNamingMigrate(const QString &path)
{
    for (bool writing : {false, true}) {
        try {
            if (writing)
                graphd::StoreWriter::open(str(path));
            else
                graphd::StoreReader::open(str(path));
            QFAIL("read a store of an older format as if it were current");
        } catch (const graphd::StoreError &error) {
            QVERIFY2(QString(error.what()).contains("'sitegauge-graphd migrate --db " + path + "'"), error.what());
        }
    }
}

inline int integrityProblems(const std::string &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    int problems = 0;
    while (sqlite3_step(check) == SQLITE_ROW)
        problems += std::string(reinterpret_cast<const char *>(sqlite3_column_text(check, 0))) != "ok";
    sqlite3_finalize(check);
    sqlite3_close(db);
    return problems;
}

} // namespace storetest
