// Month groups: the ranks of kMonthGroupIds consecutive domain ids over one
// month in one row. The encoding on its own, a store's ids on both sides of
// a group's and a fold slice's edges, and the conversion of the fourth
// format's month row per domain.

#include "chunkkeys.h"
#include "contentdigest.h"
#include "day.h"
#include "daylists.h"
#include "monthgroup.h"
#include "rankchunks.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storetransaction.h"
#include "storewriter.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace graphd;
using namespace storetest;

namespace {

constexpr std::size_t kSlots = kMonthGroupIds;
constexpr std::size_t kDays = kMaxMonthDays;
using Grid = std::vector<std::uint32_t>; // [slot * kDays + day], 0 = absent

struct GroupCase
{
    const char *name;
    Grid grid;
};

Grid gridOf(const std::function<std::uint32_t(std::size_t slot, std::size_t day)> &rank)
{
    Grid grid(kSlots * kDays, 0);
    for (std::size_t slot = 0; slot < kSlots; ++slot)
        for (std::size_t day = 0; day < kDays; ++day)
            grid[slot * kDays + day] = rank(slot, day);
    return grid;
}

const std::vector<GroupCase> &groupCases()
{
    static const std::vector<GroupCase> cases = {
        {"every slot, every day (the days shared)",
         gridOf([](std::size_t slot, std::size_t day) { return std::uint32_t(1000 * slot + day + 1); })},
        {"every slot, days of its own",
         gridOf([](std::size_t slot, std::size_t day) { return (day * 7 + slot) % 3 ? std::uint32_t(50 + slot) : 0; })},
        {"partly present, most sharing days", gridOf([](std::size_t slot, std::size_t day) {
             return slot % 3 == 1 ? 0 : slot == 5 ? (day == 4 ? 9u : 0u) : std::uint32_t(900000 - 70 * day + slot);
         })},
        {"a single slot",
         gridOf([](std::size_t slot, std::size_t day) { return slot == 7 ? std::uint32_t(day + 2) : 0; })},
        {"one day each, first and last slot", gridOf([](std::size_t slot, std::size_t day) {
             return (slot == 0 && day == 0) || (slot == kSlots - 1 && day == kDays - 1) ? 2147483647u : 0u;
         })},
        {"widths 0 and 1: steady and falling by one", gridOf([](std::size_t slot, std::size_t day) {
             return slot == 0 ? 5u : slot == 1 ? std::uint32_t(100 - day) : 0u;
         })},
        {"the widest: first ranks of 32 bits, differences of 33", gridOf([](std::size_t slot, std::size_t day) {
             return slot == 2 ? (day % 2 ? 4294967295u : 1u) : slot == 3 ? 4294967295u : 0u;
         })},
    };
    return cases;
}

// The store's domains: site<id>.example for ids 1 to kDomains, ranks for the
// ids of interest only. Two slices (the second from id 4096 on) fold January.
constexpr std::int64_t kDomains = 4200;

// January (day 0 = the 1st) and February; 0 = absent.
std::uint32_t januaryRank(std::int64_t id, int day)
{
    switch (id) {
    case 1:
        return 1; // every day, steady
    case 15:
        return day == 30 ? 2147483647u : 0u; // one day, the 31st, at the largest rank
    case 16:
        return day % 2 ? 2147483647u : 1u; // the widest differences
    case 17:
        return day % 3 ? 0u : std::uint32_t(31 - day); // every third day, falling
    case 31:
    case 32:
        return day < 2 ? std::uint32_t(1000 + day) : 0u; // a group's last id and the next one's first
    case 4095:
    case 4096:
        return std::uint32_t(5000 + id + 7 * day); // a slice's last id and the next one's first
    case 4097:
        return day == 0 ? 3u : 0u;
    case 4200:
        return std::uint32_t(900000 + day);
    }
    return id >= 4080 && id < 4112 ? std::uint32_t(100 + id - 4080 + day) : 0u; // two full groups
}

std::uint32_t februaryRank(std::int64_t id, int day)
{
    return id == 1 ? 2u : id == 4095 ? std::uint32_t(10 + day) : id == 4199 ? std::uint32_t(77 + day) : 0u;
}

std::vector<std::int64_t> idsOfInterest()
{
    std::vector<std::int64_t> ids = {1, 15, 16, 17, 31, 32, 4079, 4097, 4199, 4200};
    for (std::int64_t id = 4080; id < 4112; ++id)
        if (id != 4097)
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string nameOf(std::int64_t id)
{
    return "site" + std::to_string(id) + ".example";
}

using StoreDays = std::map<int, std::vector<std::pair<std::int64_t, int>>>; // by day

// Every day of January, February and March 1st; `merged`: as the naming rule
// leaves them once each even id's name means the site of the odd id before it
// (the best rank of the two kept under the odd id).
StoreDays storeDays(bool merged)
{
    StoreDays days;
    const int january = day("2024-01-01"), february = day("2024-02-01");
    for (int d = 0; d < 31; ++d) {
        std::map<std::int64_t, std::uint32_t> ranks;
        for (std::int64_t id : idsOfInterest())
            if (const std::uint32_t rank = januaryRank(id, d)) {
                std::uint32_t &kept = ranks[merged && id % 2 == 0 ? id - 1 : id];
                kept = kept ? std::min(kept, rank) : rank;
            }
        for (const auto &[id, rank] : ranks)
            days[january + d].emplace_back(id, static_cast<int>(rank));
    }
    for (int d = 0; d < 29; ++d)
        for (std::int64_t id : idsOfInterest())
            if (februaryRank(id, d))
                days[february + d].emplace_back(id, static_cast<int>(februaryRank(id, d)));
    days[day("2024-03-01")] = {{1, 1}};
    return days;
}

std::map<std::string, History> historiesOf(const StoreReader &store)
{
    std::map<std::string, History> histories;
    for (std::int64_t id : idsOfInterest())
        histories[nameOf(id)] = store.history(nameOf(id), day("2023-12-01"), day("2024-12-31"));
    return histories;
}

std::map<std::string, History> expectedHistories(const StoreDays &days)
{
    std::map<std::string, History> histories;
    for (std::int64_t id : idsOfInterest())
        histories[nameOf(id)];
    for (const auto &[d, ranks] : days)
        for (const auto &[id, rank] : ranks) {
            History &history = histories[nameOf(id)];
            if (!history)
                history.emplace();
            history->push_back({d, rank});
        }
    return histories;
}

void expectDays(const StoreReader &store, const StoreDays &days, const char *when)
{
    QVERIFY2(historiesOf(store) == expectedHistories(days), when);
    std::vector<int> dayNumbers;
    for (const auto &[d, ranks] : days) {
        dayNumbers.push_back(d);
        QVERIFY2(storetest::dayRanks(store, d) == ranks, (isoDay(d) + " " + when).c_str());
    }
    QCOMPARE(store.days(), dayNumbers);
}

// Writes the store's names and its days before `end` (nothing folded yet).
void writeEdgeStore(StoreWriter &store, int end = day("2024-03-02"))
{
    std::vector<std::string> names;
    for (std::int64_t id = 1; id <= kDomains; ++id)
        names.push_back(nameOf(id));
    std::vector<std::string_view> views(names.begin(), names.end());
    StoreTransaction transaction(store);
    QCOMPARE(store.addDomains(views), std::int64_t{1});
    for (const auto &[d, ranks] : storeDays(false)) {
        if (d >= end)
            break;
        std::uint64_t digest = 0;
        for (const auto &[id, rank] : ranks)
            digest += digestOfRank(nameOf(id), rank);
        store.writeDay(d, ranks, digest);
    }
    transaction.commit();
}

// Month groups holding ranks of January: one row per group, not per domain.
std::int64_t januaryGroupsExpected()
{
    std::set<std::int64_t> groups;
    for (std::int64_t id : idsOfInterest())
        for (int d = 0; d < 31; ++d)
            if (januaryRank(id, d))
                groups.insert(id / kMonthGroupIds);
    return static_cast<std::int64_t>(groups.size());
}

std::int64_t monthRows(const std::string &path, int firstDayOfMonth)
{
    const std::int64_t month = monthIndexOf(firstDayOfMonth);
    const std::string sql =
        "SELECT count(*) FROM month_chunks WHERE key >= " + std::to_string(monthChunkKey(static_cast<int>(month), 0)) +
        " AND key <= " + std::to_string(monthChunkKey(static_cast<int>(month), kMaxDomainId));
    return queryInt(QString::fromStdString(path), sql.c_str());
}

// Sets `bits` bits of `bytes` from bit `at` on, least significant first.
void setBits(std::string &bytes, std::size_t at, unsigned bits, std::uint64_t value)
{
    for (unsigned i = 0; i < bits; ++i, ++at) {
        auto byte = static_cast<unsigned char>(bytes.at(at / 8));
        byte = static_cast<unsigned char>((byte & ~(1u << (at % 8))) | (((value >> i) & 1) << (at % 8)));
        bytes[at / 8] = static_cast<char>(byte);
    }
}

} // namespace

class TestMonthGroups : public QObject
{
    Q_OBJECT

private slots:
    void groupsRoundTrip_data();
    void groupsRoundTrip();
    void damagedGroupsAreRefused();
    void groupEdgesReadBackThroughASlicedFold();
    void fourthFormatIsMigrated_data();
    void fourthFormatIsMigrated();
};

void TestMonthGroups::groupsRoundTrip_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < groupCases().size(); ++i)
        QTest::newRow(groupCases()[i].name) << static_cast<int>(i);
}

