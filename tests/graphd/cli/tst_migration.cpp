// `migrate` of a first-format store carries what it can: odd rows are
// skipped and counted, never fatal, and names stored before the naming
// rule land as the rule writes them, merged into one history per site. The
// same holds for the names of a store with day chunks (the second format or
// today's), folded months included.

#include "contentdigest.h"
#include "day.h"
#include "daylists.h"
#include "importcommand.h"
#include "migratecommand.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storewriter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace graphd;
using namespace storetest;

namespace {

constexpr int kDayA = 19844; // 2024-05-01
constexpr int kDayB = 19845;

// One old row: a name (empty: an id no name has) and its rank on a day.
struct OldRow
{
    const char *name;
    std::int64_t rank;
    int day;
};

void writeFirstFormatStore(const QString &path, const std::vector<OldRow> &rows)
{
    std::string sql = kFirstFormatSchema;
    std::map<std::string, int> ids;
    for (const OldRow &row : rows) {
        const std::string name = row.name;
        int id = 900; // no name has it
        if (!name.empty()) {
            if (!ids.count(name)) {
                const int next = static_cast<int>(ids.size()) + 1;
                ids[name] = next;
                sql += "INSERT INTO domains VALUES (" + std::to_string(next) + ", '" + name + "');\n";
            }
            id = ids[name];
        }
        sql += "INSERT INTO ranks VALUES (" + std::to_string(id) + ", " + std::to_string(row.day) + ", " +
               std::to_string(row.rank) + ");\n";
    }
    runSql(path, sql.c_str());
}

std::map<std::string, std::vector<std::pair<int, int>>> historiesOf(const StoreReader &store)
{
    std::map<std::string, std::vector<std::pair<int, int>>> histories;
    std::vector<std::string> names;
    store.forEachDomainByName([&](std::string_view name, std::int64_t) { names.emplace_back(name); });
    for (const std::string &name : names)
        if (const auto history = store.history(name, 0, 100'000))
            for (const RankPoint &point : *history)
                histories[name].emplace_back(point.day, point.rank);
    return histories;
}

// An id past every name's, which a rank of a day not folded has.
constexpr std::int64_t kIdOfNoName = 40;

// Days of two months: April is complete (folded before migrate), May the newest.
constexpr int kApr28 = 19841;
constexpr int kApr29 = 19842;
constexpr int kApr30 = 19843;
constexpr int kMay1 = 19844;
constexpr int kMay2 = 19845;

// One stored day as an old importer wrote it: names as they came, ranks.
struct StoredDay
{
    int day;
    std::vector<std::pair<const char *, int>> ranks;
};

// Names unnormalised, on the same days with different ranks. The ids go in
// this order: the names merged away have the largest ids, so their month
// chunks lie beyond the largest id left.
const std::vector<const char *> kStoredNames = {"y.example", "www.com",   "X.COM.",         "x.com",
                                                "köln.de",   "-bad-.com", "xn--kln-sna.de", "www.x.com:443"};

const std::vector<StoredDay> kStoredDays = {
    {kApr28, {{"y.example", 1}, {"www.com", 3}}}, // no name to change
    {kApr29,
     {{"www.x.com:443", 5},
      {"X.COM.", 3},
      {"x.com", 9},
      {"köln.de", 7},
      {"xn--kln-sna.de", 8},
      {"-bad-.com", 1},
      {"www.com", 2},
      {"y.example", 4}}},
    {kApr30, {{"x.com", 2}, {"www.x.com:443", 6}, {"www.com", 1}, {"y.example", 3}}},
    // Each name keeps its id and rank here: only the names, and so the digest, change.
    {kMay1, {{"X.COM.", 1}, {"köln.de", 2}, {"y.example", 5}}},
    {kMay2, {{"y.example", 1}, {"www.com", 2}, {"", 7}}}, // "": an id no name has
};

// The same days as lists under the naming rule: the best rank of each site.
const std::vector<std::pair<int, QByteArray>> kNormalisedLists = {
    {kApr28, "1,y.example\n3,www.com\n"},          {kApr29, "3,x.com\n7,xn--kln-sna.de\n2,www.com\n4,y.example\n"},
    {kApr30, "2,x.com\n1,www.com\n3,y.example\n"}, {kMay1, "1,x.com\n2,xn--kln-sna.de\n5,y.example\n"},
    {kMay2, "1,y.example\n2,www.com\n"},
};

// A store of today's format written by an importer that kept names as they
// came, April folded; with `rowidNames`, given the second format's rowid
// table of names instead.
void writeStoreOfUnnormalisedNames(const QString &path, bool rowidNames)
{
    {
        StoreWriter store = StoreWriter::open(str(path));
        std::map<std::string, std::int64_t> ids;
        for (const char *name : kStoredNames)
            ids[name] = store.addDomain(name);
        for (const StoredDay &stored : kStoredDays) {
            std::vector<std::pair<std::int64_t, int>> ranks;
            std::uint64_t digest = 0;
            for (const auto &[name, rank] : stored.ranks) {
                ranks.emplace_back(*name ? ids.at(name) : kIdOfNoName, rank);
                digest += digestOfRank(name, rank);
            }
            std::sort(ranks.begin(), ranks.end());
            store.writeDay(stored.day, ranks, digest);
        }
        QCOMPARE(store.foldCompleteMonths(), 1);
        QCOMPARE(store.monthsToFold(), std::vector<int>{});
    }
    if (rowidNames)
        giveRowidNames(path);
}

// A day's ranks by name, read through the store.
std::map<std::string, int> namedRanksOf(const StoreReader &store, int day)
{
    std::map<std::int64_t, std::string> names;
    store.forEachDomainByName([&](std::string_view name, std::int64_t id) { names.emplace(id, name); });
    std::map<std::string, int> ranks;
    for (const auto &[id, rank] : storetest::dayRanks(store, day))
        ranks[names.count(id) ? names.at(id) : "(id " + std::to_string(id) + ")"] = rank;
    return ranks;
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

CommandRun runMigrate(const QString &path)
{
    return run([](const auto &a, auto &out, auto &err) { return runMigrateCommand(a, out, err); }, {"--db", str(path)});
}

// Imports `list` as the day `day` of the store at `store`, through a file in `folder`.
CommandRun importList(const QString &store, int day, const QByteArray &list, const QTemporaryDir &folder)
{
    const QString file = folder.filePath("list.csv");
    writePlain(file, list);
    return run([](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err, false); },
               {"--db", str(store), "--date", isoDay(day), str(file)});
}

} // namespace

class TestMigration : public QObject
{
    Q_OBJECT

private slots:
    void oddRowsAreCountedAndNamesMerged();
    void cleanStoreSaysNothingOdd();
    void emptyStoresMigrate_data();
    void emptyStoresMigrate();
    void namesOfChunkedStoresBroughtUnderRule_data();
    void namesOfChunkedStoresBroughtUnderRule();
    void freshlyImportedStoreIsLeftUntouched();
    void denseChunksConvertedToTheSmallerForm();
    void failedConversionLeavesTheDenseStore();
};

void TestMigration::oddRowsAreCountedAndNamesMerged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.filePath("old.sqlite");
    writeFirstFormatStore(old, {
                                   {"x.com", 5, kDayA},
                                   {"www.x.com:443", 3, kDayA}, // the best of the three spellings
                                   {"X.COM.", 9, kDayA},
                                   {"köln.de", 7, kDayA},
                                   {"xn--kln-sna.de", 2, kDayA},
                                   {"-bad-.com", 1, kDayA},
                                   {"y.example", 3000000000, kDayA},
                                   {"", 4, kDayA},
                                   {"x.com", 1, kDayB},
                                   {"X.COM.", 4, kDayB},
                                   {"y.example", 2, kDayB},
                                   {"y.example", 2147483647, kDayA + 7}, // the largest rank is carried
                               });
    const CommandRun migrated =
        run([](const auto &a, auto &out, auto &err) { return runMigrateCommand(a, out, err); }, {"--db", str(old)});
    QVERIFY2(migrated.status == 0, migrated.err.c_str());
    QCOMPARE(migrated.out, str(old) +
                               ": converted to the current format (3 days; 3 names renamed to the naming rule, "
                               "3 names merged into the site it means, 1 name failing the rule dropped, 1 rank "
                               "outside 1 to 2147483647 skipped (such as 3000000000), 1 rank of no name skipped)\n");

    // The same content imported from the normalised lists.
    const QString fresh = dir.filePath("fresh.sqlite");
    const auto importDay = [&](int day, const QByteArray &list) {
        const CommandRun imported = importList(fresh, day, list, dir);
        QVERIFY2(imported.status == 0, imported.err.c_str());
    };
    importDay(kDayA, "3,x.com\n2,xn--kln-sna.de\n");
    importDay(kDayB, "1,x.com\n2,y.example\n");
    importDay(kDayA + 7, "2147483647,y.example\n");

    const StoreReader a = StoreReader::open(str(old));
    const StoreReader b = StoreReader::open(str(fresh));
    QCOMPARE(a.days(), b.days());
    QCOMPARE(a.contentVersion(), b.contentVersion());
    QCOMPARE(a.rankCount(), b.rankCount());
    const auto histories = historiesOf(a);
    QVERIFY(histories == historiesOf(b));
    QCOMPARE(histories.at("x.com"), (std::vector<std::pair<int, int>>{{kDayA, 3}, {kDayB, 1}}));
    QVERIFY(!a.findDomainId("-bad-.com"));
    QVERIFY(!a.findDomainId("www.x.com:443"));
}

void TestMigration::cleanStoreSaysNothingOdd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.filePath("old.sqlite");
    writeFirstFormatStore(old, {{"a.example", 1, kDayA}, {"b.example", 2, kDayA}});
    const CommandRun migrated =
        run([](const auto &a, auto &out, auto &err) { return runMigrateCommand(a, out, err); }, {"--db", str(old)});
    QCOMPARE(migrated.status, 0);
    QCOMPARE(migrated.out, str(old) + ": converted to the current format (1 day)\n");
    const CommandRun again =
        run([](const auto &a, auto &out, auto &err) { return runMigrateCommand(a, out, err); }, {"--db", str(old)});
    QCOMPARE(again.out, str(old) + ": already in the current format\n");
}

