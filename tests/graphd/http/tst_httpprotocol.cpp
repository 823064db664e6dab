// HTTP/1.1 as a hostile or unusual client speaks it, over raw sockets to the
// real server on 127.0.0.1: pipelining, Range, methods, absolute targets,
// oversized and slow heads, bad versions; connections held idle or slow while
// a fresh client is answered; a client that leaves before its chart is drawn;
// validators and 304 answers.

#include "httpdate.h"
#include "rawconnection.h"
#include "servicefixture.h"

#include <QTest>

#include <httplib.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using namespace graphd;

namespace {

// Tests below expect a 640 by 480 PNG for this target; validatorsAndCacheControl asks for the same
// chart with its parameters reordered.
const std::string kChart = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";

// Reads the server's counters over a short connection of its own. The body is read as
// whitespace-separated key and integer pairs, and reading stops at the first pair that fails to
// parse. No answer gives an empty map, so at() on it throws for a missing key.
std::map<std::string, long long> statsOf(int port)
{
    std::map<std::string, long long> stats;
    const auto answers = splitAnswers(rawExchange(port, "GET /stats HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    if (answers.empty())
        return stats;
    std::istringstream lines(answers.front().body);
    std::string key;
    long long value = 0;
    while (lines >> key >> value)
        stats[key] = value;
    return stats;
}

// Polls /stats until `key` reaches at least `value`; false after 30 s.
bool waitForStat(int port, const std::string &key, long long value)
{
    // 3000 attempts with a 10 ms wait each make up the 30 s, plus the time each /stats exchange
    // takes. A key absent from the counters counts as not reached.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        const auto stats = statsOf(port);
        if (stats.count(key) && stats.at(key) >= value)
            return true;
        QTest::qWait(10);
    }
    return false;
}

std::string get(const std::string &target, const std::string &headers = {})
{
    // No Connection header: under HTTP/1.1 the connection stays open after the answer, so several
    // of these can be pipelined on one connection.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string lastGet(const std::string &target, const std::string &headers = {})
{
    // Connection: close makes the server end the connection after this answer, which ends a
    // pipelined batch and lets reads that wait for the close return.
    return get(target, headers + "Connection: close\r\n");
}

} // namespace

class TestHttpProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rawRequests_data();
    void rawRequests();
    void headAnswersWithoutABody();
    void slowHeadIsCut();
    void idleKeepAliveIsClosed();
    void heldConnectionsDoNotDelayAFreshClient();
    void clientThatLeftIsNotDrawn();
    void chartThatWaitedTooLongIsAnsweredBusy();
    void stopAnswersEveryChartItOwes();

    void conditionalRequests_data();
    void conditionalRequests();
    void validatorsAndCacheControl();

private:
    std::unique_ptr<ServiceFixture> m_fixture;
};

// 16u << 20 is 16 × 1,048,576 = 16,777,216. This one fixture serves every test that uses
// m_fixture; tests that need other settings start their own.
void TestHttpProtocol::initTestCase()
{
    // Dates below are about the sample's newest day.
    m_fixture = std::make_unique<ServiceFixture>(graphd::ServerSettings{}, 16u << 20,
                                                 ServiceFixture::fillWithSampleWithoutChangeTime);
    QVERIFY2(m_fixture->ok(), m_fixture->error().c_str());
}

void TestHttpProtocol::rawRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("statuses");
    // "Name: value" that the first answer must carry, or "" for none.
    QTest::addColumn<QString>("header");
    // Text the first answer's body must hold, "png" for a picture of `size`.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QSize>("size");