// Each group reads back whole and one slot at a time, absent slots as
// zeros, and takes fewer bytes than a row per domain.
void TestMonthGroups::groupsRoundTrip()
{
    QFETCH(int, index);
    const Grid &grid = groupCases()[static_cast<std::size_t>(index)].grid;
    std::string group;
    encodeMonthGroup(grid.data(), kDays, static_cast<int>(kDays), group);
    auto decoded = std::make_unique<MonthGroupRanks>();
    QVERIFY(decodeMonthGroup(group, *decoded));
    QVERIFY(Grid(decoded->begin(), decoded->end()) == grid);
    std::size_t rowBytes = 0, present = 0;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        std::uint32_t ranks[kMaxMonthDays];
        std::fill(ranks, ranks + kDays, 77u);
        QVERIFY(decodeMonthGroupSlot(group, slot, ranks));
        QVERIFY2(std::equal(ranks, ranks + kDays, grid.begin() + static_cast<std::ptrdiff_t>(slot * kDays)),
                 qPrintable(QString("slot %1").arg(slot)));
        if (std::any_of(ranks, ranks + kDays, [](std::uint32_t rank) { return rank != 0; })) {
            std::string row;
            encodeMonthChunk(ranks, static_cast<int>(kDays), row);
            rowBytes += row.size();
            ++present;
        }
    }
    if (present >= kSlots / 2) // a group's own header outweighs a few slots
        QVERIFY2(group.size() < rowBytes, qPrintable(QString("%1 bytes against %2").arg(group.size()).arg(rowBytes)));
}

