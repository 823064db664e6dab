// The sitegauge-graphd program itself: help texts, errors that name the
// file or address, the request log on stderr, and a clean stop on SIGINT and
// SIGTERM.

#include "samplecommand.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <csignal>
#include <sstream>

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
    QTest::newRow("bad listen address") << QStringList{"serve", "--db", "x", "--listen", "nowhere"} << "HOST:PORT";
    QTest::newRow("bad port") << QStringList{"serve", "--db", "x", "--listen", "127.0.0.1:70000"} << "HOST:PORT";
    QTest::newRow("bad thread count") << QStringList{"serve", "--db", "x", "--threads", "0"} << "--threads";
    QTest::newRow("bad cache size") << QStringList{"serve", "--db", "x", "--cache-mb", "-1"} << "--cache-mb";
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

    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    seen += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(seen.contains("stopped by " + name), qPrintable(seen));
}

QTEST_GUILESS_MAIN(TestServeCommand)
#include "tst_servecommand.moc"