    // statuses lists every answer's status in order, separated by spaces. A row that expects fewer
    // answers than it sent requests checks that the later requests went unanswered.
    const auto row = [](const char *name, const std::string &request, const char *statuses, const char *header,
                        const char *body, QSize size = {}) {
        QTest::newRow(name) << QByteArray::fromStdString(request) << statuses << header << body << size;
    };
    // Four requests in one write, only the last one closing, must come back in request order, with
    // the first a 640 by 480 PNG.
    row("pipelined, answered in order",
        get(kChart) + get("/healthz") + get("/graph?w=300&h=200&r=1y&y=r&u=msn.com") + lastGet("/no-such-page"),
        "200 200 200 404", "Content-Type: image/png", "png", QSize(640, 480));
    row("Range ignored on /graph", lastGet(kChart, "Range: bytes=0-99\r\n"), "200", "", "png", QSize(640, 480));
    // Replacing the first three characters turns the GET line into a POST line.
    row("POST", lastGet("/graph").replace(0, 3, "POST"), "405", "Allow: GET, HEAD", "POST is not served here");
    // The two-byte body "hi" matches Content-Length 2.
    row("PUT", "PUT /graph HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi", "405",
        "Allow: GET, HEAD", "use GET or HEAD");
    row("DELETE", "DELETE / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", "405", "Allow: GET, HEAD", "DELETE");
    row("OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", "405", "Allow: GET, HEAD",
        "OPTIONS");
    row("absolute form", lastGet("http://127.0.0.1" + kChart), "200", "", "png", QSize(640, 480));
    row("absolute form, upper-case scheme", lastGet("HTTP://example.com/healthz"), "200", "", "ok");
    row("not a path", lastGet("graph?w=1"), "400", "", "must be a path");
    // 17000 padding bytes push the header block past 16384; this refusal is text, not a picture.
    row("header block over 16 KiB", lastGet("/healthz", "X-Padding: " + std::string(17000, 'p') + "\r\n"), "431",
        "Cache-Control: no-store", "at most 16384");
    // 9000 padding bytes push the target past 8192. The refusal for a chart target is still a PNG,
    // sized kProblemWidth by kProblemHeight.
    row("target over 8 KiB", lastGet(kChart + "&pad=" + std::string(9000, 'p')), "414", "Content-Type: image/png",
        "png", QSize(kProblemWidth, kProblemHeight));
    row("HTTP/2.0", "GET /healthz HTTP/2.0\r\nHost: t\r\n\r\n", "505", "", "version is not supported");
    row("HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n", "400", "", "Host");
    row("header line without a colon", lastGet("/healthz", "Broken header\r\n"), "400", "", "malformed");
    // The zero-size last chunk completes the chunked message sent after the head.
    row("unknown transfer coding", lastGet("/healthz", "Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n", "501", "",
        "transfer coding 'gzip' is not supported");
    // zz is not a hexadecimal chunk size.
    row("bad chunked body", get("/healthz", "Transfer-Encoding: chunked\r\n") + "zz\r\n", "400", "", "chunked");
    // The five body bytes must be read and skipped; two 200 answers show that the next request was
    // parsed from the right place.
    row("body on GET read and dropped", get("/healthz", "Content-Length: 5\r\n") + "hello" + lastGet("/healthz"),
        "200 200", "", "ok");
    // The second request is sent but must get no answer, because the HTTP/1.0 request asked for no
    // keep-alive.
    row("HTTP/1.0 closes after one answer", "GET /healthz HTTP/1.0\r\n\r\n" + get("/healthz"), "200", "", "ok");
}

void TestHttpProtocol::rawRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, statuses);
    QFETCH(QString, header);
    QFETCH(QString, body);
    QFETCH(QSize, size);

    const std::vector<RawAnswer> answers = splitAnswers(rawExchange(m_fixture->port(), request.toStdString()));
    QCOMPARE(QString::fromStdString(statusesOf(answers)), statuses);
    const RawAnswer &first = answers.front();
    if (!header.isEmpty()) {
        // section splits at ": ": field 0 is the header name, and fields 1 to the end are the
        // expected value.
        const QString name = header.section(QStringLiteral(": "), 0, 0);
        QCOMPARE(QString::fromStdString(first.header(name.toStdString())), header.section(QStringLiteral(": "), 1));
    }
    // Only the first answer's body is checked; the other pipelined answers are checked by status
    // alone.
    if (body == QLatin1String("png"))
        QCOMPARE(ServiceFixture::decodePng(first.body).size(), size);
    else
        QVERIFY2(first.body.find(body.toStdString()) != std::string::npos, first.body.c_str());
}

