// The real service on 127.0.0.1 with an ephemeral port: the viewer's default
// address, bad input, concurrency, a client that vanishes mid-answer, the
// answer cache, an import while the service reads the store, and a bounded
// load smoke test.

#include "chartdata.h"
#include "chartgeometry.h"
#include "day.h"
#include "importcommand.h"
#include "picturechecks.h"
#include "rawconnection.h"
#include "servicefixture.h"
#include "storereader.h"
#include "storewriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <map>
#include <sstream>

using namespace graphd;

namespace {

// The address the viewer asks for by default: a 640 by 480 chart over four domains. Several tests
// reuse it, and the expected chart is rebuilt from its query part.
const char kDefaultTarget[] = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";

// The chart the service should have drawn for a query, read from the store
// the way the service reads it.
std::pair<ChartData, ChartGeometry> expectedChart(const std::string &storePath, const std::string &query)
{
    // The store is opened again here, separately from the running service, so the expected chart
    // comes from the same data the service drew from.
    StoreReader store = StoreReader::open(storePath);
    // std::get throws if the parse produced something other than a GraphRequest, so callers pass
    // only queries the service accepts.
    const GraphRequest request = std::get<GraphRequest>(parseGraphQuery(query));
    ChartData data = loadChartData(store, request);
    ChartGeometry geometry = layoutChart(data, request.width, request.height);
    return {std::move(data), std::move(geometry)};
}

// Reads the plain-text /stats answer into a map from key to count, with one whitespace-separated
// key and number per line.
std::map<std::string, long long> statsOf(httplib::Client &client)
{
    std::map<std::string, long long> stats;
    const auto result = client.Get("/stats");
    // With no answer at all, the map is returned empty and a later .at() on it throws.
    if (!result)
        return stats;
    std::istringstream lines(result->body);
    std::string key;
    long long value = 0;
    // Reading stops at the first pair that does not parse as a word and then an integer, so any
    // later lines are dropped.
    while (lines >> key >> value)
        stats[key] = value;
    return stats;
}

// A store of imported lists: steady.example at rank 5 on each of `days` days
// ending 2024-06-30.
std::string fillWithImportedDays(const std::string &path, const QString &folder, int days)
{
    // The span always ends on the same fixed day, so the newest-day headers and CSV rows that
    // callers check stay the same from run to run.
    const int last = dayFromCivil(2024, 6, 30);
    std::vector<std::string> args = {"--db", path};
    // The first day is last - days + 1, so days = 3 covers 06-28 to 06-30, which matches the CSV
    // answer checked in dataBehindTheChartAsCsvAndJson.
    for (int day = last - days + 1; day <= last; ++day) {
        // Each list goes in its own file named after its ISO day, and all the files are handed to
        // one import run at the end.
        const QString file = folder + "/top-" + QString::fromStdString(isoDay(day)) + ".csv";
        QFile out(file);
        // A failure comes back as text rather than an exception, because the fixture's setup
        // callback reports success with an empty string.
        if (!out.open(QIODevice::WriteOnly))
            return "cannot write " + file.toStdString();
        out.write("1,first.example\n5,steady.example\n9,other.example\n");
        args.push_back(file.toStdString());
    }
    std::ostringstream out, err;
    // Any nonzero exit is turned into a message that carries the command's error stream.
    if (runImportCommand(args, out, err) != 0)
        return "import: " + err.str();
    return {};
}

} // namespace

// Each slot runs in declaration order against one shared service started in initTestCase. Cache
// counters therefore build up across tests, so the cache tests compare before and after deltas
// rather than absolute values.
class TestGraphServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void defaultAddressAnswersTheChart();
    void badInputAnswersWithAPicture_data();
    void badInputAnswersWithAPicture();
    void tooLongTargetAnswersWithAPicture();
    void targetWithASecondQuestionMarkIsRead();
    void rawTargetIsLoggedAsSent();
    void homePageHealthAndStats();
    void eightConcurrentClients();
    void requestAfterAClientVanishesMidAnswer();
    void sixtyFourKeepAliveClientsAreAllServed();

    void secondRequestComesFromTheCache();
    void anotherSpellingHitsTheSameEntry();
    void aStampedeDrawsOneChart();
    void importWhileServingShowsTheNewDay();
    void loadSmoke();
    void emptyStoreDrawsEveryDomainAsNoData();
    void dataBehindTheChartAsCsvAndJson();