void TestMigration::emptyStoresMigrate_data()
{
    QTest::addColumn<bool>("rowidNames"); // the second format, or the first
    QTest::newRow("first format") << false;
    QTest::newRow("second format") << true;
}

// A store made and never filled converts like any other, and takes a day after.
void TestMigration::emptyStoresMigrate()
{
    QFETCH(bool, rowidNames);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.filePath("old.sqlite");
    if (rowidNames) {
        StoreWriter::open(str(old));
        giveRowidNames(old);
    } else {
        writeFirstFormatStore(old, {});
    }
    const CommandRun migrated = runMigrate(old);
    QVERIFY2(migrated.status == 0, migrated.err.c_str());
    QCOMPARE(migrated.out, str(old) + ": converted to the current format (0 days)\n");

    const CommandRun imported = importList(old, kDayA, "1,a.example\n2,b.example\n", dir);
    QVERIFY2(imported.status == 0, imported.err.c_str());
    const StoreReader store = StoreReader::open(str(old));
    QCOMPARE(store.days(), std::vector<int>{kDayA});
    QCOMPARE(store.findDomainId("a.example"), std::optional<std::int64_t>(1));
}

void TestMigration::namesOfChunkedStoresBroughtUnderRule_data()
{
    QTest::addColumn<bool>("rowidNames");
    QTest::addColumn<QString>("saying");
    QTest::newRow("current format") << false << "names brought under the naming rule";
    QTest::newRow("second format") << true << "converted to the current format";
}