void TestHttpProtocol::headAnswersWithoutABody()
{
    RawConnection connection(m_fixture->port());
    // The HEAD request keeps the connection open and a GET /healthz follows on it, so any body
    // sent after the HEAD answer would sit in front of the second answer.
    QVERIFY(connection.send("HEAD " + kChart + " HTTP/1.1\r\nHost: t\r\n\r\n" + lastGet("/healthz")));
    const std::string received = connection.receiveAll();
    // Searching from offset 1 skips the HEAD answer's own status line at offset 0 and finds the
    // GET answer's status line.
    const std::size_t split = received.find("HTTP/1.1 200", 1);
    QVERIFY2(split != std::string::npos, received.c_str());
    const auto head = splitAnswers(received.substr(0, split), false);
    QCOMPARE(head.size(), std::size_t(1));
    // The HEAD answer still announces a chart-sized Content-Length of more than 1000 bytes, while
    // the answer after it has exactly "ok" as its body.
    QVERIFY(std::stoul(head.front().header("Content-Length")) > 1000);
    const auto next = splitAnswers(received.substr(split));
    QCOMPARE(statusesOf(next), std::string("200"));
    QCOMPARE(next.front().body, std::string("ok"));
}

void TestHttpProtocol::slowHeadIsCut()
{
    // One header line every 50 ms is never silent long enough for the idle
    // time-out; only the head deadline ends it.
    ServerSettings settings;
    settings.headTimeout = std::chrono::milliseconds(500);
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    RawConnection slow(fixture.port());
    QVERIFY(slow.send("GET /healthz HTTP/1.1\r\nHost: t\r\n"));
    bool cut = false;
    // At most 400 lines of 50 ms each allow about 20 s, forty times the 500 ms head limit. The
    // loop ends as soon as a send fails or the server is seen to close.
    for (int line = 0; line < 400 && !cut; ++line) {
        cut = !slow.send("X-Line-" + std::to_string(line) + ": x\r\n");
        const std::string got = slow.receiveAtLeast(1, std::chrono::milliseconds(50));
        // Nothing received while trickling may be a 200 answer, because the head was never
        // finished.
        QVERIFY2(got.find("200 OK") == std::string::npos, "a head that never ended was answered");
        cut = cut || slow.closedByServer();
    }
    QVERIFY2(cut, "the trickling head was never cut");
    // heads_cut counts heads ended by the deadline; at() throws if the counter is missing.
    QVERIFY(statsOf(fixture.port()).at("heads_cut") >= 1);

    // A head that comes at once on the same terms is answered.
    QCOMPARE(statusesOf(splitAnswers(rawExchange(fixture.port(), lastGet("/healthz")))), std::string("200"));
}

void TestHttpProtocol::idleKeepAliveIsClosed()
{
    ServerSettings settings;
    settings.idleTimeout = std::chrono::seconds(1);
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    RawConnection idle(fixture.port());
    // With no Connection: close and idleTimeout at 1 s, only the server's idle timer can end this
    // connection.
    QVERIFY(idle.send(get("/healthz")));
    const std::string answer = idle.receiveAtLeast(1);
    // rfind from position 0 checks that the received text starts with the 200 status line.
    QVERIFY(answer.rfind("HTTP/1.1 200", 0) == 0);
    // Kept alive after the answer, then closed by the server, not by us.
    idle.receiveAll();
    QVERIFY(idle.closedByServer());
}

