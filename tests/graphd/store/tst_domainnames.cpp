// The name table on real files: front-coded blocks at their size limit and
// past it, names sharing long beginnings, ACE and raw UTF-8 bytes in
// bytewise order, names packed before the first block and after the last,
// the names waiting beside the blocks, and damaged blocks refused.

#include "chunkkeys.h"
#include "domainnames.h"
#include "nameblock.h"
#include "splitmix64.h"
#include "storeconnection.h"
#include "storeerror.h"
#include "storetestsupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <set>
#include <stdexcept>

using namespace graphd;
using namespace storetest;

namespace {

using Names = std::map<std::string, std::int64_t>;

std::vector<NamedId> decoded(const std::string &bytes, std::size_t count)
{
    std::vector<NamedId> entries;
    NameBlockReader reader(bytes, count);
    std::string_view name;
    std::int64_t id = 0;
    while (reader.next(name, id))
        entries.emplace_back(std::string(name), id);
    return entries;
}

Names walked(DomainNames &names)
{
    Names seen;
    std::string previous;
    names.forEachInNameOrder([&](std::string_view name, std::int64_t id) {
        if (!seen.empty() && !(previous < name))
            QFAIL(qPrintable(QString("out of order: %1 after %2")
                                 .arg(QString::fromStdString(std::string(name)), QString::fromStdString(previous))));
        previous = name;
        seen.emplace(name, id);
    });
    return seen;
}

// Every name found by its own look-up and by the walk, nothing else.
void expectNames(DomainNames &names, const Names &expected)
{
    QCOMPARE(walked(names), expected);
    for (const auto &[name, id] : expected)
        QCOMPARE(names.find(name), std::optional<std::int64_t>(id));
    QCOMPARE(names.count(), static_cast<std::int64_t>(expected.size()));
    for (const std::string &absent : {std::string(""), std::string("0"), std::string("zzzz.zz"),
                                      expected.empty() ? std::string("x") : expected.begin()->first + "a"})
        if (!expected.count(absent))
            QCOMPARE(names.find(absent), std::nullopt);
}

std::vector<std::int64_t> blockCounts(const QString &path)
{
    std::vector<std::int64_t> counts;
    for (std::int64_t i = 0; i < queryInt(path, "SELECT count(*) FROM name_blocks"); ++i)
        counts.push_back(queryInt(
            path, ("SELECT count FROM name_blocks ORDER BY first LIMIT 1 OFFSET " + std::to_string(i)).c_str()));
    return counts;
}

std::int64_t addAll(DomainNames &names, const std::vector<std::string> &batch, Names &model)
{
    std::vector<std::string_view> views(batch.begin(), batch.end());
    const std::int64_t first = names.add(views);
    for (std::size_t i = 0; i < batch.size(); ++i)
        model[batch[i]] = first + static_cast<std::int64_t>(i);
    return first;
}

} // namespace

class TestDomainNames : public QObject
{
    Q_OBJECT

private slots:
    void blocksRoundTrip_data();
    void blocksRoundTrip();
    void damagedBlocksAreRefused();
    void blocksAtTheirLimitAndPastIt_data();
    void blocksAtTheirLimitAndPastIt();
    void namesBeforeTheFirstAndAfterTheLast();
    void waitingNamesMergeWithPackedOnes();
    void manyBatchesMatchAModel();
    void nameBothWaitingAndPackedIsRefused();
};

void TestDomainNames::blocksRoundTrip_data()
{
    QTest::addColumn<QStringList>("names"); // in bytewise order, ids from the row's list below
    QTest::addColumn<QList<qint64>>("ids");

    const QString longBase = QString(200, 'a');
    QTest::newRow("one name") << QStringList{"example.com"} << QList<qint64>{1};
    QTest::newRow("a name and its longer forms")
        << QStringList{"a.co", "a.co.uk", "a.com", "a.com.br"} << QList<qint64>{4, 3, 2, 1};
    QTest::newRow("200 shared bytes") << QStringList{longBase + ".com", longBase + "b.com", longBase + "b.net"}
                                      << QList<qint64>{7, 8, 9};
    QTest::newRow("ids far apart, both ways")
        << QStringList{"a.example", "b.example", "c.example"} << QList<qint64>{kMaxDomainId, 1, kMaxDomainId - 1};
    QTest::newRow("ACE names") << QStringList{"xn--bcher-kva.de", "xn--bcher-kva.example", "xn--kln-sna.de"}
                               << QList<qint64>{5, 6, 2};
}

void TestDomainNames::blocksRoundTrip()
{
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, ids);
    NameBlockWriter writer;
    std::vector<NamedId> expected;
    for (qsizetype i = 0; i < names.size(); ++i) {
        expected.emplace_back(names[i].toStdString(), ids[i]);
        writer.add(expected.back().first, expected.back().second);
    }
    QCOMPARE(writer.firstName(), expected.front().first);
    QCOMPARE(writer.count(), expected.size());
    QCOMPARE(decoded(writer.bytes(), writer.count()), expected);
    // Front coding: each entry after the first carries only what differs.
    if (names.size() == 3 && names[0].size() > 200)
        QVERIFY2(writer.bytes().size() < 204 + 2 * 16, "shared beginnings were stored again");
}

