// Stores as they are deployed: one the service may only read (a read-only
// file, a folder it cannot write, where even SQLite's WAL files cannot be
// made), and one replaced by rename while requests come in.

#include "contentdigest.h"
#include "day.h"
#include "httpdate.h"
#include "rawconnection.h"
#include "samplecommand.h"
#include "servicefixture.h"
#include "storeinternals.h"
#include "storereader.h"
#include "storetransaction.h"
#include "storewriter.h"

#include <sqlite3.h>

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace graphd;

namespace {

const std::string kChart = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";

RawAnswer getOnce(int port, const std::string &target)
{
    const auto answers =
        splitAnswers(rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    return answers.empty() ? RawAnswer{} : answers.front();
}

std::string folderOf(const std::string &path)
{
    return std::filesystem::path(path).parent_path().string();
}

std::string sampleEndingOn(const std::string &path, const std::string &end)
{
    std::ostringstream out, err;
    return graphd::runSampleCommand({"--db", path, "--end", end}, out, err) == 0 ? std::string() : err.str();
}

// An answer is whole when its body is as long as its head says.
bool isWhole(const RawAnswer &answer)
{
    const std::string length = answer.header("Content-Length");
    return answer.status != 0 && !length.empty() && std::stoul(length) == answer.body.size();
}

std::size_t linesContaining(const std::vector<std::string> &lines, const std::string &part)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

enum class Damage { Truncate, CopyOtherStore, Garbage, Delete };

// Runs on a drawing thread: no test macros here.
bool damage(Damage how, const std::string &path, const std::string &otherStore)
{
    std::error_code error;
    switch (how) {
    case Damage::Truncate:
        return ::truncate(path.c_str(), 0) == 0;
    case Damage::CopyOtherStore:
        // Written in place through the same file, as cp does.
        return std::filesystem::copy_file(otherStore, path, std::filesystem::copy_options::overwrite_existing, error);
    case Damage::Garbage: {
        const std::string junk(200'000, '\x5a');
        FILE *file = std::fopen(path.c_str(), "r+b");
        if (!file)
            return false;
        const bool written = std::fwrite(junk.data(), 1, junk.size(), file) == junk.size();
        return std::fclose(file) == 0 && written;
    }
    case Damage::Delete:
        return std::filesystem::remove(path, error);
    }
    return false;
}

enum class Change { BackFillOlderDay, NewestDayOtherRanks, NewestDaySameRanks, RemoveDay, StoreWithoutTime };

// A change as an import or a remove makes it, in one write transaction.
bool applyChange(Change change, const std::string &path)
{
    StoreWriter store = StoreWriter::open(path);
    if (change == Change::StoreWithoutTime) {
        // As a store written before the time was kept.
        sqlite3 *db = nullptr;
        const bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, "DELETE FROM meta WHERE key = 'content_changed_at'", nullptr, nullptr,
                                       nullptr) == SQLITE_OK &&
                          sqlite3_exec(db, "INSERT INTO meta(key, value) VALUES ('touched', '1')", nullptr, nullptr,
                                       nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    }
    const int newest = *store.newestDay();
    const std::int64_t google = *store.findDomainId("google.com");
    const std::pair<std::int64_t, int> one{google, 1};
    StoreTransaction write(store);
    switch (change) {
    case Change::BackFillOlderDay:
        store.writeDay(*store.oldestDay() - 30, {&one, 1}, digestOfRank("google.com", 1));
        break;
    case Change::NewestDayOtherRanks:
        store.writeDay(newest, {&one, 1}, digestOfRank("google.com", 1));
        break;
    case Change::NewestDaySameRanks: {
        std::map<std::int64_t, std::string> names;
        store.forEachDomainByName(
            [&](std::string_view name, std::int64_t id) { names.emplace(id, std::string(name)); });
        const auto ranks = storetest::dayRanks(store, newest);
        std::uint64_t digest = 0;
        for (const auto &[id, rank] : ranks)
            digest += digestOfRank(names[id], rank);
        store.writeDay(newest, ranks, digest);
        break;
    }
    case Change::RemoveDay:
        storetest::removeDay(store, newest - 10);
        break;
    case Change::StoreWithoutTime:
        break;
    }
    write.commit();
    return true;
}

std::uint64_t versionOfTag(const std::string &etag)
{
    return etag.size() > 18 ? std::stoull(etag.substr(18, 16), nullptr, 16) : 0;
}

} // namespace

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Change)

class TestStoreDeployment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readOnlyStoreIsServed_data();
    void readOnlyStoreIsServed();
    void storeReplacedByRenameUnderRequests();
    void storeDamagedUnderTheService_data();
    void storeDamagedUnderTheService();
    void storeCopiedOverUnderRequestsIsNeverServed();
    void lastModifiedFollowsContent_data();
    void lastModifiedFollowsContent();
};