void TestMigration::namesOfChunkedStoresBroughtUnderRule()
{
    QFETCH(bool, rowidNames);
    QFETCH(QString, saying);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.filePath("old.sqlite");
    writeStoreOfUnnormalisedNames(old, rowidNames);
    if (QTest::currentTestFailed())
        return;

    const CommandRun migrated = runMigrate(old);
    QVERIFY2(migrated.status == 0, migrated.err.c_str());
    QCOMPARE(migrated.out, str(old) + ": " + str(saying) +
                               " (5 days; 3 names renamed to the naming rule, 3 names merged into the site it "
                               "means, 1 name failing the rule dropped, 1 rank of no name skipped)\n");

    const QString fresh = dir.filePath("fresh.sqlite");
    for (const auto &[day, list] : kNormalisedLists) {
        const CommandRun imported = importList(fresh, day, list, dir);
        QVERIFY2(imported.status == 0, imported.err.c_str());
    }

    {
        const StoreReader a = StoreReader::open(str(old));
        const StoreReader b = StoreReader::open(str(fresh));
        QCOMPARE(a.days(), b.days());
        // April folded again, from the days written anew and the ones left.
        QCOMPARE(storetest::monthsToFold(a), std::vector<int>{});
        for (int day : b.days())
            QCOMPARE(namedRanksOf(a, day), namedRanksOf(b, day));
        // Histories read April through its month chunks.
        const auto histories = historiesOf(a);
        QVERIFY(histories == historiesOf(b));
        QCOMPARE(histories.at("x.com"), (std::vector<std::pair<int, int>>{{kApr29, 3}, {kApr30, 2}, {kMay1, 1}}));
        QCOMPARE(a.contentVersion(), b.contentVersion());
        QCOMPARE(a.rankCount(), b.rankCount());
        QCOMPARE(a.domainCount(), std::int64_t{4});
        // The smallest id of a site's names is kept: x.com had 3 (as "X.COM."), the ACE name 5.
        QCOMPARE(a.findDomainId("x.com"), std::optional<std::int64_t>(3));
        QCOMPARE(a.largestDomainId(), std::int64_t{5});
        QVERIFY(!a.findDomainId("-bad-.com"));
        QVERIFY(!a.findDomainId("www.x.com:443"));
        QVERIFY(a.findDomainId("www.com"));
    }

    // Once under the rule, a second run finds nothing to do and writes nothing.
    const std::uint64_t version = StoreReader::open(str(old)).contentVersion();
    const QByteArray bytes = fileHash(old);
    QVERIFY(!bytes.isEmpty());
    const CommandRun again = runMigrate(old);
    QVERIFY2(again.status == 0, again.err.c_str());
    QCOMPARE(again.out, str(old) + ": already in the current format\n");
    QCOMPARE(fileHash(old), bytes);
    QCOMPARE(StoreReader::open(str(old)).contentVersion(), version);

    // New names get ids after the largest one left.
    const CommandRun imported = importList(old, kMay2 + 1, "1,new.example\n2,www.x.com:443\n", dir);
    QVERIFY2(imported.status == 0, imported.err.c_str());
    const StoreReader after = StoreReader::open(str(old));
    QCOMPARE(after.findDomainId("new.example"), std::optional<std::int64_t>(6));
    QCOMPARE(after.history("x.com", kMay2, kMay2 + 1), (std::optional<std::vector<RankPoint>>({{kMay2 + 1, 2}})));
}

