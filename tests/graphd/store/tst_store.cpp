// The SQLite store on real files: opening, look-ups, hostile names, change
// detection, snapshots, and the sample data and its command.

#include "day.h"
#include "domain.h"
#include "samplecommand.h"
#include "samplehistories.h"
#include "store.h"
#include "storetestsupport.h"
#include "storetransaction.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <optional>
#include <set>

using namespace graphd;

namespace {

storetest::CommandRun runSample(const std::vector<std::string> &args)
{
    return storetest::run([](const auto &a, auto &out, auto &err) { return runSampleCommand(a, out, err); }, args);
}

// A digest of everything a reader can see, independent of row ids.
QByteArray contentDigest(const Store &store)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<std::string> names;
    store.forEachDomain([&](std::string_view name, std::int64_t) { names.emplace_back(name); });
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        hash.addData(QByteArray::fromStdString(name + "\n"));
        for (const RankPoint &p : store.history(name, -100000, 100000).value_or(std::vector<RankPoint>{}))
            hash.addData(QByteArray::number(p.day) + ':' + QByteArray::number(p.rank) + ' ');
    }
    hash.addData(store.isSample() ? "sample" : "real");
    return hash.result().toHex();
}

const int endDay = *parseIsoDay("2024-06-30");

} // namespace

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

    void sampleIsDeterministic();
    void sampleShape();
    void sampleCommandFillsAndReplaces();
    void sampleCommandRefusesImportedStore();
    void sampleCommandUsage_data();
    void sampleCommandUsage();
};

void TestStore::openForReadingRefuses_data()
{
    QTest::addColumn<QByteArray>("content"); // "-" for no file at all
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << QByteArray("-") << "no such file";
    QTest::newRow("text file") << QByteArray("1,google.com\n2,yahoo.com\n").repeated(100)
                               << "not a Sitegauge store (the file is not an SQLite database)";
    QTest::newRow("empty file") << QByteArray() << "not a Sitegauge store";
}

void TestStore::openForReadingRefuses()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("ranks.db");
    if (content != "-")
        storetest::writePlain(path, content);
    try {
        Store::openForReading(path.toStdString());
        QFAIL("opened something that is not a store");
    } catch (const StoreError &error) {
        const QString message = QString::fromStdString(error.what());
        QVERIFY2(message.startsWith(path + ": "), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }
}

void TestStore::openForWritingRefusesForeignDatabase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("other.db");
    storetest::runSql(path, "CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL)");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                Store::openForWriting(path.toStdString());
            else
                Store::openForReading(path.toStdString());
            QFAIL("took another program's database for a store");
        } catch (const StoreError &error) {
            const QString message = QString::fromStdString(error.what());
            QVERIFY2(message.startsWith(path + ": not a Sitegauge store"), qPrintable(message));
        }
    }
    storetest::runSql(path, "SELECT count(*) FROM invoices"); // untouched

    const QString wrongFormat = dir.filePath("future.db");
    storetest::runSql(wrongFormat, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                   "INSERT INTO meta VALUES('format', 'sitegauge-9')");
    try {
        Store::openForReading(wrongFormat.toStdString());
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
        Store writer = Store::openForWriting(path);
        QCOMPARE(writer.newestDay(), std::nullopt);
    }
    Store reader = Store::openForReading(path);
    QCOMPARE(reader.newestDay(), std::nullopt);
    QCOMPARE(reader.oldestDay(), std::nullopt);
    QCOMPARE(reader.history("google.com", 0, 100000), std::nullopt);
    QVERIFY(!reader.isSample());
    QCOMPARE(reader.domainCount(), 0);
}

void TestStore::historyInRangeWithGaps()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    {
        Store writer = Store::openForWriting(path);
        StoreTransaction transaction(writer);
        const auto a = storetest::findOrAddDomain(writer, "a.example");
        const auto b = storetest::findOrAddDomain(writer, "b.example");
        storetest::findOrAddDomain(writer, "named-only.example");
        for (int day : {100, 101, 103, 106, 110})
            storetest::putRank(writer, a, day, day - 90);
        storetest::putRank(writer, b, 50, 7);
        transaction.commit();
    }
    Store reader = Store::openForReading(path);
    QCOMPARE(reader.newestDay(), std::optional<int>(110));
    QCOMPARE(reader.oldestDay(), std::optional<int>(50));
    QCOMPARE(reader.history("a.example", 101, 106),
             (std::optional<std::vector<RankPoint>>({{101, 11}, {103, 13}, {106, 16}})));
    // Held, but not in this range: an empty history, not "no data".
    QCOMPARE(reader.history("b.example", 100, 110), (std::optional<std::vector<RankPoint>>(std::vector<RankPoint>{})));
    // A name without a single rank is as good as unknown.
    QCOMPARE(reader.history("named-only.example", 0, 200), std::nullopt);
    QCOMPARE(reader.history("c.example", 0, 200), std::nullopt);
    QCOMPARE(reader.days(), (std::vector<int>{50, 100, 101, 103, 106, 110}));
}

