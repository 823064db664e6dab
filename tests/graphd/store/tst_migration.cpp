// `migrate` of a first-format store carries what it can: odd rows are
// skipped and counted, never fatal, and names stored before the naming
// rule land as the rule writes them, merged into one history per site.

#include "day.h"
#include "importcommand.h"
#include "migratecommand.h"
#include "store.h"
#include "storetestsupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace graphd;
using namespace storetest;

namespace {

// Day numbers as the store keeps them; kDayB is the day after kDayA, and kDayA + 7 adds a third
// day a week later.
constexpr int kDayA = 19844; // 2024-05-01
constexpr int kDayB = 19845;

// One old row: a name (empty: an id no name has) and its rank on a day.
struct OldRow
{
    // Spliced as written into the SQL of writeFirstFormatStore, so a name with an odd spelling
    // reaches the old store unchanged for the migration to judge.
    const char *name;
    std::int64_t rank;
    int day;
};

// Builds a store of the first format: a format row in meta, one domains row per distinct name, and
// one ranks row per OldRow.
void writeFirstFormatStore(const QString &path, const std::vector<OldRow> &rows)
{
    std::string sql = R"sql(
        CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
        CREATE TABLE domains(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
        CREATE TABLE ranks(domain_id INTEGER NOT NULL, day INTEGER NOT NULL, rank INTEGER NOT NULL,
                           PRIMARY KEY(domain_id, day)) WITHOUT ROWID;
        CREATE INDEX ranks_by_day ON ranks(day);
        INSERT INTO meta VALUES ('format', 'sitegauge-1');
    )sql";
    std::map<std::string, int> ids;
    for (const OldRow &row : rows) {
        const std::string name = row.name;
        // Ids are handed out densely from 1, so 900 stays unused here; its ranks row points at no
        // domains row, which the migration should count as a rank of no name.
        int id = 900; // no name has it
        if (!name.empty()) {
            if (!ids.count(name)) {
                const int next = static_cast<int>(ids.size()) + 1;
                ids[name] = next;
                sql += "INSERT INTO domains VALUES (" + std::to_string(next) + ", '" + name + "');\n";
            }
            // A repeated name, such as x.com on kDayB, reuses its id and adds only a ranks row.
            id = ids[name];
        }
        sql += "INSERT INTO ranks VALUES (" + std::to_string(id) + ", " + std::to_string(row.day) + ", " +
               std::to_string(row.rank) + ");\n";
    }
    runSql(path, sql.c_str());
}

// Maps each name the store lists to its (day, rank) pairs over days 0 to 100000; a name whose
// history comes back empty gets no entry.
std::map<std::string, std::vector<std::pair<int, int>>> historiesOf(const Store &store)
{
    std::map<std::string, std::vector<std::pair<int, int>>> histories;
    std::vector<std::string> names;
    // The id the callback also receives is not needed here.
    store.forEachDomain([&](std::string_view name, std::int64_t) { names.emplace_back(name); });
    for (const std::string &name : names)
        if (const auto history = store.history(name, 0, 100'000))
            for (const RankPoint &point : *history)
                histories[name].emplace_back(point.day, point.rank);
    return histories;
}

} // namespace

class TestMigration : public QObject
{
    Q_OBJECT

private slots:
    void oddRowsAreCountedAndNamesMerged();
    void cleanStoreSaysNothingOdd();
};

// Traced for x.com: its three spellings on kDayA give ranks 5, 3 and 9, so the best, 3, is kept;
// on kDayB 1 and 4 give 1. köln.de and its xn-- spelling keep 2.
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
    // The counts come from the rows above: three days, one row failing the rule, 3000000000 out of
    // range, and one row under id 900.
    QCOMPARE(migrated.out, str(old) +
                               ": converted to the current format (3 days; 3 names renamed to the naming rule, "
                               "3 names merged into the site it means, 1 name failing the rule dropped, 1 rank "
                               "outside 1 to 2147483647 skipped (such as 3000000000), 1 rank of no name skipped)\n");

    // The same content imported from the normalised lists.
    const QString fresh = dir.filePath("fresh.sqlite");
    // Each call overwrites the same list.csv before importing it for the given day.
    const auto importDay = [&](int day, const QByteArray &list) {
        const QString file = dir.filePath("list.csv");
        writePlain(file, list);
        const CommandRun imported =
            run([](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err, false); },
                {"--db", str(fresh), "--date", isoDay(day), str(file)});
        QVERIFY2(imported.status == 0, imported.err.c_str());
    };
    // The fresh store is fed only what the migration should leave, so any row the migration kept
    // or lost wrongly shows up in the comparisons below.
    importDay(kDayA, "3,x.com\n2,xn--kln-sna.de\n");
    importDay(kDayB, "1,x.com\n2,y.example\n");
    importDay(kDayA + 7, "2147483647,y.example\n");

    const Store a = Store::openForReading(str(old));
    const Store b = Store::openForReading(str(fresh));
    QCOMPARE(a.days(), b.days());
    QCOMPARE(a.contentVersion(), b.contentVersion());
    QCOMPARE(a.rankCount(), b.rankCount());
    const auto histories = historiesOf(a);
    // Equal histories per name, together with equal days, content versions and rank counts, show
    // the migrated store matches the imported one.
    QVERIFY(histories == historiesOf(b));
    QCOMPARE(histories.at("x.com"), (std::vector<std::pair<int, int>>{{kDayA, 3}, {kDayB, 1}}));
    // Neither the dropped name nor a spelling merged away may keep a domain id.
    QVERIFY(!a.findDomainId("-bad-.com"));
    QVERIFY(!a.findDomainId("www.x.com:443"));
}

// With nothing to rename, drop or skip, the report shows only the day count, and a second run
// finds the store already converted.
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

QTEST_GUILESS_MAIN(TestMigration)
#include "tst_migration.moc"