void TestStoreDeployment::initTestCase()
{
    // Permissions mean nothing to root: run as nobody, as a service would.
    if (::geteuid() == 0) {
        QVERIFY(::setgid(65534) == 0);
        QVERIFY(::setuid(65534) == 0);
    }
}

void TestStoreDeployment::readOnlyStoreIsServed_data()
{
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("immutable");
    QTest::newRow("read-only file in a writable folder") << 0444 << 0755 << false;
    QTest::newRow("folder the service cannot write") << 0444 << 0555 << true;
}

void TestStoreDeployment::readOnlyStoreIsServed()
{
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(bool, immutable);

    ServiceFixture writable;
    QVERIFY2(writable.ok(), writable.error().c_str());
    const RawAnswer expected = getOnce(writable.port(), kChart);
    QCOMPARE(expected.status, 200);

    std::string folder;
    ServiceFixture readOnly({}, 16u << 20, [&](const std::string &path) {
        std::string error = ServiceFixture::fillWithSample(path);
        folder = folderOf(path);
        if (error.empty() &&
            (::chmod(path.c_str(), mode_t(fileMode)) != 0 || ::chmod(folder.c_str(), mode_t(folderMode)) != 0))
            error = "chmod failed";
        return error;
    });
    QVERIFY2(readOnly.ok(), readOnly.error().c_str());
    QCOMPARE(::access(readOnly.storePath().c_str(), W_OK) == 0, false);
    QCOMPARE(readOnly.service().storeState().immutable, immutable);

    const RawAnswer answer = getOnce(readOnly.port(), kChart);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, expected.body);
    QCOMPARE(answer.header("ETag"), expected.header("ETag"));
    // Nothing was written beside the store in a folder it cannot write.
    if (immutable)
        QVERIFY(!std::filesystem::exists(readOnly.storePath() + "-shm"));
    ::chmod(folder.c_str(), 0755);
}