// Every spelling class the importer takes, as lists would carry them: what
// today's importer stores is the rule's own form, so migrate finds nothing to
// change, twice over, and writes nothing.
void TestMigration::freshlyImportedStoreIsLeftUntouched()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString store = dir.filePath("fresh.sqlite");
    const QByteArray lists[] = {
        "1,www.www.example.com\n2,example.org\n3,www.www.www.test.org\n4,WWW.Upper.Example\n"
        "5,https://www.www.x.com.br:443/path\n6,www.com\n7,www.www.com\n8,www.www.co.uk\n9,trailing.example.\n",
        "1,k\xc3\xb6ln.de\n2,xn--bcher-kva.de\n3,www.\xd1\x80\xd1\x84\n4,www\xe3\x80\x82m\xc3\xbcnchen.de\n"
        "5,\xef\xbd\x97\xef\xbd\x97\xef\xbd\x97.full.example\n6,_dmarc.mail_1.example.com\n7,www\n8,a--b.example\n"
        "9,http://user@www.www.example.net:8080/?q#f\n",
    };
    for (std::size_t i = 0; i < std::size(lists); ++i) {
        const CommandRun imported = importList(store, kDayA + static_cast<int>(i), lists[i], dir);
        QVERIFY2(imported.status == 0, imported.err.c_str());
        QVERIFY2(imported.err.empty(), imported.err.c_str()); // every line taken
    }
    std::uint64_t version = 0;
    std::map<std::string, std::vector<std::pair<int, int>>> histories;
    {
        const StoreReader before = StoreReader::open(str(store));
        version = before.contentVersion();
        histories = historiesOf(before);
        QCOMPARE(before.rankCount(), std::int64_t{17}); // www.com twice on the first day
    }
    QVERIFY(histories.count("example.com") && histories.count("test.org") && histories.count("www.com"));
    const QByteArray bytes = fileHash(store);
    for (int run = 0; run < 2; ++run) {
        const CommandRun migrated = runMigrate(store);
        QVERIFY2(migrated.status == 0, migrated.err.c_str());
        QCOMPARE(migrated.out, str(store) + ": already in the current format\n");
        const StoreReader after = StoreReader::open(str(store));
        QCOMPARE(after.contentVersion(), version);
        QVERIFY(historiesOf(after) == histories);
        QCOMPARE(fileHash(store), bytes);
    }
}

