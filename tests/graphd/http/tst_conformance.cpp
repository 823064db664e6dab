// The service's HTTP/1.1 as raw bytes on 127.0.0.1, one table of requests:
// each row says what statuses come back and whether the server then closes
// the connection, and every byte received must belong to those answers (one
// well-formed answer per refusal, never a head sent twice). Beside it, what
// a table cannot hold: the connection limits and a flood past them, a body
// trickled past the head deadline, a request sent while the process was
// stopped, and a second server on a taken address.

#include "../cli/graphdprocess.h"
#include "rawconnection.h"
#include "servicefixture.h"

#include <QProcess>
#include <QTest>

#include <signal.h>

#include <map>
#include <memory>
#include <sstream>

using namespace graphd;

namespace {

const std::string kChart = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";

std::string head(const std::string &requestLine, const std::string &headers)
{
    return requestLine + "\r\n" + headers + "\r\n";
}

std::string get(const std::string &target, const std::string &headers = "Host: t\r\n")
{
    return head("GET " + target + " HTTP/1.1", headers);
}

// A header block of exactly `bytes` bytes (each line with its CR LF, not the
// empty line that ends the head), Host first.
std::string headersOfSize(std::size_t bytes)
{
    std::string block = "Host: t\r\n";
    const std::string prefix = "X-Pad: ";
    block += prefix + std::string(bytes - block.size() - prefix.size() - 2, 'p') + "\r\n";
    return block;
}

// A target of exactly `bytes` bytes asking for the home page.
std::string targetOfSize(std::size_t bytes)
{
    const std::string prefix = "/?pad=";
    return prefix + std::string(bytes - prefix.size(), 'p');
}

// The counters of /stats, or nothing when /stats was not answered 200 (a
// connection over the limit is answered 503).
std::map<std::string, long long> statsOf(int port)
{
    std::map<std::string, long long> stats;
    const auto answers = splitAnswers(rawExchange(port, get("/stats", "Host: t\r\nConnection: close\r\n")));
    if (answers.empty() || answers.front().status != 200)
        return stats;
    std::istringstream lines(answers.front().body);
    std::string key;
    long long value = 0;
    while (lines >> key >> value)
        stats[key] = value;
    return stats;
}

// /stats as soon as a connection is served again (a slot of the connection
// limit frees once the server has seen a client's close); nothing after 10 s.
std::map<std::string, long long> statsOnceServed(int port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto stats = statsOf(port);
        if (!stats.empty() || std::chrono::steady_clock::now() > deadline)
            return stats;
        QTest::qWait(10);
    }
}

// The value of `key`, or -1 when /stats did not give it.
long long statOf(const std::map<std::string, long long> &stats, const std::string &key)
{
    const auto found = stats.find(key);
    return found == stats.end() ? -1 : found->second;
}

// Whether `connection` got one whole answer to a request sent on it.
bool answered200(RawConnection &connection)
{
    std::string received;
    for (int part = 0; part < 100 && splitAnswers(received).empty(); ++part) {
        const std::string more = connection.receiveAtLeast(1, std::chrono::seconds(10));
        if (more.empty())
            break;
        received += more;
    }
    const auto answers = splitAnswers(received);
    return answers.size() == 1 && answers.front().status == 200;
}

// The bytes the answers took: what splitAnswers understood of the stream.
std::size_t bytesOf(const std::vector<RawAnswer> &answers)
{
    std::size_t bytes = 0;
    for (const RawAnswer &answer : answers)
        bytes += answer.head.size() + 4 + answer.body.size();
    return bytes;
}

struct Received
{
    std::string bytes;
    bool closed = false;
};

