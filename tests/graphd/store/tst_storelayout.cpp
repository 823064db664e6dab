// The store's layout on real SQLite files: day-major days folded into month
// chunks and back, days arriving out of order or again, the content version,
// the conversion of a store in the first format, and the real program killed
// in the middle of a fold and of a migration.

#include "chunkkeys.h"
#include "contentdigest.h"
#include "day.h"
#include "importcommand.h"
#include "migratecommand.h"
#include "rankchunks.h"
#include "store.h"
#include "storetestsupport.h"
#include "storetransaction.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace graphd;
using storetest::str;

namespace {

using History = std::optional<std::vector<RankPoint>>;
using DayList = std::vector<std::pair<std::string, int>>; // (domain, rank)

int day(const char *iso)
{
    return *parseIsoDay(iso);
}

storetest::CommandRun runImport(const std::vector<std::string> &args)
{
    return storetest::run([](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err); }, args);
}

// A made-up list for day `index`: 60 domains, some missing on some days
// (gaps), ranks moving from day to day, one far-away rank.
DayList madeUpList(int index)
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

QByteArray csvOf(const DayList &list)
{
    QByteArray csv;
    for (const auto &[domain, rank] : list)
        csv += QByteArray::number(rank) + ',' + QByteArray::fromStdString(domain) + '\n';
    return csv;
}

// Writes one day the way the importer does: new names first, then the day.
void writeList(Store &store, int dayNumber, const DayList &list)
{
    std::vector<std::pair<std::int64_t, int>> ranks;
    std::uint64_t digest = 0;
    for (const auto &[domain, rank] : list) {
        ranks.emplace_back(storetest::findOrAddDomain(store, domain), rank);
        digest += Store::rankDigest(domain, rank);
    }
    std::sort(ranks.begin(), ranks.end());
    store.writeDay(dayNumber, ranks, digest);
}

// Every domain's whole history, for comparing two stores or two moments.
std::map<std::string, History> allHistories(const Store &store, int domains = 60)
{
    std::map<std::string, History> histories;
    for (int i = 0; i < domains; ++i) {
        const std::string name = "site" + std::to_string(i) + ".example";
        histories[name] = store.history(name, day("1990-01-01"), day("2100-12-31"));
    }
    return histories;
}

storetest::CommandRun runMigrate(const QString &path)
{
    return storetest::run([](const auto &a, auto &out, auto &err) { return runMigrateCommand(a, out, err); },
                          {"--db", str(path)});
}

// A store of an older format is never read as if it were current: opened
// either way, it is refused with a message naming the conversion.
void expectRefusalNamingMigrate(const QString &path)
{
    for (bool writing : {false, true}) {
        try {
            writing ? Store::openForWriting(str(path)) : Store::openForReading(str(path));
            QFAIL("read a store of an older format as if it were current");
        } catch (const StoreError &error) {
            QVERIFY2(QString(error.what()).contains("'sitegauge-graphd migrate --db " + path + "'"), error.what());
        }
    }
}

int integrityProblems(const std::string &path)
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

} // namespace

class TestStoreLayout : public QObject
{
    Q_OBJECT

private slots:
    void chunksRoundTrip_data();
    void chunksRoundTrip();
    void damagedMonthChunksAreRefused();
    void ranksAtWidthEdgesRoundTrip_data();
    void ranksAtWidthEdgesRoundTrip();
    void domainIdsAtTheirEdges();

    void foldKeepsEveryHistoryWithItsGaps();
    void foldedDaysCanBeReplacedAndRemoved();
    void slicedFoldKeepsEveryHistoryAtEachStep_data();
    void slicedFoldKeepsEveryHistoryAtEachStep();
    void outOfOrderImportEqualsInOrder();
    void contentVersionFollowsTheContent();
    void readerDuringFoldSeesWholeHistories();

    void firstFormatIsRefusedThenMigrated();
    void rowidNamesFormatIsRefusedThenMigrated();
    void migrateCommandUsage();

    void killedFoldLeavesWholeDays();
    void killedMigrationLeavesOneFormatWhole();
    void killedNameMergeLeavesOneStoreWhole();
};

void TestStoreLayout::chunksRoundTrip_data()
{
    QTest::addColumn<QList<quint32>>("ranks"); // by day of the month, 0 = absent

    QTest::newRow("one day") << QList<quint32>{0, 0, 5};
    QTest::newRow("every day, steady") << QList<quint32>(31, 7);
    QTest::newRow("gaps and jumps") << QList<quint32>{1, 0, 900000, 3, 0, 0, 4000000000u, 1, 0, 2};
    QTest::newRow("first and last day") << QList<quint32>{9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11};
    QTest::newRow("falling then rising") << QList<quint32>{500, 400, 300, 301, 302, 1000000};
}

void TestStoreLayout::chunksRoundTrip()
{
    QFETCH(QList<quint32>, ranks);
    std::vector<std::uint32_t> month(ranks.begin(), ranks.end());
    std::string chunk;
    encodeMonthChunk(month.data(), static_cast<int>(month.size()), chunk);
    std::uint32_t decoded[kMaxMonthDays];
    QVERIFY(decodeMonthChunk(chunk, decoded));
    for (int i = 0; i < kMaxMonthDays; ++i)
        QCOMPARE(decoded[i], i < ranks.size() ? ranks[i] : 0u);

    // The same ranks as one day's slots of a day chunk.
    std::vector<std::uint32_t> daySlots(month);
    daySlots.resize(kDayChunkDomains);
    encodeDayChunk(daySlots.data(), daySlots.size(), chunk);
    QVERIFY(dayChunkIsValid(chunk));
    for (std::size_t i = 0; i < 40; ++i)
        QCOMPARE(rankInDayChunk(chunk, i), i < month.size() ? month[i] : 0u);
}

