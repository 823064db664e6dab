// The SQLite store on real files: opening, look-ups, hostile names, change
// detection and snapshots.

#include "contentdigest.h"
#include "day.h"
#include "domain.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storetransaction.h"
#include "storewriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <optional>
#include <set>

using namespace graphd;

namespace {

// The dereference assumes parseIsoDay accepts this fixed date; the look-up test puts its ranks on
// the 41 days that end here.
const int endDay = *parseIsoDay("2024-06-30");

} // namespace

// Each slot makes its own store inside a QTemporaryDir, so no test sees another test's files, and
// each directory is deleted when its slot returns.
class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void openForReadingRefuses_data();
    void openForReadingRefuses();
    void openForWritingRefusesForeignDatabase();
    void emptyStore();
    void historyInRangeWithGaps();
    void putRankReplacesAndRemoveDayRemoves();
    void lookupsIgnoreCaseAndDecoration_data();
    void lookupsIgnoreCaseAndDecoration();
    void hostileNamesAreJustNames_data();
    void hostileNamesAreJustNames();
    void readerSeesAWriteOnlyAfterCommit();
    void dataVersionChangesOnOthersCommit();
    void rolledBackTransactionLeavesNoTrace();
    void movedStoreKeepsWorking();
};

void TestStore::openForReadingRefuses_data()
{
    QTest::addColumn<QByteArray>("content"); // "-" for no file at all
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << QByteArray("-") << "no such file";
    // Twenty-five bytes repeated 100 times gives a 2500-byte plain text file, so the refusal
    // cannot come from the file being too short.
    QTest::newRow("text file") << QByteArray("1,google.com\n2,yahoo.com\n").repeated(100)
                               << "not a Sitegauge store (the file is not an SQLite database)";
    // An empty file gets only the general reason, so this row checks just that prefix.
    QTest::newRow("empty file") << QByteArray() << "not a Sitegauge store";
}

void TestStore::openForReadingRefuses()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("ranks.db");
    // For the "-" row the path is never created, so the open meets a file that is not there.
    if (content != "-")
        storetest::writePlain(path, content);
    try {
        StoreReader::open(path.toStdString());
        QFAIL("opened something that is not a store");
    } catch (const StoreError &error) {
        const QString message = QString::fromStdString(error.what());
        // Every refusal begins with the path and ": ", so the message names the file that was
        // refused.
        QVERIFY2(message.startsWith(path + ": "), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }
}

void TestStore::openForWritingRefusesForeignDatabase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("other.db");
    storetest::runSql(path, "CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL)");
    // The writer is tried first and the reader second. Both must refuse with the same prefix and
    // leave the foreign table alone, which the query after the loop checks.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                StoreWriter::open(path.toStdString());
            else
                StoreReader::open(path.toStdString());
            QFAIL("took another program's database for a store");
        } catch (const StoreError &error) {
            const QString message = QString::fromStdString(error.what());
            QVERIFY2(message.startsWith(path + ": not a Sitegauge store"), qPrintable(message));
        }
    }
    storetest::runSql(path, "SELECT count(*) FROM invoices"); // untouched

    // This database has a meta table whose format value is unknown. The reader must name that
    // value rather than give the general refusal.
    const QString wrongFormat = dir.filePath("future.db");
    storetest::runSql(wrongFormat, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                   "INSERT INTO meta VALUES('format', 'sitegauge-9')");
    try {
        StoreReader::open(wrongFormat.toStdString());
        QFAIL("read a store of an unknown format");
    } catch (const StoreError &error) {
        QVERIFY2(QString(error.what()).contains("unsupported store format 'sitegauge-9'"), error.what());
    }
}

void TestStore::emptyStore()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("new.db"));
    {
        StoreWriter writer = StoreWriter::open(path);
        QCOMPARE(writer.newestDay(), std::nullopt);
    }
    StoreReader reader = StoreReader::open(path);
    QCOMPARE(reader.newestDay(), std::nullopt);
    QCOMPARE(reader.oldestDay(), std::nullopt);
    // Even a range of 0 to 100000 gives nullopt when the store holds no domain.
    QCOMPARE(reader.history("google.com", 0, 100000), std::nullopt);
    QVERIFY(!reader.isSample());
    QCOMPARE(reader.domainCount(), 0);
}