// Sends `request` and reads until the server closes, or until `expected`
// answers are in and a short while passes without a close. `halfClose`:
// the sending side is shut after the request, as `nc -N` does.
Received exchange(int port, const std::string &request, std::size_t expected, bool bodies, bool halfClose)
{
    Received received;
    RawConnection connection(port);
    // A send cut short (the server closed) still leaves what it answered to read.
    connection.send(request);
    if (halfClose)
        connection.shutDownSending();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool complete = splitAnswers(received.bytes, bodies).size() >= expected &&
                              bytesOf(splitAnswers(received.bytes, bodies)) == received.bytes.size();
        // Once all is in, a close (if one comes) follows at once.
        received.bytes +=
            connection.receiveAtLeast(1, complete ? std::chrono::milliseconds(300) : std::chrono::milliseconds(100));
        if (connection.closedByServer()) {
            received.closed = true;
            break;
        }
        if (complete && splitAnswers(received.bytes, bodies).size() == expected &&
            bytesOf(splitAnswers(received.bytes, bodies)) == received.bytes.size())
            break;
    }
    return received;
}

} // namespace

class TestConformance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void corpus_data();
    void corpus();

    void expectContinueWaitsForTheBody();
    void connectionLimitAnswers503();
    void floodPastTheLimitIsAnsweredEveryOne();
    void requestSentWhileStoppedIsAnswered();
    void perAddressLimitAnswers503();
    void trickledBodyIsCutAtTheHeadDeadline();
    void takenAddressFailsAtStart();

private:
    std::unique_ptr<ServiceFixture> m_fixture;
    std::string m_etag;
};

void TestConformance::initTestCase()
{
    ServerSettings settings;
    // Long enough that a close seen within a row's few seconds is the
    // server's decision about the request, not the idle time-out.
    settings.idleTimeout = std::chrono::seconds(30);
    // The dates of the If-Modified-Since rows are about the sample's newest day.
    m_fixture = std::make_unique<ServiceFixture>(settings, 16u << 20, ServiceFixture::fillWithSampleWithoutChangeTime);
    QVERIFY2(m_fixture->ok(), m_fixture->error().c_str());
    const auto chart = splitAnswers(rawExchange(m_fixture->port(), get(kChart, "Host: t\r\nConnection: close\r\n")));
    QCOMPARE(statusesOf(chart), std::string("200"));
    m_etag = chart.front().header("ETag");
    QVERIFY(!m_etag.empty());
}

