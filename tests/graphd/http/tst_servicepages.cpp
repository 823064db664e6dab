// The service's own pages over HTTP on 127.0.0.1: /healthz (503 with the
// reason when the store cannot be read), /stats, the home page's
// validators, the icon, and /metrics read by the Prometheus client's own
// parser.

#include "rawconnection.h"
#include "servicefixture.h"
#include "storereader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

using namespace graphd;

namespace {

const std::string kChart = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";

RawAnswer getOnce(int port, const std::string &target, const std::string &headers = {})
{
    const auto answers = splitAnswers(
        rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "Connection: close\r\n\r\n"));
    return answers.empty() ? RawAnswer{} : answers.front();
}

// Every sample of the text, read by prometheus_client's parser: "name{labels}" -> value.
const char kParse[] = R"(
import json, sys
from prometheus_client.parser import text_string_to_metric_families
samples = {}
types = {}
for family in text_string_to_metric_families(sys.stdin.read()):
    types[family.name] = family.type
    for s in family.samples:
        labels = ",".join(f'{k}="{v}"' for k, v in sorted(s.labels.items()))
        samples[s.name + ("{" + labels + "}" if labels else "")] = s.value
print(json.dumps({"samples": samples, "types": types}))
)";

// The whole answer to one request sent from the source address `from`
// (another loopback address is another client to a per-address limit).
std::string exchangeFrom(const char *from, int port, const std::string &target)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{}, server{};
    source.sin_family = server.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string received;
    if (::bind(socket, reinterpret_cast<sockaddr *>(&source), sizeof source) == 0 &&
        ::connect(socket, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
        if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::recv(socket, buffer, sizeof buffer, 0)) > 0)
                received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(socket);
    return received;
}

// Each sample line of /metrics: "name{labels}" -> value. Asked from an
// address of its own each time, so that no per-address limit refuses it.
std::map<std::string, double> metrics(int port)
{
    static int client = 0;
    const std::string from = "127.0.1." + std::to_string(++client % 250 + 1);
    std::map<std::string, double> samples;
    const auto answers = splitAnswers(exchangeFrom(from.c_str(), port, "/metrics"));
    if (answers.empty() || answers.front().status != 200)
        return samples;
    std::istringstream lines(answers.front().body);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            samples[line.substr(0, line.rfind(' '))] = std::stod(line.substr(line.rfind(' ') + 1));
    return samples;
}

} // namespace

class TestServicePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void healthAndStatsAreNotStored();
    void healthSaysWhenTheStoreCannotBeRead();
    void homePageHasValidators();
    void iconIsServed();
    void metricsReadByAPrometheusParser();
    void metricsCountEach503OnceAndTellTheStore();

private:
    std::unique_ptr<ServiceFixture> m_fixture;
    std::atomic<bool> m_storeBroken{false};
};

void TestServicePages::initTestCase()
{
    ServerSettings settings;
    settings.storeProblem = [this]() -> std::optional<std::string> {
        if (m_storeBroken)
            return std::string("the store cannot be read: file is not a database");
        return std::nullopt;
    };
    m_fixture = std::make_unique<ServiceFixture>(settings);
    QVERIFY2(m_fixture->ok(), m_fixture->error().c_str());
}

void TestServicePages::healthAndStatsAreNotStored()
{
    for (const char *page : {"/healthz", "/stats", "/metrics"}) {
        const RawAnswer answer = getOnce(m_fixture->port(), page);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("Cache-Control"), std::string("no-store"));
    }
}

void TestServicePages::healthSaysWhenTheStoreCannotBeRead()
{
    m_storeBroken = true;
    const RawAnswer broken = getOnce(m_fixture->port(), "/healthz");
    m_storeBroken = false;
    QCOMPARE(broken.status, 503);
    QVERIFY2(broken.body.find("file is not a database") != std::string::npos, broken.body.c_str());
    QCOMPARE(broken.header("Cache-Control"), std::string("no-store"));
    QCOMPARE(broken.header("Retry-After"), std::string("5"));
    const RawAnswer healthy = getOnce(m_fixture->port(), "/healthz");
    QCOMPARE(healthy.status, 200);
    QCOMPARE(healthy.body, std::string("ok"));
}