void TestStore::historyInRangeWithGaps()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    {
        StoreWriter writer = StoreWriter::open(path);
        // All adds and ranks go into one transaction. Without the commit at the end, they would be
        // discarded when the transaction is destroyed, as rolledBackTransactionLeavesNoTrace
        // shows.
        StoreTransaction transaction(writer);
        const auto a = storetest::findOrAddDomain(writer, "a.example");
        const auto b = storetest::findOrAddDomain(writer, "b.example");
        storetest::findOrAddDomain(writer, "named-only.example");
        // Each rank is day - 90, so a.example holds 10, 11, 13, 16 and 20. The range 101..106
        // includes both ends, so it returns the ranks 11, 13 and 16.
        for (int day : {100, 101, 103, 106, 110})
            storetest::putRank(writer, a, day, day - 90);
        storetest::putRank(writer, b, 50, 7);
        transaction.commit();
    }
    StoreReader reader = StoreReader::open(path);
    QCOMPARE(reader.newestDay(), std::optional<int>(110));
    // The oldest day comes from b.example, so the day bounds cover all domains, not one.
    QCOMPARE(reader.oldestDay(), std::optional<int>(50));
    QCOMPARE(reader.history("a.example", 101, 106),
             (std::optional<std::vector<RankPoint>>({{101, 11}, {103, 13}, {106, 16}})));
    // Held, but not in this range: an empty history, not "no data".
    QCOMPARE(reader.history("b.example", 100, 110), (std::optional<std::vector<RankPoint>>(std::vector<RankPoint>{})));
    // A name without a single rank is as good as unknown.
    QCOMPARE(reader.history("named-only.example", 0, 200), std::nullopt);
    // c.example was never added, and it gives the same nullopt as a name that has no ranks.
    QCOMPARE(reader.history("c.example", 0, 200), std::nullopt);
    // Each day that holds any rank appears once, in ascending order. named-only.example adds no
    // day.
    QCOMPARE(reader.days(), (std::vector<int>{50, 100, 101, 103, 106, 110}));
}

void TestStore::putRankReplacesAndRemoveDayRemoves()
{
    QTemporaryDir dir;
    // No transaction is open here, so each write below is committed on its own.
    StoreWriter store = StoreWriter::open(storetest::str(dir.filePath("ranks.db")));
    const auto a = storetest::findOrAddDomain(store, "a.example");
    const auto b = storetest::findOrAddDomain(store, "b.example");
    QCOMPARE(storetest::findOrAddDomain(store, "a.example"), a); // found, not added again
    storetest::putRank(store, a, 10, 5);
    // A second rank for the same domain and day replaces the first: 5 becomes 3.
    storetest::putRank(store, a, 10, 3);
    storetest::putRank(store, a, 11, 4);
    storetest::putRank(store, b, 10, 9);
    QCOMPARE(store.history("a.example", 0, 20), (std::optional<std::vector<RankPoint>>({{10, 3}, {11, 4}})));
    // The three ranks are a on day 10, a on day 11 and b on day 10.
    QCOMPARE(store.rankCount(), 3); // the replaced rank is not counted twice

    // A day holds one rank per domain: a day listing one twice is refused,
    // and the day stays as it was.
    const std::uint64_t versionBefore = store.contentVersion();
    // The pairs are (domain id, rank). The digest passed to writeDay is the sum of the per-rank
    // digests.
    const std::vector<std::pair<std::int64_t, int>> twice = {{a, 1}, {a, 2}};
    try {
        store.writeDay(11, twice, digestOfRank("a.example", 1) + digestOfRank("a.example", 2));
        QFAIL("a day with two ranks for one domain was stored");
    } catch (const StoreError &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.startsWith(QString::fromStdString(store.path()) + ": "), error.what());
        QVERIFY2(message.contains("twice"), error.what());
    }
    // The refused write leaves day 11 with only a.example's earlier rank of 4, and the content
    // version stays unchanged.
    QCOMPARE(storetest::dayRanks(store, 11), (std::vector<std::pair<std::int64_t, int>>{{a, 4}}));
    QCOMPARE(store.contentVersion(), versionBefore);

    // Removing day 10 drops the ranks of both domains. b.example then has no rank left and reads
    // as unknown.
    storetest::removeDay(store, 10);
    QCOMPARE(storetest::rankCountOnDay(store, 10), 0);
    QCOMPARE(store.history("a.example", 0, 20), (std::optional<std::vector<RankPoint>>({{11, 4}})));
    QCOMPARE(store.history("b.example", 0, 20), std::nullopt);
}

