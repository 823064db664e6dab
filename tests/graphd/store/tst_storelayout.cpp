// The store's layout on real SQLite files: day-major days folded into month
// chunks and back, days arriving out of order or again, and the content version.

#include "chunkkeys.h"
#include "contentdigest.h"
#include "day.h"
#include "daylists.h"
#include "rankchunks.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storetransaction.h"
#include "storewriter.h"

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
using namespace storetest;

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
    // Sparse day chunks: cut, lengthened, a bitmap longer than a chunk's
    // slots, a bit width of 0 or 33.
    std::uint32_t sparseSlots[20] = {0, 7, 0, 900000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    std::string sparse;
    encodeDayChunk(sparseSlots, 20, sparse);
    QCOMPARE(int(static_cast<unsigned char>(sparse[0])), 0x80 | 20);
    QVERIFY(dayChunkIsValid(sparse));
    for (std::size_t cut = 0; cut < sparse.size(); ++cut)
        QVERIFY2(!dayChunkIsValid(std::string_view(sparse).substr(0, cut)), "a cut day chunk passed");
    QVERIFY(!dayChunkIsValid(sparse + "x"));
    QVERIFY(!dayChunkIsValid(std::string("\x80\x01\x01\x00", 4)));
    QVERIFY(!dayChunkIsValid(std::string("\xa1\x01\x01\x00\x00\x00\x00\x00", 8)));
    std::string tooLong = std::string("\x88\x81", 2) + std::string(129, '\0');
    QVERIFY(!dayChunkIsValid(tooLong));
    QCOMPARE(rankInDayChunk(sparse + "x", 1), 0u);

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

// Day chunks switch slot width at 256, 65536 and 16777216 and packed bit
// width at each power of two; month chunks pack differences as wide as the
// largest one and keep the first rank as a varint. Each rank on either side
// of an edge reads back exactly, from the encodings and from the store
// before and after its month is folded, at domain ids on both sides of a
// day chunk's end. A full chunk is dense where its slots are as small as
// the packed ranks and the bitmap; a chunk of two ranks is always sparse.
void TestStoreLayout::ranksAtWidthEdgesRoundTrip_data()
{
    QTest::addColumn<quint32>("largest");
    QTest::addColumn<int>("fullForm"); // the first byte of a chunk with every slot `largest`
    QTest::addColumn<int>("bits");     // of a sparse chunk's packed ranks

    QTest::newRow("255") << 255u << 1 << 8;
    QTest::newRow("256") << 256u << (0x80 | 9) << 9;
    QTest::newRow("65535") << 65535u << 2 << 16;
    QTest::newRow("65536") << 65536u << (0x80 | 17) << 17;
    QTest::newRow("16777215") << 16777215u << 3 << 24;
    QTest::newRow("16777216") << 16777216u << (0x80 | 25) << 25;
    QTest::newRow("2147483647") << 2147483647u << 4 << 31;
    QTest::newRow("4294967295") << 4294967295u << 4 << 32;
}

void TestStoreLayout::ranksAtWidthEdgesRoundTrip()
{
    QFETCH(quint32, largest);
    QFETCH(int, fullForm);
    QFETCH(int, bits);

    // The encodings: the largest rank in the last slot, a small one first.
    std::vector<std::uint32_t> daySlots(kDayChunkDomains, 0);
    daySlots[0] = 1;
    daySlots[kDayChunkDomains - 1] = largest;
    std::string chunk;
    encodeDayChunk(daySlots.data(), daySlots.size(), chunk);
    QCOMPARE(int(static_cast<unsigned char>(chunk[0])), 0x80 | bits);
    QCOMPARE(chunk.size(), std::size_t(2 + kDayChunkDomains / 8 + (2 * bits + 7) / 8));
    QCOMPARE(rankInDayChunk(chunk, 0), 1u);
    QCOMPARE(rankInDayChunk(chunk, 1), 0u);
    QCOMPARE(rankInDayChunk(chunk, kDayChunkDomains - 1), largest);
    // Every slot at the edge, each one read by its offset and by the walk.
    std::vector<std::uint32_t> full(kDayChunkDomains, largest);
    full[7] = largest - 1;
    encodeDayChunk(full.data(), full.size(), chunk);
    QCOMPARE(int(static_cast<unsigned char>(chunk[0])), fullForm);
    std::vector<std::uint32_t> walked(kDayChunkDomains, 0);
    forEachInDayChunk(chunk, [&](std::size_t slot, std::uint32_t rank) { walked.at(slot) = rank; });
    QCOMPARE(walked, full);
    for (std::size_t slot = 0; slot < full.size(); ++slot)
        QCOMPARE(rankInDayChunk(chunk, slot), full[slot]);
    if (largest == 4294967295u)
        return; // beyond the store's ranks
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
    StoreWriter store = StoreWriter::open(str(dir.filePath("ranks.db")));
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
            digest += digestOfRank(names[static_cast<std::size_t>(id - 1)], r);
        store.writeDay(dayNumber, ranks, digest);
    }
    const auto expectEveryDay = [&] {
        for (const auto &[dayNumber, ranks] : days)
            QCOMPARE(storetest::dayRanks(store, dayNumber), ranks);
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
    StoreWriter store = StoreWriter::open(str(dir.filePath("ranks.db")));
    const int d = day("2024-03-03");
    const std::vector<std::pair<std::int64_t, int>> edges = {{1, 1}, {kMaxDomainId, 2147483647}};
    store.writeDay(d, edges, 0);
    QCOMPARE(storetest::dayRanks(store, d), edges);
    QCOMPARE(storetest::dayRanks(store, d + 1), (std::vector<std::pair<std::int64_t, int>>{})); // the next day's keys
    for (const auto &refused : std::vector<std::pair<std::int64_t, int>>{{kMaxDomainId + 1, 1}, {0, 1}, {5, 0}}) {
        const std::vector<std::pair<std::int64_t, int>> day = {refused};
        try {
            store.writeDay(d, day, 0);
            QFAIL("an id or rank out of range was stored");
        } catch (const StoreError &error) {
            QVERIFY2(QString(error.what()).contains("out of range"), error.what());
        }
        QCOMPARE(storetest::dayRanks(store, d), edges);
    }
}

void TestStoreLayout::foldKeepsEveryHistoryWithItsGaps()
{
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("ranks.db"));
    StoreWriter store = StoreWriter::open(path);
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
        daysBefore.push_back(storetest::dayRanks(store, d));
    QCOMPARE(store.monthsToFold(), (std::vector<int>{day("2024-01-01"), day("2024-02-01")}));

    QCOMPARE(store.foldCompleteMonths(), 2);
    QCOMPARE(store.monthsToFold(), std::vector<int>{});
    QCOMPARE(store.foldCompleteMonths(), 0);

    StoreReader reader = StoreReader::open(path);
    QCOMPARE(allHistories(reader), before);
    QCOMPARE(reader.contentVersion(), versionBefore);
    std::size_t i = 0;
    for (int d : reader.days())
        QCOMPARE(storetest::dayRanks(reader, d), daysBefore[i++]);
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
    StoreWriter store = StoreWriter::open(path);
    for (const char *iso : {"2024-01-05", "2024-01-06", "2024-01-07", "2024-02-01"})
        writeList(store, day(iso), madeUpList(day(iso) % 10));
    QCOMPARE(store.foldCompleteMonths(), 1);

    // A folded day imported again, with other ranks and without one domain.
    DayList changed = madeUpList(3);
    changed.erase(changed.begin());
    for (auto &[domain, rank] : changed)
        rank += 7;
    writeList(store, day("2024-01-06"), changed);
    storetest::removeDay(store, day("2024-01-07"));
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
    StoreWriter store = StoreWriter::open(path);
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

    StoreReader reader = StoreReader::open(path);
    auto checkEveryDay = [&](const char *when) {
        QVERIFY2(allHistories(reader, domains) == expectedHistories(), when);
        QCOMPARE(reader.days().size(), lists.size());
        for (const auto &[d, list] : lists) {
            std::vector<std::pair<std::int64_t, int>> expected;
            for (const auto &[domain, rank] : list)
                expected.emplace_back(*reader.findDomainId(domain), rank);
            std::sort(expected.begin(), expected.end());
            QVERIFY2(storetest::dayRanks(reader, d) == expected, (isoDay(d) + " " + when).c_str());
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
                storetest::removeDay(store, day("2024-01-31"));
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
    const int first = day("2023-11-25");
    std::vector<int> days;
    for (int i = 0; i < 70; ++i)
        days.push_back(first + i);
    const std::string inOrder = str(dir.filePath("in-order.db"));
    {
        StoreWriter store = StoreWriter::open(inOrder);
        for (int d : days)
            writeList(store, d, madeUpList(d - first));
        store.foldCompleteMonths(FoldPace::Sliced);
    }

    std::vector<int> shuffled = days;
    std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
    const std::string outOfOrder = str(dir.filePath("out-of-order.db"));
    // In three runs, each folding after it as an import does, so that later
    // runs land in months folded by earlier ones.
    for (std::size_t part = 0; part < 3; ++part) {
        StoreWriter store = StoreWriter::open(outOfOrder);
        for (std::size_t i = part; i < shuffled.size(); i += 3)
            writeList(store, shuffled[i], madeUpList(shuffled[i] - first));
        store.foldCompleteMonths(FoldPace::Sliced);
    }

    StoreReader a = StoreReader::open(inOrder);
    StoreReader b = StoreReader::open(outOfOrder);
    QCOMPARE(b.days(), a.days());
    QCOMPARE(allHistories(b), allHistories(a));
    QCOMPARE(b.contentVersion(), a.contentVersion());
    QCOMPARE(storetest::monthsToFold(b), std::vector<int>{});
    // Every month before the newest one is folded; the newest is day-major.
    QCOMPARE(storetest::monthsToFold(a), std::vector<int>{});
}

void TestStoreLayout::contentVersionFollowsTheContent()
{
    QTemporaryDir dir;
    StoreWriter store = StoreWriter::open(str(dir.filePath("ranks.db")));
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
    storetest::removeDay(store, day("2024-05-02"));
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
    StoreWriter writer = StoreWriter::open(path);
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
    StoreReader reader = StoreReader::open(path);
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

QTEST_GUILESS_MAIN(TestStoreLayout)
#include "tst_storelayout.moc"
