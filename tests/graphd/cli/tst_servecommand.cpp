// The sitegauge-graphd program itself: help texts, errors that name the
// file or address, the request log on stderr, and a clean stop on SIGINT and
// SIGTERM. Its usage errors are tst_usage's.

#include "graphdprocess.h"
#include "samplecommand.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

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