void TestStoreLayout::damagedMonthChunksAreRefused()
{
    std::uint32_t month[kMaxMonthDays] = {3, 4, 5, 0, 6};
    std::string chunk;
    encodeMonthChunk(month, 5, chunk);
    std::uint32_t decoded[kMaxMonthDays];
    for (std::size_t cut = 0; cut < chunk.size(); ++cut)
        QVERIFY2(!decodeMonthChunk(std::string_view(chunk).substr(0, cut), decoded), "a cut chunk decoded");
    QVERIFY(!decodeMonthChunk(chunk + "x", decoded));
    QVERIFY(!decodeMonthChunk(std::string("\xff\xff\xff\xff\xff\x01", 6), decoded)); // days beyond 31
    QVERIFY(!dayChunkIsValid(std::string("\x05\x00", 2)));
    QCOMPARE(rankInDayChunk(std::string("\x07", 1), 0), 0u);
}

// Day chunks switch slot width at 256, 65536 and 16777216; month chunks
// pack differences as wide as the largest one and keep the first rank as a
// varint. Each rank on either side of an edge reads back exactly, from the
// encodings and from the store before and after its month is folded, at
// domain ids on both sides of a day chunk's end.
void TestStoreLayout::ranksAtWidthEdgesRoundTrip_data()
{
    QTest::addColumn<quint32>("largest");
    QTest::addColumn<int>("width"); // of the day chunk's slots

    QTest::newRow("255") << 255u << 1;
    QTest::newRow("256") << 256u << 2;
    QTest::newRow("65535") << 65535u << 2;
    QTest::newRow("65536") << 65536u << 3;
    QTest::newRow("16777215") << 16777215u << 3;
    QTest::newRow("16777216") << 16777216u << 4;
    QTest::newRow("2147483647") << 2147483647u << 4;
}

void TestStoreLayout::ranksAtWidthEdgesRoundTrip()
{
    QFETCH(quint32, largest);
    QFETCH(int, width);

    // The encodings: the largest rank in the last slot, a small one first.
    std::vector<std::uint32_t> daySlots(kDayChunkDomains, 0);
    daySlots[0] = 1;
    daySlots[kDayChunkDomains - 1] = largest;
    std::string chunk;
    encodeDayChunk(daySlots.data(), daySlots.size(), chunk);
    QCOMPARE(int(static_cast<unsigned char>(chunk[0])), width);
    QCOMPARE(rankInDayChunk(chunk, 0), 1u);
    QCOMPARE(rankInDayChunk(chunk, kDayChunkDomains - 1), largest);
    // Months: the edge as the first rank (a varint) and as a difference
    // either way (the widest packed width), and steady at the edge.
    for (const std::vector<std::uint32_t> &month : std::vector<std::vector<std::uint32_t>>{
             {largest, 1, largest}, {1, largest, 0, 1}, {largest, largest - 1, largest}}) {
        encodeMonthChunk(month.data(), static_cast<int>(month.size()), chunk);
        std::uint32_t decoded[kMaxMonthDays];
        QVERIFY(decodeMonthChunk(chunk, decoded));
        QCOMPARE(std::vector<std::uint32_t>(decoded, decoded + month.size()), month);
    }

    // The store: two January days, ids 1, 1023 (a chunk's last slot), 1024
    // and 1025 (the next chunk's first slots), then a February day so that
    // January can fold.
    QTemporaryDir dir;
    Store store = Store::openForWriting(str(dir.filePath("ranks.db")));
    std::vector<std::string> names;
    for (int id = 1; id <= 1025; ++id)
        names.push_back("site" + std::to_string(id) + ".example");
    std::vector<std::string_view> views(names.begin(), names.end());
    QCOMPARE(store.addDomains(views), std::int64_t{1});
    const int rank = static_cast<int>(largest);
    const std::map<int, std::vector<std::pair<std::int64_t, int>>> days = {
        {day("2024-01-01"), {{1, rank}, {1023, rank}, {1024, 1}, {1025, rank - 1}}},
        {day("2024-01-02"), {{1, 1}, {1023, rank}, {1024, rank}, {1025, 1}}},
        {day("2024-02-01"), {{1024, rank}}},
    };
    for (const auto &[dayNumber, ranks] : days) {
        std::uint64_t digest = 0;
        for (const auto &[id, r] : ranks)
            digest += Store::rankDigest(names[static_cast<std::size_t>(id - 1)], r);
        store.writeDay(dayNumber, ranks, digest);
    }
    const auto expectEveryDay = [&] {
        for (const auto &[dayNumber, ranks] : days)
            QCOMPARE(store.dayRanks(dayNumber), ranks);
        QCOMPARE(store.history("site1023.example", 0, 30000),
                 (History({{day("2024-01-01"), rank}, {day("2024-01-02"), rank}})));
        QCOMPARE(store.history("site1024.example", 0, 30000),
                 (History({{day("2024-01-01"), 1}, {day("2024-01-02"), rank}, {day("2024-02-01"), rank}})));
    };
    expectEveryDay();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(store.foldCompleteMonths(), 1);
    expectEveryDay();
}

// Ids go up to 2^26 - 1, the last slot of the last day chunk key of a day;
// one more is refused before the day is touched, as is a rank of 0.
void TestStoreLayout::domainIdsAtTheirEdges()
{
    QTemporaryDir dir;
    Store store = Store::openForWriting(str(dir.filePath("ranks.db")));
    const int d = day("2024-03-03");
    const std::vector<std::pair<std::int64_t, int>> edges = {{1, 1}, {kMaxDomainId, 2147483647}};
    store.writeDay(d, edges, 0);
    QCOMPARE(store.dayRanks(d), edges);
    QCOMPARE(store.dayRanks(d + 1), (std::vector<std::pair<std::int64_t, int>>{})); // the next day's keys
    for (const auto &refused : std::vector<std::pair<std::int64_t, int>>{{kMaxDomainId + 1, 1}, {0, 1}, {5, 0}}) {
        const std::vector<std::pair<std::int64_t, int>> day = {refused};
        try {
            store.writeDay(d, day, 0);
            QFAIL("an id or rank out of range was stored");
        } catch (const StoreError &error) {
            QVERIFY2(QString(error.what()).contains("out of range"), error.what());
        }
        QCOMPARE(store.dayRanks(d), edges);
    }
}

