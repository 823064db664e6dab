// Stores as they are deployed: one the service may only read (a read-only
// file, a folder it cannot write, where even SQLite's WAL files cannot be
// made), and one replaced by rename while requests come in.

#include "rawconnection.h"
#include "servicefixture.h"
#include "samplecommand.h"
#include "store.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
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

} // namespace

class TestStoreDeployment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readOnlyStoreIsServed_data();
    void readOnlyStoreIsServed();
    void storeReplacedByRenameUnderRequests();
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
        if (error.empty() && (::chmod(path.c_str(), mode_t(fileMode)) != 0
                              || ::chmod(folder.c_str(), mode_t(folderMode)) != 0))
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
    const std::uint64_t oldVersion = Store::openForReading(fixture.storePath()).contentVersion();
    const std::uint64_t newVersion = Store::openForReading(replacement).contentVersion();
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
                const std::string target = "/graph?w=" + std::to_string(300 + (i % 7) + 10 * reader)
                                           + "&h=200&r=2m&y=r&u=google.com&u=msn.com";
                const RawAnswer answer = getOnce(fixture.port(), target);
                if (answer.status != 200) {
                    ++failures;
                    continue;
                }
                const std::string day = answer.header("X-Sitegauge-Newest-Day");
                const std::uint64_t version = versionOfTag(answer.header("ETag"));
                // The day drawn and the content named by the tag come from one file.
                if ((day == "2024-07-31") != (version == newVersion) || (version != oldVersion && version != newVersion))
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

QTEST_MAIN(TestStoreDeployment)
#include "tst_storedeployment.moc"