void TestDomainNames::damagedBlocksAreRefused()
{
    NameBlockWriter writer;
    writer.add("a.example", 3);
    writer.add("b.example", 900000);
    const std::string bytes = writer.bytes();
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, decoded(bytes.substr(0, cut), 2));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, decoded(bytes + "x", 2));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, decoded(bytes, 3));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, decoded(bytes, 1)); // bytes after the last entry
    // Out of order: "b" then "a", and an entry sharing more than the name before it has.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, decoded(std::string("\x00\x01"
                                                                     "b\x02\x00\x01"
                                                                     "a\x02",
                                                                     8),
                                                         2));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, decoded(std::string("\x00\x01"
                                                                     "b\x02\x05\x01"
                                                                     "c\x02",
                                                                     8),
                                                         2));

    // In the store, a damaged block is an error naming the file.
    QTemporaryDir dir;
    const QString path = dir.filePath("names.db");
    {
        auto connection = StoreConnection::openForWriting(str(path));
        DomainNames names(*connection, 1);
        Names model;
        addAll(names, {"a.example", "b.example"}, model);
    }
    runSql(path, "UPDATE name_blocks SET names = substr(names, 1, 5)");
    auto connection = StoreConnection::openForWriting(str(path));
    DomainNames names(*connection, 1);
    try {
        names.find("b.example");
        QFAIL("a damaged block was read");
    } catch (const StoreError &error) {
        QVERIFY2(QString(error.what()).contains(path) && QString(error.what()).contains("damaged domain names"),
                 error.what());
    }
}

void TestDomainNames::blocksAtTheirLimitAndPastIt_data()
{
    QTest::addColumn<int>("names");
    QTest::addColumn<std::vector<std::int64_t>>("blocks"); // names per block, in name order
    const auto full = static_cast<std::int64_t>(kNamesPerBlock);
    QTest::newRow("one block, full") << int(kNamesPerBlock) << std::vector<std::int64_t>{full};
    QTest::newRow("one past it") << int(kNamesPerBlock) + 1 << std::vector<std::int64_t>{full, 1};
    QTest::newRow("two full") << 2 * int(kNamesPerBlock) << std::vector<std::int64_t>{full, full};
}

// Names packed in one go fill every block but the last.
void TestDomainNames::blocksAtTheirLimitAndPastIt()
{
    QFETCH(int, names);
    QFETCH(std::vector<std::int64_t>, blocks);
    QTemporaryDir dir;
    const QString path = dir.filePath("names.db");
    auto connection = StoreConnection::openForWriting(str(path));
    DomainNames table(*connection, 1);
    std::vector<std::string> batch;
    for (int i = 0; i < names; ++i)
        batch.push_back("site" + std::to_string(100000 + i) + ".example"); // sorted as written
    Names model;
    QCOMPARE(addAll(table, batch, model), std::int64_t{1});
    QCOMPARE(blockCounts(path), blocks);
    QCOMPARE(queryInt(path, "SELECT count(*) FROM domains"), std::int64_t{0});
    expectNames(table, model);
    QCOMPARE(table.largestId(), std::int64_t{names});
}

// A name before every block's first and one after the last: the first
// block's key moves, the last block grows or a block is added.
void TestDomainNames::namesBeforeTheFirstAndAfterTheLast()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("names.db");
    auto connection = StoreConnection::openForWriting(str(path));
    DomainNames table(*connection, 1);
    Names model;
    std::vector<std::string> middle;
    for (int i = 0; i < int(kNamesPerBlock); ++i)
        middle.push_back("m" + std::to_string(1000 + i) + ".example");
    addAll(table, middle, model);
    QCOMPARE(blockCounts(path), std::vector<std::int64_t>{std::int64_t(kNamesPerBlock)});

    // Bytes above 0x7f sort after every ASCII name, as SQLite and string_view compare them.
    addAll(table, {"zz.example", "a.example", "\xc3\xa9t\xc3\xa9.example", "xn--t-9fa.example"}, model);
    expectNames(table, model); // waiting: fewer than a sixteenth of the packed names
    table.pack();
    expectNames(table, model);
    QCOMPARE(queryInt(path, "SELECT count(*) FROM name_blocks WHERE first = 'a.example'"), std::int64_t{1});
    QCOMPARE(queryInt(path, "SELECT total(count) FROM name_blocks"), std::int64_t(kNamesPerBlock + 4));
    QCOMPARE(blockCounts(path), (std::vector<std::int64_t>{std::int64_t(kNamesPerBlock), 4}));
    // A name shorter than the first block's first, sharing all of it.
    addAll(table, {"a.exampl", "a"}, model);
    table.pack();
    expectNames(table, model);
    QCOMPARE(queryInt(path, "SELECT count(*) FROM name_blocks WHERE first = 'a'"), std::int64_t{1});
}