void TestStoreLayout::foldKeepsEveryHistoryWithItsGaps()
{
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("ranks.db"));
    Store store = Store::openForWriting(path);
    // 2024-01-20 to 2024-03-05: January and February complete before March.
    const int first = day("2024-01-20");
    {
        StoreTransaction transaction(store);
        for (int i = 0; i < 46; ++i)
            if (i % 9 != 4) // whole days missing too
                writeList(store, first + i, madeUpList(i));
        transaction.commit();
    }
    const auto before = allHistories(store);
    const auto versionBefore = store.contentVersion();
    std::vector<std::vector<std::pair<std::int64_t, int>>> daysBefore;
    for (int d : store.days())
        daysBefore.push_back(store.dayRanks(d));
    QCOMPARE(store.monthsToFold(), (std::vector<int>{day("2024-01-01"), day("2024-02-01")}));

    QCOMPARE(store.foldCompleteMonths(), 2);
    QCOMPARE(store.monthsToFold(), std::vector<int>{});
    QCOMPARE(store.foldCompleteMonths(), 0);

    Store reader = Store::openForReading(path);
    QCOMPARE(allHistories(reader), before);
    QCOMPARE(reader.contentVersion(), versionBefore);
    std::size_t i = 0;
    for (int d : reader.days())
        QCOMPARE(reader.dayRanks(d), daysBefore[i++]);
    // A span inside the folded months, with its ends on gaps.
    const auto part = reader.history("site3.example", first + 5, first + 20);
    std::vector<RankPoint> expected;
    for (const RankPoint &point : *before.at("site3.example"))
        if (point.day >= first + 5 && point.day <= first + 20)
            expected.push_back(point);
    QCOMPARE(part, History(expected));
    QVERIFY(!expected.empty());

    // Folded months live in month_chunks, the open month in day_chunks.
    QCOMPARE(integrityProblems(path), 0);
}

void TestStoreLayout::foldedDaysCanBeReplacedAndRemoved()
{
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("ranks.db"));
    Store store = Store::openForWriting(path);
    for (const char *iso : {"2024-01-05", "2024-01-06", "2024-01-07", "2024-02-01"})
        writeList(store, day(iso), madeUpList(day(iso) % 10));
    QCOMPARE(store.foldCompleteMonths(), 1);

    // A folded day imported again, with other ranks and without one domain.
    DayList changed = madeUpList(3);
    changed.erase(changed.begin());
    for (auto &[domain, rank] : changed)
        rank += 7;
    writeList(store, day("2024-01-06"), changed);
    store.removeDay(day("2024-01-07"));
    const auto expected = [&] {
        std::map<std::string, History> histories;
        for (int i = 0; i < 60; ++i) {
            const std::string name = "site" + std::to_string(i) + ".example";
            std::vector<RankPoint> points;
            for (const auto &[iso, list] :
                 {std::pair<const char *, DayList>{"2024-01-05", madeUpList(day("2024-01-05") % 10)},
                  {"2024-01-06", changed},
                  {"2024-02-01", madeUpList(day("2024-02-01") % 10)}})
                for (const auto &[domain, rank] : list)
                    if (domain == name)
                        points.push_back({day(iso), rank});
            histories[name] = points.empty() ? History() : History(points);
        }
        return histories;
    }();
    QCOMPARE(allHistories(store), expected); // read across the folded and the replaced days
    QCOMPARE(store.monthsToFold(), std::vector<int>{day("2024-01-01")});
    QCOMPARE(store.foldCompleteMonths(), 1);
    QCOMPARE(allHistories(store), expected);
    QCOMPARE(store.days(), (std::vector<int>{day("2024-01-05"), day("2024-01-06"), day("2024-02-01")}));
    QCOMPARE(storetest::rankCountOnDay(store, day("2024-01-06")), std::int64_t(changed.size()));
}

// A month folded a slice of domain ids at a time: after every slice, a second
// connection reads every history and every day as before, the ids on both
// sides of each slice's end included; a day of the month replaced or
// removed half-way finishes the fold first and lands whole.
void TestStoreLayout::slicedFoldKeepsEveryHistoryAtEachStep_data()
{
    QTest::addColumn<QString>("afterFirstSlice");
    QTest::newRow("slices alone") << QString();
    QTest::newRow("a day replaced half-way") << QStringLiteral("replace");
    QTest::newRow("a day removed half-way") << QStringLiteral("remove");
}

