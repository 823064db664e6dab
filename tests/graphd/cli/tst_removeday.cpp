// `remove` takes days out so that the store ends as one that never had
// them, all days or none; and the writer keeps its WAL small, day by day.

#include "day.h"
#include "importcommand.h"
#include "listimporter.h"
#include "removecommand.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storetransaction.h"
#include "storewriter.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <map>
#include <set>
#include <sstream>

using namespace graphd;
using namespace storetest;

namespace {

// 300 sites, ranked in an order that depends on the day, and a few sites of their own.
QByteArray listOfDay(int day)
{
    QByteArray list;
    for (int i = 0; i < 300; ++i) {
        // Since 7 and 300 share no factor, i runs through every site 0..299 once per day and the
        // day only shifts the order; for example, day 0 puts site7 at rank 2 and day 1 puts site13
        // at rank 1.
        const int site = (i * 7 + day * 13) % 300;
        list += QByteArray::number(i + 1) + ",site" + QByteArray::number(site) + ".example\n";
    }
    // Rank 301 goes to a domain that only this day lists, so removing the day must leave that
    // domain with no history.
    list += "301,only" + QByteArray::number(day) + ".example\n";
    return list;
}

// Returns the first column of the first row of `sql`, run on the file opened read-only, or -1 when
// opening, preparing or stepping fails.
std::int64_t countOf(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // Closed even when the open failed, as SQLite may return a handle then; finalizing or closing
    // a null handle does nothing.
    sqlite3_close(db);
    return value;
}

// Everything a reader can see of a store, for comparing two of them.
struct Content
{
    std::vector<int> days;
    std::uint64_t version = 0;
    std::int64_t ranks = 0;
    // Ordered by name, so two maps compare equal whatever order the reader lists the domains in.
    std::map<std::string, std::vector<std::pair<int, int>>> histories;
    std::int64_t monthChunkRanks = 0; // ranks held in month chunks, stale ones included
};

Content contentOf(const QString &path)
{
    Content content;
    StoreReader store = StoreReader::open(str(path));
    content.days = store.days();
    content.version = store.contentVersion();
    content.ranks = store.rankCount();
    std::vector<std::string> names;
    // The names are gathered first, and their histories are read only after the enumeration has
    // ended.
    store.forEachDomainByName([&](std::string_view name, std::int64_t) { names.emplace_back(name); });
    for (const std::string &name : names) {
        const auto history = store.history(name, 0, 100'000);
        // Domains with no ranks are skipped, so a store that still names them compares equal to
        // one that never had them.
        if (!history || history->empty())
            continue;
        for (const RankPoint &point : *history)
            content.histories[name].emplace_back(point.day, point.rank);
    }
    // Read straight from the file with SQL, beside what the reader reports.
    content.monthChunkRanks = countOf(path, "SELECT count(*) FROM month_chunks");
    return content;
}

// `sameLayout`: the month chunks too (stale ranks of a removed day would stay there).
void compareContent(const Content &actual, const Content &expected, bool sameLayout = true)
{
    QCOMPARE(actual.days, expected.days);
    QCOMPARE(actual.version, expected.version);
    QCOMPARE(actual.ranks, expected.ranks);
    // The sizes come first, so a mismatch shows its counts before the whole maps are checked.
    QCOMPARE(actual.histories.size(), expected.histories.size());
    QVERIFY(actual.histories == expected.histories);
    if (sameLayout)
        QCOMPARE(actual.monthChunkRanks, expected.monthChunkRanks);
}

} // namespace

class TestRemoveDay : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls it before each test function and each data row, so every run starts with an
    // empty directory.
    void init();
    void endsAsAStoreThatNeverHadTheDays_data();
    void endsAsAStoreThatNeverHadTheDays();
    void aDayNotInTheStoreRefusesTheWhole_data();
    void aDayNotInTheStoreRefusesTheWhole();
    void walStaysSmallAfterEachDay();

private:
    // Imports the days, one file each, into a new store at `name`.
    QString storeOf(const QString &name, const std::vector<int> &days);