void TestStore::putRankReplacesAndRemoveDayRemoves()
{
    QTemporaryDir dir;
    Store store = Store::openForWriting(storetest::str(dir.filePath("ranks.db")));
    const auto a = storetest::findOrAddDomain(store, "a.example");
    const auto b = storetest::findOrAddDomain(store, "b.example");
    QCOMPARE(storetest::findOrAddDomain(store, "a.example"), a); // found, not added again
    storetest::putRank(store, a, 10, 5);
    storetest::putRank(store, a, 10, 3);
    storetest::putRank(store, a, 11, 4);
    storetest::putRank(store, b, 10, 9);
    QCOMPARE(store.history("a.example", 0, 20), (std::optional<std::vector<RankPoint>>({{10, 3}, {11, 4}})));
    QCOMPARE(store.rankCount(), 3); // the replaced rank is not counted twice

    // A day holds one rank per domain: a day listing one twice is refused,
    // and the day stays as it was.
    const std::uint64_t versionBefore = store.contentVersion();
    const std::vector<std::pair<std::int64_t, int>> twice = {{a, 1}, {a, 2}};
    try {
        store.writeDay(11, twice, Store::rankDigest("a.example", 1) + Store::rankDigest("a.example", 2));
        QFAIL("a day with two ranks for one domain was stored");
    } catch (const StoreError &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.startsWith(QString::fromStdString(store.path()) + ": "), error.what());
        QVERIFY2(message.contains("twice"), error.what());
    }
    QCOMPARE(store.dayRanks(11), (std::vector<std::pair<std::int64_t, int>>{{a, 4}}));
    QCOMPARE(store.contentVersion(), versionBefore);

    store.removeDay(10);
    QCOMPARE(storetest::rankCountOnDay(store, 10), 0);
    QCOMPARE(store.history("a.example", 0, 20), (std::optional<std::vector<RankPoint>>({{11, 4}})));
    QCOMPARE(store.history("b.example", 0, 20), std::nullopt);
}

void TestStore::lookupsIgnoreCaseAndDecoration_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("as stored") << "google.com";
    QTest::newRow("upper") << "GOOGLE.COM";
    QTest::newRow("decorated") << "  HTTPS://www.Google.Com/ ";
    QTest::newRow("tab and scheme") << "\thttp://google.com";
}

void TestStore::lookupsIgnoreCaseAndDecoration()
{
    QFETCH(QString, typed);
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("sample.db"));
    {
        Store writer = Store::openForWriting(path);
        fillSampleStore(writer, endDay);
    }
    Store reader = Store::openForReading(path);
    const auto expected = reader.history("google.com", endDay - 30, endDay);
    QVERIFY(expected && expected->size() > 20);
    QCOMPARE(reader.history(normalizeDomain(typed.toStdString()), endDay - 30, endDay), expected);
}

void TestStore::hostileNamesAreJustNames_data()
{
    QTest::addColumn<QString>("name");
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
        Store writer = Store::openForWriting(path);
        StoreTransaction transaction(writer);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "google.com"), 200, 1);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, name.toStdString()), 200, 77);
        transaction.commit();
    }
    Store reader = Store::openForReading(path);
    QCOMPARE(reader.history(name.toStdString(), 0, 1000), (std::optional<std::vector<RankPoint>>({{200, 77}})));
    // Nothing matched by pattern or by injected SQL, and both tables intact.
    QCOMPARE(reader.history("%", 0, 1000), std::nullopt);
    QCOMPARE(reader.history("google.com", 0, 1000), (std::optional<std::vector<RankPoint>>({{200, 1}})));
    QCOMPARE(reader.domainCount(), 2);
    QCOMPARE(reader.rankCount(), 2);
}