void TestStoreLayout::slicedFoldKeepsEveryHistoryAtEachStep()
{
    QFETCH(QString, afterFirstSlice);
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("ranks.db"));
    Store store = Store::openForWriting(path);
    // Enough domains for three slices (a slice is at least 4096 ids).
    constexpr int domains = 12000;
    auto listFor = [](int index) {
        DayList list;
        for (int i = 0; i < domains; ++i)
            if ((i + index) % 7 != 0) // gaps
                list.emplace_back("site" + std::to_string(i) + ".example", 1 + (i * 31 + index * 17) % 50000);
        return list;
    };
    std::map<int, DayList> lists;
    for (const char *iso : {"2024-01-29", "2024-01-31", "2024-02-01"})
        lists[day(iso)] = listFor(day(iso) % 13);
    {
        StoreTransaction transaction(store);
        for (const auto &[d, list] : lists)
            writeList(store, d, list);
        transaction.commit();
    }
    const auto expectedHistories = [&] {
        std::map<std::string, History> histories;
        for (const auto &[d, list] : lists)
            for (const auto &[domain, rank] : list) {
                History &history = histories[domain];
                if (!history)
                    history.emplace();
                history->push_back({d, rank});
            }
        for (int i = 0; i < domains; ++i)
            histories.try_emplace("site" + std::to_string(i) + ".example");
        return histories;
    };
    const auto versionBefore = store.contentVersion();

    Store reader = Store::openForReading(path);
    auto checkEveryDay = [&](const char *when) {
        QVERIFY2(allHistories(reader, domains) == expectedHistories(), when);
        QCOMPARE(reader.days().size(), lists.size());
        for (const auto &[d, list] : lists) {
            std::vector<std::pair<std::int64_t, int>> expected;
            for (const auto &[domain, rank] : list)
                expected.emplace_back(*reader.findDomainId(domain), rank);
            std::sort(expected.begin(), expected.end());
            QVERIFY2(reader.dayRanks(d) == expected, (isoDay(d) + " " + when).c_str());
        }
    };

    std::vector<std::int64_t> reached;
    int slices = 0;
    while (!store.monthsToFold().empty() && slices < 10) {
        store.foldCompleteMonths(FoldPace::Sliced, [&](const FoldProgress &fold) {
            QCOMPARE(fold.firstDayOfMonth, day("2024-01-01"));
            reached.push_back(fold.foldedUpTo);
        });
        ++slices;
        checkEveryDay(("after slice " + std::to_string(slices)).c_str());
        if (slices == 1 && !afterFirstSlice.isEmpty()) {
            QCOMPARE(store.monthsToFold(), std::vector<int>{day("2024-01-01")}); // half-way indeed
            if (afterFirstSlice == "replace") {
                DayList changed = listFor(5);
                changed.pop_back();
                lists[day("2024-01-29")] = changed;
                writeList(store, day("2024-01-29"), changed);
            } else {
                lists.erase(day("2024-01-31"));
                store.removeDay(day("2024-01-31"));
            }
            checkEveryDay("after the change");
        }
    }
    if (afterFirstSlice.isEmpty()) {
        QCOMPARE(reached, (std::vector<std::int64_t>{4095, 8191, domains}));
        QCOMPARE(reader.contentVersion(), versionBefore);
    } else {
        // The change finished the fold itself; a replaced day is folded again whole.
        QCOMPARE(reached.front(), std::int64_t{4095});
        QCOMPARE(reached.size(), std::size_t(afterFirstSlice == "replace" ? 2 : 1));
    }
    QCOMPARE(store.monthsToFold(), std::vector<int>{});
    QCOMPARE(integrityProblems(path), 0);
}

// The same year of lists imported in order and shuffled, through the
// command, land in the same places.
void TestStoreLayout::outOfOrderImportEqualsInOrder()
{
    QTemporaryDir dir;
    std::vector<std::string> files;
    const int first = day("2023-11-25");
    for (int i = 0; i < 70; ++i) {
        const QString file = dir.filePath(QString::fromStdString("list-" + isoDay(first + i) + ".csv"));
        storetest::writePlain(file, csvOf(madeUpList(i)));
        files.push_back(str(file));
    }
    const std::string inOrder = str(dir.filePath("in-order.db"));
    std::vector<std::string> args = {"--db", inOrder};
    args.insert(args.end(), files.begin(), files.end());
    QCOMPARE(runImport(args).status, 0);

    std::vector<std::string> shuffled = files;
    std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
    const std::string outOfOrder = str(dir.filePath("out-of-order.db"));
    // In three runs, so that later runs land in months folded by earlier ones.
    for (std::size_t part = 0; part < 3; ++part) {
        std::vector<std::string> some = {"--db", outOfOrder};
        for (std::size_t i = part; i < shuffled.size(); i += 3)
            some.push_back(shuffled[i]);
        const auto run = runImport(some);
        QVERIFY2(run.status == 0, run.err.c_str());
    }

    Store a = Store::openForReading(inOrder);
    Store b = Store::openForReading(outOfOrder);
    QCOMPARE(b.days(), a.days());
    QCOMPARE(allHistories(b), allHistories(a));
    QCOMPARE(b.contentVersion(), a.contentVersion());
    QCOMPARE(b.monthsToFold(), std::vector<int>{});
    // Every month before the newest one is folded; the newest is day-major.
    QCOMPARE(a.monthsToFold(), std::vector<int>{});
}

void TestStoreLayout::contentVersionFollowsTheContent()
{
    QTemporaryDir dir;
    Store store = Store::openForWriting(str(dir.filePath("ranks.db")));
    QCOMPARE(store.contentVersion(), std::uint64_t{0});
    writeList(store, day("2024-05-01"), madeUpList(1));
    const auto one = store.contentVersion();
    QVERIFY(one != 0);
    writeList(store, day("2024-05-02"), madeUpList(1));
    const auto two = store.contentVersion();
    QVERIFY(two != one); // the same ranks on another day are other content
    DayList changed = madeUpList(1);
    changed[3].second += 1;
    writeList(store, day("2024-05-02"), changed);
    QVERIFY(store.contentVersion() != two);
    writeList(store, day("2024-05-02"), madeUpList(1));
    QCOMPARE(store.contentVersion(), two); // back to the same content
    store.removeDay(day("2024-05-02"));
    QCOMPARE(store.contentVersion(), one);
    const auto id = storetest::findOrAddDomain(store, "site1.example");
    storetest::putRank(store, id, day("2024-05-01"), 77);
    QVERIFY(store.contentVersion() != one);
}