private:
    // Owns the shared service for the whole run. Tests that need a different store build their own
    // ServiceFixture on the stack.
    std::unique_ptr<ServiceFixture> m_fixture;
};

void TestGraphServer::initTestCase()
{
    m_fixture = std::make_unique<ServiceFixture>();
    // If the fixture failed to start, the whole test case stops here with the fixture's error
    // text.
    QVERIFY2(m_fixture->ok(), m_fixture->error().c_str());
}

void TestGraphServer::cleanupTestCase()
{
    // Reset explicitly so the service shuts down while the test framework is still running.
    m_fixture.reset();
}

void TestGraphServer::defaultAddressAnswersTheChart()
{
    auto client = m_fixture->client();
    const auto result = client->Get(kDefaultTarget);
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QCOMPARE(result->get_header_value("Content-Type"), std::string("image/png"));
    // The newest-day header must match the sample data's end day, which shows the chart was drawn
    // from the fixture's store.
    QCOMPARE(result->get_header_value("X-Sitegauge-Newest-Day"), std::string(ServiceFixture::kSampleEnd));
    const QImage image = ServiceFixture::decodePng(result->body);
    QCOMPARE(image.size(), QSize(640, 480));

    // Each domain's line ends at its rank on the newest day.
    const auto [data, g] = expectedChart(m_fixture->storePath(), std::string(kDefaultTarget).substr(7));
    QCOMPARE(data.series.size(), std::size_t(4));
    QVERIFY(data.sample);
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        const DomainSeries &series = data.series[i];
        QVERIFY2(series.held && !series.points.empty(), series.label.c_str());
        // A day a little before the end, away from the legend's corner note.
        const RankPoint point = series.points[series.points.size() * 3 / 4];
        // The pixel near the point's chart coordinates must carry series i's colour, which checks
        // the position and the colour order together.
        QVERIFY2(colourAround(image, g.xForDay(point.day, data.firstDay, data.lastDay), g.yForRank(point.rank),
                              seriesColour(i)),
                 series.label.c_str());
    }
}

// Each row gives a bad address, the exact problem text the service must report, and the size of
// the error picture. An unusable width gets a fixed 400 by 200 picture, while valid sizes are
// kept.
void TestGraphServer::badInputAnswersWithAPicture_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QSize>("size");
    QTest::newRow("width 1") << "/graph?w=1&h=480&r=10m&y=r&u=google.com"
                             << "width must be between 120 and 4000 pixels" << QSize(400, 200);
    QTest::newRow("unknown unit") << "/graph?w=300&h=200&r=10q&y=r&u=google.com"
                                  << "unknown period unit 'q': use m (months) or y (years)" << QSize(300, 200);
    QTest::newRow("no domain") << "/graph?w=640&h=480&r=10m&y=r"
                               << "no domain given: add one or more u=site.com" << QSize(640, 480);
    // An oversized request is refused by the same width check as a too-small one, so no huge
    // picture is ever allocated.
    QTest::newRow("huge picture refused") << "/graph?w=999999&h=999999&r=10m&y=r&u=google.com"
                                          << "width must be between 120 and 4000 pixels" << QSize(400, 200);
    // With no query string, the first problem reported is the missing width.
    QTest::newRow("no query at all") << "/graph"
                                     << "width (w) is missing" << QSize(400, 200);
}