void TestHttpProtocol::heldConnectionsDoNotDelayAFreshClient()
{
    // Far more idle and trickling connections than there are threads.
    std::vector<std::unique_ptr<RawConnection>> idle, slow;
    // 300 connections send nothing, and 100 more stop inside a header value: 400 held in all.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<RawConnection>(m_fixture->port()));
        QVERIFY(idle.back()->isOpen());
    }
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawConnection>(m_fixture->port()));
        QVERIFY(slow.back()->send("GET /healthz HTTP/1.1\r\nHost: t\r\nX-Slow: "));
    }
    // connections_open reaching 400 shows the server holds all of them before the fresh client is
    // tried.
    QVERIFY(waitForStat(m_fixture->port(), "connections_open", 400));
    for (int round = 0; round < 5; ++round) {
        // Each round adds one byte to every unfinished header, so those connections keep sending
        // while the chart is asked for.
        for (auto &connection : slow)
            connection->send("x");
        const auto answers = splitAnswers(rawExchange(m_fixture->port(), lastGet(kChart)));
        QCOMPARE(statusesOf(answers), std::string("200"));
        QCOMPARE(ServiceFixture::decodePng(answers.front().body).size(), QSize(640, 480));
    }
    // The held ones were still open while the fresh client was served.
    QVERIFY(statsOf(m_fixture->port()).at("connections_open") >= 400);
}

void TestHttpProtocol::clientThatLeftIsNotDrawn()
{
    // One thread draws: two large charts keep it busy while a third request
    // waits, and its client goes away before its turn.
    ServerSettings settings;
    settings.renderThreads = 1;
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    // All three connect at once, but leaving sends only after the second request is counted as
    // queued.
    RawConnection first(fixture.port()), second(fixture.port()), leaving(fixture.port());
    // Widths 4000 and 3999 make the first two requests different charts.
    QVERIFY(first.send(lastGet("/graph?w=4000&h=4000&r=20y&y=r&u=google.com&u=yahoo.com&u=msn.com")));
    QVERIFY(second.send(lastGet("/graph?w=3999&h=4000&r=20y&y=r&u=google.com&u=yahoo.com&u=msn.com")));
    // With a single drawing thread, render_queue at 1 has the second request waiting behind the
    // first; at 2 the leaving request waits too.
    QVERIFY(waitForStat(fixture.port(), "render_queue", 1));
    QVERIFY(leaving.send(lastGet("/graph?w=500&h=300&r=1y&y=r&u=baidu.com")));
    QVERIFY(waitForStat(fixture.port(), "render_queue", 2));
    // A reset says it left; the end of its stream alone would not (it may
    // wait for the answer with its sending side shut).
    leaving.reset();

    QCOMPARE(statusesOf(splitAnswers(first.receiveAll())), std::string("200"));
    QCOMPARE(statusesOf(splitAnswers(second.receiveAll())), std::string("200"));
    QVERIFY(waitForStat(fixture.port(), "requests_abandoned", 1));
    const auto stats = statsOf(fixture.port());
    // Exactly two charts drawn and one abandoned request show that the leaving client's chart was
    // dropped, not drawn.
    QCOMPARE(stats.at("charts_drawn"), 2);
    QCOMPARE(stats.at("requests_abandoned"), 1);
}