// A second connection reads while a fold rewrites two months: every read
// gives the whole history, never a day missing or doubled.
void TestStoreLayout::readerDuringFoldSeesWholeHistories()
{
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("ranks.db"));
    Store writer = Store::openForWriting(path);
    const int first = day("2024-01-01");
    {
        StoreTransaction transaction(writer);
        for (int i = 0; i < 62; ++i) {
            DayList list;
            for (int j = 0; j < 3000; ++j)
                list.emplace_back("site" + std::to_string(j) + ".example", 1 + (j * 13 + i) % 5000);
            writeList(writer, first + i, list);
        }
        transaction.commit();
    }
    Store reader = Store::openForReading(path);
    const auto expected = allHistories(reader, 5);
    std::atomic<bool> done = false;
    int folded = 0;
    std::thread folder([&] {
        folded = writer.foldCompleteMonths();
        done = true;
    });
    int reads = 0, wrong = 0;
    while (!done || reads == 0) {
        StoreTransaction snapshot(reader, StoreTransaction::Kind::Read);
        wrong += allHistories(reader, 5) != expected;
        wrong += reader.rankCount() != 62 * 3000;
        snapshot.commit();
        ++reads;
    }
    folder.join();
    QCOMPARE(folded, 2);
    QCOMPARE(wrong, 0);
    QCOMPARE(allHistories(reader, 5), expected);
    QVERIFY(reads > 0);
}

void TestStoreLayout::firstFormatIsRefusedThenMigrated()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.db");
    // A store exactly as the first format wrote it.
    storetest::runSql(path, (std::string(storetest::kFirstFormatSchema) + R"sql(
        INSERT INTO domains VALUES (1, 'a.example'), (2, 'b.example'), (3, 'unranked.example');
        -- 2024-01-30, 2024-01-31, 2024-02-02 and 2024-03-01
        INSERT INTO ranks VALUES (1, 19752, 5), (2, 19752, 9), (1, 19753, 4), (2, 19755, 1), (1, 19783, 2);
    )sql")
                                .c_str());
    expectRefusalNamingMigrate(path);
    if (QTest::currentTestFailed())
        return;

    const auto run = runMigrate(path);
    QCOMPARE(run.status, 0);
    QCOMPARE(QString::fromStdString(run.out), path + ": converted to the current format (4 days)\n");

    Store store = Store::openForReading(str(path));
    QCOMPARE(store.history("a.example", 0, 30000), (History({{19752, 5}, {19753, 4}, {19783, 2}})));
    QCOMPARE(store.history("b.example", 0, 30000), (History({{19752, 9}, {19755, 1}})));
    QCOMPARE(store.history("unranked.example", 0, 30000), std::nullopt);
    QCOMPARE(store.days(), (std::vector<int>{19752, 19753, 19755, 19783}));
    QCOMPARE(store.monthsToFold(), std::vector<int>{}); // January and February folded

    // The same days imported into a new store give the same content version.
    Store fresh = Store::openForWriting(str(dir.filePath("fresh.db")));
    writeList(fresh, 19752, {{"a.example", 5}, {"b.example", 9}});
    writeList(fresh, 19753, {{"a.example", 4}});
    writeList(fresh, 19755, {{"b.example", 1}});
    writeList(fresh, 19783, {{"a.example", 2}});
    QCOMPARE(store.contentVersion(), fresh.contentVersion());

    const auto again = runMigrate(path);
    QCOMPARE(again.status, 0);
    QCOMPARE(QString::fromStdString(again.out), path + ": already in the current format\n");
}

// The second format kept today's chunks but its names in a rowid table with
// a unique index; the store is made in today's format and then given that
// table back, exactly as the second format declared it.
void TestStoreLayout::rowidNamesFormatIsRefusedThenMigrated()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("second.db");
    std::map<std::string, History> before;
    std::uint64_t versionBefore = 0;
    {
        Store store = Store::openForWriting(str(path));
        for (int i = 0; i < 40; ++i) // January folded, February day-major
            if (i % 6 != 2)
                writeList(store, day("2024-01-10") + i, madeUpList(i));
        QCOMPARE(store.foldCompleteMonths(), 1);
        before = allHistories(store);
        versionBefore = store.contentVersion();
    }
    storetest::giveRowidNames(path);
    expectRefusalNamingMigrate(path);
    if (QTest::currentTestFailed())
        return;

    const auto run = runMigrate(path);
    QCOMPARE(run.status, 0);
    QCOMPARE(QString::fromStdString(run.out), path + ": converted to the current format (33 days)\n");
    {
        Store store = Store::openForReading(str(path));
        QCOMPARE(allHistories(store), before);
        QCOMPARE(store.contentVersion(), versionBefore);
        QCOMPARE(store.largestDomainId(), std::int64_t{60});
    }
    // New names get the next ids, after the old ones.
    const QString next = dir.filePath("2024-02-20.csv");
    storetest::writePlain(next, "1,site3.example\n2,new.example\n");
    QCOMPARE(runImport({"--db", str(path), str(next)}).status, 0);
    Store store = Store::openForReading(str(path));
    QCOMPARE(store.findDomainId("new.example"), std::optional<std::int64_t>(61));
    QCOMPARE(store.history("new.example", 0, 30000), (History({{day("2024-02-20"), 2}})));
    QCOMPARE(integrityProblems(str(path)), 0);
}

void TestStoreLayout::migrateCommandUsage()
{
    QTemporaryDir dir;
    auto migrate = [](const std::vector<std::string> &args) {
        return storetest::run([](const auto &a, auto &out, auto &err) { return runMigrateCommand(a, out, err); }, args);
    };
    QCOMPARE(migrate({"--db", str(dir.filePath("none.db"))}).status, 1);
    QVERIFY(migrate({"--db", str(dir.filePath("none.db"))}).err.find("no such file") != std::string::npos);
    QCOMPARE(migrate({"--help"}).status, 0);
    const QString foreign = dir.filePath("foreign.db");
    storetest::runSql(foreign, "CREATE TABLE invoices(id INTEGER PRIMARY KEY)");
    QCOMPARE(migrate({"--db", str(foreign)}).status, 1);
    storetest::runSql(foreign, "SELECT count(*) FROM invoices"); // untouched
}

