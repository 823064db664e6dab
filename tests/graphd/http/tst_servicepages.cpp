// The service's own pages over HTTP on 127.0.0.1: /healthz (503 with the
// reason when the store cannot be read), /stats, the home page's
// validators, the icon, and /metrics read by the Prometheus client's own
// parser.

#include "rawconnection.h"
#include "servicefixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <memory>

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
    QVERIFY(value("sitegauge_store_content_age_seconds") > 0);
}

QTEST_MAIN(TestServicePages)
#include "tst_servicepages.moc"