void TestHttpProtocol::chartThatWaitedTooLongIsAnsweredBusy()
{
    ServerSettings settings;
    settings.renderThreads = 1;
    constexpr auto kWaitLimit = std::chrono::milliseconds(20);
    settings.renderWaitLimit = kWaitLimit;
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    // The one drawing thread is held inside the first chart until the two
    // others have waited past the limit: the outcome never depends on how
    // fast the first is drawn.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    // exchange lets only the first call block on the future; every later snapshot opening passes
    // straight through.
    fixture.service().setAfterSnapshotOpened([&] {
        if (first.exchange(false))
            released.wait();
    });
    // Sets the promise at most once. now() runs after the wait below, and the destructor runs it
    // again if a failed check returns early, so the drawing thread is never left blocked. A second
    // set_value would throw.
    struct ReleaseAtEnd
    {
        std::promise<void> &promise;
        bool done = false;
        void now()
        {
            if (!done)
                promise.set_value();
            done = true;
        }
        ~ReleaseAtEnd() { now(); }
    } releaseAtEnd{release};
    RawConnection drawing(fixture.port()), waiting(fixture.port());
    QVERIFY(drawing.send(lastGet("/graph?w=4000&h=4000&r=20y&y=r&u=google.com&u=yahoo.com&u=msn.com")));
    // renders_running at 1 means the first chart is inside the hook before the other two are sent.
    QVERIFY(waitForStat(fixture.port(), "renders_running", 1));
    QVERIFY(waiting.send(lastGet("/graph?w=3999&h=4000&r=20y&y=r&u=google.com")));
    // A client asking for CSV is told in CSV.
    RawConnection waitingForCsv(fixture.port());
    QVERIFY(waitingForCsv.send(lastGet("/graph?w=3998&h=4000&r=20y&y=r&u=google.com&format=csv")));
    QVERIFY(waitForStat(fixture.port(), "render_queue", 2));
    // Waiting for the condition itself: both queued, the limit since passed.
    const auto queuedBy = std::chrono::steady_clock::now();
    // Twice the 20 ms limit, so 40 ms, counted from the moment both were seen in the queue.
    while (std::chrono::steady_clock::now() < queuedBy + 2 * kWaitLimit)
        QTest::qWait(5);
    releaseAtEnd.now();
    // Each read runs until its connection closes; all three requests carried Connection: close.
    const auto busy = splitAnswers(waiting.receiveAll());
    const auto busyInCsv = splitAnswers(waitingForCsv.receiveAll());
    const auto drawn = splitAnswers(drawing.receiveAll());
    QCOMPARE(statusesOf(drawn), std::string("200"));
    QCOMPARE(statusesOf(busy), std::string("503"));
    QCOMPARE(busy.front().header("Retry-After"), std::string("5"));
    QCOMPARE(busy.front().header("Cache-Control"), std::string("no-store"));
    QVERIFY(busy.front().header("X-Sitegauge-Problem").find("busy") != std::string::npos);
    // The busy answer to a PNG request still carries a picture that decodes.
    QVERIFY(!ServiceFixture::decodePng(busy.front().body).isNull());
    QCOMPARE(statusesOf(busyInCsv), std::string("503"));
    QCOMPARE(busyInCsv.front().header("Content-Type"), std::string("text/csv; charset=utf-8"));
    QVERIFY2(busyInCsv.front().body.find("busy") != std::string::npos, busyInCsv.front().body.c_str());
    // busy_answers is exactly 2, so the held first chart was drawn, not refused.
    QCOMPARE(statsOf(fixture.port()).at("busy_answers"), 2);
}