void TestGraphServer::badInputAnswersWithAPicture()
{
    QFETCH(QString, target);
    QFETCH(QString, problem);
    QFETCH(QSize, size);
    auto client = m_fixture->client();
    const auto result = client->Get(target.toStdString());
    QVERIFY(result);
    // Bad input still gets a PNG, with status 400 and the reason given in a header.
    QCOMPARE(result->status, 400);
    QCOMPARE(result->get_header_value("Content-Type"), std::string("image/png"));
    QCOMPARE(QString::fromStdString(result->get_header_value("X-Sitegauge-Problem")), problem);
    const QImage image = ServiceFixture::decodePng(result->body);
    QCOMPARE(image.size(), size);
}

void TestGraphServer::tooLongTargetAnswersWithAPicture()
{
    auto client = m_fixture->client();
    // Appending more than 9000 padding characters makes the request target too long, and the
    // service answers 414 with a picture.
    const std::string target = std::string(kDefaultTarget) + "&pad=" + std::string(9000, 'p');
    const auto result = client->Get(target);
    QVERIFY(result);
    QCOMPARE(result->status, 414);
    QVERIFY(!ServiceFixture::decodePng(result->body).isNull());
    // And the service carries on.
    const auto after = client->Get(kDefaultTarget);
    QVERIFY(after);
    QCOMPARE(after->status, 200);
}

void TestGraphServer::targetWithASecondQuestionMarkIsRead()
{
    // A domain line typed with a "?" reaches the service raw. The query is
    // everything after the first "?", so the domain is drawn (without data).
    const std::string answer =
        rawExchange(m_fixture->port(), "GET /graph?w=640&h=480&r=10m&y=r&u=what?.com HTTP/1.1\r\n"
                                       "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // rfind with position 0 tests for a prefix: the answer must begin with a 200 status line.
    QVERIFY2(answer.rfind("HTTP/1.1 200 ", 0) == 0, answer.substr(0, 80).c_str());
    const size_t bodyStart = answer.find("\r\n\r\n");
    QVERIFY(bodyStart != std::string::npos);
    QVERIFY(answer.substr(0, bodyStart).find("Content-Type: image/png") != std::string::npos);
    // The body starts after the blank line that ends the headers, four bytes past its start.
    QCOMPARE(ServiceFixture::decodePng(answer.substr(bodyStart + 4)).size(), QSize(640, 480));
}

void TestGraphServer::rawTargetIsLoggedAsSent()
{
    // The viewer sends the user's lines nearly raw: a '+', escapes, odd case.
    const std::string target = "/graph?w=640&h=480&r=10m&y=r&u=+Google.COM+&u=%20www.yahoo.com/&u=";
    auto client = m_fixture->client();
    const auto result = client->Get(target);
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    // A log line is made of method, raw target, status and byte count, then the duration, and it
    // ends in " ms".
    const std::string expected = "GET " + target + " 200 " + std::to_string(result->body.size()) + " bytes ";
    bool found = false;
    // The log line may be written after the answer reaches the client, so the log is polled up to
    // 100 times at 10 ms intervals.
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
        for (const std::string &line : m_fixture->logLines())
            if (line.rfind(expected, 0) == 0 && line.size() > expected.size() + 3 &&
                line.compare(line.size() - 3, 3, " ms") == 0)
                found = true;
        if (!found)
            QTest::qWait(10);
    }
    QVERIFY2(found, ("no log line starting with: " + expected).c_str());
}