    // When init replaces it, the previous directory and its stores are removed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRemoveDay::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestRemoveDay::storeOf(const QString &name, const std::vector<int> &days)
{
    const QString db = m_dir->filePath(name);
    std::vector<std::string> args{"--db", str(db)};
    for (int day : days) {
        // The store's name is part of each list's file name, so the two stores built in one test
        // write separate files.
        const QString file = m_dir->filePath(name + "-" + QString::fromStdString(isoDay(day)) + ".csv");
        writePlain(file, listOfDay(day));
        args.push_back(str(file));
    }
    const CommandRun imported =
        run([](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err, false); }, args);
    // A failed import only prints a warning; the comparisons that follow then show the difference.
    if (imported.status != 0)
        qWarning("%s", imported.err.c_str());
    return db;
}

void TestRemoveDay::endsAsAStoreThatNeverHadTheDays_data()
{
    QTest::addColumn<QStringList>("removed");
    // False where the month left folded is unfolded in a store that never had the later days.
    QTest::addColumn<bool>("sameLayout");
    // The store holds 2024-01-05..07 (folded, 2024-01 complete), 2024-02-01..02.
    QTest::newRow("a day of the newest month") << QStringList{"2024-02-02"} << true;
    QTest::newRow("a folded day") << QStringList{"2024-01-06"} << true;
    QTest::newRow("two folded days and a day of the newest month")
        << QStringList{"2024-01-05", "2024-01-07", "2024-02-01"} << true;
    QTest::newRow("a whole folded month") << QStringList{"2024-01-05", "2024-01-06", "2024-01-07"} << true;
    // Here both stores keep the same days but not the same chunks, so only what a reader sees is
    // compared.
    QTest::newRow("the newest month: the folded one becomes the newest")
        << QStringList{"2024-02-01", "2024-02-02"} << false;
    // The set of removed days holds 2024-01-06 once, so the command must report one day, not two.
    QTest::newRow("a day given twice") << QStringList{"2024-01-06", "2024-01-06"} << true;
}

void TestRemoveDay::endsAsAStoreThatNeverHadTheDays()
{
    QFETCH(QStringList, removed);
    QFETCH(bool, sameLayout);
    std::vector<int> all;
    for (const char *iso : {"2024-01-05", "2024-01-06", "2024-01-07", "2024-02-01", "2024-02-02"})
        all.push_back(*parseIsoDay(iso));
    // A set, so a repeated date counts once, both in the kept days and in the expected report.
    std::set<int> gone;
    // The store's path is appended once the store exists.
    std::vector<std::string> args{"--db"};
    for (const QString &iso : removed)
        gone.insert(*parseIsoDay(str(iso)));
    std::vector<int> kept;
    for (int day : all)
        if (!gone.count(day))
            kept.push_back(day);

    // The same lists are imported twice: all the days into one store, and only the kept ones into
    // the other, which is what the removal must end as.
    const QString db = storeOf("full", all);
    const QString expected = storeOf("never", kept);
    // The import has already folded the complete January, so the removal has to work on folded
    // data and not only on daily rows.
    QVERIFY(storetest::monthsToFold(StoreReader::open(str(db))).empty());
    QVERIFY(countOf(db, "SELECT count(*) FROM month_chunks") > 0);

    args.push_back(str(db));
    // Each date goes in as its own --date, duplicates kept, in the order given.
    for (const QString &iso : removed) {
        args.push_back("--date");
        args.push_back(str(iso));
    }
    const CommandRun removal =
        run([](const auto &a, auto &out, auto &err) { return runRemoveCommand(a, out, err); }, args);
    QVERIFY2(removal.status == 0, removal.err.c_str());
    const std::string says =
        str(db) + ": removed " + std::to_string(gone.size()) + (gone.size() == 1 ? " day: " : " days: ");
    // A prefix test: the output must start with, for example, "<db>: removed 3 days: " for three
    // distinct days, and with "day" for one.
    QVERIFY2(removal.out.rfind(says, 0) == 0, removal.out.c_str());
    // The earliest removed day, first in the set, must be among the days named.
    QVERIFY2(removal.out.find(isoDay(*gone.begin())) != std::string::npos, removal.out.c_str());

    compareContent(contentOf(db), contentOf(expected), sameLayout);
}

void TestRemoveDay::aDayNotInTheStoreRefusesTheWhole_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("named");
    // Any absent day refuses all of them, wherever it stands among the present ones.
    QTest::newRow("the absent day last") << QStringList{"2024-01-06", "2024-02-02", "2024-01-09"} << "2024-01-09";
    QTest::newRow("the absent day first") << QStringList{"2024-03-01", "2024-01-06"} << "2024-03-01";
    // Absent days are named in ascending order and joined by a comma, whatever order they were
    // given in; 2024-02-01 is present, so it is not named.
    QTest::newRow("two absent days") << QStringList{"2024-01-08", "2024-02-01", "2024-01-04"}
                                     << "2024-01-04, 2024-01-08";
}