void TestMonthGroups::damagedGroupsAreRefused()
{
    auto decoded = std::make_unique<MonthGroupRanks>();
    std::uint32_t one[kMaxMonthDays];
    const Grid &partly = groupCases()[2].grid;
    std::string group;
    encodeMonthGroup(partly.data(), kDays, static_cast<int>(kDays), group);
    for (std::size_t cut = 0; cut < group.size(); ++cut) {
        const std::string_view cutGroup = std::string_view(group).substr(0, cut);
        QVERIFY2(!decodeMonthGroup(cutGroup, *decoded), "a cut group decoded");
        QVERIFY2(!decodeMonthGroupSlot(cutGroup, 0, one), "a slot of a cut group decoded");
    }
    QVERIFY(!decodeMonthGroup(group + "x", *decoded));
    QVERIFY(!decodeMonthGroupSlot(group + "x", kSlots - 1, one));

    // One slot (0) of two days at 4294967295: slot bitmap, no shared days,
    // first-rank width 32, then the bits: own days (1 + 31), first rank
    // (32), width (6, here 0).
    Grid steady(kSlots * kDays, 0);
    steady[0] = steady[1] = 4294967295u;
    encodeMonthGroup(steady.data(), kDays, static_cast<int>(kDays), group);
    const std::size_t head = kSlots / 8 + 2;
    QCOMPARE(group.size(), head + 9);
    QVERIFY(decodeMonthGroup(group, *decoded));
    const auto refused = [&](const char *what, const std::function<void(std::string &)> &damage) {
        std::string damaged = group;
        damage(damaged);
        QVERIFY2(!decodeMonthGroup(damaged, *decoded), what);
        QVERIFY2(!decodeMonthGroupSlot(damaged, 0, one), what);
    };
    refused("no slot present", [&](std::string &g) { std::fill(g.begin(), g.begin() + kSlots / 8, '\0'); });
    refused("first-rank width 0", [&](std::string &g) { g[head - 1] = 0; });
    refused("first-rank width 33", [&](std::string &g) { g[head - 1] = 33; });
    refused("shared days the group lacks", [&](std::string &g) { setBits(g, 8 * head, 1, 1); });
    refused("no days", [&](std::string &g) { setBits(g, 8 * head + 1, 31, 0); });
    refused("a first rank of 0", [&](std::string &g) { setBits(g, 8 * head + 32, 32, 0); });
    refused("a rank past 2^32 - 1", [&](std::string &g) { setBits(g, 8 * head + 64, 8, 2 | (2 << 6)); });
    refused("a difference width of 34", [&](std::string &g) {
        setBits(g, 8 * head + 64, 6, 34);
        g += std::string(4, '\0'); // room for one difference of 34 bits, no more
    });
    setBits(group, 8 * head + 64, 8, 2 | (1 << 6)); // width 2, a difference of -1: still a rank
    QVERIFY(decodeMonthGroupSlot(group, 0, one));
    QCOMPARE(one[1], 4294967294u);
}