// The real program, killed with SIGKILL once it has imported the last file
// and is folding months (October and November whole, December by slices);
// each kill leaves a whole store in which every day is either absent or
// complete, and the next runs finish the work.
void TestStoreLayout::killedFoldLeavesWholeDays()
{
    QTemporaryDir dir;
    const int first = day("2023-10-01");
    constexpr int dayCount = 95;
    constexpr int lines = 9000; // December folds in three slices of 4096 ids
    std::vector<std::string> files;
    auto listFor = [&](int i) {
        DayList list;
        for (int j = 0; j < lines; ++j)
            if ((j + i) % 11 != 0)
                list.emplace_back("d" + std::to_string(j) + ".example", j + 1 + (i * j) % 97);
        return list;
    };
    for (int i = 0; i < dayCount; ++i) {
        const QString file = dir.filePath(QString::fromStdString("list-" + isoDay(first + i) + ".csv"));
        storetest::writePlain(file, csvOf(listFor(i)));
        files.push_back(str(file));
    }
    const std::string path = str(dir.filePath("ranks.db"));
    QStringList args = {"import", "--db", QString::fromStdString(path)};
    for (const std::string &file : files)
        args << QString::fromStdString(file);

    int killedWhileWorking = 0;
    for (int round = 0; round < 3; ++round) {
        QProcess program;
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(QStringLiteral(SITEGAUGE_GRAPHD), args);
        QVERIFY(program.waitForStarted());
        // Kill once the files are in (the folds come next), a little later each round.
        const QByteArray lastFile = QByteArray::fromStdString(files.back()) + ": ";
        QByteArray output;
        while (!output.contains(lastFile) && program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            output += program.readAllStandardOutput();
        }
        for (int wait = 0; wait < round && program.state() == QProcess::Running; ++wait) {
            program.waitForReadyRead(50 * (round + 1)); // let a fold start and run a while
            output += program.readAllStandardOutput();
        }
        const bool stillWorking = program.state() == QProcess::Running;
        program.kill();
        program.waitForFinished();
        output += program.readAllStandardOutput();
        killedWhileWorking += stillWorking && !output.contains("Imported ");

        QCOMPARE(integrityProblems(path), 0);
        Store reader = Store::openForReading(path);
        for (int d : reader.days()) {
            const int i = d - first;
            QVERIFY(i >= 0 && i < dayCount);
            const DayList expected = listFor(i);
            const auto ranks = reader.dayRanks(d);
            QCOMPARE(storetest::rankCountOnDay(reader, d), std::int64_t(expected.size()));
            QCOMPARE(ranks.size(), expected.size());
        }
        const auto history = reader.history("d5.example", 0, 30000);
        QVERIFY(history);
        for (const RankPoint &point : *history) {
            const int i = point.day - first;
            QCOMPARE(point.rank, 5 + 1 + (i * 5) % 97);
        }
    }
    QVERIFY2(killedWhileWorking > 0, "the program always finished before the kill");
    // A run left alone finishes: every day in, October and November folded,
    // and December's first slice; each later day's import folds the next.
    auto runToTheEnd = [](const QStringList &arguments) {
        QProcess program;
        program.start(QStringLiteral(SITEGAUGE_GRAPHD), arguments);
        return program.waitForFinished(120000) && program.exitStatus() == QProcess::NormalExit &&
               program.exitCode() == 0;
    };
    QVERIFY(runToTheEnd(args));
    QCOMPARE(Store::openForReading(path).monthsToFold(), std::vector<int>{day("2023-12-01")});
    int laterDays = 0;
    while (!Store::openForReading(path).monthsToFold().empty() && laterDays < 4) {
        const QString file =
            dir.filePath(QString::fromStdString("list-" + isoDay(first + dayCount + laterDays) + ".csv"));
        storetest::writePlain(file, csvOf(listFor(dayCount + laterDays)));
        QVERIFY(runToTheEnd({"import", "--db", QString::fromStdString(path), file}));
        ++laterDays;
    }
    QCOMPARE(laterDays, 2); // three slices of December
    Store reader = Store::openForReading(path);
    QCOMPARE(reader.days().size(), std::size_t(dayCount + laterDays));
    QCOMPARE(reader.monthsToFold(), std::vector<int>{});
    QCOMPARE(integrityProblems(path), 0);
}

namespace {

// The first format's store for the migration kill test: kOldDomains domains
// over kOldDays days from 2023-12-09 (December folds after the conversion),
// a rank for most (domain, day) pairs.
constexpr int kOldDomains = 20000;
constexpr int kOldDays = 40;
constexpr int kOldFirstDay = 19700; // 2023-12-09

int oldRank(std::int64_t id, int dayIndex)
{
    return (id + dayIndex) % 9 == 0 ? 0 : static_cast<int>(1 + (id * 7 + dayIndex * 13) % 50000);
}

void writeFirstFormatStore(const QString &path)
{
    const std::string sql = std::string(storetest::kFirstFormatSchema) + R"sql(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                            std::to_string(kOldDomains) + R"sql()
            INSERT INTO domains SELECT i, 'site' || i || '.example' FROM n;
        WITH RECURSIVE d(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM d WHERE k < )sql" +
                            std::to_string(kOldDays - 1) + R"sql()
            INSERT INTO ranks SELECT id, )sql" +
                            std::to_string(kOldFirstDay) + R"sql( + k, 1 + (id * 7 + k * 13) % 50000
            FROM domains, d WHERE (id + k) % 9 != 0;
    )sql";
    storetest::runSql(path, sql.c_str());
}