// A stop lets the chart being drawn finish and go out, answers the charts
// still waiting 503 at once, closes each connection after its answer, and
// takes no new connection.
void TestHttpProtocol::stopAnswersEveryChartItOwes()
{
    ServerSettings settings;
    settings.renderThreads = 1;
    settings.stopDeadline = std::chrono::seconds(30); // the drawing under way ends well within it
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    const int port = fixture.port();
    RawConnection drawing(port);
    QVERIFY(drawing.send(lastGet("/graph?w=4000&h=4000&r=20y&y=r&u=google.com&u=yahoo.com&u=msn.com")));
    QVERIFY(waitForStat(port, "renders_running", 1));
    // Each refusal comes in the format its request asked for.
    const std::vector<std::pair<std::string, std::string>> formats = {{"png", "image/png"},
                                                                      {"csv", "text/csv; charset=utf-8"},
                                                                      {"json", "application/json"},
                                                                      {"svg", "image/svg+xml"}};
    std::vector<std::unique_ptr<RawConnection>> waiting;
    // One waiting request per format; waiting[i] lines up with formats[i], which the checks below
    // depend on.
    for (const auto &[format, type] : formats) {
        waiting.push_back(std::make_unique<RawConnection>(port));
        // Keep-alive requests: the stop, not the client, closes them.
        QVERIFY(waiting.back()->send(get("/graph?w=500&h=300&r=1y&y=r&u=baidu.com&format=" + format)));
    }
    // All four must be queued behind the drawing chart before the stop begins.
    QVERIFY(waitForStat(port, "render_queue", static_cast<long long>(formats.size())));

    // stop runs on its own thread so the answers can be read here while it is under way.
    std::thread stopper([&fixture] { fixture.stop(); });
    // Joins the stopper on every way out of the function; a std::thread still joinable when
    // destroyed calls std::terminate.
    struct JoinAtEnd
    {
        std::thread &thread;
        ~JoinAtEnd()
        {
            if (thread.joinable())
                thread.join();
        }
    } joinAtEnd{stopper};

    const auto drawn = splitAnswers(drawing.receiveAll());
    QCOMPARE(statusesOf(drawn), std::string("200"));
    // The chart under way is finished in full, at its requested 4000 by 4000 size.
    QCOMPARE(ServiceFixture::decodePng(drawn.front().body).size(), QSize(4000, 4000));
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        RawConnection *connection = waiting[i].get();
        const auto answers = splitAnswers(connection->receiveAll());
        QCOMPARE(statusesOf(answers), std::string("503"));
        QVERIFY(connection->closedByServer());
        const RawAnswer &refused = answers.front();
        QCOMPARE(refused.header("Retry-After"), std::string("5"));
        QCOMPARE(refused.header("Connection"), std::string("close"));
        QCOMPARE(refused.header("Cache-Control"), std::string("no-store"));
        QVERIFY2(refused.header("X-Sitegauge-Problem").find("stopping") != std::string::npos, refused.head.c_str());
        QCOMPARE(refused.header("Content-Type"), formats[i].second);
        // A PNG body is searched for the letters of the PNG signature, and the other formats for
        // the word stopping in their text.
        QVERIFY2(refused.body.find(formats[i].first == "png" ? "PNG" : "stopping") != std::string::npos,
                 refused.body.substr(0, 200).c_str());
    }
    // Joined before a new connection is tried, so the stop is complete; the failed connect shows
    // the port takes no new connection.
    stopper.join();
    RawConnection late(port);
    QVERIFY(!late.isOpen());
}

void TestHttpProtocol::conditionalRequests_data()
{
    QTest::addColumn<QString>("headers"); // "%1" stands for the chart's ETag
    QTest::addColumn<int>("status");
    QTest::newRow("If-None-Match, the tag") << "If-None-Match: %1" << 304;
    QTest::newRow("If-None-Match, a list holding it") << "If-None-Match: \"other\", %1" << 304;
    QTest::newRow("If-None-Match, weak") << "If-None-Match: W/%1" << 304;
    // Both a weak tag and * match under If-None-Match.
    QTest::newRow("If-None-Match, any") << "If-None-Match: *" << 304;
    QTest::newRow("If-None-Match, another tag") << "If-None-Match: \"0-0\"" << 200;
    // The newest day of the sample, or any later instant, gives 304; the day before, or an
    // unreadable date, gives the full chart.
    QTest::newRow("If-Modified-Since, the newest day") << "If-Modified-Since: Sun, 30 Jun 2024 00:00:00 GMT" << 304;
    QTest::newRow("If-Modified-Since, later") << "If-Modified-Since: Mon, 01 Jul 2024 12:00:00 GMT" << 304;
    QTest::newRow("If-Modified-Since, the day before") << "If-Modified-Since: Sat, 29 Jun 2024 00:00:00 GMT" << 200;
    QTest::newRow("If-Modified-Since, unreadable") << "If-Modified-Since: yesterday" << 200;
    // When If-None-Match is present and does not match, the date is not used, even though on its
    // own it would give 304.
    QTest::newRow("If-None-Match decides over If-Modified-Since")
        << "If-None-Match: \"0-0\"\r\nIf-Modified-Since: Mon, 01 Jul 2024 12:00:00 GMT" << 200;
}

