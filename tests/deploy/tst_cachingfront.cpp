// deploy/nginx.conf for real: Debian's nginx with its own prefix, cache and
// temporary folders under the build folder, on loopback ports, in front of
// two sitegauge-graphd replicas each holding its own copy of the store.
// Repeated requests are answered from nginx's cache, stopping one replica
// loses no request, either replica gives a chart the same ETag (the second
// serves a snapshot of the first's store), a replica answering 500 or 503
// gets its GET retried on the other, and the service's own figures stay off
// the public side.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "gzipcoding.h"
#include "testhttpserver.h"

#include <httplib.h>

#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <memory>

namespace {

const QString kProgram = QStringLiteral(SITEGAUGE_GRAPHD_PATH);
const QString kFrontConfig = QStringLiteral(SITEGAUGE_SOURCE_DIR "/deploy/nginx.conf");
const std::string kChart = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";

struct Replica
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    int port = 0;
    QString log;

    // Everything the replica wrote so far.
    const QString &readLog()
    {
        log += QString::fromUtf8(process->readAllStandardError());
        return log;
    }
};

int freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

std::unique_ptr<httplib::Client> clientOf(int port)
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(5);
    client->set_read_timeout(20);
    client->set_url_encode(false);
    return client;
}

// The program's exit status, waited for.
int runProgram(const QStringList &arguments)
{
    QProcess program;
    program.start(kProgram, arguments);
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
        return -1;
    return program.exitCode();
}

// A replica that answers every request with one status, as one with a damaged
// store (500) or a full queue (503) does, and counts what reaches it.
class FailingReplica
{
public:
    explicit FailingReplica(int status)
    {
        m_http.server().set_pre_routing_handler([this, status](const httplib::Request &, httplib::Response &res) {
            ++m_requests;
            res.status = status;
            res.set_content("failing replica", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    }

    int port() const { return m_http.port(); }
    int requests() const { return m_requests.load(); }

private:
    TestHttpServer m_http;
    std::atomic<int> m_requests{0};
};

// Debian's nginx running one rewritten copy of deploy/nginx.conf in the
// foreground, with its own prefix, cache and logs in `prefix`.
class Front
{
public:
    ~Front()
    {
        if (m_nginx.state() != QProcess::NotRunning) {
            m_nginx.terminate();
            if (!m_nginx.waitForFinished(10000))
                m_nginx.kill();
        }
    }

    // Empty on success, else what went wrong.
    QString start(const QString &prefix, int replicaA, int replicaB)
    {
        const QString nginx =
            QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
        if (nginx.isEmpty())
            return QStringLiteral("nginx is not installed (Debian's nginx-light)");
        m_port = freeLoopbackPort();
        const QString config = configFor(prefix, replicaA, replicaB);
        if (config.isEmpty() || !config.contains("127.0.0.1:" + QString::number(replicaB)) || config.contains("/var/"))
            return QStringLiteral("cannot rewrite ") + kFrontConfig;
        QFile out(prefix + "/nginx.conf");
        if (!out.open(QIODevice::WriteOnly) || out.write(config.toUtf8()) < 0)
            return QStringLiteral("cannot write ") + out.fileName();
        out.close();
        m_nginx.setProcessChannelMode(QProcess::MergedChannels);
        m_nginx.start(nginx, {"-p", prefix, "-e", prefix + "/error.log", "-c", out.fileName()});
        if (!m_nginx.waitForStarted())
            return QStringLiteral("nginx did not start");
        // Up once it accepts connections; no request, so no replica is asked
        // (one that fails would be skipped for a while after).
        for (int attempt = 0; attempt < 200; ++attempt) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
            if (probe.waitForConnected(1000))
                return {};
            if (m_nginx.state() == QProcess::NotRunning)
                break;
            QTest::qWait(50);
        }
        return "nginx did not answer: " + QString::fromUtf8(m_nginx.readAll());
    }

    int port() const { return m_port; }

private:
    QString configFor(const QString &prefix, int replicaA, int replicaB) const
    {
        QFile file(kFrontConfig);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString config = QString::fromUtf8(file.readAll());
        const auto replaceLine = [&config](const QString &pattern, const QString &with) {
            config.replace(QRegularExpression(pattern, QRegularExpression::MultilineOption), with);
        };
        replaceLine(QStringLiteral("^pid .*$"), "pid " + prefix + "/nginx.pid;");
        replaceLine(QStringLiteral("^error_log .*$"), "error_log " + prefix + "/error.log warn;");
        replaceLine(QStringLiteral("access_log /var/log/nginx/[^ ]*"), "access_log " + prefix + "/access.log");
        config.replace(QStringLiteral("/var/lib/nginx/"), prefix + "/");
        config.replace(QStringLiteral("/var/cache/nginx/sitegauge"), prefix + "/cache");
        replaceLine(QStringLiteral("^\\s*server 10\\.0\\.0\\.11:8808"),
                    "        server 127.0.0.1:" + QString::number(replicaA));
        replaceLine(QStringLiteral("^\\s*server 10\\.0\\.0\\.12:8808"),
                    "        server 127.0.0.1:" + QString::number(replicaB));
        replaceLine(QStringLiteral("^\\s*listen 80;"), "        listen 127.0.0.1:" + QString::number(m_port) + ";");
        // In the foreground, owned by this test; as root, workers stay root so
        // they can write the test's folders.
        QString head = QStringLiteral("daemon off;\n");
        if (::geteuid() == 0)
            head += QStringLiteral("user root;\n");
        return head + config;
    }

    QProcess m_nginx;
    int m_port = 0;
};

} // namespace

class TestCachingFront : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void repeatedRequestsComeFromTheFrontsCache();
    void eitherReplicaGivesTheSameTag();
    void codingsPassThroughAndAreKeptApart_data();
    void codingsPassThroughAndAreKeptApart();
    void ownFiguresAreRefusedAtTheFront_data();
    void ownFiguresAreRefusedAtTheFront();
    void failingReplicaIsRetriedOnTheOther_data();
    void failingReplicaIsRetriedOnTheOther();
    void stoppingAReplicaLosesNoRequest();

private:
    bool startReplica(Replica &replica, const QString &store);

