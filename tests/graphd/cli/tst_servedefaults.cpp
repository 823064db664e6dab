// The real `serve` started with nothing but --db keeps the defaults its help
// and the README state, as seen from outside: the address, the start-up
// line's figures, the charts' Cache-Control and the request limits; and the
// options that change them reach the server.

#include "graphdprocess.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <thread>

using graphdtest::runToEnd;

namespace {

constexpr quint16 kDefaultPort = 8808;
const QByteArray kChart = "/graph?w=640&h=480&r=10m&y=r&u=google.com";

struct Response
{
    int status = 0;
    QByteArray head; // status line and header lines
};

// One request on its own connection, sent as given; read until the server closes.
Response exchange(const QByteArray &request, quint16 port = kDefaultPort)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 10000) {
        socket.waitForReadyRead(200);
        received += socket.readAll();
    }
    received += socket.readAll();
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    Response response;
    response.head = received.left(headEnd);
    const QList<QByteArray> statusLine = response.head.left(response.head.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2 && statusLine[0].startsWith("HTTP/1."))
        response.status = statusLine[1].toInt();
    return response;
}

QByteArray get(const QByteArray &target, const QByteArray &headerLines = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headerLines + "Connection: close\r\n\r\n";
}

// A target of exactly `length` bytes: the chart, padded with a blank domain, which the service skips.
QByteArray chartTargetOf(qsizetype length)
{
    const QByteArray start = kChart + "&u=";
    return start + QByteArray(length - start.size(), '+');
}

// Header lines (the Host and Connection lines the request has anyway, and one
// of padding) of exactly `length` bytes with their line ends.
QByteArray headerLinesOf(qsizetype length)
{
    // The header block: every field line with its line end, not the blank
    // line that ends the head.
    const qsizetype fixed = QByteArray("Host: 127.0.0.1\r\nConnection: close\r\n").size();
    const QByteArray name = "X-Padding: ";
    return name + QByteArray(length - fixed - name.size() - 2, 'p') + "\r\n";
}

} // namespace

class TestServeDefaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startUpLineShowsTheDefaults();
    void answersKeepTheDefaults_data();
    void answersKeepTheDefaults();
    void givenOptionsReachTheServer();

private:
    QTemporaryDir m_folder;
    QProcess m_serve; // on the default address
    QString m_log;
    const char *m_defaultTaken = nullptr; // why the default address cannot be checked
};

void TestServeDefaults::initTestCase()
{
    const QString store = m_folder.filePath("store.sqlite");
    const graphdtest::Finished sample = runToEnd({"sample", "--db", store, "--end", "2024-06-30"});
    QVERIFY2(sample.ended && sample.exitCode == 0, qPrintable(sample.err));

    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, kDefaultPort)) {
            m_defaultTaken = "127.0.0.1:8808, the default address, is taken by another program: the defaults "
                             "cannot be checked on it now";
            return;
        }
    }
    m_serve.start(graphdtest::kProgram, {"serve", "--db", store});
    QVERIFY(m_serve.waitForStarted());
    const QString address = graphdtest::waitForLine(m_serve, m_log, QRegularExpression("on http://([^/]+)/ "));
    if (address.isEmpty() && m_log.contains("Address already in use")) {
        m_defaultTaken = "127.0.0.1:8808 was taken by another program as serve started: the defaults cannot be "
                         "checked on it now";
        return;
    }
    QCOMPARE(address, QStringLiteral("127.0.0.1:8808"));
}

void TestServeDefaults::cleanupTestCase()
{
    if (m_serve.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_serve.processId()), SIGTERM);
    QVERIFY(m_serve.waitForFinished(5000));
    QCOMPARE(m_serve.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_serve.exitCode(), 0);
}

void TestServeDefaults::startUpLineShowsTheDefaults()
{
    if (m_defaultTaken)
        QSKIP(m_defaultTaken);
    const QRegularExpressionMatch line =
        QRegularExpression(
            R"(serving .* on http://127\.0\.0\.1:8808/ \((\d+) network threads, (\d+) drawing for [^,]+, )"
            R"((\d+) connections, (\d+) MiB cache\)\n)")
            .match(m_log);
    QVERIFY2(line.hasMatch(), qPrintable(m_log));
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    QCOMPARE(line.captured(1).toInt(), cores);
    QCOMPARE(line.captured(2).toInt(), cores);
    QCOMPARE(line.captured(4).toInt(), 64);
    // 16,384 connections, or fewer with a line saying the open-file limit allows no more.
    const int connections = line.captured(3).toInt();
    if (connections != 16384)
        QVERIFY2(
            m_log.contains(QStringLiteral("the open-file limit allows %1 connections, not 16384").arg(connections)),
            qPrintable(m_log));
}

void TestServeDefaults::answersKeepTheDefaults_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("headerLine"); // a line the head must hold; empty: none asked for

    QTest::newRow("a chart may be cached an hour")
        << get(kChart) << 200 << QByteArray("Cache-Control: public, max-age=3600");
    QTest::newRow("target of 8 KiB") << get(chartTargetOf(8192)) << 200
                                     << QByteArray("Cache-Control: public, max-age=3600");
    QTest::newRow("target one byte longer") << get(chartTargetOf(8193)) << 414 << QByteArray();
    QTest::newRow("header block of 16 KiB") << get("/healthz", headerLinesOf(16384)) << 200 << QByteArray();
    QTest::newRow("header block one byte over 16 KiB") << get("/healthz", headerLinesOf(16385)) << 431 << QByteArray();
}

void TestServeDefaults::answersKeepTheDefaults()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, headerLine);
    if (m_defaultTaken)
        QSKIP(m_defaultTaken);
    const Response response = exchange(request);
    QVERIFY2(response.status == status, response.head.constData());
    if (!headerLine.isEmpty())
        QVERIFY2(response.head.toLower().contains("\r\n" + headerLine.toLower() + "\r\n"), response.head.constData());
}

void TestServeDefaults::givenOptionsReachTheServer()
{
    QProcess serve;
    serve.start(graphdtest::kProgram, {"serve", "--db", m_folder.filePath("store.sqlite"), "--listen", "127.0.0.1:0",
                                       "--max-age", "60", "--cache-mb", "1", "--threads", "1", "--render-threads", "1",
                                       "--max-connections", "100", "--max-target-kib", "1", "--max-header-kib", "2"});
    QVERIFY(serve.waitForStarted());
    QString log;
    const QString port = graphdtest::waitForLine(
        serve, log,
        QRegularExpression(
            R"(on http://127\.0\.0\.1:(\d+)/ \(1 network threads, 1 drawing for [^,]+, 100 connections, )"
            R"(1 MiB cache\)\n)"));
    QVERIFY2(!port.isEmpty(), qPrintable(log));
    const quint16 at = quint16(port.toInt());

    const Response chart = exchange(get(kChart), at);
    QCOMPARE(chart.status, 200);
    QVERIFY2(chart.head.toLower().contains("\r\ncache-control: public, max-age=60\r\n"), chart.head.constData());
    QCOMPARE(exchange(get(chartTargetOf(1024)), at).status, 200);
    QCOMPARE(exchange(get(chartTargetOf(1025)), at).status, 414);
    QCOMPARE(exchange(get("/healthz", headerLinesOf(2048)), at).status, 200);
    QCOMPARE(exchange(get("/healthz", headerLinesOf(2049)), at).status, 431);

    ::kill(static_cast<pid_t>(serve.processId()), SIGTERM);
    QVERIFY(serve.waitForFinished(5000));
    QCOMPARE(serve.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestServeDefaults)
#include "tst_servedefaults.moc"