// Below the packing size names wait in `domains`; the walk and the look-ups
// see both kinds, and packing moves every waiting one.
void TestDomainNames::waitingNamesMergeWithPackedOnes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("names.db");
    auto connection = StoreConnection::openForWriting(str(path));
    DomainNames table(*connection, 10);
    Names model;
    std::vector<std::string> first;
    for (int i = 0; i < 300; i += 3)
        first.push_back("n" + std::to_string(1000 + i) + ".example");
    addAll(table, first, model); // 100 names: packed
    QCOMPARE(queryInt(path, "SELECT count(*) FROM domains"), std::int64_t{0});
    addAll(table, {"n1001.example", "n1299.example", "a.example"}, model); // 3 of 10: waiting
    QCOMPARE(queryInt(path, "SELECT count(*) FROM domains"), std::int64_t{3});
    expectNames(table, model);
    addAll(table, {"n1002.example", "zz.example"}, model); // 5 of 10: waiting
    expectNames(table, model);
    addAll(table, {"n1004.example", "n1005.example", "n1007.example", "n1008.example", "n1010.example"},
           model); // 10 of 10: all packed
    QCOMPARE(queryInt(path, "SELECT count(*) FROM domains"), std::int64_t{0});
    QCOMPARE(queryInt(path, "SELECT total(count) FROM name_blocks"), std::int64_t{110});
    expectNames(table, model);
    // Below the due size they wait until packed on demand.
    addAll(table, {"b1.example", "b2.example", "b3.example", "b4.example", "b5.example", "b6.example"}, model);
    QCOMPARE(queryInt(path, "SELECT count(*) FROM domains"), std::int64_t{6});
    table.pack();
    QCOMPARE(queryInt(path, "SELECT count(*) FROM domains"), std::int64_t{0});
    expectNames(table, model);
    table.removeAll();
    expectNames(table, {});
    QCOMPARE(table.largestId(), std::int64_t{0});
}

// Random batches over more blocks than one packing batch reads (256), with
// names sharing long beginnings, packed in slices over several imports: the
// walk and every look-up match a plain map.
void TestDomainNames::manyBatchesMatchAModel()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("names.db");
    auto connection = StoreConnection::openForWriting(str(path));
    DomainNames table(*connection, 2000);
    Names model;
    SplitMix64 random(27);
    int underWay = 0; // rounds that left a packing under way
    for (int round = 0; round < 12; ++round) {
        std::set<std::string> fresh;
        const std::size_t size = round == 0 ? 40000 : 500 + random.next() % 4000;
        while (fresh.size() < size) {
            std::string name =
                "shop" + std::to_string(random.next() % 7) + "-" + std::to_string(random.next() % 100000);
            name += random.next() % 2 ? ".example" : ".example.co.uk";
            if (!model.count(name))
                fresh.insert(name);
        }
        std::vector<std::string> batch(fresh.begin(), fresh.end());
        if (round % 2) // ids handed out in another order than the names'
            for (std::size_t i = batch.size() - 1; i > 0; --i)
                std::swap(batch[i], batch[random.next() % (i + 1)]);
        addAll(table, batch, model);
        // Between the slices of a packing, too, every name is in one place.
        QCOMPARE(walked(table), model);
        underWay += queryInt(path, "SELECT count(*) FROM meta WHERE key = 'packing'") == 1;
    }
    QVERIFY2(underWay >= 3, "no packing was spread over imports");
    QVERIFY(queryInt(path, "SELECT count(*) FROM name_blocks") > 256);
    QVERIFY(queryInt(path, "SELECT count(*) FROM domains") > 0);
    expectNames(table, model);
    table.pack();
    QCOMPARE(queryInt(path, "SELECT count(*) FROM domains"), std::int64_t{0});
    QCOMPARE(queryInt(path, "SELECT count(*) FROM meta WHERE key = 'packing'"), std::int64_t{0});
    expectNames(table, model);
}

// A name stored on both sides is damage: packing says so and names it.
void TestDomainNames::nameBothWaitingAndPackedIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("names.db");
    {
        auto connection = StoreConnection::openForWriting(str(path));
        DomainNames table(*connection, 1);
        Names model;
        addAll(table, {"a.example", "b.example", "c.example"}, model);
    }
    runSql(path, "INSERT INTO domains(name, id) VALUES ('b.example', 9), ('q.example', 10)");
    auto connection = StoreConnection::openForWriting(str(path));
    DomainNames table(*connection, 1);
    try {
        table.pack();
        QFAIL("a name stored twice was packed");
    } catch (const StoreError &error) {
        QVERIFY2(QString(error.what()).contains("'b.example' is stored twice"), error.what());
    }
    // A name waiting and added again as new.
    runSql(path, "DELETE FROM domains WHERE name = 'b.example'");
    const std::vector<std::string_view> again = {"q.example"};
    try {
        table.add(again);
        QFAIL("a name added twice was packed");
    } catch (const StoreError &error) {
        QVERIFY2(QString(error.what()).contains("'q.example' is stored twice"), error.what());
    }
}

QTEST_GUILESS_MAIN(TestDomainNames)
#include "tst_domainnames.moc"