    std::unique_ptr<QTemporaryDir> m_folder;
    Replica m_replicas[2];
    Front m_front;
    int m_frontPort = 0;
};

bool TestCachingFront::startReplica(Replica &replica, const QString &store)
{
    replica.process->start(kProgram, {"serve", "--db", store, "--listen", "127.0.0.1:0"});
    const QRegularExpression serving(QStringLiteral("on http://127\\.0\\.0\\.1:(\\d+)/"));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const QRegularExpressionMatch match = serving.match(replica.readLog());
        if (match.hasMatch()) {
            replica.port = match.captured(1).toInt();
            return true;
        }
        replica.process->waitForReadyRead(50);
    }
    return false;
}

void TestCachingFront::initTestCase()
{
    QVERIFY(QFile::exists(kProgram));
    m_folder = std::make_unique<QTemporaryDir>(QStringLiteral(SITEGAUGE_BUILD_DIR "/front-XXXXXX"));
    QVERIFY(m_folder->isValid());
    // The replica recipe: a store made on one node, a snapshot of it served on the other.
    const QString storeA = m_folder->filePath("replica-a.sqlite");
    const QString storeB = m_folder->filePath("replica-b.sqlite");
    QCOMPARE(runProgram({"sample", "--db", storeA, "--end", "2024-06-30"}), 0);
    QCOMPARE(runProgram({"snapshot", "--db", storeA, "--to", storeB}), 0);
    QVERIFY(startReplica(m_replicas[0], storeA));
    QVERIFY(startReplica(m_replicas[1], storeB));

    QVERIFY(QDir().mkpath(m_folder->filePath("front")));
    const QString failure = m_front.start(m_folder->filePath("front"), m_replicas[0].port, m_replicas[1].port);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_frontPort = m_front.port();
}

void TestCachingFront::cleanupTestCase()
{
    for (Replica &replica : m_replicas) {
        if (replica.process->state() != QProcess::NotRunning) {
            replica.process->terminate();
            replica.process->waitForFinished(10000);
        }
    }
}