void TestGraphServer::homePageHealthAndStats()
{
    auto client = m_fixture->client();
    const auto home = client->Get("/");
    QVERIFY(home);
    QCOMPARE(home->status, 200);
    QVERIFY(home->get_header_value("Content-Type").rfind("text/html", 0) == 0);
    QVERIFY(home->body.find("Sitegauge") != std::string::npos);
    // The page's live example is a real graph address.
    const std::size_t src = home->body.find("<img src=\"/graph?");
    QVERIFY(src != std::string::npos);
    // The address starts after the ten characters of <img src=" and runs to the next double quote.
    std::string example = home->body.substr(src + 10, home->body.find('"', src + 10) - (src + 10));
    // The HTML escapes ampersands as &amp;, and each one is turned back into a plain & before the
    // address is requested.
    for (std::size_t at; (at = example.find("&amp;")) != std::string::npos;)
        example.replace(at, 5, "&");
    const auto graph = client->Get(example);
    QVERIFY(graph);
    QCOMPARE(graph->status, 200);
    QVERIFY(!ServiceFixture::decodePng(graph->body).isNull());

    const auto health = client->Get("/healthz");
    QVERIFY(health);
    QCOMPARE(health->status, 200);
    QCOMPARE(health->body, std::string("ok"));

    const auto missing = client->Get("/no-such-page");
    QVERIFY(missing);
    QCOMPARE(missing->status, 404);
    QVERIFY(!missing->body.empty());

    // Only the presence of the cache counters is checked here, since earlier tests have already
    // changed their values.
    const auto stats = statsOf(*client);
    QVERIFY(stats.count("cache_hits"));
    QVERIFY(stats.count("cache_misses"));
    QVERIFY(stats.at("network_threads") >= 1);
    QVERIFY(stats.at("render_threads") >= 1);
    // hardware_concurrency may return 0, so the bound is raised to at least 1.
    QVERIFY(stats.at("render_threads") <= int(std::max(1u, std::thread::hardware_concurrency())));
}