void TestRemoveDay::aDayNotInTheStoreRefusesTheWhole()
{
    QFETCH(QStringList, removed);
    QFETCH(QString, named);
    std::vector<int> days;
    for (const char *iso : {"2024-01-05", "2024-01-06", "2024-01-07", "2024-02-01", "2024-02-02"})
        days.push_back(*parseIsoDay(iso));
    const QString db = storeOf("store", days);
    // Taken before the attempt, month chunks included, to show that the refused run changed
    // nothing.
    const Content before = contentOf(db);

    std::vector<std::string> args{"--db", str(db)};
    for (const QString &iso : removed) {
        args.push_back("--date");
        args.push_back(str(iso));
    }
    const CommandRun removal =
        run([](const auto &a, auto &out, auto &err) { return runRemoveCommand(a, out, err); }, args);
    QCOMPARE(removal.status, 1);
    // A refusal prints nothing on stdout, only the error.
    QCOMPARE(removal.out, std::string());
    QCOMPARE(removal.err, "sitegauge-graphd remove: " + str(db) + ": the store holds no list of " + str(named) +
                              "; nothing was removed\n");
    compareContent(contentOf(db), before);
}

void TestRemoveDay::walStaysSmallAfterEachDay()
{
    const QString db = m_dir->filePath("store.sqlite");
    const QString wal = db + "-wal";
    StoreWriter store = StoreWriter::open(str(db));
    // A reader beside the writer: without it the last connection to close
    // would checkpoint, and the WAL of the day just written would not show.
    StoreReader reader = StoreReader::open(str(db));
    std::ostringstream messages;
    // The importer writes through the same writer that the test folds with, so the WAL checks see
    // that writer's checkpoints.
    ListImporter importer(store, ImportSettings{}, messages);

    QByteArray big;
    // A list of 20,000 lines, so a day left in the WAL would give the WAL a size well above zero.
    for (int i = 1; i <= 20'000; ++i)
        big += QByteArray::number(i) + ",name" + QByteArray::number(i * 31 % 20'011) + ".example\n";
    // The days run from 2024-01-30 to 2024-02-03.
    const int first = *parseIsoDay("2024-01-30");
    for (int day = first; day < first + 5; ++day) { // over a month's end: the fold checkpoints too
        const QString file = m_dir->filePath(QString::fromStdString(isoDay(day)) + ".csv");
        writePlain(file, big);
        importer.importFile(str(file), day);
        // Each import must end with the WAL checkpointed and truncated to zero bytes.
        QVERIFY2(QFileInfo(wal).size() == 0, qPrintable(QString::fromStdString(isoDay(day)) + ": " +
                                                        QString::number(QFileInfo(wal).size()) + " bytes of WAL"));
        // On 2024-02-01 January is complete; folding it whole folds exactly one month and still
        // leaves the WAL empty.
        if (day == first + 2) {
            QCOMPARE(store.foldCompleteMonths(FoldPace::Whole), 1);
            QCOMPARE(QFileInfo(wal).size(), 0);
        }
    }

    // A reader holding a snapshot: the checkpoint copies what it may and
    // the import goes on; once the reader is done, the next day empties it.
    {
        StoreTransaction snapshot(reader, StoreTransaction::Kind::Read);
        // A read inside the transaction, so the reader holds its snapshot while the import runs.
        QVERIFY(reader.newestDay().has_value());
        const QString file = m_dir->filePath("held.csv");
        writePlain(file, big);
        importer.importFile(str(file), first + 5);
        // The checkpoint cannot pass the reader's snapshot, so the WAL keeps data, yet the import
        // still finishes.
        QVERIFY(QFileInfo(wal).size() > 0);
    }
    const QString file = m_dir->filePath("after.csv");
    writePlain(file, big);
    importer.importFile(str(file), first + 6);
    // Once the snapshot is released, the next import empties the WAL again.
    QCOMPARE(QFileInfo(wal).size(), 0);
    // The five days of the loop, plus the held import and the later one, make seven.
    QCOMPARE(reader.days().size(), std::size_t{7});
}

QTEST_GUILESS_MAIN(TestRemoveDay)
#include "tst_removeday.moc"