void TestConformance::corpus_data()
{
    // "%ETAG%" stands for the chart's tag; a final "%EOF%" shuts the
    // client's sending side after the request.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<bool>("closes");
    // On the last answer: "Name: value" exactly, "~Name: part" contained,
    // "!Name" absent, or "" for nothing.
    QTest::addColumn<QString>("check");
    QTest::addColumn<bool>("bodies"); // false: the answers are to HEAD

    const auto row = [](const char *name, const std::string &request, const char *statuses, bool closes,
                        const char *check = "", bool bodies = true) {
        QTest::newRow(name) << QByteArray::fromStdString(request) << statuses << closes << check << bodies;
    };
    const std::string smuggled = get("/stats");

    // Heads that request smuggling is made of: refused, closed, and what
    // follows them is never read as a request.
    row("two differing Content-Length",
        get("/healthz", "Host: t\r\nContent-Length: 0\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n") +
            smuggled,
        "400", true, "~Content-Type: text/plain");
    row("a Content-Length list that differs", get("/healthz", "Host: t\r\nContent-Length: 5, 6\r\n") + "hello", "400",
        true);
    row("the same Content-Length twice, read as one",
        get("/healthz", "Host: t\r\nContent-Length: 5\r\nContent-Length: 5\r\n") + "hello" + get("/healthz"), "200 200",
        false);
    row("Content-Length then Transfer-Encoding",
        get("/healthz", "Host: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n" + smuggled,
        "400", true);
    row("Transfer-Encoding then Content-Length",
        get("/healthz", "Host: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n") + "0\r\n\r\n" + smuggled,
        "400", true);
    row("Transfer-Encoding gzip then Content-Length",
        get("/healthz", "Host: t\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n") + "hello" + smuggled, "400",
        true);
    row("an empty header name", get("/healthz", "Host: t\r\n: x\r\n") + smuggled, "400", true, "~Connection: close");
    row("a space before the colon", get("/healthz", "Host: t\r\nContent-Length : 5\r\n") + "hello" + smuggled, "400",
        true);
    row("a tab before the colon", get("/healthz", "Host: t\r\nContent-Length\t: 5\r\n") + "hello", "400", true);
    row("a folded header line", get("/healthz", "Host: t\r\nX-Long: a\r\n b\r\n"), "400", true, "~Content-Type: text");
    row("a folded line right after the request line", get("/healthz", " Host: t\r\n"), "400", true);
    row("bare LF line ends", "GET /healthz HTTP/1.1\nHost: t\n\n", "400", true);
    row("two Host fields", get("/healthz", "Host: a\r\nHost: b\r\n"), "400", true);
    row("Host with a space", get("/healthz", "Host: a b\r\n"), "400", true);
    row("Host with a path", get("/healthz", "Host: a/b\r\n"), "400", true);
    row("Host with user info", get("/healthz", "Host: user@example.com\r\n"), "400", true);
    row("Host with an unclosed bracket", get("/healthz", "Host: [::1\r\n"), "400", true);
    row("Host with a port past 65535", get("/healthz", "Host: example.com:65536\r\n"), "400", true);
    row("Host with a port of letters", get("/healthz", "Host: example.com:http\r\n"), "400", true);
    row("Host, IPv6 and port", get("/healthz", "Host: [::1]:8808\r\n"), "200", false);
    row("Host, name and port 65535", get("/healthz", "Host: example.com:65535\r\n"), "200", false);
    row("Host, empty", get("/healthz", "Host:\r\n"), "200", false);
    row("no Host on HTTP/1.1", get("/healthz", "") + smuggled, "400", true, "~Content-Type: text/plain");
    row("no Host on HTTP/1.0", head("GET /healthz HTTP/1.0", ""), "200", true);
    row("HTTP/1.0 asking to keep the connection",
        head("GET /healthz HTTP/1.0", "Connection: keep-alive\r\n") + head("GET /healthz HTTP/1.0", ""), "200 200",
        true, "Connection: close");
    row("chunked twice", get("/healthz", "Host: t\r\nTransfer-Encoding: chunked, chunked\r\n") + "0\r\n\r\n", "400",
        true);
    row("chunked not last", get("/healthz", "Host: t\r\nTransfer-Encoding: chunked, gzip\r\n") + "0\r\n\r\n", "400",
        true);
    row("a transfer coding without chunked", get("/healthz", "Host: t\r\nTransfer-Encoding: gzip\r\n") + smuggled,
        "400", true);

    // Refusals the parser makes itself: one answer each, not two heads.
    row("a Content-Length of letters", get("/healthz", "Host: t\r\nContent-Length: abc\r\n"), "400", true,
        "~Content-Length: ");
    row("a negative Content-Length", get("/healthz", "Host: t\r\nContent-Length: -1\r\n"), "400", true);
    row("a Content-Length past 64 bits", get("/healthz", "Host: t\r\nContent-Length: 99999999999999999999999\r\n"),
        "400", true);
    row("a request line with two spaces", "GET  /healthz HTTP/1.1\r\nHost: t\r\n\r\n", "400", true);
    row("a control byte in a header value", get("/healthz", "Host: t\r\nX-Bad: a\x01z\r\n"), "400", true);
    row("HTTP/2.0", head("GET /healthz HTTP/2.0", "Host: t\r\n"), "505", true);
    row("HTTP/0.9 style", "GET /healthz\r\n\r\n", "400", true);

    // The limits are bytes: anything inside them is answered.
    row("header block of exactly 16 KiB", get("/healthz", headersOfSize(16 * 1024)), "200", false);
    row("header block one byte over 16 KiB", get("/healthz", headersOfSize(16 * 1024 + 1)), "431", true,
        "~Content-Type: text/plain");
    row("3000 small headers inside 16 KiB",
        get("/healthz",
            [] {
                std::string many = "Host: t\r\n";
                for (int i = 0; i < 3000; ++i)
                    many += "a:" + std::to_string(i % 10) + "\r\n";
                return many;
            }()),
        "200", false);
    row("a head far over every limit", get("/healthz", "Host: t\r\nX-Pad: " + std::string(40000, 'p') + "\r\n"), "431",
        true);
    row("target of exactly 8 KiB", get(targetOfSize(8 * 1024)), "200", false);
    row("target one byte over 8 KiB", get(targetOfSize(8 * 1024 + 1)), "414", false, "~Content-Type: text/plain");
    row("a request line far over every limit", get(targetOfSize(40000)), "414", true, "~Content-Type: text/plain");
    row("1000 domains inside 8 KiB: the at-most-10 picture", get([] {
            std::string target = "/graph?w=640&h=480&r=10m&y=r";
            for (int i = 0; i < 1000; ++i)
                target += "&u=a.b";
            return target;
        }()),
        "400", false, "~X-Sitegauge-Problem: at most 10");
    row("600 query parameters in 2 KB", get([] {
            std::string target = kChart;
            for (int i = 0; i < 600; ++i)
                target += "&u="; // blank domains are skipped
            return target;
        }()),
        "200", false, "Content-Type: image/png");

    // Bodies: small ones on GET are read and dropped, large ones refused at once.
    row("a GET body of exactly 16 KiB",
        get("/healthz", "Host: t\r\nContent-Length: 16384\r\n") + std::string(16384, 'b') + get("/healthz"), "200 200",
        false);
    row("a GET body one byte over 16 KiB", get("/healthz", "Host: t\r\nContent-Length: 16385\r\n"), "413", true,
        "~Content-Type: text/plain");
    row("a GET announcing 100 MB", get("/healthz", "Host: t\r\nContent-Length: 100000000\r\n") + "x", "413", true);
    row("a HEAD announcing 100 MB", head("HEAD /healthz HTTP/1.1", "Host: t\r\nContent-Length: 100000000\r\n"), "413",
        true);
    row("a chunked GET body over 16 KiB",
        get("/healthz", "Host: t\r\nTransfer-Encoding: chunked\r\n") + "4001\r\n" + std::string(0x4001, 'c') +
            "\r\n0\r\n\r\n",
        "413", true);
    row("a small chunked GET body",
        get("/healthz", "Host: t\r\nTransfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n" + get("/healthz"),
        "200 200", false);
    row("a malformed chunk", get("/healthz", "Host: t\r\nTransfer-Encoding: chunked\r\n") + "zz\r\n", "400", true);

    // Validators: 304 carries no Content-Length; all three date forms;
    // impossible dates ignored; If-None-Match over several lines is one list.
    row("304 has no Content-Length", get(kChart, "Host: t\r\nIf-None-Match: %ETAG%\r\n"), "304", false,
        "!Content-Length");
    row("If-None-Match over two lines", get(kChart, "Host: t\r\nIf-None-Match: \"a\"\r\nIf-None-Match: %ETAG%\r\n"),
        "304", false, "ETag: %ETAG%");
    row("If-None-Match, weak and strong mixed", get(kChart, "Host: t\r\nIf-None-Match: W/\"a\", W/%ETAG%\r\n"), "304",
        false);
    row("If-None-Match, none of them", get(kChart, "Host: t\r\nIf-None-Match: \"a\", W/\"b\"\r\n"), "200", false,
        "ETag: %ETAG%");
    row("If-None-Match * on the home page", get("/", "Host: t\r\nIf-None-Match: *\r\n"), "304", false,
        "!Content-Length");
    row("If-Modified-Since, IMF-fixdate",
        get(kChart, "Host: t\r\nIf-Modified-Since: Sun, 30 Jun 2024 00:00:00 GMT\r\n"), "304", false);
    row("If-Modified-Since, RFC 850", get(kChart, "Host: t\r\nIf-Modified-Since: Sunday, 30-Jun-24 00:00:00 GMT\r\n"),
        "304", false);
    row("If-Modified-Since, asctime", get(kChart, "Host: t\r\nIf-Modified-Since: Sun Jun 30 00:00:00 2024\r\n"), "304",
        false);
    row("If-Modified-Since, asctime a day early",
        get(kChart, "Host: t\r\nIf-Modified-Since: Sat Jun 29 23:59:59 2024\r\n"), "200", false);
    row("If-Modified-Since, 31 February",
        get(kChart, "Host: t\r\nIf-Modified-Since: Thu, 31 Feb 2027 00:00:00 GMT\r\n"), "200", false);
    row("If-Modified-Since, hour 24", get(kChart, "Host: t\r\nIf-Modified-Since: Mon, 01 Jul 2024 24:00:00 GMT\r\n"),
        "200", false);
    row("If-Modified-Since twice is no date",
        get(kChart, "Host: t\r\nIf-Modified-Since: Mon, 01 Jul 2024 00:00:00 GMT\r\n"
                    "If-Modified-Since: Mon, 01 Jul 2024 00:00:00 GMT\r\n"),
        "200", false);

    // What held before and must hold still.
    row("pipelined, answered in order", get(kChart) + get("/healthz") + get("/no-such-page"), "200 200 404", false);
    row("keep-alive: two requests, the connection stays", get("/healthz") + get("/"), "200 200", false);
    row("Connection: close is honoured", get("/healthz", "Host: t\r\nConnection: close\r\n") + get("/healthz"), "200",
        true, "Connection: close");
    row("Expect: 100-continue, the body sent already",
        get("/healthz", "Host: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n") + "hi", "200", false);
    row("Expect: 100-continue on a body too large",
        get("/healthz", "Host: t\r\nExpect: 100-continue\r\nContent-Length: 99999\r\n"), "413", true);
    row("HEAD: the head of a GET", head("HEAD " + kChart + " HTTP/1.1", "Host: t\r\n"), "200", false,
        "~Content-Length: ", false);
    row("POST refused, its body not read", head("POST /graph HTTP/1.1", "Host: t\r\nContent-Length: 4\r\n") + "GET ",
        "405", true, "Allow: GET, HEAD");
    row("POST with 200 KB refused, the answer not lost to a reset",
        head("POST /graph HTTP/1.1", "Host: t\r\nContent-Length: 200000\r\n") + std::string(200000, 'b'), "405", true,
        "Allow: GET, HEAD");
    row("OPTIONS without a body keeps the connection", head("OPTIONS * HTTP/1.1", "Host: t\r\n") + get("/healthz"),
        "405 200", false);
    row("/healthz is not stored", get("/healthz"), "200", false, "Cache-Control: no-store");
    row("/stats is not stored", get("/stats"), "200", false, "Cache-Control: no-store");
    row("the icon", get("/favicon.ico"), "200", false, "Content-Type: image/vnd.microsoft.icon");
    row("/healthz in UTF-8", get("/healthz"), "200", false, "Content-Type: text/plain; charset=utf-8");
    row("/stats in UTF-8", get("/stats"), "200", false, "Content-Type: text/plain; charset=utf-8");
    row("the home page's policy", get("/"), "200", false, "~Content-Security-Policy: default-src 'none'; script-src");
    row("the home page's policy on 304 too", get("/", "Host: t\r\nIf-None-Match: *\r\n"), "304", false,
        "~Content-Security-Policy: img-src 'self'");

    // Versions: HTTP/1.0 cannot frame a chunked body, a higher 1.x is 1.1.
    row("HTTP/1.0 with a chunked body closes",
        head("GET /healthz HTTP/1.0", "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n" +
            head("GET /healthz HTTP/1.0", ""),
        "200", true, "Connection: close");
    row("HTTP/1.2 answered as 1.1", head("GET /healthz HTTP/1.2", "Host: t\r\n") + get("/healthz"), "200 200", false);
    row("HTTP/1.9 without Host, as 1.1", head("GET /healthz HTTP/1.9", ""), "400", true);

    // Over-long request lines: a method is no address.
    row("a method of 40000 letters", std::string(40000, 'M') + " /healthz HTTP/1.1\r\nHost: t\r\n\r\n", "501", true,
        "~Content-Type: text/plain");
    row("a method of 1024 letters is unknown", std::string(1024, 'M') + " /healthz HTTP/1.1\r\nHost: t\r\n\r\n", "405",
        false);
    row("a method over every limit, no space", std::string(40000, 'M'), "501", true);
    row("414 on /graph asking for CSV", get(kChart + "&format=csv&pad=" + std::string(9000, 'p')), "414", false,
        "Content-Type: text/csv; charset=utf-8");
    row("414 on /graph asking for JSON, far over", get(kChart + "&format=json&pad=" + std::string(40000, 'p')), "414",
        true, "Content-Type: application/json");
    row("414 on /graph asking for nothing: PNG", get(kChart + "&pad=" + std::string(9000, 'p')), "414", false,
        "Content-Type: image/png");
    row("414 on /graph, far over, the format never read", get(kChart + "&pad=" + std::string(200000, 'p')), "414", true,
        "~Content-Type: text/plain");
    row("414 on the home page", get(targetOfSize(9000)), "414", false, "~Content-Type: text/plain");

    // A client that shuts its sending side after a whole request still
    // waits for the answer: every format, drawn (not from the cache), and a
    // problem drawn as a picture.
    const auto halfClosed = [&row](const char *name, const std::string &query, const char *type, const char *status) {
        row(name, get("/graph?" + query, "Host: t\r\n") + "%EOF%", status, true,
            (std::string("Content-Type: ") + type).c_str());
    };
    halfClosed("half-closed, PNG", "w=641&h=481&r=10m&y=r&u=google.com", "image/png", "200");
    halfClosed("half-closed, SVG", "w=642&h=482&r=10m&y=r&u=google.com&format=svg", "image/svg+xml", "200");
    halfClosed("half-closed, PDF", "w=643&h=483&r=10m&y=r&u=google.com&format=pdf", "application/pdf", "200");
    halfClosed("half-closed, CSV", "w=644&h=484&r=10m&y=r&u=msn.com&format=csv", "text/csv; charset=utf-8", "200");
    halfClosed("half-closed, JSON", "w=645&h=485&r=10m&y=r&u=msn.com&format=json", "application/json", "200");
    halfClosed("half-closed, a 400", "w=1&h=486&r=10m&y=r&u=google.com", "image/png", "400");
    halfClosed("half-closed, a 400 in CSV", "w=1&h=487&r=10m&y=r&u=google.com&format=csv", "text/csv; charset=utf-8",
               "400");
    row("half-closed after two pipelined charts",
        get("/graph?w=646&h=488&r=10m&y=r&u=google.com") + get("/graph?w=647&h=489&r=10m&y=r&u=google.com") + "%EOF%",
        "200 200", true);
}

void TestConformance::corpus()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, statuses);
    QFETCH(bool, closes);
    QFETCH(QString, check);
    QFETCH(bool, bodies);

    const QString etag = QString::fromStdString(m_etag);
    std::string bytes = QString::fromLatin1(request).replace(QStringLiteral("%ETAG%"), etag).toLatin1().toStdString();
    const std::string endOfStream = "%EOF%";
    const bool halfClose = bytes.size() >= endOfStream.size() &&
                           bytes.compare(bytes.size() - endOfStream.size(), endOfStream.size(), endOfStream) == 0;
    if (halfClose)
        bytes.resize(bytes.size() - endOfStream.size());
    const std::size_t expected = static_cast<std::size_t>(statuses.count(QLatin1Char(' ')) + 1);
    const Received received = exchange(m_fixture->port(), bytes, expected, bodies, halfClose);
    const auto answers = splitAnswers(received.bytes, bodies);

    QCOMPARE(QString::fromStdString(statusesOf(answers)), statuses);
    // Nothing but those answers: no second head, no stray bytes.
    QCOMPARE(bytesOf(answers), received.bytes.size());
    QCOMPARE(received.closed, closes);
    for (const RawAnswer &answer : answers) {
        QVERIFY2(answer.head.rfind("HTTP/1.1 ", 0) == 0, answer.head.c_str());
        QCOMPARE(answer.header("X-Content-Type-Options"), std::string("nosniff"));
    }
    if (check.isEmpty())
        return;
    const RawAnswer &last = answers.back();
    const QString wanted = QString(check).replace(QStringLiteral("%ETAG%"), etag);
    if (wanted.startsWith(QLatin1Char('!'))) {
        QVERIFY2(last.header(wanted.mid(1).toStdString()).empty(), last.head.c_str());
        return;
    }
    const bool contains = wanted.startsWith(QLatin1Char('~'));
    const QString pair = contains ? wanted.mid(1) : wanted;
    const std::string name = pair.section(QStringLiteral(": "), 0, 0).toStdString();
    const std::string value = pair.section(QStringLiteral(": "), 1).toStdString();
    if (contains)
        QVERIFY2(!last.header(name).empty() && last.header(name).find(value) != std::string::npos, last.head.c_str());
    else
        QCOMPARE(last.header(name), value);
}

void TestConformance::expectContinueWaitsForTheBody()
{
    RawConnection connection(m_fixture->port());
    QVERIFY(connection.send(get("/healthz", "Host: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n")));
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    QCOMPARE(connection.receiveAtLeast(interim.size()), interim);
    QVERIFY(connection.send("hi" + get("/healthz", "Host: t\r\nConnection: close\r\n")));
    const auto answers = splitAnswers(connection.receiveAll());
    QCOMPARE(statusesOf(answers), std::string("200 200"));
    QCOMPARE(answers.back().body, std::string("ok"));
}

void TestConformance::connectionLimitAnswers503()
{
    ServerSettings settings;
    settings.connectionLimit = 3;
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(fixture.port()));
        QVERIFY(held.back()->send(get("/healthz")));
        QVERIFY(answered200(*held.back()));
    }
    // At the limit: one more is told so, at once, and closed.
    RawConnection over(fixture.port());
    const auto refused = splitAnswers(over.receiveAll(std::chrono::seconds(5)));
    QVERIFY(over.closedByServer());
    QCOMPARE(statusesOf(refused), std::string("503"));
    QCOMPARE(refused.front().header("Retry-After"), std::string("5"));
    QCOMPARE(refused.front().header("Connection"), std::string("close"));
    // The held ones are still served; with one gone, a new one is too.
    QVERIFY(held.front()->send(get("/healthz")));
    QVERIFY(answered200(*held.front()));
    held.pop_back();
    const auto stats = statsOnceServed(fixture.port());
    QVERIFY2(!stats.empty(), "no connection was served after one of the held ones closed");
    QVERIFY(statOf(stats, "connections_refused") >= 1);
}