void TestCachingFront::repeatedRequestsComeFromTheFrontsCache()
{
    auto front = clientOf(m_frontPort);
    const auto first = front->Get(kChart);
    QVERIFY(first);
    QCOMPARE(first->status, 200);
    QCOMPARE(first->get_header_value("X-Front-Cache"), std::string("MISS"));
    for (int i = 0; i < 5; ++i) {
        const auto again = front->Get(kChart);
        QVERIFY(again);
        QCOMPARE(again->status, 200);
        QCOMPARE(again->get_header_value("X-Front-Cache"), std::string("HIT"));
        QCOMPARE(again->body, first->body);
    }
    // The replicas saw the chart once between them. A line is written once
    // its answer is sent: a marker request to each replica, asked for
    // afterwards, shows when its log has caught up.
    for (Replica &replica : m_replicas) {
        QVERIFY(clientOf(replica.port)->Get("/healthz?marker"));
        for (int attempt = 0; attempt < 400 && !replica.readLog().contains("GET /healthz?marker 200"); ++attempt)
            replica.process->waitForReadyRead(25);
        QVERIFY(replica.log.contains("GET /healthz?marker 200"));
    }
    const QString target = QString::fromStdString("GET " + kChart + " 200");
    const int asked = m_replicas[0].readLog().count(target) + m_replicas[1].readLog().count(target);
    QCOMPARE(asked, 1);
}

void TestCachingFront::eitherReplicaGivesTheSameTag()
{
    const std::string target = "/graph?w=500&h=300&r=1y&y=r&u=msn.com";
    const auto fromA = clientOf(m_replicas[0].port)->Get(target);
    const auto fromB = clientOf(m_replicas[1].port)->Get(target);
    const auto fromFront = clientOf(m_frontPort)->Get(target);
    QVERIFY(fromA && fromB && fromFront);
    QVERIFY(!fromA->get_header_value("ETag").empty());
    QCOMPARE(fromA->get_header_value("ETag"), fromB->get_header_value("ETag"));
    QCOMPARE(fromFront->get_header_value("ETag"), fromA->get_header_value("ETag"));
    QCOMPARE(fromA->body, fromB->body);
}

void TestCachingFront::codingsPassThroughAndAreKeptApart_data()
{
    QTest::addColumn<QString>("acceptEncoding"); // empty: no such header
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("width"); // a chart of its own for each row
    QTest::newRow("gzip") << "gzip, deflate, br" << true << 641;
    QTest::newRow("none") << "" << false << 642;
    QTest::newRow("identity") << "identity" << false << 643;
    QTest::newRow("gzip;q=0") << "gzip;q=0, deflate" << false << 644;
    QTest::newRow("any") << "*" << true << 645;
    QTest::newRow("any refused") << "*;q=0" << false << 646;
}

// Each coding a copy of its own in the front's cache: the first request of a
// kind is a miss, the second a hit in the same coding, with the replica's tag.
void TestCachingFront::codingsPassThroughAndAreKeptApart()
{
    QFETCH(QString, acceptEncoding);
    QFETCH(bool, gzip);
    QFETCH(int, width);
    const std::string target =
        "/graph?w=" + std::to_string(width) + "&h=480&r=5y&y=r&u=google.com&u=msn.com&format=svg";
    auto replica = clientOf(m_replicas[1].port);
    replica->set_decompress(false);
    const auto plain = replica->Get(target, {{"Accept-Encoding", "identity"}});
    QVERIFY(plain && plain->status == 200);
    auto front = clientOf(m_frontPort);
    front->set_decompress(false);
    httplib::Headers headers;
    if (!acceptEncoding.isEmpty())
        headers.emplace("Accept-Encoding", acceptEncoding.toStdString());
    for (const char *expected : {"MISS", "HIT"}) {
        const auto answer = front->Get(target, headers);
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        QCOMPARE(answer->get_header_value("X-Front-Cache"), std::string(expected));
        QCOMPARE(answer->get_header_value("Content-Encoding"), std::string(gzip ? "gzip" : ""));
        QCOMPARE(answer->get_header_value("Vary"), std::string("Accept-Encoding"));
        const std::string tag = plain->get_header_value("ETag");
        QCOMPARE(answer->get_header_value("ETag"), gzip ? tag.substr(0, tag.size() - 1) + "-gzip\"" : tag);
        QVERIFY((gzip ? gunzipped(answer->body) : answer->body) == plain->body);
    }
    // The other coding of the same chart is not the copy just kept.
    httplib::Headers other;
    other.emplace("Accept-Encoding", gzip ? "identity" : "gzip");
    const auto flipped = front->Get(target, other);
    QVERIFY(flipped && flipped->status == 200);
    QCOMPARE(flipped->get_header_value("Content-Encoding"), std::string(gzip ? "" : "gzip"));
}