void TestServicePages::homePageHasValidators()
{
    const RawAnswer page = getOnce(m_fixture->port(), "/");
    QCOMPARE(page.status, 200);
    const std::string etag = page.header("ETag");
    QVERIFY(etag.size() > 2 && etag.front() == '"' && etag.back() == '"');
    QCOMPARE(page.header("Cache-Control"), std::string("no-cache"));
    QVERIFY(page.body.find("Sitegauge") != std::string::npos);

    const RawAnswer again = getOnce(m_fixture->port(), "/", "If-None-Match: " + etag + "\r\n");
    QCOMPARE(again.status, 304);
    QCOMPARE(again.header("ETag"), etag);
    QVERIFY(again.header("Content-Length").empty());
    const RawAnswer stale = getOnce(m_fixture->port(), "/", "If-None-Match: \"0000\"\r\n");
    QCOMPARE(stale.status, 200);
    QCOMPARE(stale.body, page.body);
}

void TestServicePages::iconIsServed()
{
    const RawAnswer icon = getOnce(m_fixture->port(), "/favicon.ico");
    QCOMPARE(icon.status, 200);
    QCOMPARE(icon.header("Content-Type"), std::string("image/vnd.microsoft.icon"));
    QVERIFY(!icon.header("ETag").empty());
    QFile file(QStringLiteral(SITEGAUGE_SOURCE_DIR "/resources/sitegauge.ico"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    QCOMPARE(QByteArray::fromStdString(icon.body), expected);
    // An ICO file: reserved 0, type 1, at least one image.
    QVERIFY(icon.body.size() > 6);
    QCOMPARE(icon.body.substr(0, 4), std::string("\0\0\1\0", 4));
    QVERIFY(icon.body[4] != 0 || icon.body[5] != 0);
}

void TestServicePages::metricsReadByAPrometheusParser()
{
    // Something to count: a chart drawn, then answered from the cache, a 404.
    QCOMPARE(getOnce(m_fixture->port(), kChart).status, 200);
    QCOMPARE(getOnce(m_fixture->port(), kChart).status, 200);
    QCOMPARE(getOnce(m_fixture->port(), "/no-such-page").status, 404);
    const RawAnswer metrics = getOnce(m_fixture->port(), "/metrics");
    QCOMPARE(metrics.status, 200);
    QVERIFY(metrics.header("Content-Type").rfind("text/plain; version=0.0.4", 0) == 0);

    // Debian's interpreter, where python3-prometheus-client installs, ahead
    // of any other on the PATH.
    const QString interpreter = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                  : QStringLiteral("python3");
    QProcess python;
    python.start(interpreter, {QStringLiteral("-c"), QString::fromLatin1(kParse)});
    QVERIFY(python.waitForStarted());
    python.write(QByteArray::fromStdString(metrics.body));
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonObject parsed = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    const QJsonObject samples = parsed.value(QStringLiteral("samples")).toObject();
    const QJsonObject types = parsed.value(QStringLiteral("types")).toObject();
    const auto value = [&](const char *name) { return samples.value(QLatin1String(name)).toDouble(-1); };

    QCOMPARE(types.value(QStringLiteral("sitegauge_render_seconds")).toString(), QStringLiteral("histogram"));
    QCOMPARE(types.value(QStringLiteral("sitegauge_http_requests")).toString(), QStringLiteral("counter"));
    QVERIFY(value("sitegauge_http_requests_total{route=\"graph\",status=\"200\"}") >= 2);
    QVERIFY(value("sitegauge_http_requests_total{route=\"other\",status=\"404\"}") >= 1);
    QVERIFY(value("sitegauge_answer_cache_hits_total") >= 1);
    QVERIFY(value("sitegauge_answer_cache_misses_total") >= 1);
    QVERIFY(value("sitegauge_answer_cache_evictions_total") >= 0);
    QVERIFY(value("sitegauge_render_seconds_count") >= 1);
    QCOMPARE(value("sitegauge_render_seconds_bucket{le=\"+Inf\"}"), value("sitegauge_render_seconds_count"));
    QVERIFY(value("sitegauge_render_seconds_sum") > 0);
    QVERIFY(value("sitegauge_connections_open") >= 1); // this one
    QVERIFY(value("sitegauge_heads_cut_total") >= 0);
    QVERIFY(value("sitegauge_http_unavailable_total") >= 0);
    // The sample store ends on 2024-06-30.
    QCOMPARE(value("sitegauge_store_newest_day_timestamp_seconds"), 1719705600.0);
    // Since the content last changed (the store was made just now), not since its newest day began.
    const std::int64_t changedAt = *StoreReader::open(m_fixture->storePath()).contentChangedAt();
    QVERIFY(std::abs(value("sitegauge_store_content_age_seconds") - double(std::time(nullptr) - changedAt)) <= 2);
    QCOMPARE(value("sitegauge_store_readable"), 1.0);
}

// Counter values before and after: a refusal at the per-address limit is
// one 503 (not one as a refusal and one more as an answer), a /healthz 503
// one more; the store gauges say whether the store can be read, and its
// content's age is the time since the content last changed, not since its
// newest day began.
void TestServicePages::metricsCountEach503OnceAndTellTheStore()
{
    ServerSettings settings;
    settings.perAddressLimit = 1;
    ServiceFixture fixture(settings);
    QVERIFY2(fixture.ok(), fixture.error().c_str());
    const int port = fixture.port();
    const char *kUnavailable = "sitegauge_http_unavailable_total";
    const char *kRefused = "sitegauge_connections_refused_total{limit=\"address\"}";
    const char *kRefusedAnswers = "sitegauge_http_requests_total{route=\"refused\",status=\"503\"}";
    const char *kHealth503 = "sitegauge_http_requests_total{route=\"healthz\",status=\"503\"}";

    auto before = metrics(port);
    QVERIFY(!before.empty());
    QCOMPARE(before["sitegauge_store_readable"], 1.0);
    QCOMPARE(before["sitegauge_store_newest_day_timestamp_seconds"], 1719705600.0);
    const std::int64_t changedAt = *StoreReader::open(fixture.storePath()).contentChangedAt();
    const double age = before["sitegauge_store_content_age_seconds"];
    QVERIFY2(std::abs(age - double(std::time(nullptr) - changedAt)) <= 2, qPrintable(QString::number(age)));

    // One connection from 127.0.0.1 held open, answered once; the next from there is refused.
    RawConnection holder(port);
    QVERIFY(holder.send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
    QVERIFY(
        holder.receiveAtLeast(std::string("HTTP/1.1 200").size(), std::chrono::seconds(10)).rfind("HTTP/1.1 200", 0) ==
        0);
    const auto refusedAnswer = splitAnswers(exchangeFrom("127.0.0.1", port, "/healthz"));
    QVERIFY(!refusedAnswer.empty());
    QCOMPARE(refusedAnswer.front().status, 503);
    // An answer is counted once it has been sent: wait for the count, then read the rest.
    std::map<std::string, double> after;
    QTRY_COMPARE_WITH_TIMEOUT((after = metrics(port))[kRefusedAnswers] - before[kRefusedAnswers], 1.0, 5000);
    QCOMPARE(after[kUnavailable] - before[kUnavailable], 1.0);
    QCOMPARE(after[kRefused] - before[kRefused], 1.0);
    QCOMPARE(after[kRefusedAnswers] - before[kRefusedAnswers], 1.0);

    // The store goes away: one /healthz 503 more, and the store gauges say so.
    const std::string away = fixture.storePath() + ".away";
    std::filesystem::rename(fixture.storePath(), away);
    QCOMPARE(splitAnswers(exchangeFrom("127.0.0.2", port, "/healthz")).front().status, 503);
    std::map<std::string, double> unreadable;
    QTRY_COMPARE_WITH_TIMEOUT((unreadable = metrics(port))[kHealth503] - after[kHealth503], 1.0, 5000);
    QCOMPARE(unreadable[kUnavailable] - after[kUnavailable], 1.0);
    QCOMPARE(unreadable["sitegauge_store_readable"], 0.0);
    QVERIFY(!unreadable.count("sitegauge_store_newest_day_timestamp_seconds"));
    QVERIFY(!unreadable.count("sitegauge_store_content_age_seconds"));

    std::filesystem::rename(away, fixture.storePath());
    QTRY_COMPARE_WITH_TIMEOUT(metrics(port)["sitegauge_store_readable"], 1.0, 5000);
    QCOMPARE(metrics(port)[kUnavailable], unreadable[kUnavailable]);
}

QTEST_MAIN(TestServicePages)
#include "tst_servicepages.moc"