void TestStoreDeployment::storeReplacedByRenameUnderRequests()
{
    ServiceFixture fixture({}, 16u << 20, [](const std::string &path) { return sampleEndingOn(path, "2024-06-30"); });
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    const std::string replacement = folderOf(fixture.storePath()) + "/next.sqlite";
    QCOMPARE(QString::fromStdString(sampleEndingOn(replacement, "2024-07-31")), QString());
    const std::uint64_t oldVersion = StoreReader::open(fixture.storePath()).contentVersion();
    const std::uint64_t newVersion = StoreReader::open(replacement).contentVersion();
    QVERIFY(oldVersion != newVersion);
    const auto versionOfTag = [](const std::string &etag) {
        return etag.size() > 18 ? std::stoull(etag.substr(18, 16), nullptr, 16) : 0;
    };

    // Readers ask for charts, some from the cache and some new, and note
    // which store each answer came from.
    std::atomic<bool> swapped{false}, stop{false};
    std::atomic<int> failures{0}, mixed{0}, oldAfterNew{0}, newAnswers{0};
    std::array<std::atomic<int>, 4> oldAnswers{};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < int(oldAnswers.size()); ++reader)
        readers.emplace_back([&, reader] {
            bool seenNew = false;
            for (int i = 0; !stop; ++i) {
                const std::string target = "/graph?w=" + std::to_string(300 + (i % 7) + 10 * reader) +
                                           "&h=200&r=2m&y=r&u=google.com&u=msn.com";
                const RawAnswer answer = getOnce(fixture.port(), target);
                if (answer.status != 200) {
                    ++failures;
                    continue;
                }
                const std::string day = answer.header("X-Sitegauge-Newest-Day");
                const std::uint64_t version = versionOfTag(answer.header("ETag"));
                // The day drawn and the content named by the tag come from one file.
                if ((day == "2024-07-31") != (version == newVersion) ||
                    (version != oldVersion && version != newVersion))
                    ++mixed;
                if (day == "2024-07-31") {
                    seenNew = true;
                    if (swapped)
                        ++newAnswers;
                } else if (seenNew) {
                    ++oldAfterNew;
                } else {
                    ++oldAnswers[reader];
                }
            }
        });
    // A failed wait below returns at once: the readers still stop and join.
    struct JoinAtEnd
    {
        std::atomic<bool> &stop;
        std::vector<std::thread> &threads;
        ~JoinAtEnd()
        {
            stop = true;
            for (std::thread &thread : threads)
                if (thread.joinable())
                    thread.join();
        }
    } joinAtEnd{stop, readers};
    // Every reader is under way on the old store before the swap, whatever the load.
    const auto allUnderWay = [&] {
        return std::all_of(oldAnswers.begin(), oldAnswers.end(), [](const std::atomic<int> &n) { return n >= 5; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allUnderWay(), 30000);
    std::filesystem::rename(replacement, fixture.storePath());
    swapped = true;
    QTRY_VERIFY_WITH_TIMEOUT(newAnswers >= 40, 30000);
    stop = true;
    for (std::thread &reader : readers)
        reader.join();

    QCOMPARE(failures.load(), 0);
    QCOMPARE(mixed.load(), 0);
    QCOMPARE(oldAfterNew.load(), 0);
    QVERIFY(newAnswers.load() >= 40);
    // And every answer from now on is from the new file.
    const RawAnswer after = getOnce(fixture.port(), kChart);
    QCOMPARE(after.header("X-Sitegauge-Newest-Day"), std::string("2024-07-31"));
    QCOMPARE(versionOfTag(after.header("ETag")), newVersion);
}

void TestStoreDeployment::storeDamagedUnderTheService_data()
{
    QTest::addColumn<Damage>("how");
    QTest::addColumn<bool>("unreadable"); // whether /healthz must say so until a good file comes
    QTest::newRow("truncated") << Damage::Truncate << true;
    QTest::newRow("overwritten in place by another store") << Damage::CopyOtherStore << true;
    QTest::newRow("overwritten with garbage") << Damage::Garbage << true;
    QTest::newRow("deleted") << Damage::Delete << true;
}

// The file under a running service is changed in ways SQLite was never told
// of: the service stays up, every answer is whole, /healthz tells the reason
// while the store cannot be read, and a good file renamed in is served.
void TestStoreDeployment::storeDamagedUnderTheService()
{
    QFETCH(Damage, how);
    QFETCH(bool, unreadable);
    ServiceFixture fixture({}, 16u << 20, [](const std::string &path) { return sampleEndingOn(path, "2024-06-30"); });
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    const std::string folder = folderOf(fixture.storePath());
    const std::string other = folder + "/other.sqlite";
    const std::string good = folder + "/good.sqlite";
    QCOMPARE(QString::fromStdString(sampleEndingOn(other, "2024-07-31")), QString());
    QCOMPARE(QString::fromStdString(sampleEndingOn(good, "2024-08-31")), QString());
    // The file changes while a chart is being read from it: the reader's
    // snapshot is open, its pages not yet read (a mapped file that shrank
    // here would end the process).
    std::atomic<bool> armed{false}, damaged{false};
    fixture.service().setAfterSnapshotOpened([&] {
        if (armed.exchange(false))
            damaged = damage(how, fixture.storePath(), other);
    });
    QCOMPARE(getOnce(fixture.port(), kChart).status, 200);
    QCOMPARE(getOnce(fixture.port(), "/healthz").status, 200);

    armed = true;
    // Charts of all sizes and formats, some never drawn before: each one whole.
    int chartsAfterDamage = 0;
    std::size_t serverErrors = 0;
    const auto askAround = [&] {
        for (const char *format : {"png", "csv", "json"}) {
            const RawAnswer chart = getOnce(fixture.port(), "/graph?w=" + std::to_string(300 + chartsAfterDamage++) +
                                                                "&h=200&r=1y&y=r&u=google.com&format=" + format);
            if (!isWhole(chart) || (chart.status != 200 && chart.status != 500))
                return false;
            serverErrors += chart.status == 500;
            if (chart.body.find(folder) != std::string::npos)
                return false;
        }
        return true;
    };
    QVERIFY(askAround());
    QVERIFY(damaged);
    if (unreadable) {
        RawAnswer health;
        QTRY_VERIFY_WITH_TIMEOUT((health = getOnce(fixture.port(), "/healthz")).status == 503, 10000);
        QVERIFY(isWhole(health));
        QVERIFY2(health.body.size() > std::string("unavailable: \n").size(), health.body.c_str());
        QVERIFY2(health.body.find(folder) == std::string::npos, health.body.c_str());
        QVERIFY(askAround());
        QCOMPARE(getOnce(fixture.port(), "/healthz").status, 503);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(getOnce(fixture.port(), "/healthz").status, 200, 10000);
    }

    std::filesystem::rename(good, fixture.storePath());
    QTRY_COMPARE_WITH_TIMEOUT(getOnce(fixture.port(), "/healthz").status, 200, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(getOnce(fixture.port(), kChart).header("X-Sitegauge-Newest-Day"),
                              std::string("2024-08-31"), 10000);
    QVERIFY(askAround());
    // Told once each way, however often /healthz was asked.
    const auto log = fixture.logLines();
    // Each 500 tells the operator why, naming the file the client never sees.
    QCOMPARE(linesContaining(log, "a chart answered 500: " + fixture.storePath()), serverErrors);
    QCOMPARE(linesContaining(log, " cannot be read: "), std::size_t(unreadable ? 1 : 0));
    QCOMPARE(linesContaining(log, " is read again"), std::size_t(unreadable ? 1 : 0));
}

// `cp other.sqlite served.sqlite` of a store of the same shape (the same
// days, other ranks of one) while charts are asked: no 200 ever carries the
// other store's content or a mix of both, none comes from the old one once
// /healthz has said 503, and the 500s are in the format asked until a good
// store is renamed in. The reason is logged once.
void TestStoreDeployment::storeCopiedOverUnderRequestsIsNeverServed()
{
    ServiceFixture fixture({}, 16u << 20, [](const std::string &path) { return sampleEndingOn(path, "2024-06-30"); });
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    const std::string folder = folderOf(fixture.storePath());
    const std::string other = folder + "/other.sqlite", good = folder + "/good.sqlite";
    QCOMPARE(QString::fromStdString(sampleEndingOn(other, "2024-06-30")), QString());
    QVERIFY(applyChange(Change::NewestDayOtherRanks, other));
    QCOMPARE(QString::fromStdString(sampleEndingOn(good, "2024-08-31")), QString());
    const std::uint64_t oldVersion = StoreReader::open(fixture.storePath()).contentVersion();
    const std::uint64_t otherVersion = StoreReader::open(other).contentVersion();
    const std::uint64_t goodVersion = StoreReader::open(good).contentVersion();
    QVERIFY(oldVersion != otherVersion);
    QCOMPARE(std::filesystem::file_size(other), std::filesystem::file_size(fixture.storePath()));

    std::atomic<bool> refused{false}, renamed{false}, stop{false};
    std::mutex faultMutex;
    std::string firstFault;
    std::atomic<int> wrongContent{0}, servedAfterRefusal{0}, wrongFormat{0}, refusedAnswers{0};
    std::array<std::atomic<int>, 4> underWay{};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < int(underWay.size()); ++reader)
        readers.emplace_back([&, reader] {
            for (int i = 0; !stop; ++i) {
                const bool csv = i % 2 == 1;
                const bool afterRefusal = refused, beforeRename = !renamed;
                const RawAnswer answer =
                    getOnce(fixture.port(), "/graph?w=" + std::to_string(300 + (i % 9) + 10 * reader) +
                                                "&h=200&r=2m&y=r&u=google.com&u=msn.com" + (csv ? "&format=csv" : ""));
                // The good store's answers, once it is renamed in, are not this test's: a
                // request sent just before the rename may be drawn from it.
                const bool fromGood = answer.status == 200 && answer.header("X-Sitegauge-Newest-Day") == "2024-08-31" &&
                                      versionOfTag(answer.header("ETag")) == goodVersion;
                if (!beforeRename || (renamed && fromGood)) {
                } else if (answer.status == 200) {
                    const std::uint64_t version = versionOfTag(answer.header("ETag"));
                    if (version != oldVersion || answer.header("X-Sitegauge-Newest-Day") != "2024-06-30") {
                        std::lock_guard lock(faultMutex);
                        if (wrongContent++ == 0)
                            firstFault = answer.header("X-Sitegauge-Cache") + " " +
                                         answer.header("X-Sitegauge-Newest-Day") + " " +
                                         (version == otherVersion ? "the copy's tag" : "another tag") +
                                         (afterRefusal ? " after /healthz 503" : "");
                    }
                    servedAfterRefusal += afterRefusal;
                } else {
                    wrongFormat += answer.status != 500 || !isWhole(answer) ||
                                   answer.header("Content-Type").rfind(csv ? "text/csv" : "image/png", 0) != 0;
                    refusedAnswers += afterRefusal;
                }
                ++underWay[reader];
            }
        });
    struct JoinAtEnd
    {
        std::atomic<bool> &stop;
        std::vector<std::thread> &threads;
        ~JoinAtEnd()
        {
            stop = true;
            for (std::thread &thread : threads)
                if (thread.joinable())
                    thread.join();
        }
    } joinAtEnd{stop, readers};
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(underWay.begin(), underWay.end(), [](auto &n) { return n >= 10; }), 30000);

    std::error_code error;
    QVERIFY(std::filesystem::copy_file(other, fixture.storePath(), std::filesystem::copy_options::overwrite_existing,
                                       error));
    RawAnswer health;
    QTRY_VERIFY_WITH_TIMEOUT((health = getOnce(fixture.port(), "/healthz")).status == 503, 10000);
    QVERIFY2(health.body.find("written in place") != std::string::npos, health.body.c_str());
    QVERIFY2(health.body.find(folder) == std::string::npos, health.body.c_str());
    refused = true;
    QTRY_VERIFY_WITH_TIMEOUT(refusedAnswers >= 40, 30000);
    QCOMPARE(getOnce(fixture.port(), "/healthz").status, 503);

    renamed = true;
    std::filesystem::rename(good, fixture.storePath());
    QTRY_COMPARE_WITH_TIMEOUT(getOnce(fixture.port(), "/healthz").status, 200, 10000);
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    QVERIFY2(wrongContent.load() == 0, firstFault.c_str());
    QCOMPARE(servedAfterRefusal.load(), 0);
    QCOMPARE(wrongFormat.load(), 0);
    const RawAnswer after = getOnce(fixture.port(), kChart);
    QCOMPARE(after.status, 200);
    QCOMPARE(after.header("X-Sitegauge-Newest-Day"), std::string("2024-08-31"));
    QCOMPARE(versionOfTag(after.header("ETag")), StoreReader::open(fixture.storePath()).contentVersion());
    const auto log = fixture.logLines();
    QCOMPARE(linesContaining(log, " cannot be read: the store file was written in place"), std::size_t(1));
    QCOMPARE(linesContaining(log, " is read again"), std::size_t(1));
}