void TestStore::lookupsIgnoreCaseAndDecoration_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("as stored") << "google.com";
    QTest::newRow("upper") << "GOOGLE.COM";
    // After normalizeDomain, each row must come back to the stored name. google.org sits beside
    // it; its history is nullopt, so a wrong match would fail the comparison.
    QTest::newRow("decorated") << "  HTTPS://www.Google.Com/ ";
    QTest::newRow("tab and scheme") << "\thttp://google.com";
}

void TestStore::lookupsIgnoreCaseAndDecoration()
{
    QFETCH(QString, typed);
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("sample.db"));
    {
        StoreWriter writer = StoreWriter::open(path);
        const std::int64_t id = storetest::findOrAddDomain(writer, "google.com");
        storetest::findOrAddDomain(writer, "google.org");
        // 31 consecutive days contain 6 or 7 multiples of 5, so the range endDay-30..endDay keeps
        // 24 or 25 points. That is why the test checks for more than 20. The ranks cycle through 1
        // to 3.
        for (int d = endDay - 40; d <= endDay; ++d)
            if (d % 5 != 0) // with gaps
                storetest::putRank(writer, id, d, 1 + d % 3);
    }
    StoreReader reader = StoreReader::open(path);
    const auto expected = reader.history("google.com", endDay - 30, endDay);
    QVERIFY(expected && expected->size() > 20);
    QCOMPARE(reader.history(normalizeDomain(typed.toStdString()), endDay - 30, endDay), expected);
}

void TestStore::hostileNamesAreJustNames_data()
{
    QTest::addColumn<QString>("name");
    // Each row looks like SQL or quoting, and each must be stored and found as an ordinary domain
    // name.
    QTest::newRow("drop table") << "x'); drop table ranks;--";
    QTest::newRow("quote") << "o'reilly.example";
    QTest::newRow("double quote") << "say\"hi\".example";
    QTest::newRow("or 1=1") << "' or '1'='1";
    QTest::newRow("percent and underscore") << "%_%";
    QTest::newRow("semicolon statement") << "a.com; delete from domains";
}

void TestStore::hostileNamesAreJustNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    {
        StoreWriter writer = StoreWriter::open(path);
        StoreTransaction transaction(writer);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "google.com"), 200, 1);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, name.toStdString()), 200, 77);
        transaction.commit();
    }
    StoreReader reader = StoreReader::open(path);
    QCOMPARE(reader.history(name.toStdString(), 0, 1000), (std::optional<std::vector<RankPoint>>({{200, 77}})));
    // Nothing matched by pattern or by injected SQL, and both tables intact.
    QCOMPARE(reader.history("%", 0, 1000), std::nullopt);
    QCOMPARE(reader.history("google.com", 0, 1000), (std::optional<std::vector<RankPoint>>({{200, 1}})));
    // Two domains and two ranks show that no row was added, deleted or matched twice.
    QCOMPARE(reader.domainCount(), 2);
    QCOMPARE(reader.rankCount(), 2);
}

void TestStore::readerSeesAWriteOnlyAfterCommit()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    StoreWriter writer = StoreWriter::open(path);
    // This rank is committed before the reader opens, because no transaction is open yet.
    storetest::putRank(writer, storetest::findOrAddDomain(writer, "a.example"), 1, 10);
    StoreReader reader = StoreReader::open(path);

    // The optional lets the test commit the transaction and destroy it at a chosen point, with
    // reset, while the test goes on.
    std::optional<StoreTransaction> write(std::in_place, writer);
    // Inside the open write: day 1 is removed and b.example gets day 2. The reader checks below
    // must see neither change.
    storetest::removeDay(writer, 1);
    storetest::putRank(writer, storetest::findOrAddDomain(writer, "b.example"), 2, 20);
    // The writer's open transaction is invisible to the reader (WAL: it is not blocked either).
    QCOMPARE(reader.newestDay(), std::optional<int>(1));
    QCOMPARE(storetest::rankCountOnDay(reader, 1), 1);

    // A read transaction keeps its snapshot across the writer's commit...
    std::optional<StoreTransaction> snapshot(std::in_place, reader, StoreTransaction::Kind::Read);
    QCOMPARE(reader.rankCount(), 1);
    write->commit();
    write.reset();
    // The writer has now committed, yet the pinned snapshot still counts the old single rank.
    QCOMPARE(reader.rankCount(), 1);
    QCOMPARE(reader.history("b.example", 0, 10), std::nullopt);
    snapshot->commit();
    snapshot.reset();
    // ...and the next read sees the new content.
    QCOMPARE(reader.newestDay(), std::optional<int>(2));
    QCOMPARE(reader.history("b.example", 0, 10), (std::optional<std::vector<RankPoint>>({{2, 20}})));
    // a.example's only rank was on day 1, which was removed, so it now reads as unknown.
    QCOMPARE(reader.history("a.example", 0, 10), std::nullopt);
}