void TestStore::readerSeesAWriteOnlyAfterCommit()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    Store writer = Store::openForWriting(path);
    storetest::putRank(writer, storetest::findOrAddDomain(writer, "a.example"), 1, 10);
    Store reader = Store::openForReading(path);

    std::optional<StoreTransaction> write(std::in_place, writer);
    writer.removeDay(1);
    storetest::putRank(writer, storetest::findOrAddDomain(writer, "b.example"), 2, 20);
    // The writer's open transaction is invisible to the reader (WAL: it is not blocked either).
    QCOMPARE(reader.newestDay(), std::optional<int>(1));
    QCOMPARE(storetest::rankCountOnDay(reader, 1), 1);

    // A read transaction keeps its snapshot across the writer's commit...
    std::optional<StoreTransaction> snapshot(std::in_place, reader, StoreTransaction::Kind::Read);
    QCOMPARE(reader.rankCount(), 1);
    write->commit();
    write.reset();
    QCOMPARE(reader.rankCount(), 1);
    QCOMPARE(reader.history("b.example", 0, 10), std::nullopt);
    snapshot->commit();
    snapshot.reset();
    // ...and the next read sees the new content.
    QCOMPARE(reader.newestDay(), std::optional<int>(2));
    QCOMPARE(reader.history("b.example", 0, 10), (std::optional<std::vector<RankPoint>>({{2, 20}})));
    QCOMPARE(reader.history("a.example", 0, 10), std::nullopt);
}

void TestStore::dataVersionChangesOnOthersCommit()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    Store writer = Store::openForWriting(path);
    Store reader = Store::openForReading(path);
    storetest::putRank(writer, storetest::findOrAddDomain(writer, "a.example"), 1, 10);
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
    Store writer = Store::openForWriting(path);
    storetest::putRank(writer, storetest::findOrAddDomain(writer, "kept.example"), 1, 1);
    try {
        StoreTransaction transaction(writer);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "lost.example"), 1, 2);
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "lost.example"), 2, 2);
        QVERIFY(storetest::inTransaction(writer));
        QCOMPARE(writer.days(), (std::vector<int>{1, 2}));
        throw std::runtime_error("failure in the middle");
    } catch (const std::runtime_error &) {
    }
    QVERIFY(!storetest::inTransaction(writer));
    QCOMPARE(writer.days(), std::vector<int>{1}); // no stale list of days after the rollback
    QCOMPARE(writer.dayRanks(1).size(), std::size_t(1));
    QCOMPARE(writer.findDomainId("lost.example"), std::nullopt);
    QCOMPARE(writer.rankCount(), 1);
}

void TestStore::movedStoreKeepsWorking()
{
    QTemporaryDir dir;
    const std::string path = storetest::str(dir.filePath("ranks.db"));
    Store first = Store::openForWriting(path);
    storetest::putRank(first, storetest::findOrAddDomain(first, "a.example"), 5, 1);
    Store second = std::move(first);
    QCOMPARE(second.newestDay(), std::optional<int>(5));
    std::vector<Store> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(Store::openForReading(path));
    for (const Store &reader : readers)
        QCOMPARE(reader.history("a.example", 0, 10), (std::optional<std::vector<RankPoint>>({{5, 1}})));
    QCOMPARE(QString::fromStdString(second.path()), QString::fromStdString(path));
}

void TestStore::sampleIsDeterministic()
{
    const auto first = sampleHistories(endDay);
    const auto second = sampleHistories(endDay);
    QCOMPARE(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        QCOMPARE(first[i].name, second[i].name);
        QVERIFY2(first[i].ranks == second[i].ranks, first[i].name.c_str());
    }

    // Two separate runs of the command into two files: the same content.
    QTemporaryDir dir;
    const QString a = dir.filePath("a.db"), b = dir.filePath("b.db");
    QCOMPARE(runSample({"--db", a.toStdString(), "--end", "2024-06-30"}).status, 0);
    QCOMPARE(runSample({"--db=" + b.toStdString(), "--end=2024-06-30"}).status, 0);
    const QByteArray digestA = contentDigest(Store::openForReading(a.toStdString()));
    QCOMPARE(contentDigest(Store::openForReading(b.toStdString())), digestA);

    // And another end day really is other data, not a constant.
    const QString c = dir.filePath("c.db");
    QCOMPARE(runSample({"--db", c.toStdString(), "--end", "2024-07-01"}).status, 0);
    QVERIFY(contentDigest(Store::openForReading(c.toStdString())) != digestA);
}

