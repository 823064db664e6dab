// The sitegauge-graphd program itself: help texts, errors that name the
// file or address, the request log on stderr, and a clean stop on SIGINT and
// SIGTERM. Its usage errors are tst_usage's.

#include "graphdprocess.h"
#include "samplecommand.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include <httplib.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <vector>

using graphdtest::kProgram;
using graphdtest::runToEnd;
using graphdtest::waitForLine;

class TestServeCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void helpTexts_data();
    void helpTexts();
    void missingStoreIsNamed();
    void takenAddressIsNamed();
    void servesLogsAndStopsCleanly_data();
    void servesLogsAndStopsCleanly();
    void hangUpReopensTheLog_data();
    void hangUpReopensTheLog();
    void perAddressLimitReachesTheServer();
    void threadsFitThePinnedCpus();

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
    const graphdtest::Finished run = runToEnd(args);
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(mentions), qPrintable(run.out));
    QVERIFY(run.out.contains("Usage"));
}

void TestServeCommand::missingStoreIsNamed()
{
    const QString missing = m_folder.filePath(QStringLiteral("no-such-store.sqlite"));
    const graphdtest::Finished run = runToEnd({"serve", "--db", missing, "--listen", "127.0.0.1:0"});
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(missing), qPrintable(run.err));
}

void TestServeCommand::takenAddressIsNamed()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(holder.serverPort());
    const graphdtest::Finished run = runToEnd({"serve", "--db", m_store, "--listen", address});
    QVERIFY2(run.ended, qPrintable(run.err));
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

    const QString logged =
        waitForLine(process, seen,
                    QRegularExpression("(GET " + QRegularExpression::escape(QString::fromStdString(target)) + " 200 " +
                                       QString::number(result->body.size()) + " bytes \\d+\\.\\d ms)\\n"));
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

void TestServeCommand::hangUpReopensTheLog_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::newRow("--log FILE, moved away as logrotate does") << true;
    QTest::newRow("stderr") << false;
}

// SIGHUP never stops the service: with --log it writes on into a new file
// at the same path, without it says that there was nothing to reopen.
void TestServeCommand::hangUpReopensTheLog()
{
    QFETCH(bool, toFile);
    const QString log = m_folder.filePath(QStringLiteral("serve.log"));
    const QString rotated = log + QStringLiteral(".1");
    QFile::remove(log);
    QFile::remove(rotated);
    QStringList args{"serve", "--db", m_store, "--listen", "127.0.0.1:0"};
    if (toFile)
        args << "--log" << log;
    QProcess process;
    process.start(kProgram, args);
    QVERIFY(process.waitForStarted());
    QString seen;
    const auto readLog = [&](const QString &path) {
        if (!toFile) {
            seen += QString::fromUtf8(process.readAllStandardError());
            return seen;
        }
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QRegularExpression serving("on http://127\\.0\\.0\\.1:(\\d+)/");
    QTRY_VERIFY_WITH_TIMEOUT(serving.match(readLog(log)).hasMatch(), 10000);
    const int port = serving.match(readLog(log)).captured(1).toInt();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    const auto first = client.Get("/healthz?first");
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).contains("GET /healthz?first 200"), 10000);

    if (toFile)
        QVERIFY(QFile::rename(log, rotated));
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    const QString told = toFile ? "SIGHUP: reopened the log " + log : QStringLiteral("SIGHUP: no --log file to reopen");
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).contains(told), 10000);
    QCOMPARE(process.state(), QProcess::Running);
    const auto second = client.Get("/healthz?second");
    QVERIFY(second);
    QCOMPARE(second->status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).contains("GET /healthz?second 200"), 10000);
    if (toFile) {
        // The old file holds what came before, the new one what came after.
        QVERIFY(readLog(rotated).contains("GET /healthz?first 200"));
        QVERIFY(!readLog(rotated).contains("/healthz?second"));
        QVERIFY(!readLog(log).contains("/healthz?first"));
    }

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(4000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).contains("stopped by SIGTERM"), 5000);
}

// --max-per-address 1: while one connection from 127.0.0.1 is open, the
// next one from there is answered 503; once it closes, one is served again.
// Asks /healthz on a new connection until it answers `status` or the time is up.
static bool healthzAnswersWithin(httplib::Client &client, int status, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        const auto answer = client.Get("/healthz");
        if (answer && answer->status == status)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void TestServeCommand::perAddressLimitReachesTheServer()
{
    QProcess process;
    process.start(kProgram, {"serve", "--db", m_store, "--listen", "127.0.0.1:0", "--max-per-address", "1"});
    QVERIFY(process.waitForStarted());
    QString seen;
    const QString port = waitForLine(process, seen, QRegularExpression("on http://127\\.0\\.0\\.1:(\\d+)/"));
    QVERIFY2(!port.isEmpty(), qPrintable(seen));
    auto holder = std::make_unique<QTcpSocket>();
    holder->connectToHost(QHostAddress::LocalHost, quint16(port.toInt()));
    QVERIFY(holder->waitForConnected(5000));
    httplib::Client client("127.0.0.1", port.toInt());
    client.set_read_timeout(10);
    // The holder is counted once the server has taken its connection.
    QVERIFY2(healthzAnswersWithin(client, 503, std::chrono::seconds(5)), "the second connection was not refused");
    holder->abort();
    QVERIFY2(healthzAnswersWithin(client, 200, std::chrono::seconds(5)), "a new connection was not served");
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(4000));
    QCOMPARE(process.exitCode(), 0);
}

// Pinned to one CPU (as a container or `taskset` does), the service starts one
// thread of each kind and says why; unpinned it uses every CPU it may.
void TestServeCommand::threadsFitThePinnedCpus()
{
    if (QStandardPaths::findExecutable("taskset").isEmpty())
        QSKIP("taskset (util-linux) is not installed");
    QProcess process;
    process.start("taskset", {"-c", "0", kProgram, "serve", "--db", m_store, "--listen", "127.0.0.1:0"});
    QVERIFY(process.waitForStarted());
    QString seen;
    const QString threads = waitForLine(
        process, seen, QRegularExpression("\\((\\d+ network threads, \\d+ drawing for [^,]+),"));
    QVERIFY2(!threads.isEmpty(), qPrintable(seen));
    QCOMPARE(threads, QStringLiteral("1 network threads, 1 drawing for 1 CPU usable"));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(4000));
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestServeCommand)
#include "tst_servecommand.moc"
