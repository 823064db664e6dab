// The sitegauge-graphd program itself: help texts, errors that name the
// file or address, the request log on stderr, and a clean stop on SIGINT and
// SIGTERM.

#include "samplecommand.h"
#include "servecommand.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <vector>

namespace {

const QString kProgram = QStringLiteral(SITEGAUGE_GRAPHD_PATH);

struct Finished
{
    int exitCode = -1;
    QString out;
    QString err;
};

Finished runToEnd(const QStringList &args)
{
    QProcess process;
    process.start(kProgram, args);
    process.waitForFinished(20000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Reads stderr until a line matching `pattern` has come; returns its first capture.
QString waitForLine(QProcess &process, QString &seen, const QRegularExpression &pattern, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QRegularExpressionMatch match = pattern.match(seen);
        if (match.hasMatch())
            return match.captured(1);
        process.waitForReadyRead(100);
        seen += QString::fromUtf8(process.readAllStandardError());
    }
    return {};
}

} // namespace

class TestServeCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void helpTexts_data();
    void helpTexts();
    void usageErrors_data();
    void usageErrors();
    void listenAddresses_data();
    void listenAddresses();
    void missingStoreIsNamed();
    void takenAddressIsNamed();
    void servesLogsAndStopsCleanly_data();
    void servesLogsAndStopsCleanly();

private:
    QTemporaryDir m_folder;
    QString m_store;
};

void TestServeCommand::initTestCase()
{
    QVERIFY(QFile::exists(kProgram));
    m_store = m_folder.filePath(QStringLiteral("store.sqlite"));
    std::ostringstream out, err;
    QCOMPARE(graphd::runSampleCommand({"--db", m_store.toStdString(), "--end", "2024-06-30"}, out, err), 0);
}

void TestServeCommand::helpTexts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("program") << QStringList{"--help"} << "serve";
    QTest::newRow("serve") << QStringList{"serve", "--help"} << "--cache-mb";
    QTest::newRow("sample") << QStringList{"sample", "--help"} << "--db";
    QTest::newRow("import") << QStringList{"import", "--help"} << "--top";
    QTest::newRow("migrate") << QStringList{"migrate", "--help"} << "--db";
}

void TestServeCommand::helpTexts()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    const Finished run = runToEnd(args);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(mentions), qPrintable(run.out));
    QVERIFY(run.out.contains("Usage"));
}

void TestServeCommand::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("no command") << QStringList{} << "Usage";
    QTest::newRow("unknown command") << QStringList{"draw"} << "unknown command 'draw'";
    QTest::newRow("serve without --db") << QStringList{"serve"} << "--db PATH is required";
    QTest::newRow("migrate without --db") << QStringList{"migrate"} << "sitegauge-graphd migrate: --db PATH is required";
    QTest::newRow("migrate, stray argument") << QStringList{"migrate", "--db", "x", "extra"}
                                             << "unknown argument 'extra'";
    QTest::newRow("bad listen address") << QStringList{"serve", "--db", "x", "--listen", "nowhere"} << "HOST:PORT";
    QTest::newRow("bad port") << QStringList{"serve", "--db", "x", "--listen", "127.0.0.1:70000"} << "HOST:PORT";
    QTest::newRow("bad thread count") << QStringList{"serve", "--db", "x", "--threads", "0"} << "--threads";
    QTest::newRow("bad cache size") << QStringList{"serve", "--db", "x", "--cache-mb", "-1"} << "--cache-mb";
    QTest::newRow("bad max age") << QStringList{"serve", "--db", "x", "--max-age=soon"}
                                 << "--max-age needs a number of seconds from 0 to 31536000";
    QTest::newRow("no render threads") << QStringList{"serve", "--db", "x", "--render-threads", "0"}
                                       << "--render-threads needs a number of threads from 1";
    QTest::newRow("no connections") << QStringList{"serve", "--db", "x", "--max-connections", "0"}
                                    << "--max-connections needs a number of connections from 1";
    QTest::newRow("head time-out of 0") << QStringList{"serve", "--db", "x", "--head-timeout", "0"}
                                        << "--head-timeout needs a number of seconds from 1 to 3600";
    QTest::newRow("idle time-out missing") << QStringList{"serve", "--db", "x", "--idle-timeout"} << "--idle-timeout";
    QTest::newRow("header limit too large") << QStringList{"serve", "--db", "x", "--max-header-kib", "2048"}
                                            << "--max-header-kib needs a number of KiB from 1 to 1024";
    QTest::newRow("target limit not a number") << QStringList{"serve", "--db", "x", "--max-target-kib", "8k"}
                                               << "--max-target-kib";
    QTest::newRow("render wait negative") << QStringList{"serve", "--db", "x", "--render-wait", "-5"}
                                          << "--render-wait";
    QTest::newRow("unknown option") << QStringList{"serve", "--db", "x", "--colour"} << "unknown argument '--colour'";
}