// The third format's dense day chunks become the smaller form each (a
// chunk of a few scattered ids sparse, a full one packed). The histories and the content stay, the file shrinks, and a
// second run finds the store current.
void TestMigration::denseChunksConvertedToTheSmallerForm()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.filePath("old.sqlite");
    QByteArray full, scattered;
    for (int i = 1; i <= 3000; ++i) {
        full += QByteArray::number(i) + ",site" + QByteArray::number(i) + ".example\n";
        if (i % 500 == 0)
            scattered += QByteArray::number(2000000 + i) + ",site" + QByteArray::number(i) + ".example\n";
    }
    for (const auto &[day, list] : std::vector<std::pair<int, QByteArray>>{
             {kApr29, full}, {kApr30, scattered}, {kMay1, scattered}, {kMay2, full}}) {
        const CommandRun imported = importList(old, day, list, dir);
        QVERIFY2(imported.status == 0, imported.err.c_str());
    }
    const auto before = historiesOf(StoreReader::open(str(old)));
    const std::uint64_t version = StoreReader::open(str(old)).contentVersion();
    QCOMPARE(before.at("site500.example").size(), std::size_t{4});
    QVERIFY(giveDenseChunks(old) > 0);
    expectRefusalNamingMigrate(old);
    const char *chunkBytes = "SELECT sum(length(ranks)) FROM day_chunks";
    const char *sparseChunks = "SELECT count(*) FROM day_chunks WHERE hex(substr(ranks, 1, 1)) >= '80'";
    const std::int64_t denseBytes = queryInt(old, chunkBytes);
    QCOMPARE(queryInt(old, sparseChunks), std::int64_t{0});

    const CommandRun migrated = runMigrate(old);
    QVERIFY2(migrated.status == 0, migrated.err.c_str());
    QCOMPARE(migrated.out, str(old) + ": converted to the current format (4 days)\n");
    {
        const StoreReader store = StoreReader::open(str(old));
        QVERIFY(historiesOf(store) == before);
        QCOMPARE(store.contentVersion(), version);
    }
    QVERIFY2(queryInt(old, chunkBytes) < denseBytes, "the conversion did not shrink the chunks");
    QVERIFY(queryInt(old, sparseChunks) > 0);
    const CommandRun again = runMigrate(old);
    QVERIFY2(again.status == 0, again.err.c_str());
    QCOMPARE(again.out, str(old) + ": already in the current format\n");
}

// The conversion is one transaction: a damaged chunk met after others were
// written again stops it with the damage named, and the store is the third
// format's, every chunk as it was.
void TestMigration::failedConversionLeavesTheDenseStore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.filePath("old.sqlite");
    QByteArray list;
    for (int i = 1; i <= 3000; i += 7)
        list += QByteArray::number(i) + ",site" + QByteArray::number(i) + ".example\n";
    for (int day : {kMay1, kMay2}) {
        const CommandRun imported = importList(old, day, list, dir);
        QVERIFY2(imported.status == 0, imported.err.c_str());
    }
    QVERIFY(giveDenseChunks(old) > 1);
    runSql(old, "UPDATE day_chunks SET ranks = x'07' WHERE key = (SELECT max(key) FROM day_chunks)");
    const char *chunks = "SELECT sum(length(ranks)) + 1000 * count(*) FROM day_chunks";
    const std::int64_t before = queryInt(old, chunks);

    const CommandRun migrated = runMigrate(old);
    QCOMPARE(migrated.status, 1);
    QVERIFY2(migrated.err.find(str(old) + ": damaged ranks of day 2024-05-02") != std::string::npos,
             migrated.err.c_str());
    QCOMPARE(queryInt(old, chunks), before);
    QCOMPARE(queryInt(old, "SELECT count(*) FROM meta WHERE key = 'format' AND value = 'sitegauge-3'"),
             std::int64_t{1});
    expectRefusalNamingMigrate(old);
}

QTEST_GUILESS_MAIN(TestMigration)
#include "tst_migration.moc"
