// deploy/nginx.conf for real: Debian's nginx with its own prefix, cache and
// temporary folders under the build folder, on loopback ports, in front of
// two sitegauge-graphd replicas each holding its own copy of the store.
// Repeated requests are answered from nginx's cache, stopping one replica
// loses no request, and either replica gives a chart the same ETag.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <unistd.h>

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

} // namespace

class TestCachingFront : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void repeatedRequestsComeFromTheFrontsCache();
    void eitherReplicaGivesTheSameTag();
    void stoppingAReplicaLosesNoRequest();

private:
    bool startReplica(Replica &replica, const QString &store);
    QString frontConfig(int frontPort) const;

    std::unique_ptr<QTemporaryDir> m_folder;
    Replica m_replicas[2];
    QProcess m_nginx;
    int m_frontPort = 0;
};

bool TestCachingFront::startReplica(Replica &replica, const QString &store)
{
    QProcess sample;
    sample.start(kProgram, {"sample", "--db", store, "--end", "2024-06-30"});
    if (!sample.waitForFinished(60000) || sample.exitCode() != 0)
        return false;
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

QString TestCachingFront::frontConfig(int frontPort) const
{
    QFile file(kFrontConfig);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString config = QString::fromUtf8(file.readAll());
    const QString prefix = m_folder->path();
    const auto replaceLine = [&config](const QString &pattern, const QString &with) {
        config.replace(QRegularExpression(pattern, QRegularExpression::MultilineOption), with);
    };
    replaceLine(QStringLiteral("^pid .*$"), "pid " + prefix + "/nginx.pid;");
    replaceLine(QStringLiteral("^error_log .*$"), "error_log " + prefix + "/error.log warn;");
    replaceLine(QStringLiteral("access_log /var/log/nginx/[^ ]*"), "access_log " + prefix + "/access.log");
    config.replace(QStringLiteral("/var/lib/nginx/"), prefix + "/");
    config.replace(QStringLiteral("/var/cache/nginx/sitegauge"), prefix + "/cache");
    replaceLine(QStringLiteral("^\\s*server 10\\.0\\.0\\.11:8808"),
                "        server 127.0.0.1:" + QString::number(m_replicas[0].port));
    replaceLine(QStringLiteral("^\\s*server 10\\.0\\.0\\.12:8808"),
                "        server 127.0.0.1:" + QString::number(m_replicas[1].port));
    replaceLine(QStringLiteral("^\\s*listen 80;"), "        listen 127.0.0.1:" + QString::number(frontPort) + ";");
    // In the foreground, owned by this test; as root, workers stay root so
    // they can write the test's folders.
    QString head = QStringLiteral("daemon off;\n");
    if (::geteuid() == 0)
        head += QStringLiteral("user root;\n");
    return head + config;
}

void TestCachingFront::initTestCase()
{
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                         {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
    QVERIFY2(!nginx.isEmpty(), "nginx is not installed (Debian's nginx-light)");
    QVERIFY(QFile::exists(kProgram));
    m_folder = std::make_unique<QTemporaryDir>(QStringLiteral(SITEGAUGE_BUILD_DIR "/front-XXXXXX"));
    QVERIFY(m_folder->isValid());
    QVERIFY(startReplica(m_replicas[0], m_folder->filePath("replica-a.sqlite")));
    QVERIFY(startReplica(m_replicas[1], m_folder->filePath("replica-b.sqlite")));

    m_frontPort = freeLoopbackPort();
    QVERIFY(m_frontPort > 0);
    const QString config = frontConfig(m_frontPort);
    QVERIFY(config.contains("127.0.0.1:" + QString::number(m_replicas[1].port)));
    QVERIFY(!config.contains("/var/"));
    QFile out(m_folder->filePath("nginx.conf"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(config.toUtf8());
    out.close();
    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
    m_nginx.start(nginx, {"-p", m_folder->path(), "-e", m_folder->filePath("error.log"), "-c", out.fileName()});
    QVERIFY(m_nginx.waitForStarted());
    bool up = false;
    for (int attempt = 0; attempt < 200 && !up; ++attempt) {
        const auto health = clientOf(m_frontPort)->Get("/healthz");
        up = health && health->status == 200;
        if (!up)
            QTest::qWait(50);
    }
    QVERIFY2(up, qPrintable("nginx did not answer: " + QString::fromUtf8(m_nginx.readAll())));
}

void TestCachingFront::cleanupTestCase()
{
    if (m_nginx.state() != QProcess::NotRunning) {
        m_nginx.terminate();
        if (!m_nginx.waitForFinished(10000))
            m_nginx.kill();
    }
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
