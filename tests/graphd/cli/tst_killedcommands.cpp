// The commands that rewrite a store, on real files: `migrate` converting the
// older formats, and the real program killed in the middle of a fold and of a
// migration, each kill leaving one whole store.

#include "chunkkeys.h"
#include "contentdigest.h"
#include "day.h"
#include "daylists.h"
#include "importcommand.h"
#include "migratecommand.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storetransaction.h"
#include "storewriter.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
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

namespace {

storetest::CommandRun runImport(const std::vector<std::string> &args)
{
    return storetest::run([](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err); }, args);
}

storetest::CommandRun runMigrate(const QString &path)
{
    return storetest::run([](const auto &a, auto &out, auto &err) { return runMigrateCommand(a, out, err); },
                          {"--db", str(path)});
}

} // namespace

class TestKilledCommands : public QObject
{
    Q_OBJECT

private slots:
    void firstFormatIsRefusedThenMigrated();
    void rowidNamesFormatIsRefusedThenMigrated();
    void migrateCommandUsage();

    void killedFoldLeavesWholeDays();
    void killedMigrationLeavesOneFormatWhole();
    void killedNameMergeLeavesOneStoreWhole();
};

void TestKilledCommands::firstFormatIsRefusedThenMigrated()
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

    StoreReader store = StoreReader::open(str(path));
    QCOMPARE(store.history("a.example", 0, 30000), (History({{19752, 5}, {19753, 4}, {19783, 2}})));
    QCOMPARE(store.history("b.example", 0, 30000), (History({{19752, 9}, {19755, 1}})));
    QCOMPARE(store.history("unranked.example", 0, 30000), std::nullopt);
    QCOMPARE(store.days(), (std::vector<int>{19752, 19753, 19755, 19783}));
    QCOMPARE(storetest::monthsToFold(store), std::vector<int>{}); // January and February folded

    // The same days imported into a new store give the same content version.
    StoreWriter fresh = StoreWriter::open(str(dir.filePath("fresh.db")));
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
void TestKilledCommands::rowidNamesFormatIsRefusedThenMigrated()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("second.db");
    std::map<std::string, History> before;
    std::uint64_t versionBefore = 0;
    {
        StoreWriter store = StoreWriter::open(str(path));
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
        StoreReader store = StoreReader::open(str(path));
        QCOMPARE(allHistories(store), before);
        QCOMPARE(store.contentVersion(), versionBefore);
        QCOMPARE(store.largestDomainId(), std::int64_t{60});
    }
    // New names get the next ids, after the old ones.
    const QString next = dir.filePath("2024-02-20.csv");
    storetest::writePlain(next, "1,site3.example\n2,new.example\n");
    QCOMPARE(runImport({"--db", str(path), str(next)}).status, 0);
    StoreReader store = StoreReader::open(str(path));
    QCOMPARE(store.findDomainId("new.example"), std::optional<std::int64_t>(61));
    QCOMPARE(store.history("new.example", 0, 30000), (History({{day("2024-02-20"), 2}})));
    QCOMPARE(integrityProblems(str(path)), 0);
}

void TestKilledCommands::migrateCommandUsage()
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
void TestKilledCommands::killedFoldLeavesWholeDays()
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
        StoreReader reader = StoreReader::open(path);
        for (int d : reader.days()) {
            const int i = d - first;
            QVERIFY(i >= 0 && i < dayCount);
            const DayList expected = listFor(i);
            const auto ranks = storetest::dayRanks(reader, d);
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
    QCOMPARE(storetest::monthsToFold(StoreReader::open(path)), std::vector<int>{day("2023-12-01")});
    int laterDays = 0;
    while (!storetest::monthsToFold(StoreReader::open(path)).empty() && laterDays < 4) {
        const QString file =
            dir.filePath(QString::fromStdString("list-" + isoDay(first + dayCount + laterDays) + ".csv"));
        storetest::writePlain(file, csvOf(listFor(dayCount + laterDays)));
        QVERIFY(runToTheEnd({"import", "--db", QString::fromStdString(path), file}));
        ++laterDays;
    }
    QCOMPARE(laterDays, 2); // three slices of December
    StoreReader reader = StoreReader::open(path);
    QCOMPARE(reader.days().size(), std::size_t(dayCount + laterDays));
    QCOMPARE(storetest::monthsToFold(reader), std::vector<int>{});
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
    std::optional<StoreReader> opened;
    try {
        opened.emplace(StoreReader::open(path));
    } catch (const StoreError &error) {
        QFAIL(error.what());
    }
    StoreReader &store = *opened;
    std::vector<int> expectedDays;
    for (int k = 0; k < kOldDays; ++k)
        expectedDays.push_back(kOldFirstDay + k);
    QCOMPARE(store.days(), expectedDays);
    for (int k = 0; k < kOldDays; ++k) {
        std::vector<std::pair<std::int64_t, int>> expected;
        for (std::int64_t id = 1; id <= kOldDomains; ++id)
            if (const int rank = oldRank(id, k))
                expected.emplace_back(id, rank);
        if (storetest::dayRanks(store, kOldFirstDay + k) != expected)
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
void TestKilledCommands::killedMigrationLeavesOneFormatWhole()
{
    QTemporaryDir dir;
    const QString pristine = dir.filePath("pristine.db");
    writeFirstFormatStore(pristine);
    if (QTest::currentTestFailed())
        return;
    killMigrationAtEachPoint(dir, pristine,
                             {[](const FileState &state) { return state.format == "sitegauge-1"; },
                              [](const FileState &state) { return state.format == "sitegauge-5"; },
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
    const StoreReader store = StoreReader::open(path);
    QCOMPARE(store.domainCount(), std::int64_t{kOldDomains});
    QCOMPARE(store.findDomainId("WWW.site1.example."), std::optional<std::int64_t>(2));
    for (int k = 0; k < kOldDays; ++k) {
        std::vector<std::pair<std::int64_t, int>> expected;
        for (std::int64_t id = 1; id <= kOldDomains; ++id)
            if (const int rank = oldRank(id, k))
                expected.emplace_back(id, rank);
        if (storetest::dayRanks(store, kOldFirstDay + k) != expected)
            QFAIL(qPrintable("day " + QString::fromStdString(isoDay(kOldFirstDay + k)) + " is not whole"));
    }
}

// The same days with each site's two names merged into the odd id, keeping
// the best rank of the two, and the content version of those ranks.
void expectSitesMergedWhole(const std::string &path)
{
    QCOMPARE(integrityProblems(path), 0);
    const StoreReader store = StoreReader::open(path);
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
            digest += digestOfRank("site" + std::to_string(id) + ".example", best);
        }
        version += digestOfDay(kOldFirstDay + k, digest);
        if (storetest::dayRanks(store, kOldFirstDay + k) != expected)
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
void TestKilledCommands::killedNameMergeLeavesOneStoreWhole()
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

QTEST_GUILESS_MAIN(TestKilledCommands)
#include "tst_killedcommands.moc"