void TestStoreDeployment::lastModifiedFollowsContent_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("statusSinceBefore"); // If-Modified-Since the Last-Modified before the change
    QTest::newRow("an older day back-filled") << Change::BackFillOlderDay << 200;
    QTest::newRow("the newest day imported again, other ranks") << Change::NewestDayOtherRanks << 200;
    QTest::newRow("the newest day imported again, the same ranks") << Change::NewestDaySameRanks << 304;
    QTest::newRow("a day removed") << Change::RemoveDay << 200;
    QTest::newRow("a store without the time: its newest day") << Change::StoreWithoutTime << 304;
}

// Last-Modified is when the content last changed, so a client that only
// sends If-Modified-Since gets what a back-fill or a re-import changed.
void TestStoreDeployment::lastModifiedFollowsContent()
{
    QFETCH(Change, change);
    QFETCH(int, statusSinceBefore);
    ServiceFixture fixture({}, 16u << 20, [](const std::string &path) { return sampleEndingOn(path, "2024-06-30"); });
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    const RawAnswer before = getOnce(fixture.port(), kChart);
    QCOMPARE(before.status, 200);
    const std::string since = before.header("Last-Modified");
    const auto sinceSeconds = parseHttpDate(since);
    QVERIFY(sinceSeconds);
    // The sample's time, not its newest day.
    QVERIFY(since != httpDateOfDay(*parseIsoDay("2024-06-30")));
    // Dates are whole seconds: a change in the same second could not be told.
    QTRY_VERIFY_WITH_TIMEOUT(std::time(nullptr) > *sinceSeconds, 3000);

    const std::uint64_t generation = fixture.service().storeState().generation;
    QVERIFY(applyChange(change, fixture.storePath()));
    // Seen by the service: its state moves on with the commit.
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.service().storeState().generation > generation || change == Change::NewestDaySameRanks, 5000);
    const std::string conditional =
        "GET " + kChart + " HTTP/1.1\r\nHost: t\r\nIf-Modified-Since: " + since + "\r\nConnection: close\r\n\r\n";
    const auto answers = splitAnswers(rawExchange(fixture.port(), conditional));
    QCOMPARE(statusesOf(answers), std::to_string(statusSinceBefore));
    const RawAnswer after = getOnce(fixture.port(), kChart);
    if (change == Change::StoreWithoutTime)
        QCOMPARE(after.header("Last-Modified"), httpDateOfDay(*parseIsoDay("2024-06-30")));
    else if (statusSinceBefore == 200)
        QVERIFY(*parseHttpDate(after.header("Last-Modified")) > *sinceSeconds);
    else
        QCOMPARE(after.header("Last-Modified"), since);
}

QTEST_MAIN(TestStoreDeployment)
#include "tst_storedeployment.moc"