// A flood past the limit: each connection is answered 503, those past the
// ones given time to read it too (written at once, then closed).
void TestConformance::floodPastTheLimitIsAnsweredEveryOne()
{
    ServerSettings settings;
    settings.connectionLimit = 1;
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    auto held = std::make_unique<RawConnection>(fixture.port());
    QVERIFY(held->send(get("/healthz")));
    QVERIFY(answered200(*held));
    // 256 refusals linger for their client; 44 are past that bound.
    constexpr int kFlood = 300;
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<RawConnection>(fixture.port()));
        QVERIFY(flood.back()->isOpen());
    }
    int refused = 0;
    for (auto &connection : flood) {
        const auto answers = splitAnswers(connection->receiveAll(std::chrono::seconds(10)));
        refused += statusesOf(answers) == "503" && answers.front().header("Retry-After") == "5" &&
                   connection->closedByServer();
    }
    QCOMPARE(refused, kFlood);
    held.reset();
    const auto stats = statsOnceServed(fixture.port());
    QVERIFY2(!stats.empty(), "no connection was served after the held one closed");
    QVERIFY(statOf(stats, "connections_refused") >= kFlood);
}

// A request that comes while the process is stopped (SIGSTOP, a long pause
// of its machine) lies unread past its connection's idle deadline; when the
// process goes on, it is answered, not cut. The real program, since the
// stop must not stop the test.
void TestConformance::requestSentWhileStoppedIsAnswered()
{
    QProcess process;
    process.start(graphdtest::kProgram, {"serve", "--db", QString::fromStdString(m_fixture->storePath()), "--listen",
                                         "127.0.0.1:0", "--idle-timeout", "1", "--threads", "2"});
    QVERIFY(process.waitForStarted());
    QString seen;
    const int port =
        graphdtest::waitForLine(process, seen, QRegularExpression("on http://127\\.0\\.0\\.1:(\\d+)/")).toInt();
    QVERIFY2(port > 0, qPrintable(seen));
    const auto pid = static_cast<pid_t>(process.processId());
    // Each connection idle after one answer, its idle deadline a second away.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(port));
        QVERIFY(waiting.back()->send(get("/healthz")));
        QVERIFY(answered200(*waiting.back()));
    }
    const auto idleSince = std::chrono::steady_clock::now();
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    for (auto &connection : waiting)
        QVERIFY(connection->send(get("/healthz", "Host: t\r\nConnection: close\r\n")));
    // What is waited for is the deadline itself: past it, with the program
    // still stopped, every request lies unread.
    while (std::chrono::steady_clock::now() < idleSince + std::chrono::milliseconds(2500))
        QTest::qWait(50);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    int answered = 0;
    for (auto &connection : waiting)
        answered += statusesOf(splitAnswers(connection->receiveAll(std::chrono::seconds(10)))) == "200";
    ::kill(pid, SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(answered, static_cast<int>(waiting.size()));
}