void TestGraphServer::eightConcurrentClients()
{
    std::vector<std::thread> threads;
    // Each thread writes only to its own slot, so no lock is needed, and failures are reported on
    // the main thread after the joins.
    std::vector<std::string> failures(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto client = m_fixture->client();
            // The sizes differ per thread, from 300 by 200 for thread 0 to 580 by 340 for thread
            // 7, so a picture sent to the wrong client shows up as a size mismatch.
            const int width = 300 + 40 * i, height = 200 + 20 * i;
            for (int round = 0; round < 3; ++round) {
                const std::string target = "/graph?w=" + std::to_string(width) + "&h=" + std::to_string(height) +
                                           "&r=" + std::to_string(1 + i) + "y&y=r&u=google.com&u=msn.com";
                const auto result = client->Get(target);
                if (!result || result->status != 200) {
                    failures[i] = target + ": no 200 answer";
                    return;
                }
                if (ServiceFixture::decodePng(result->body).size() != QSize(width, height)) {
                    failures[i] = target + ": wrong picture size";
                    return;
                }
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const std::string &failure : failures)
        QVERIFY2(failure.empty(), failure.c_str());
}

void TestGraphServer::requestAfterAClientVanishesMidAnswer()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Three runs, each with a different title so each request misses the cache and the service
        // must draw the chart.
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        // A tiny receive window, so the server is still writing when we go.
        int small = 4096;
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_fixture->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connects to the loopback address and the fixture's port, where the service listens.
        QCOMPARE(::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // The largest allowed size over a long span, so the answer is big enough that the server
        // is still sending it when the socket closes.
        const std::string request =
            "GET /graph?w=4000&h=4000&r=20y&y=r&u=google.com&u=yahoo.com&title=" + std::to_string(attempt) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        QCOMPARE(::send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        char buffer[256];
        // Waiting for the first bytes makes sure the server has started answering before the
        // socket is closed mid-answer.
        QVERIFY(::recv(sock, buffer, sizeof buffer, 0) > 0);
        ::close(sock);
    }
    // After three abandoned answers the service must still serve normal requests with the right
    // picture.
    auto client = m_fixture->client();
    for (int i = 0; i < 3; ++i) {
        const auto result = client->Get(kDefaultTarget);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(ServiceFixture::decodePng(result->body).size(), QSize(640, 480));
    }
}

void TestGraphServer::sixtyFourKeepAliveClientsAreAllServed()
{
    // Every client keeps one connection for all its requests, and all 64 are
    // open together. Were the server able to hold fewer, the extra clients
    // would be served only after others were closed for idling: then more
    // than 64 connections would have been made, or some requests would fail.
    const long long acceptedBefore = statsOf(*m_fixture->client()).at("connections_accepted");
    // served counts successful answers: four rounds and one final request per client, 5 in all, so
    // 64 * 5 = 320 is expected.
    std::atomic<int> served{0}, firstRoundDone{0};
    std::atomic<bool> ready{false};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(m_fixture->client());
        // Keep-alive makes each client reuse one connection for all five of its requests.
        clients.back()->set_keep_alive(true);
        clients.back()->set_read_timeout(10);
    }
    for (int i = 0; i < 64; ++i)
        threads.emplace_back([&, i] {
            // The spin holds every thread back until all 64 exist, so the connections open close
            // together.
            while (!ready)
                std::this_thread::yield();
            for (int round = 0; round < 4; ++round) {
                const auto result = clients[i]->Get("/healthz");
                if (result && result->status == 200)
                    ++served;
                if (round == 0)
                    ++firstRoundDone;
            }
            // Hold the connection until every client has been answered once.
            for (int wait = 0; wait < 2000 && firstRoundDone < 64; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto last = clients[i]->Get("/healthz");
            if (last && last->status == 200)
                ++served;
        });
    ready = true;
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(served.load(), 64 * 5);
    // Two /stats connections (before and after) and one per client.
    const long long acceptedAfter = statsOf(*m_fixture->client()).at("connections_accepted");
    // Any connection beyond one per client and one for /stats would mean the server dropped a
    // kept-alive connection and the client had to reconnect.
    QCOMPARE(acceptedAfter - acceptedBefore, 64 + 1);
}

void TestGraphServer::secondRequestComesFromTheCache()
{
    auto client = m_fixture->client();
    // This size and domain set appears in no other test, so the first request must miss the cache.
    const std::string target = "/graph?w=500&h=300&r=2y&y=r&u=google.com&u=baidu.com";
    const auto before = statsOf(*client);
    const auto first = client->Get(target);
    const auto second = client->Get(target);
    QVERIFY(first && second);
    QCOMPARE(first->get_header_value("X-Sitegauge-Cache"), std::string("miss"));
    QCOMPARE(second->get_header_value("X-Sitegauge-Cache"), std::string("hit"));
    // The cached answer must be byte-for-byte the same as the freshly drawn one.
    QCOMPARE(second->body, first->body);
    const auto after = statsOf(*client);
    QCOMPARE(after.at("cache_hits") - before.at("cache_hits"), 1);
    QCOMPARE(after.at("cache_misses") - before.at("cache_misses"), 1);
    // charts_drawn going up by exactly one shows the hit did not draw the chart again.
    QCOMPARE(after.at("charts_drawn") - before.at("charts_drawn"), 1);
}

void TestGraphServer::anotherSpellingHitsTheSameEntry()
{
    auto client = m_fixture->client();
    // Draws the chart once in its plain spelling, so that each spelling below must reuse this
    // entry.
    const auto first = client->Get("/graph?w=520&h=310&r=3y&y=r&u=google.com&u=yahoo.com");
    QVERIFY(first);
    QCOMPARE(first->get_header_value("X-Sitegauge-Cache"), std::string("miss"));
    const char *spellings[] = {
        "/graph?u=google.com&y=r&h=310&u=yahoo.com&r=3y&w=520",
        "/graph?w=520&h=310&r=3Y&y=R&u=WWW.Google.COM&u=http://yahoo.com/",
        "/graph?w=520&h=310&r=3y&y=r&u=%20google.com%20&u=&u=+yahoo.com&theme=light&legend=bottom",
    };
    for (const char *spelling : spellings) {
        const auto result = client->Get(spelling);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QVERIFY2(result->get_header_value("X-Sitegauge-Cache") == "hit", spelling);
        QCOMPARE(result->body, first->body);
    }
}

void TestGraphServer::aStampedeDrawsOneChart()
{
    // Sixteen clients at once for a chart nobody asked for before, big
    // enough to take a while: one drawing serves them all.
    const std::string target = "/graph?w=3000&h=2000&r=20y&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";
    auto statsClient = m_fixture->client();
    const auto before = statsOf(*statsClient);
    std::atomic<bool> go{false};
    // Each thread fills only its own slot in bodies and sources. An empty source means that thread
    // got no 200 answer.
    std::vector<std::string> bodies(16), sources(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            auto client = m_fixture->client();
            // The clients are created before the spin, so all sixteen requests leave as close
            // together as possible once go is set.
            while (!go)
                std::this_thread::yield();
            if (const auto result = client->Get(target); result && result->status == 200) {
                bodies[i] = result->body;
                sources[i] = result->get_header_value("X-Sitegauge-Cache");
            }
        });
    go = true;
    for (std::thread &thread : threads)
        thread.join();
    const auto after = statsOf(*statsClient);
    QCOMPARE(after.at("charts_drawn") - before.at("charts_drawn"), 1);
    // Exactly one request drew the chart. The rest either waited on that drawing ("shared") or
    // arrived after it was cached ("hit").
    QCOMPARE(std::count(sources.begin(), sources.end(), "miss"), 1);
    for (int i = 0; i < 16; ++i) {
        QVERIFY2(sources[i] == "miss" || sources[i] == "shared" || sources[i] == "hit", sources[i].c_str());
        QCOMPARE(bodies[i], bodies[0]);
    }
    QVERIFY(!bodies[0].empty());
}