// January folds in two slices, the first ending at id 4095, a group's last:
// after each, a second connection reads every day and history as written,
// the ids on both sides of the groups' and the slice's edges included. The
// month ends as one row per group holding ranks.
void TestMonthGroups::groupEdgesReadBackThroughASlicedFold()
{
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("edges.db"));
    StoreWriter store = StoreWriter::open(path);
    writeEdgeStore(store, day("2024-03-01")); // February the newest month: January folds by slices
    if (QTest::currentTestFailed())
        return;
    StoreDays days = storeDays(false);
    const auto march = *days.find(day("2024-03-01"));
    days.erase(march.first);
    StoreReader reader = StoreReader::open(path);
    expectDays(reader, days, "before the fold");
    std::vector<std::int64_t> reached;
    for (int slice = 1; slice <= 2; ++slice) {
        store.foldCompleteMonths(FoldPace::Sliced,
                                 [&](const FoldProgress &fold) { reached.push_back(fold.foldedUpTo); });
        expectDays(reader, days, slice == 1 ? "after the first slice" : "after the second slice");
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(reached, (std::vector<std::int64_t>{4095, kDomains}));
    QCOMPARE(store.monthsToFold(), std::vector<int>{});
    QCOMPARE(monthRows(path, day("2024-01-01")), januaryGroupsExpected());
    store.writeDay(march.first, march.second, digestOfRank(nameOf(1), 1));
    days.insert(march);
    const std::uint64_t version = store.contentVersion();
    QCOMPARE(store.foldCompleteMonths(), 1);
    expectDays(reader, days, "after February's fold");
    QCOMPARE(reader.contentVersion(), version);
    QCOMPARE(integrityProblems(path), 0);
}

void TestMonthGroups::fourthFormatIsMigrated_data()
{
    QTest::addColumn<bool>("fourthFormat"); // else a store of today's format with names to merge
    QTest::addColumn<bool>("sliceOnly");    // January folded by one slice only
    QTest::addColumn<bool>("mergeNames");   // each even id named as the site of the odd id before it

    QTest::newRow("fourth format, folded") << true << false << false;
    QTest::newRow("fourth format, folding by slices") << true << true << false;
    QTest::newRow("fourth format, names merged") << true << false << true;
    QTest::newRow("current format, names merged") << false << false << true;
}

// `migrate` of a store with a month row per domain: one transaction, the
// same content version, days and histories, one row per group after it, and
// a second run finds the store current. Names merging cut the largest id to
// 4199, inside a group: February, untouched, keeps the ids below it there.
void TestMonthGroups::fourthFormatIsMigrated()
{
    QFETCH(bool, fourthFormat);
    QFETCH(bool, sliceOnly);
    QFETCH(bool, mergeNames);
    QTemporaryDir dir;
    const QString db = dir.filePath("old.db");
    const std::string path = str(db);
    std::uint64_t version = 0;
    {
        StoreWriter store = StoreWriter::open(path);
        writeEdgeStore(store);
        if (QTest::currentTestFailed())
            return;
        store.foldCompleteMonths(sliceOnly ? FoldPace::Sliced : FoldPace::Whole);
        version = store.contentVersion();
        expectDays(store, storeDays(false), "before the conversion");
    }
    const std::int64_t groupRows = queryInt(db, "SELECT count(*) FROM month_chunks");
    if (fourthFormat) {
        QVERIFY(giveDomainMonthRows(db) > groupRows);
        expectRefusalNamingMigrate(db);
    }
    if (mergeNames)
        runSql(db, "UPDATE domains SET name = 'WWW.site' || (id - 1) || '.example.' WHERE id % 2 = 0");

    const auto report = StoreWriter::migrate(path);
    QVERIFY(report);
    QCOMPARE(report->formatConverted, fourthFormat);
    QCOMPARE(queryInt(db, "SELECT count(*) FROM meta WHERE key = 'format' AND value = 'sitegauge-5'"), std::int64_t{1});
    const StoreReader store = StoreReader::open(path);
    expectDays(store, storeDays(mergeNames), "after the conversion");
    QVERIFY(storetest::monthsToFold(store).empty());
    if (!mergeNames) {
        QCOMPARE(store.contentVersion(), version);
        QCOMPARE(monthRows(path, day("2024-01-01")), januaryGroupsExpected());
    }
    QVERIFY(!StoreWriter::migrate(path));
    QCOMPARE(integrityProblems(path), 0);
}

QTEST_GUILESS_MAIN(TestMonthGroups)
#include "tst_monthgroups.moc"