void TestStore::dataVersionChangesOnOthersCommit()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    StoreWriter writer = StoreWriter::open(path);
    StoreReader reader = StoreReader::open(path);
    storetest::putRank(writer, storetest::findOrAddDomain(writer, "a.example"), 1, 10);
    // This is sampled after the writer's first put, so only later commits by the writer can change
    // it.
    const auto before = reader.dataVersion();
    // Reading, alone or in a read transaction, changes nothing.
    QCOMPARE(reader.newestDay(), std::optional<int>(1));
    {
        StoreTransaction snapshot(reader, StoreTransaction::Kind::Read);
        QCOMPARE(reader.days(), std::vector<int>{1});
        QCOMPARE(reader.history("a.example", 0, 10), (std::optional<std::vector<RankPoint>>({{1, 10}})));
        snapshot.commit();
    }
    QCOMPARE(reader.dataVersion(), before);

    {
        StoreTransaction write(writer);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "b.example"), 2, 20);
        QCOMPARE(reader.dataVersion(), before); // not yet committed
        write.commit();
    }
    const auto after = reader.dataVersion();
    // The writer's commit on the other connection changes the version. The second call returns the
    // same value, because nothing was committed in between.
    QVERIFY(after != before);
    QCOMPARE(reader.dataVersion(), after);
    // The reader's list of days follows the version; the writer's own
    // commits do not move its version, and its list follows them anyway.
    QCOMPARE(reader.days(), (std::vector<int>{1, 2}));
    QCOMPARE(writer.days(), (std::vector<int>{1, 2}));
}

void TestStore::rolledBackTransactionLeavesNoTrace()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    StoreWriter writer = StoreWriter::open(path);
    storetest::putRank(writer, storetest::findOrAddDomain(writer, "kept.example"), 1, 1);
    // The throw unwinds the scope while the transaction is still uncommitted, so its destructor
    // has to roll back both puts.
    try {
        StoreTransaction transaction(writer);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "lost.example"), 1, 2);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "lost.example"), 2, 2);
        QVERIFY(storetest::inTransaction(writer));
        // Inside its own transaction, the writer already sees the uncommitted day 2.
        QCOMPARE(writer.days(), (std::vector<int>{1, 2}));
        throw std::runtime_error("failure in the middle");
    } catch (const std::runtime_error &) {
    }
    QVERIFY(!storetest::inTransaction(writer));
    QCOMPARE(writer.days(), std::vector<int>{1}); // no stale list of days after the rollback
    QCOMPARE(storetest::dayRanks(writer, 1).size(), std::size_t(1));
    // The domain added inside the transaction is gone as well, not only its ranks.
    QCOMPARE(writer.findDomainId("lost.example"), std::nullopt);
    QCOMPARE(writer.rankCount(), 1);
}

void TestStore::movedStoreKeepsWorking()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    StoreWriter first = StoreWriter::open(path);
    storetest::putRank(first, storetest::findOrAddDomain(first, "a.example"), 5, 1);
    // From here on only second is used; first is moved-from and is not touched again.
    StoreWriter second = std::move(first);
    QCOMPARE(second.newestDay(), std::optional<int>(5));
    std::vector<StoreReader> readers;
    // Three readers stay open on the file at the same time as the writer, and each must see the
    // committed rank.
    for (int i = 0; i < 3; ++i)
        readers.push_back(StoreReader::open(path));
    for (const StoreReader &reader : readers)
        QCOMPARE(reader.history("a.example", 0, 10), (std::optional<std::vector<RankPoint>>({{5, 1}})));
    QCOMPARE(QString::fromStdString(second.path()), QString::fromStdString(path));
}

// Q_OBJECT is declared in this .cpp file, so the moc output must be included here for the build to
// link.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