void TestStore::sampleShape()
{
    const auto domains = sampleHistories(endDay);
    const int firstDay = *parseIsoDay("2019-07-01");
    QVERIFY2(domains.size() >= 35 && domains.size() <= 45, qPrintable(QString::number(domains.size())));

    std::set<std::string> names;
    int withInnerGaps = 0, entering = 0, leaving = 0;
    int oldest = endDay, newest = firstDay;
    for (const SampleDomain &domain : domains) {
        QVERIFY2(names.insert(domain.name).second, domain.name.c_str());
        QCOMPARE(normalizeDomain(domain.name), domain.name);
        QVERIFY2(!domain.ranks.empty(), domain.name.c_str());
        for (std::size_t i = 0; i < domain.ranks.size(); ++i) {
            const RankPoint &p = domain.ranks[i];
            QVERIFY(p.rank >= 1 && p.rank <= 1'000'000);
            QVERIFY(p.day >= firstDay && p.day <= endDay);
            if (i > 0)
                QVERIFY(p.day > domain.ranks[i - 1].day);
        }
        bool innerGap = false;
        for (std::size_t i = 1; i < domain.ranks.size(); ++i)
            innerGap = innerGap || domain.ranks[i].day - domain.ranks[i - 1].day > 1;
        withInnerGaps += innerGap;
        entering += domain.ranks.front().day > firstDay + 180;
        leaving += domain.ranks.back().day < endDay - 180;
        oldest = std::min(oldest, domain.ranks.front().day);
        newest = std::max(newest, domain.ranks.back().day);
    }
    for (const char *name : {"google.com", "yahoo.com", "msn.com", "baidu.com"})
        QVERIFY2(names.count(name), name);
    QVERIFY(withInnerGaps >= 5);
    QVERIFY(entering >= 2);
    QVERIFY(leaving >= 2);
    // Five years ending on the end day.
    QCOMPARE(isoDay(oldest), std::string("2019-07-01"));
    QCOMPARE(isoDay(newest), std::string("2024-06-30"));

    // The top domain stays at the top, and ranks move: not a flat line.
    const auto &google = domains[0];
    QCOMPARE(google.name, std::string("google.com"));
    int worst = 0;
    for (const RankPoint &p : google.ranks)
        worst = std::max(worst, p.rank);
    QVERIFY(worst <= 3);
    const auto &yahoo = domains[1];
    std::set<int> distinct;
    for (const RankPoint &p : yahoo.ranks)
        distinct.insert(p.rank);
    QVERIFY(distinct.size() >= 4);
}

void TestStore::sampleCommandFillsAndReplaces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sample.db");
    const auto first = runSample({"--db", path.toStdString(), "--end", "2024-06-30"});
    QCOMPARE(first.status, 0);
    QVERIFY2(QString::fromStdString(first.out).contains("2019-07-01 to 2024-06-30"), first.out.c_str());
    {
        Store reader = Store::openForReading(path.toStdString());
        QVERIFY(reader.isSample());
        QCOMPARE(reader.newestDay(), std::optional<int>(endDay));
    }
    // A second run replaces the first: nothing of the old span is left.
    QCOMPARE(runSample({"--db", path.toStdString(), "--end", "2020-01-31"}).status, 0);
    Store reader = Store::openForReading(path.toStdString());
    QCOMPARE(reader.newestDay(), parseIsoDay("2020-01-31"));
    QCOMPARE(reader.oldestDay(), parseIsoDay("2015-02-01"));
    QVERIFY(reader.isSample());
    std::int64_t expectedRanks = 0;
    for (const SampleDomain &domain : sampleHistories(*parseIsoDay("2020-01-31")))
        expectedRanks += std::int64_t(domain.ranks.size());
    QCOMPARE(reader.rankCount(), expectedRanks);
}

void TestStore::sampleCommandRefusesImportedStore()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("real.db");
    {
        Store writer = Store::openForWriting(path.toStdString());
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "real.example"), 19000, 5);
    }
    const auto run = runSample({"--db", path.toStdString()});
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromStdString(run.err).contains(path + ": holds imported lists"), run.err.c_str());
    Store reader = Store::openForReading(path.toStdString());
    QCOMPARE(reader.rankCount(), 1);
    QVERIFY(!reader.isSample());
}

void TestStore::sampleCommandUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // in stdout for status 0, else stderr

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: sitegauge-graphd sample --db PATH";
    QTest::newRow("help after options") << QStringList{"--db", "x.db", "-h"} << 0 << "Usage:";
    QTest::newRow("unwritable place") << QStringList{"--db", "@DIR@/no/such/folder/x.db"} << 1
                                      << "@DIR@/no/such/folder/x.db: cannot open the store";
}

void TestStore::sampleCommandUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir;
    std::vector<std::string> words;
    for (const QString &arg : args)
        words.push_back(QString(arg).replace("@DIR@", dir.path()).toStdString());
    message.replace("@DIR@", dir.path());

    const auto run = runSample(words);
    QCOMPARE(run.status, status);
    const QString shown = QString::fromStdString(status == 0 ? run.out : run.err);
    QVERIFY2(shown.contains(message), qPrintable(shown));
    if (status != 0)
        QVERIFY(run.out.empty());
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