void TestHttpProtocol::conditionalRequests()
{
    QFETCH(QString, headers);
    QFETCH(int, status);
    const std::string target = "/graph?w=420&h=300&r=3y&y=r&u=google.com&u=msn.com";
    // A plain request first fetches the current ETag, which must be quoted with at least one
    // character inside.
    const auto plain = splitAnswers(rawExchange(m_fixture->port(), lastGet(target)));
    QCOMPARE(statusesOf(plain), std::string("200"));
    const std::string etag = plain.front().header("ETag");
    QVERIFY(etag.size() > 2 && etag.front() == '"' && etag.back() == '"');

    // replace puts the quoted tag in place of %1, and the added CRLF ends the last header line.
    const std::string condition =
        headers.replace(QStringLiteral("%1"), QString::fromStdString(etag)).toStdString() + "\r\n";
    const auto answers = splitAnswers(rawExchange(m_fixture->port(), lastGet(target, condition)));
    QCOMPARE(statusesOf(answers), std::to_string(status));
    // Both outcomes carry the same ETag; a 304 has no body, and a 200 repeats the plain answer
    // byte for byte.
    QCOMPARE(answers.front().header("ETag"), etag);
    if (status == 304)
        QVERIFY(answers.front().body.empty());
    else
        QCOMPARE(answers.front().body, plain.front().body);
}

void TestHttpProtocol::validatorsAndCacheControl()
{
    const auto chart = splitAnswers(rawExchange(m_fixture->port(), lastGet(kChart)));
    // 3600 is the max-age under default ServerSettings; a fixture with maxAgeSeconds 600 is
    // checked below.
    QCOMPARE(chart.front().header("Cache-Control"), std::string("public, max-age=3600"));
    // A store without the time of its last change: its newest day.
    QCOMPARE(chart.front().header("Last-Modified"), std::string("Sun, 30 Jun 2024 00:00:00 GMT"));
    // Another spelling of the same chart: the same tag, from the cache or not.
    const auto spelled = splitAnswers(rawExchange(
        m_fixture->port(), lastGet("/graph?u=GOOGLE.com&u=yahoo.com&u=msn.com&u=baidu.com&y=r&r=10m&h=480&w=640")));
    // Reordered parameters and an upper-case host name must not change the tag.
    QCOMPARE(spelled.front().header("ETag"), chart.front().header("ETag"));
    // Another chart: another tag.
    const auto other =
        splitAnswers(rawExchange(m_fixture->port(), lastGet("/graph?w=640&h=480&r=10m&y=r&u=google.com")));
    QVERIFY(other.front().header("ETag") != chart.front().header("ETag"));
    // A problem is never kept by a cache and has no validators.
    const auto problem =
        splitAnswers(rawExchange(m_fixture->port(), lastGet("/graph?w=1&h=480&r=10m&y=r&u=google.com")));
    // w=1 is what makes this request a 400.
    QCOMPARE(statusesOf(problem), std::string("400"));
    QCOMPARE(problem.front().header("Cache-Control"), std::string("no-store"));
    QVERIFY(problem.front().header("ETag").empty());

    ServerSettings settings;
    settings.maxAgeSeconds = 600;
    // A second server runs beside the shared one, started with maxAgeSeconds 600.
    ServiceFixture shortLived(settings);
    QVERIFY2(shortLived.ok(), shortLived.error().c_str());
    const auto answers = splitAnswers(rawExchange(shortLived.port(), lastGet(kChart)));
    QCOMPARE(answers.front().header("Cache-Control"), std::string("public, max-age=600"));
    // The same content in another store file (another replica): the same tag.
    QCOMPARE(answers.front().header("ETag"), chart.front().header("ETag"));
}

QTEST_MAIN(TestHttpProtocol)
#include "tst_httpprotocol.moc"