void TestCachingFront::ownFiguresAreRefusedAtTheFront_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refused");

    QTest::newRow("/stats") << "/stats" << true;
    QTest::newRow("/metrics") << "/metrics" << true;
    QTest::newRow("with a query") << "/stats?format=json" << true;
    QTest::newRow("trailing slash") << "/metrics/" << true;
    QTest::newRow("doubled slash") << "//stats" << true;
    QTest::newRow("escaped letter") << "/%73tats" << true;
    QTest::newRow("dot segment") << "/graph/../metrics" << true;
    QTest::newRow("upper case") << "/METRICS" << true;
    // The rest still goes through.
    QTest::newRow("/healthz") << "/healthz" << false;
    QTest::newRow("a chart") << "/graph?w=320&h=200&r=1y&y=r&u=google.com" << false;
}

void TestCachingFront::ownFiguresAreRefusedAtTheFront()
{
    QFETCH(QString, target);
    QFETCH(bool, refused);

    const auto answer = clientOf(m_frontPort)->Get(target.toStdString());
    QVERIFY(answer);
    if (refused) {
        QCOMPARE(answer->status, 404);
        // Answered by the front itself: no replica was asked.
        QVERIFY(!answer->has_header("X-Front-Cache"));
    } else {
        QCOMPARE(answer->status, 200);
        QVERIFY(answer->has_header("X-Front-Cache"));
    }
}

void TestCachingFront::failingReplicaIsRetriedOnTheOther_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("method");

    QTest::newRow("500 GET") << 500 << "GET";
    QTest::newRow("503 GET") << 503 << "GET";
    QTest::newRow("500 HEAD") << 500 << "HEAD";
    // What is not idempotent is never sent twice.
    QTest::newRow("503 POST") << 503 << "POST";
    QTest::newRow("500 POST") << 500 << "POST";
}

void TestCachingFront::failingReplicaIsRetriedOnTheOther()
{
    QFETCH(int, status);
    QFETCH(QString, method);

    // A front of its own, before a failing replica and the second real one.
    FailingReplica failing(status);
    QTemporaryDir prefix(m_folder->filePath("retry-XXXXXX"));
    QVERIFY(prefix.isValid());
    Front front;
    const QString failure = front.start(prefix.path(), failing.port(), m_replicas[1].port);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(failing.requests(), 0);

    // Requests until one reaches the failing replica; a new chart each time,
    // so that none is answered from the front's cache.
    auto client = clientOf(front.port());
    for (int i = 0; i < 20 && failing.requests() == 0; ++i) {
        const std::string target = "/graph?w=" + std::to_string(400 + i) + "&h=200&r=1y&y=r&u=msn.com";
        const int before = failing.requests();
        httplib::Result answer = method == "POST"   ? client->Post(target, "w=1", "application/x-www-form-urlencoded")
                                 : method == "HEAD" ? client->Head(target)
                                                    : client->Get(target);
        QVERIFY(answer);
        if (failing.requests() == before)
            continue;
        QCOMPARE(failing.requests(), before + 1);
        if (method == "POST") {
            QCOMPARE(answer->status, status);
            QCOMPARE(answer->body, std::string("failing replica"));
        } else {
            // The other replica drew it.
            QCOMPARE(answer->status, 200);
            QCOMPARE(answer->get_header_value("Content-Type"), std::string("image/png"));
            QCOMPARE(answer->get_header_value("X-Front-Cache"), std::string("MISS"));
        }
    }
    QVERIFY2(failing.requests() > 0, "no request reached the failing replica");
}

void TestCachingFront::stoppingAReplicaLosesNoRequest()
{
    auto front = clientOf(m_frontPort);
    int answered = 0;
    for (int i = 0; i < 40; ++i) {
        if (i == 10) {
            m_replicas[0].process->terminate();
            QVERIFY(m_replicas[0].process->waitForFinished(10000));
        }
        // A new chart each time: nothing kept, a replica must draw it.
        const auto result = front->Get("/graph?w=" + std::to_string(300 + i) + "&h=200&r=2y&y=r&u=google.com");
        if (result && result->status == 200 && result->get_header_value("X-Front-Cache") == "MISS")
            ++answered;
    }
    QCOMPARE(answered, 40);
    QVERIFY(m_replicas[0].readLog().contains("stopped by SIGTERM"));
}

QTEST_MAIN(TestCachingFront)
#include "tst_cachingfront.moc"