void TestGraphServer::importWhileServingShowsTheNewDay()
{
    QTemporaryDir lists;
    // A separate service over a store holding thirty imported days that end on 06-30, so the
    // import below adds a day the shared store never sees.
    ServiceFixture fixture({}, 16u << 20,
                           [&](const std::string &path) { return fillWithImportedDays(path, lists.path(), 30); });
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    auto client = fixture.client();
    // One domain that is absent from the first import next to one present on every day.
    const std::string query = "w=640&h=480&r=1m&y=r&u=newcomer.example&u=steady.example";
    const std::string target = "/graph?" + query;

    const auto before = client->Get(target);
    QVERIFY(before);
    QCOMPARE(before->status, 200);
    QCOMPARE(before->get_header_value("X-Sitegauge-Newest-Day"), std::string("2024-06-30"));
    // A hit here shows the entry was cached, so the later miss can only come from the import
    // invalidating it.
    const auto cached = client->Get(target);
    QCOMPARE(cached->get_header_value("X-Sitegauge-Cache"), std::string("hit"));

    // Requests keep coming while the import runs; every one is answered.
    std::atomic<bool> importing{true};
    std::atomic<int> failures{0}, answered{0};
    // A reader keeps sending requests for the whole import, to check the service answers while the
    // store is being written.
    std::thread reader([&] {
        auto readerClient = fixture.client();
        while (importing) {
            const auto result = readerClient->Get("/graph?w=300&h=200&r=1m&y=r&u=steady.example");
            if (!result || result->status != 200)
                ++failures;
            // Counted whether or not the request failed, so answered > 0 shows at least one
            // request overlapped the import.
            ++answered;
        }
    });
    const QString file = lists.path() + "/top-2024-07-01.csv";
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("1,newcomer.example\n5,steady.example\n");
    }
    std::ostringstream out, err;
    const int status = runImportCommand({"--db", fixture.storePath(), file.toStdString()}, out, err);
    // Set before the join, so the reader's loop ends once the import has returned.
    importing = false;
    reader.join();
    QVERIFY2(status == 0, err.str().c_str());
    QCOMPARE(failures.load(), 0);
    QVERIFY(answered.load() > 0);

    // The service looks at the store at most every few milliseconds.
    auto after = client->Get(target);
    // Polls every 5 ms for up to 200 tries while the newest day is still the old one, because the
    // service notices store changes only after a short delay.
    for (int attempt = 0; attempt < 200 && after && after->get_header_value("X-Sitegauge-Newest-Day") == "2024-06-30";
         ++attempt) {
        QTest::qWait(5);
        after = client->Get(target);
    }
    QVERIFY(after);
    QCOMPARE(after->status, 200);
    // A miss shows the entry was dropped and the chart drawn again, not served from before the
    // import.
    QCOMPARE(after->get_header_value("X-Sitegauge-Cache"), std::string("miss"));
    QCOMPARE(after->get_header_value("X-Sitegauge-Newest-Day"), std::string("2024-07-01"));
    QVERIFY(after->body != before->body);

    // The newcomer now has its day at rank 1, at the right edge.
    const auto [data, g] = expectedChart(fixture.storePath(), query);
    QCOMPARE(data.lastDay, dayFromCivil(2024, 7, 1));
    // Series 0 follows query order, so it is the newcomer, which now has data.
    QVERIFY(data.series[0].held);
    const QImage image = ServiceFixture::decodePng(after->body);
    // At the new last day the newcomer sits at rank 1 in series 0's colour. The check against the
    // old picture below shows this pixel was not already there before the import.
    QVERIFY(colourAround(image, g.xForDay(data.lastDay, data.firstDay, data.lastDay), g.yForRank(1), seriesColour(0)));
    const QImage old = ServiceFixture::decodePng(before->body);
    QVERIFY2(!colourAround(old, g.xForDay(data.lastDay, data.firstDay, data.lastDay), g.yForRank(1), seriesColour(0)),
             "the newcomer was drawn before it was imported");
    QVERIFY(statsOf(*client).at("cache_invalidations") >= 1);
}