void TestServeCommand::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const Finished run = runToEnd(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
}

void TestServeCommand::listenAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("IPv4") << "127.0.0.1:8808" << true << "127.0.0.1" << 8808;
    QTest::newRow("name, any port") << "localhost:0" << true << "localhost" << 0;
    QTest::newRow("IPv6 loopback, any port") << "[::1]:0" << true << "::1" << 0;
    QTest::newRow("IPv6 any address") << "[::]:65535" << true << "::" << 65535;
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0;
    QTest::newRow("empty port") << "127.0.0.1:" << false << "" << 0;
    QTest::newRow("no host") << ":8808" << false << "" << 0;
    QTest::newRow("empty brackets") << "[]:8808" << false << "" << 0;
    QTest::newRow("port too large") << "127.0.0.1:65536" << false << "" << 0;
    QTest::newRow("port not a number") << "127.0.0.1:http" << false << "" << 0;
}

void TestServeCommand::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(QString, host);
    QFETCH(int, port);
    graphd::ListenAddress address{"unchanged", -1};
    QCOMPARE(graphd::parseListenAddress(text.toStdString(), address), parses);
    if (parses) {
        QCOMPARE(QString::fromStdString(address.host), host);
        QCOMPARE(address.port, port);
    } else {
        QCOMPARE(address.host, std::string("unchanged"));
    }
}

void TestServeCommand::missingStoreIsNamed()
{
    const QString missing = m_folder.filePath(QStringLiteral("no-such-store.sqlite"));
    const Finished run = runToEnd({"serve", "--db", missing, "--listen", "127.0.0.1:0"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(missing), qPrintable(run.err));
}

void TestServeCommand::takenAddressIsNamed()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(holder.serverPort());
    const Finished run = runToEnd({"serve", "--db", m_store, "--listen", address});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot listen on " + address + ": Address already in use"), qPrintable(run.err));
}

void TestServeCommand::servesLogsAndStopsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
}

void TestServeCommand::servesLogsAndStopsCleanly()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    QProcess process;
    process.start(kProgram, {"serve", "--db", m_store, "--listen", "127.0.0.1:0", "--threads", "4"});
    QVERIFY(process.waitForStarted());
    QString seen;
    const QString port = waitForLine(process, seen, QRegularExpression("on http://127\\.0\\.0\\.1:(\\d+)/"));
    QVERIFY2(!port.isEmpty(), qPrintable(seen));

    // The target as the viewer sends it, unescaped '+' and all.
    const std::string target = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=+yahoo.com&u=MSN.com&u=baidu.com";
    httplib::Client client("127.0.0.1", port.toInt());
    client.set_read_timeout(10);
    client.set_url_encode(false);
    const auto result = client.Get(target);
    QVERIFY(result);
    QCOMPARE(result->status, 200);

    const QString logged = waitForLine(
        process, seen,
        QRegularExpression("(GET " + QRegularExpression::escape(QString::fromStdString(target)) + " 200 "
                           + QString::number(result->body.size()) + " bytes \\d+\\.\\d ms)\\n"));
    QVERIFY2(!logged.isEmpty(), qPrintable(seen));

    // Clients that hold their connections, idle or trickling a head, do not
    // hold the service up: it ends well before any of their time-outs.
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < 50; ++i) {
        holders.push_back(std::make_unique<QTcpSocket>());
        holders.back()->connectToHost(QHostAddress::LocalHost, quint16(port.toInt()));
        QVERIFY(holders.back()->waitForConnected(5000));
        if (i % 2)
            holders.back()->write("GET /healthz HTTP/1.1\r\nHost: t\r\nX-Slow: ");
        holders.back()->flush();
    }
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(4000));
    seen += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(seen.contains("stopped by " + name), qPrintable(seen));
    QVERIFY2(seen.contains(m_store + " opened read-only"), qPrintable(seen));
}

QTEST_GUILESS_MAIN(TestServeCommand)
#include "tst_servecommand.moc"