// What another process sees of the file right now, without taking a lock
// the program could wait for.
struct FileState
{
    std::string format;       // committed mark; "" when unreadable
    std::int64_t names = -1;  // committed rows of `domains`; -1 when unreadable
    bool writeLocked = false; // a connection holds the WAL's write lock
};

FileState probeFile(const std::string &path)
{
    FileState state;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'format'", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            state.format = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM domains", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            state.names = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    // SQLite's WAL write lock is byte 120 of the -shm file (its WAL format);
    // asked after the connection above is closed, as closing this
    // descriptor drops every POSIX lock of this process on the file.
    const int shm = ::open((path + "-shm").c_str(), O_RDONLY);
    if (shm >= 0) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 120;
        lock.l_len = 1;
        state.writeLocked = fcntl(shm, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        ::close(shm);
    }
    return state;
}

// User and system CPU time a process has used so far, in milliseconds.
qint64 cpuMilliseconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t afterName = text.rfind(')');
    if (afterName == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    qint64 utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// Every day of the old store in the first format: its rows, count and sum
// by day, read behind the store's back.
void expectOldFormatWhole(const std::string &path)
{
    expectRefusalNamingMigrate(QString::fromStdString(path));
    QCOMPARE(integrityProblems(path), 0);
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    QCOMPARE(
        sqlite3_prepare_v2(db, "SELECT day, count(*), sum(rank) FROM ranks GROUP BY day ORDER BY day", -1, &s, nullptr),
        SQLITE_OK);
    int days = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const int k = sqlite3_column_int(s, 0) - kOldFirstDay;
        std::int64_t count = 0, sum = 0;
        for (std::int64_t id = 1; id <= kOldDomains; ++id)
            if (const int rank = oldRank(id, k)) {
                ++count;
                sum += rank;
            }
        if (k != days || sqlite3_column_int64(s, 1) != count || sqlite3_column_int64(s, 2) != sum)
            break;
        ++days;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    QCOMPARE(days, kOldDays);
}

void expectNewFormatWhole(const std::string &path)
{
    QCOMPARE(integrityProblems(path), 0);
    std::optional<Store> opened;
    try {
        opened.emplace(Store::openForReading(path));
    } catch (const StoreError &error) {
        QFAIL(error.what());
    }
    Store &store = *opened;
    std::vector<int> expectedDays;
    for (int k = 0; k < kOldDays; ++k)
        expectedDays.push_back(kOldFirstDay + k);
    QCOMPARE(store.days(), expectedDays);
    for (int k = 0; k < kOldDays; ++k) {
        std::vector<std::pair<std::int64_t, int>> expected;
        for (std::int64_t id = 1; id <= kOldDomains; ++id)
            if (const int rank = oldRank(id, k))
                expected.emplace_back(id, rank);
        if (store.dayRanks(kOldFirstDay + k) != expected)
            QFAIL(qPrintable("day " + QString::fromStdString(isoDay(kOldFirstDay + k)) + " is not whole"));
    }
    QCOMPARE(store.history("site5.example", kOldFirstDay, kOldFirstDay), (History({{kOldFirstDay, oldRank(5, 0)}})));
}

// Where a kill round stops the real `migrate`: once it has the store open,
// while it holds the write lock of the conversion (early, and after a share
// of CPU time), and once the conversion is committed (folding and compacting).
enum class KillPoint { Opened, Converting, ConvertingLater, Converted };

struct KillRound
{
    const char *name;
    KillPoint point;
};

constexpr KillRound kKillRounds[] = {{"opened", KillPoint::Opened},
                                     {"converting", KillPoint::Converting},
                                     {"converting, later", KillPoint::ConvertingLater},
                                     {"converted", KillPoint::Converted}};

// Runs the real `migrate` on `path` and kills it with SIGKILL at `point`, as
// seen in the file: `before(state)` holds while the old store is the
// committed one, `after(state)` once the conversion is committed. Returns
// whether the kill came while it ran (false: it ended first).
bool migrateKilledAt(const std::string &path, const KillRound &round,
                     const std::function<bool(const FileState &)> &before,
                     const std::function<bool(const FileState &)> &after)
{
    QProcess program;
    program.start(QStringLiteral(SITEGAUGE_GRAPHD), {"migrate", "--db", QString::fromStdString(path)});
    if (!program.waitForStarted())
        return false;
    const QString wal = QString::fromStdString(path) + "-wal";
    qint64 cpuAtLock = -1;
    bool reached = false;
    QDeadlineTimer deadline(60000);
    while (!reached && program.state() == QProcess::Running && !deadline.hasExpired()) {
        // The WAL file is made when the program opens the store in WAL mode;
        // only then is probing the file harmless to it.
        if (QFile::exists(wal)) {
            if (round.point == KillPoint::Opened) {
                reached = true;
                break;
            }
            const FileState state = probeFile(path);
            const bool converting = state.writeLocked && before(state);
            if (converting && cpuAtLock < 0)
                cpuAtLock = cpuMilliseconds(program.processId());
            if (round.point == KillPoint::Converting)
                reached = converting;
            else if (round.point == KillPoint::ConvertingLater)
                reached = converting && cpuMilliseconds(program.processId()) - cpuAtLock >= 300;
            else
                reached = after(state);
        }
        if (!reached)
            program.waitForFinished(2); // a poll, not a decision: the state above decides
    }
    const bool killed = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished();
    [&] {
        QVERIFY2(!deadline.hasExpired(), round.name);
        QVERIFY2(reached || !killed, round.name);
    }();
    return killed;
}

// The two sides of a migration's commit, as a kill may leave the store.
struct MigrationSides
{
    std::function<bool(const FileState &)> isBefore, isAfter;
    std::function<void(const std::string &)> expectBeforeWhole, expectAfterWhole;
};

// Kills the real `migrate` of a copy of `pristine` at each KillPoint: each
// kill leaves the store whole on one side of the commit, and a run left alone
// then finishes. The kills must fall on both sides.
void killMigrationAtEachPoint(const QTemporaryDir &dir, const QString &pristine, const MigrationSides &sides)
{
    int beforeWhole = 0, afterWhole = 0;
    for (const KillRound &round : kKillRounds) {
        const std::string path = str(dir.filePath(QString("round-%1.db").arg(int(round.point))));
        QVERIFY(QFile::copy(pristine, QString::fromStdString(path)));
        const bool killed = migrateKilledAt(path, round, sides.isBefore, sides.isAfter);
        if (QTest::currentTestFailed())
            return;

        const FileState after = probeFile(path);
        const bool beforeCommit = sides.isBefore(after);
        qInfo("killed at '%s' (%s): %s the commit", round.name, killed ? "while running" : "after it ended",
              beforeCommit ? "before" : "after");
        if (beforeCommit) {
            sides.expectBeforeWhole(path);
            beforeWhole += killed;
        } else {
            QVERIFY2(sides.isAfter(after), round.name);
            sides.expectAfterWhole(path);
            afterWhole += killed;
        }
        if (QTest::currentTestFailed()) {
            qWarning("after the kill at '%s'", round.name);
            return;
        }
        const auto rest = runMigrate(QString::fromStdString(path));
        QCOMPARE(rest.status, 0);
        sides.expectAfterWhole(path);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(beforeWhole > 0, "no kill came before the commit");
    QVERIFY2(afterWhole > 0, "no kill came after the commit");
}

} // namespace

// The real `migrate` of a first-format store, killed at each KillPoint: each
// kill leaves either the old format whole or the new one whole.
void TestStoreLayout::killedMigrationLeavesOneFormatWhole()
{
    QTemporaryDir dir;
    const QString pristine = dir.filePath("pristine.db");
    writeFirstFormatStore(pristine);
    if (QTest::currentTestFailed())
        return;
    killMigrationAtEachPoint(dir, pristine,
                             {[](const FileState &state) { return state.format == "sitegauge-1"; },
                              [](const FileState &state) { return state.format == "sitegauge-3"; },
                              expectOldFormatWhole, expectNewFormatWhole});
}

namespace {

// The kill test's store converted, then given names as an older importer of
// today's format stored them: each even id is "WWW.site<id - 1>.example.",
// the name of the odd id before it once under the rule.
void writeStoreOfSplitSites(const QString &path)
{
    writeFirstFormatStore(path);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(runMigrate(path).status, 0);
    storetest::runSql(path, "UPDATE domains SET name = 'WWW.site' || (id - 1) || '.example.' WHERE id % 2 = 0");
}

// Every day of the store of split sites as it was written.
void expectSplitSitesWhole(const std::string &path)
{
    QCOMPARE(integrityProblems(path), 0);
    const Store store = Store::openForReading(path);
    QCOMPARE(store.domainCount(), std::int64_t{kOldDomains});
    QCOMPARE(store.findDomainId("WWW.site1.example."), std::optional<std::int64_t>(2));
    for (int k = 0; k < kOldDays; ++k) {
        std::vector<std::pair<std::int64_t, int>> expected;
        for (std::int64_t id = 1; id <= kOldDomains; ++id)
            if (const int rank = oldRank(id, k))
                expected.emplace_back(id, rank);
        if (store.dayRanks(kOldFirstDay + k) != expected)
            QFAIL(qPrintable("day " + QString::fromStdString(isoDay(kOldFirstDay + k)) + " is not whole"));
    }
}

// The same days with each site's two names merged into the odd id, keeping
// the best rank of the two, and the content version of those ranks.
void expectSitesMergedWhole(const std::string &path)
{
    QCOMPARE(integrityProblems(path), 0);
    const Store store = Store::openForReading(path);
    QCOMPARE(store.domainCount(), std::int64_t{kOldDomains / 2});
    QVERIFY(!store.findDomainId("WWW.site1.example."));
    std::uint64_t version = 0;
    for (int k = 0; k < kOldDays; ++k) {
        std::vector<std::pair<std::int64_t, int>> expected;
        std::uint64_t digest = 0;
        for (std::int64_t id = 1; id <= kOldDomains; id += 2) {
            const int a = oldRank(id, k), b = oldRank(id + 1, k);
            const int best = a && b ? std::min(a, b) : std::max(a, b);
            if (!best)
                continue;
            expected.emplace_back(id, best);
            digest += Store::rankDigest("site" + std::to_string(id) + ".example", best);
        }
        version += digestOfDay(kOldFirstDay + k, digest);
        if (store.dayRanks(kOldFirstDay + k) != expected)
            QFAIL(qPrintable("day " + QString::fromStdString(isoDay(kOldFirstDay + k)) + " is not whole"));
    }
    QCOMPARE(store.contentVersion(), version);
    QCOMPARE(store.history("site5.example", kOldFirstDay, kOldFirstDay),
             (History({{kOldFirstDay, std::min(oldRank(5, 0), oldRank(6, 0))}})));
}

} // namespace

// The real `migrate` of a current-format store whose sites are split over two
// names each, killed at each KillPoint: each kill leaves the split store
// whole or the merged one whole.
void TestStoreLayout::killedNameMergeLeavesOneStoreWhole()
{
    QTemporaryDir dir;
    const QString pristine = dir.filePath("pristine.db");
    writeStoreOfSplitSites(pristine);
    if (QTest::currentTestFailed())
        return;
    expectSplitSitesWhole(str(pristine));
    if (QTest::currentTestFailed())
        return;
    killMigrationAtEachPoint(dir, pristine,
                             {[](const FileState &state) { return state.names == kOldDomains; },
                              [](const FileState &state) { return state.names == kOldDomains / 2; },
                              expectSplitSitesWhole, expectSitesMergedWhole});
}

QTEST_GUILESS_MAIN(TestStoreLayout)
#include "tst_storelayout.moc"