void TestGraphServer::loadSmoke()
{
    // A few hundred requests from several threads over a dozen addresses;
    // every answer must be the one that address always gets.
    std::vector<std::string> targets;
    // Twelve addresses with sizes from 200 by 150 upward and periods that vary with i. Every third
    // address, i = 0, 3, 6 and 9, asks for an unknown domain. For i = 5 the address is w=385,
    // h=265, r=1y.
    for (int i = 0; i < 12; ++i)
        targets.push_back("/graph?w=" + std::to_string(200 + 37 * i) + "&h=" + std::to_string(150 + 23 * i) +
                          "&r=" + std::to_string(1 + i % 5) + (i % 2 ? "y" : "m") +
                          "&y=r&u=google.com&u=" + (i % 3 ? "yahoo.com" : "no-such-domain.example"));
    std::vector<std::string> reference;
    auto client = m_fixture->client();
    // The reference answers are taken one at a time before any load, so each address's expected
    // bytes are fixed first.
    for (const std::string &target : targets) {
        const auto result = client->Get(target);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        reference.push_back(result->body);
    }

    std::atomic<int> wrong{0}, errors{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            auto threadClient = m_fixture->client();
            for (int i = 0; i < 50; ++i) {
                // Index (t * 7 + i * 5) mod 12 spreads the threads over all addresses in different
                // orders; t = 1, i = 3 gives 22 mod 12 = 10.
                const std::size_t which = static_cast<std::size_t>(t * 7 + i * 5) % targets.size();
                const auto result = threadClient->Get(targets[which]);
                if (!result || result->status != 200)
                    ++errors;
                else if (result->body != reference[which])
                    ++wrong;
                ++done;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    // Six threads times 50 requests gives 300.
    QCOMPARE(done.load(), 300);
    QCOMPARE(errors.load(), 0);
    QCOMPARE(wrong.load(), 0);
}

void TestGraphServer::emptyStoreDrawsEveryDomainAsNoData()
{
    // The setup callback creates an empty store by opening a writer, and it turns a StoreError
    // into the error text the fixture reports.
    ServiceFixture fixture({}, 16u << 20, [](const std::string &path) {
        try {
            StoreWriter::open(path);
        } catch (const StoreError &error) {
            return std::string(error.what());
        }
        return std::string();
    });
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    auto client = fixture.client();
    const auto result = client->Get(kDefaultTarget);
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    // Nothing imported yet: the span ends today.
    QCOMPARE(result->get_header_value("X-Sitegauge-Newest-Day"), isoDay(todayUtc()));
    QCOMPARE(ServiceFixture::decodePng(result->body).size(), QSize(640, 480));
    const auto [data, g] = expectedChart(fixture.storePath(), std::string(kDefaultTarget).substr(7));
    for (const DomainSeries &series : data.series)
        QVERIFY(!series.held);
    // The first legend text is the first domain with the no-data mark added.
    QCOMPARE(g.legendTexts.front(), std::string("google.com (no data)"));
}

// format=csv and format=json answer the ranks the chart is drawn from, with
// their own types and validators; the picture for the same chart is unchanged.
void TestGraphServer::dataBehindTheChartAsCsvAndJson()
{
    QTemporaryDir lists;
    // Three imported days give a short, exact CSV to compare against.
    ServiceFixture fixture({}, 16u << 20,
                           [&](const std::string &path) { return fillWithImportedDays(path, lists.path(), 3); });
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    auto client = fixture.client();
    const std::string chart = "/graph?w=640&h=480&r=1m&y=r&u=steady.example&u=missing.example";

    const auto csv = client->Get(chart + "&format=csv");
    QVERIFY(csv);
    QCOMPARE(csv->status, 200);
    QVERIFY2(csv->get_header_value("Content-Type").rfind("text/csv", 0) == 0,
             csv->get_header_value("Content-Type").c_str());
    // Only days with a rank appear in the CSV, so the domain with no data adds no rows.
    QCOMPARE(csv->body, std::string("day,domain,rank\n"
                                    "2024-06-28,steady.example,5\n"
                                    "2024-06-29,steady.example,5\n"
                                    "2024-06-30,steady.example,5\n"));

    const auto json = client->Get(chart + "&format=json");
    QVERIFY(json);
    QCOMPARE(json->status, 200);
    QCOMPARE(json->get_header_value("Content-Type"), std::string("application/json"));
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json->body));
    QVERIFY2(document.isObject(), json->body.c_str());
    const QJsonArray series = document.object().value("series").toArray();
    QCOMPARE(series.size(), 2);
    QCOMPARE(series[0].toObject().value("domain").toString(), QStringLiteral("steady.example"));
    // The first series holds one rank per imported day, and the third entry is the newest day at
    // rank 5.
    QCOMPARE(series[0].toObject().value("ranks").toArray().size(), 3);
    QCOMPARE(series[0].toObject().value("ranks").toArray()[2].toObject().value("rank").toInt(), 5);
    // The domain with no data is still listed, with an empty rank array.
    QCOMPARE(series[1].toObject().value("ranks").toArray().size(), 0);

    const auto png = client->Get(chart);
    QVERIFY(png);
    QCOMPARE(png->get_header_value("Content-Type"), std::string("image/png"));
    QCOMPARE(ServiceFixture::decodePng(png->body).size(), QSize(640, 480));
    // Three answers, three cache entries and three tags: none stands in for another.
    QVERIFY(png->get_header_value("ETag") != csv->get_header_value("ETag"));
    QVERIFY(json->get_header_value("ETag") != csv->get_header_value("ETag"));

    // An unknown format is bad input, so it gets the usual 400 picture answer.
    const auto bad = client->Get(chart + "&format=gif");
    QVERIFY(bad);
    QCOMPARE(bad->status, 400);
    QCOMPARE(bad->get_header_value("Content-Type"), std::string("image/png"));
}

QTEST_MAIN(TestGraphServer)
#include "tst_graphserver.moc"