void TestConformance::perAddressLimitAnswers503()
{
    ServerSettings settings;
    settings.perAddressLimit = 2;
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    RawConnection first(fixture.port()), second(fixture.port());
    for (RawConnection *connection : {&first, &second}) {
        QVERIFY(connection->send(get("/healthz")));
        QVERIFY(answered200(*connection));
    }
    RawConnection third(fixture.port());
    const auto refused = splitAnswers(third.receiveAll(std::chrono::seconds(5)));
    QVERIFY(third.closedByServer());
    QCOMPARE(statusesOf(refused), std::string("503"));
    QVERIFY(refused.front().body.find("your address") != std::string::npos);
}

void TestConformance::trickledBodyIsCutAtTheHeadDeadline()
{
    // A body within the limit, one byte every 50 ms: never silent long
    // enough for the idle time-out; the head deadline covers the body too.
    ServerSettings settings;
    settings.headTimeout = std::chrono::milliseconds(500);
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    RawConnection slow(fixture.port());
    QVERIFY(slow.send(get("/healthz", "Host: t\r\nContent-Length: 1000\r\n")));
    bool cut = false;
    for (int byte = 0; byte < 1000 && !cut; ++byte) {
        cut = !slow.send("b");
        const std::string got = slow.receiveAtLeast(1, std::chrono::milliseconds(50));
        QVERIFY2(got.find("200 OK") == std::string::npos, "a body that never ended was answered");
        cut = cut || slow.closedByServer();
    }
    QVERIFY2(cut, "the trickling body was never cut");
    QVERIFY(statsOf(fixture.port()).at("heads_cut") >= 1);
}

void TestConformance::takenAddressFailsAtStart()
{
    GraphService service(ServiceSettings{m_fixture->storePath(), 1u << 20});
    ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = m_fixture->port();
    GraphHttpServer second(service, settings, nullptr);
    try {
        second.start();
        QFAIL("a second server listened on an address already served");
    } catch (const ListenError &error) {
        const std::string what = error.what();
        QVERIFY2(what.find("127.0.0.1:" + std::to_string(m_fixture->port())) != std::string::npos, error.what());
        QVERIFY2(what.find(": Address already in use") != std::string::npos, error.what());
    }
    // The first still answers every request.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(statusesOf(
                     splitAnswers(rawExchange(m_fixture->port(), get("/healthz", "Host: t\r\nConnection: close\r\n")))),
                 std::string("200"));
}

QTEST_MAIN(TestConformance)
#include "tst_conformance.moc"
